/*
 * Routes one pulled change by its type: document events go through a function pointer to their
 * replay, money events share one handler that is also given the type.
 */
#include "business/remote_events.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace tpos {

bool applyRemoteEvent(Db& db, const std::string& type, const Json& change, bool own, bool reread) {
    static const std::array<std::string_view, 7> money = {
        "customer_payment", "supplier_payment", "customer_adjustment", "supplier_adjustment",
        "cash_adjustment",  "expense",          "cash_closing"};
    // Still null after the comparisons for a money type as well as an unknown one, so the refusal
    // below tests both.
    void (*replay)(Db&, const Json&) = nullptr;
    if (type == "sale") replay = applyRemoteSaleEvent;
    if (type == "sale_return") replay = applyRemoteSaleReturnEvent;
    if (type == "purchase") replay = applyRemotePurchaseEvent;
    if (type == "purchase_return") replay = applyRemotePurchaseReturnEvent;
    if (type == "stock_movement") replay = applyRemoteStockMovementEvent;
    const bool isMoney = std::find(money.begin(), money.end(), type) != money.end();
    // Leaves before the payload is read, so a change of another type never throws for lacking a
    // payload map.
    if (replay == nullptr && !isMoney) return false;
    const auto payload = change.find("payload");
    if (payload == change.end() || !payload->is_object()) throw TypeError("payload is not a map");
    const Json copy = *payload;
    if (isMoney) {
        // True here means handled: the caller sees the same result as after a posting.
        if (reread && _heldByRestoredFile(db, type, copy)) return true;
        applyRemoteMoneyEvent(db, type, copy);
    } else {
        // Only this branch looks at own, and only the money branch at reread.
        if (own) _takeBackOwnNumber(db, type, copy);
        replay(db, copy);
    }
    return true;
}

}  // namespace tpos
