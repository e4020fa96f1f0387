// The numbers of sales and purchases after a restore: the file may hold this computer's own
// documents under the names another computer gave them.
#include "business/business_messages.h"
#include "business/remote_events.h"

namespace tpos {
namespace {

// Where a document's number is written besides its own row. Only these fixed names reach the SQL.
struct NumberedKind {
    const char* table;          // its invoice_no
    const char* referenceType;  // its ledger entry's and its movements' reference_type
    const char* ledger;
    const char* cashCategory;  // its payment's cash entry, under the number
    const char* cashPrefix;    // that entry's description: this and the number
};

const NumberedKind* numberedKind(const std::string& entityType) {
    static const NumberedKind sale{"sales", "sale", "customer_ledger", msg::salesCategory, msg::saleInvoicePrefix};
    static const NumberedKind purchase{"purchases", "purchase", "supplier_ledger", msg::purchasesCategory,
                                       msg::purchaseInvoicePrefix};
    if (entityType == "sale") return &sale;
    if (entityType == "purchase") return &purchase;
    return nullptr;
}

void renumber(Db& db, const NumberedKind& kind, const Json& id, const std::string& from, const std::string& to) {
    db.exec(std::string("UPDATE ") + kind.table + " SET invoice_no = ? WHERE id = ?", {to, id});
    const std::string prefix = kind.cashPrefix;
    db.exec("UPDATE cash_entries SET reference = ?, description = CASE WHEN description = ? THEN ? ELSE description "
            "END WHERE reference = ? AND category = ?",
            {to, prefix + from, prefix + to, from, kind.cashCategory});
    db.exec(std::string("UPDATE ") + kind.ledger +
                " SET reference_no = ? WHERE reference_type = ? AND reference_id = ?",
            {to, kind.referenceType, id});
    db.exec("UPDATE inventory_movements SET reference_no = ? WHERE reference_type = ? AND reference_id = ?",
            {to, kind.referenceType, id});
}

}  // namespace

void _takeBackOwnNumber(Db& db, const std::string& entityType, const Json& payload) {
    const NumberedKind* kind = numberedKind(entityType);
    if (kind == nullptr || payloadText(payload, "action").value_or("") != "created") return;
    const std::string aggregate = payloadText(payload, "aggregate_uuid").value_or("");
    const std::string number = payloadText(payloadMap(payload, "invoice"), "invoice_no").value_or("");
    if (aggregate.empty() || number.empty()) return;
    const std::string table = kind->table;
    const std::optional<Row> holder = db.row(
        "SELECT id, sync_uuid FROM " + table + " WHERE invoice_no = ? AND sync_uuid IS NOT ?", {number, aggregate});
    if (holder) {
        renumber(db, *kind, holder->at("id"), number, number + "-" + leading(jsonString(holder->at("sync_uuid")), 4));
    }
    const std::optional<Row> mine = db.row("SELECT id, invoice_no FROM " + table + " WHERE sync_uuid = ?", {aggregate});
    if (mine && mine->at("invoice_no") != Json(number)) {
        renumber(db, *kind, mine->at("id"), jsonString(mine->at("invoice_no")), number);
    }
}

}  // namespace tpos
