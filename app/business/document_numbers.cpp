// The numbers of documents after a restore (sales, purchases, their returns, stocktakes): the file
// may hold this computer's own documents under the names another computer gave them.
#include "business/business_messages.h"
#include "business/remote_events.h"

namespace tpos {
namespace {

// Where a document's number is written besides its own row. Only these fixed names reach the SQL.
struct NumberedKind {
    const char* table;
    const char* column;         // its number
    const char* member;         // the payload's map that holds the number under column
    const char* referenceType;  // its ledger entry's and its movements' reference_type
    const char* ledger;         // none: it has no ledger entry
    const char* cashCategory;   // its cash entry, under the number; none: it moves no cash
    const char* cashPrefix;     // that entry's description: this and the number; none: another text
};

// The kind of the document whose creation the event tells; none for any other event.
const NumberedKind* numberedKind(const std::string& entityType, const Json& payload) {
    static const NumberedKind sale{"sales",           "invoice_no",      "invoice",
                                   "sale",            "customer_ledger", msg::salesCategory,
                                   msg::saleInvoicePrefix};
    static const NumberedKind purchase{"purchases",       "invoice_no",           "invoice",
                                       "purchase",        "supplier_ledger",      msg::purchasesCategory,
                                       msg::purchaseInvoicePrefix};
    static const NumberedKind saleReturn{"sale_returns",    "return_no",              "return",
                                         "sale_return",     "customer_ledger",        msg::saleReturnsCategory,
                                         msg::returnPrefix};
    // Its cash entry's description names the purchase, not the return.
    static const NumberedKind purchaseReturn{"purchase_returns", "return_no",       "return",
                                             "purchase_return",  "supplier_ledger", msg::purchaseReturnsCategory,
                                             nullptr};
    static const NumberedKind stocktake{"stocktakes", "stocktake_no", "stocktake", "stocktake",
                                        nullptr,      nullptr,        nullptr};
    const std::string action = payloadText(payload, "action").value_or("");
    if (entityType == "sale" && action == "created") return &sale;
    if (entityType == "purchase" && action == "created") return &purchase;
    if (entityType == "sale_return") return &saleReturn;
    if (entityType == "purchase_return") return &purchaseReturn;
    if (entityType == "stock_movement" && action == "stocktake_confirmed") return &stocktake;
    return nullptr;
}

void renumber(Db& db, const NumberedKind& kind, const Json& id, const std::string& from, const std::string& to) {
    db.exec(std::string("UPDATE ") + kind.table + " SET " + kind.column + " = ? WHERE id = ?", {to, id});
    if (kind.cashPrefix != nullptr) {
        const std::string prefix = kind.cashPrefix;
        db.exec("UPDATE cash_entries SET description = ? WHERE description = ? AND reference = ? AND category = ?",
                {prefix + to, prefix + from, from, kind.cashCategory});
    }
    if (kind.cashCategory != nullptr) {
        db.exec("UPDATE cash_entries SET reference = ? WHERE reference = ? AND category = ?", {to, from, kind.cashCategory});
    }
    if (kind.ledger != nullptr) {
        db.exec(std::string("UPDATE ") + kind.ledger +
                    " SET reference_no = ? WHERE reference_type = ? AND reference_id = ?",
                {to, kind.referenceType, id});
    }
    db.exec("UPDATE inventory_movements SET reference_no = ? WHERE reference_type = ? AND reference_id = ?",
            {to, kind.referenceType, id});
}

}  // namespace

void _takeBackOwnNumber(Db& db, const std::string& entityType, const Json& payload) {
    const NumberedKind* kind = numberedKind(entityType, payload);
    if (kind == nullptr) return;
    const auto document = payload.find(kind->member);
    if (document == payload.end() || !document->is_object()) return;
    const std::string aggregate = payloadText(payload, "aggregate_uuid").value_or("");
    const std::string number = payloadText(*document, kind->column).value_or("");
    if (aggregate.empty() || number.empty()) return;
    const std::string table = kind->table;
    const std::string column = kind->column;
    const std::optional<Row> holder = db.row(
        "SELECT id, sync_uuid FROM " + table + " WHERE " + column + " = ? AND sync_uuid IS NOT ?", {number, aggregate});
    if (holder) {
        renumber(db, *kind, holder->at("id"), number, number + "-" + leading(jsonString(holder->at("sync_uuid")), 4));
    }
    const std::optional<Row> mine =
        db.row("SELECT id, " + column + " AS number FROM " + table + " WHERE sync_uuid = ?", {aggregate});
    if (mine && mine->at("number") != Json(number)) {
        renumber(db, *kind, mine->at("id"), jsonString(mine->at("number")), number);
    }
}

}  // namespace tpos
