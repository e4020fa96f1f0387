#include "queries/ledgers.h"

#include "common/text.h"
#include "queries/query_parts.h"

namespace tpos {
namespace {

// The two accounts a statement can read: table and party column are the program's own.
struct LedgerNames {
    const char* table;
    const char* partyColumn;
};

LedgerNames namesOf(PartyLedger ledger) {
    return ledger == PartyLedger::Customer ? LedgerNames{"customer_ledger", "customer_id"}
                                           : LedgerNames{"supplier_ledger", "supplier_id"};
}

std::string textOf(const Json& row, const char* key) {
    if (!row.is_object()) return {};
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : jsonText(*it);
}

// Invoice numbers are short plain numbers; generated references ("CP-...", "R-...") are not.
bool _looksLikeAnInvoiceNumber(const std::string& reference) {
    if (reference.empty() || reference.size() > 8) return false;
    for (char c : reference) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

std::vector<Row> customerLedger(Db& db, long long customerId) {
    return db.rows("SELECT * FROM customer_ledger WHERE customer_id = ? ORDER BY created_at DESC", {customerId});
}

std::vector<Row> supplierLedger(Db& db, long long supplierId) {
    return db.rows("SELECT * FROM supplier_ledger WHERE supplier_id = ? ORDER BY created_at DESC", {supplierId});
}

Json partyStatement(Db& db, PartyLedger ledger, std::optional<TimePoint> from, long long partyId,
                    std::optional<TimePoint> to) {
    const LedgerNames names = namesOf(ledger);
    std::string where = std::string(" WHERE ") + names.partyColumn + " = ?";
    Params params{partyId};
    if (from) {
        where += " AND created_at >= ?";
        params.push_back(dayText(*from) + "T00:00:00");
    }
    if (to) {
        where += " AND created_at <= ?";
        params.push_back(dayText(*to) + "T23:59:59");
    }
    Params listParams = params;
    listParams.push_back(300);
    Json out = Json::object();
    out["entries"] = db.rows(std::string("SELECT * FROM ") + names.table + where + " ORDER BY id DESC LIMIT ?",
                             listParams);
    const Row totals = *db.row(std::string("SELECT COALESCE(SUM(debit), 0) AS debit, COALESCE(SUM(credit), 0) AS "
                                           "credit, COUNT(*) AS count FROM ") +
                                   names.table + where,
                               params);
    out["debit"] = jsonDouble(totals.at("debit"));
    out["credit"] = jsonDouble(totals.at("credit"));
    out["count"] = jsonInt(totals.at("count"));
    return out;
}

std::vector<Row> customerSales(Db& db, long long customerId, bool unpaidOnly) {
    const std::string select = std::string("SELECT * FROM (SELECT s.*, ") + kSaleOutstanding +
                               " AS outstanding FROM sales s WHERE s.customer_id = ? AND s.status <> 'cancelled')";
    const std::string filter = unpaidOnly ? " WHERE outstanding > 0.000001" : "";
    return db.rows(select + filter + " ORDER BY created_at DESC, id DESC", {customerId});
}

std::vector<Row> paymentAllocations(Db& db, long long ledgerId) {
    return db.rows(
        "SELECT a.*, s.invoice_no FROM customer_payment_allocations a JOIN sales s ON s.id = a.sale_id "
        "WHERE a.ledger_id = ? ORDER BY a.id",
        {ledgerId});
}

std::string ledgerEntryTitle(const Json& row) {
    const std::string type = textOf(row, "entry_type");
    const std::string reference = trimmedText(textOf(row, "reference_no"));
    const std::string note = trimmedText(textOf(row, "note"));
    const auto numbered = [&](const char* title) {
        return _looksLikeAnInvoiceNumber(reference) ? std::string(title) + " رقم " + reference : std::string(title);
    };
    if (type == "purchase") return numbered("فاتورة شراء");
    if (type == "sale") return numbered("فاتورة بيع");
    if (type == "purchase_return") return numbered("مرتجع شراء");
    if (type == "sale_return") return numbered("مرتجع بيع");
    if (type == "payment") return "دفعة";
    if (type == "opening") return "رصيد افتتاحي";
    if (type == "manual") return note.empty() ? std::string("حركة يدوية") : "حركة يدوية: " + note;
    return note.empty() ? std::string("حركة") : note;
}

}  // namespace tpos
