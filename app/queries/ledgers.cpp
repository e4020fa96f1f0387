#include "queries/ledgers.h"

#include "common/money.h"
#include "common/text.h"
#include "database/cash_entry_words.h"
#include "queries/document_queries.h"
#include "queries/query_parts.h"

#include <QStringList>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_map>

namespace tpos {
namespace {

// The two accounts a statement can read: table and party column are the program's own.
struct LedgerNames {
    const char* table;
    const char* partyColumn;
    const char* share;  // what one row adds to the party's balance
};

LedgerNames namesOf(PartyLedger ledger) {
    return ledger == PartyLedger::Customer ? LedgerNames{"customer_ledger", "customer_id", "debit - credit"}
                                           : LedgerNames{"supplier_ledger", "supplier_id", "credit - debit"};
}

// Every ledger row of the party with running_balance: the sum over its rows up to this one in
// created_at, then id order. The stored balance_after of a row is not rewritten when an earlier
// row is corrected or removed; this sum is taken on read, so it always adds up. SUM adds the rows
// in the order in which the party's balance is recalculated, so the last row shows that balance.
std::string ledgerWithRunningBalance(const LedgerNames& names) {
    return std::string("SELECT *, SUM(") + names.share +
           ") OVER (ORDER BY created_at, id ROWS UNBOUNDED PRECEDING) AS running_balance FROM " + names.table +
           " WHERE " + names.partyColumn + " = ?";
}

// Running balances to two decimals, as the ledger's balances are kept.
std::vector<Row> roundedRunningBalances(std::vector<Row> rows) {
    for (Row& row : rows) row["running_balance"] = roundMoney(jsonDouble(row["running_balance"]));
    return rows;
}

std::string textOf(const Json& row, const char* key) {
    if (!row.is_object()) return {};
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : jsonText(*it);
}

bool digitsOnly(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Invoice numbers are short plain numbers, with the four characters of a sync id after them where
// two tills numbered alike ("7-0696", "7-a3f0"); generated references ("CP-...", "R-...") are not.
bool _looksLikeAnInvoiceNumber(const std::string& reference) {
    const std::string_view text(reference);
    const size_t dash = text.find('-');
    const std::string_view number = text.substr(0, dash);
    if (number.size() > 8 || !digitsOnly(number)) return false;
    if (dash == std::string_view::npos) return true;
    const std::string_view suffix = text.substr(dash + 1);
    return suffix.size() == 4 &&
           std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// The payer's own note of a customer payment: its stored note without the list of sales in front
// that the computer which took it writes by its own row ids ("مرتبط بالفواتير: 3, 2 • ...").
std::string ownNote(const std::string& note) {
    const std::string prefix = msg::linkedInvoicesPrefix;
    if (note.compare(0, prefix.size(), prefix) != 0) return note;
    const size_t bullet = note.find(" • ", prefix.size());
    const size_t end = std::min(bullet, note.size());
    for (const QString& id : QString::fromStdString(note.substr(prefix.size(), end - prefix.size())).split(u',')) {
        if (!digitsOnly(id.trimmed().toStdString())) return note;  // not a list of ids: the note as typed
    }
    return bullet == std::string::npos ? std::string() : note.substr(bullet + std::string_view(" • ").size());
}

// A customer payment's note as every computer shows it: the sales it is spread over, from its
// allocations, by their numbers here in the sales' order of time, then the payer's own note. The
// stored note names them only on the computer that took the payment, and by that computer's rows.
void showLinkedNotes(Db& db, std::vector<Row>& rows) {
    if (rows.empty()) return;
    std::unordered_map<long long, QStringList> linked;
    for (const Row& sale : db.rows(
             "SELECT a.ledger_id, s.id, s.invoice_no FROM customer_payment_allocations a "
             "JOIN sales s ON s.id = a.sale_id WHERE a.ledger_id IN "
             "(SELECT id FROM customer_ledger WHERE customer_id = ? AND entry_type = 'payment') "
             "GROUP BY a.ledger_id, s.id ORDER BY a.ledger_id, s.order_time, s.sync_uuid, s.id",
             {rows.front().at("customer_id")})) {
        linked[jsonInt(sale.at("ledger_id"))] << documentNumberInText(sale);
    }
    const std::string prefix = msg::linkedInvoicesPrefix;
    for (Row& row : rows) {
        if (textOf(row, "entry_type") != "payment") continue;
        const std::string note = textOf(row, "note");
        const std::string own = ownNote(note);
        const auto sales = linked.find(jsonInt(row.at("id")));
        if (sales != linked.end()) {
            row["shown_note"] = prefix + sales->second.join(QStringLiteral(", ")).toStdString() +
                                (own.empty() ? std::string() : " • " + own);
        } else if (own != note) {
            row["shown_note"] = own;  // the sales it named took none of it
        }
    }
}

}  // namespace

std::vector<Row> customerLedger(Db& db, long long customerId) {
    std::vector<Row> rows = roundedRunningBalances(db.rows(
        ledgerWithRunningBalance(namesOf(PartyLedger::Customer)) + " ORDER BY created_at DESC, id DESC", {customerId}));
    showLinkedNotes(db, rows);
    return rows;
}

std::vector<Row> supplierLedger(Db& db, long long supplierId) {
    return roundedRunningBalances(db.rows(
        ledgerWithRunningBalance(namesOf(PartyLedger::Supplier)) + " ORDER BY created_at DESC, id DESC", {supplierId}));
}

Json partyStatement(Db& db, PartyLedger ledger, std::optional<TimePoint> from, long long partyId,
                    std::optional<TimePoint> to) {
    const LedgerNames names = namesOf(ledger);
    std::string range;
    Params rangeParams;
    if (from) {
        range += " AND created_at >= ?";
        rangeParams.push_back(dayText(*from) + "T00:00:00");
    }
    if (to) {
        range += " AND created_at <= ?";
        rangeParams.push_back(dayText(*to) + "T23:59:59");
    }
    Params params{partyId};
    params.insert(params.end(), rangeParams.begin(), rangeParams.end());
    Params listParams = params;
    listParams.push_back(300);
    Json out = Json::object();
    // The running balances are summed over all the party's rows before the range is applied, so
    // the first listed row carries everything before it: earlier days and rows past the 300.
    std::vector<Row> entries = roundedRunningBalances(db.rows(
        "SELECT * FROM (" + ledgerWithRunningBalance(names) + ") WHERE 1" + range + " ORDER BY id DESC LIMIT ?",
        listParams));
    if (ledger == PartyLedger::Customer) showLinkedNotes(db, entries);
    out["entries"] = std::move(entries);
    const Row totals = *db.row(std::string("SELECT COALESCE(SUM(debit), 0) AS debit, COALESCE(SUM(credit), 0) AS "
                                           "credit, COUNT(*) AS count FROM ") +
                                   names.table + " WHERE " + names.partyColumn + " = ?" + range,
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
        if (!_looksLikeAnInvoiceNumber(reference)) return std::string(title);
        return std::string(title) + " رقم " + numberInText(QString::fromStdString(reference)).toStdString();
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
