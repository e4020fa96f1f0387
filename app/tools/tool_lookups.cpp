// What the tools share: the caller's rights, the product, party and ladder look-ups, and the
// writing of a new draft row.
#include <QString>

#include <chrono>
#include <cmath>
#include <ctime>

#include "account/auth_service.h"
#include "language/store_memory.h"
#include "common/text.h"
#include "common/time_text.h"
#include "database/app_database.h"
#include "business/business_frame.h"
#include "tools/tool_work.h"
#include "database/order_clock.h"

namespace tpos::tools {

// The null test comes first, so a call without a user holds no right and nothing is dereferenced.
bool userCan(const ToolUser& user, std::string_view permission) { return user && user->can(permission); }

// No user gives an empty optional rather than an id such as 0; saveDraft passes it on for the
// user_id column.
std::optional<long long> userIdOf(const ToolUser& user) {
    return user ? std::optional<long long>(user->id) : std::nullopt;
}

void fail(const char* code, const std::string& message) { throw McpToolException(code, message); }

// A deactivated product is answered exactly like a missing one. fail never returns, so the row
// holds a value where it is dereferenced.
Row activeProduct(Db& db, long long productId) {
    auto row = db.row("SELECT * FROM products WHERE id = ? AND active = 1 LIMIT 1", {productId});
    if (!row) fail("not_found", "المنتج غير موجود");
    return std::move(*row);
}

// The row comes in by value, so the caller's copy keeps its keys. image_path is dropped for
// everyone, cost_price only when viewCost is false.
Json productAnswer(Json product, bool viewCost) {
    product = withoutKeys(product, {"image_path"});
    if (!viewCost) product = withoutKeys(product, {"cost_price"});
    return product;
}

Row activeParty(Db& db, Party party, long long id) {
    // A table name cannot be a bound parameter, so there is one fixed statement for each party and
    // only the id is bound.
    const char* sql = party == Party::customers
                          ? "SELECT id, name, balance FROM customers WHERE id = ? AND active = 1 LIMIT 1"
                          : "SELECT id, name, balance FROM suppliers WHERE id = ? AND active = 1 LIMIT 1";
    auto row = db.row(sql, {id});
    if (!row) fail("not_found", "الحساب غير موجود");
    return std::move(*row);
}

PackagingLadder ladderFor(Db& db, const Row& product) {
    const long long id = jsonInt(product.value("id", Json()), 0);
    const auto rows = StoreMemory::packagingRows(db, id);
    return rows.empty() ? PackagingLadder::fromProductColumns(product) : PackagingLadder::fromRows(id, rows);
}

std::optional<double> unitFactor(const PackagingLadder& ladder, const Row& product, const std::string& unit,
                                 bool purchase) {
    // When the purchase and sale units share a name but not a factor, the ladder keeps only the
    // purchase one; a sale in that unit must still take the sale factor (and the other way round).
    const QString own = QString::fromStdString(
        trimmedText(rowText(product, purchase ? "purchase_unit" : "sale_unit").value_or("")));
    // The product's own factor wins only if it is a finite number above zero, its unit is not the
    // base unit, and the asked unit reads as that same unit (similarity of at least 0.99). With
    // "carton" as both units, purchase_factor 24 and sale_factor 12, a sale gets 12 and a purchase
    // 24. Any failed test falls through to the ladder.
    const Json& factor = product.value(purchase ? "purchase_factor" : "sale_factor", Json());
    if (!own.isEmpty() && factor.is_number() && std::isfinite(factor.get<double>()) && factor.get<double>() > 0 &&
        productNameSimilarity(own, QString::fromStdString(ladder.baseUnit())) < 0.99 &&
        productNameSimilarity(QString::fromStdString(unit), own) >= 0.99)
        return factor.get<double>();
    return ladder.baseUnitsPer(unit);
}

// The first ten characters are the date: "2025-03-07 14:05" gives "2025-03-07".
std::string todayText() { return localTimeText(documentNow()).substr(0, 10); }

Json draftAnswer(const std::string& id, const std::string& type, const Json& preview) {
    Json out = Json::object();
    out["draft_id"] = id;
    out["status"] = "pending_confirmation";
    out["type"] = type;
    out["preview"] = preview;
    return out;
}

// The id is made before the insert so that the answer can name the row. Both time columns get the
// same stamp. The row's status is 'pending' while the answer says "pending_confirmation", so the
// two words are not interchangeable. The payload stays in the row; only the preview goes back.
Json saveDraft(Db& db, const std::string& type, const DraftContent& content, const ToolUser& user) {
    const std::string id = AppDatabase::newSyncUuid();
    const std::string time = localTimeText(now());
    db.exec("INSERT INTO assistant_drafts (id, type, payload_json, preview_json, status, user_id, created_at, "
            "updated_at) VALUES (?, ?, ?, ?, 'pending', ?, ?, ?)",
            {id, type, jsonText(content.payload), jsonText(content.preview), nullable(userIdOf(user)), time, time});
    return draftAnswer(id, type, content.preview);
}

}  // namespace tpos::tools
