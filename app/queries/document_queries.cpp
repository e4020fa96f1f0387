/*
 * Builds and runs the SELECT statements behind the document, party, expense, cash and audit lists,
 * and turns stored document numbers into the text that people read. Each read takes the caller's
 * Db, binds search text, ids and dates as parameters, and returns rows as the query gives them,
 * computed columns included. Statement text grows piece by piece, so parameters must be pushed in
 * the order their question marks appear: filter first, then limit, then offset. The customer and
 * supplier lists share one builder, and the sale and purchase searches share the reading of
 * reversed invoice numbers.
 */
#include "queries/document_queries.h"

#include <QStringList>

#include <algorithm>
#include <chrono>

#include "common/text.h"
#include "database/order_clock.h"
#include "queries/query_parts.h"

namespace tpos {
namespace {

// ORDER BY of the party lists, chosen from the program's own list.
const char* partyOrder(const std::string& sort) {
    // ABS ranks by the size of the balance whatever its sign: -500 comes before 300.
    if (sort == "balance_desc") return " ORDER BY ABS(balance) DESC, name COLLATE NOCASE";
    if (sort == "newest") return " ORDER BY created_at DESC, id DESC";
    // Ties by id: a list read again keeps its order, and one row put back finds its place.
    return " ORDER BY name COLLATE NOCASE, id";
}

// LIMIT and OFFSET when given; an offset alone pages from there to the end.
std::string paging(const std::optional<long long>& limit, const std::optional<long long>& offset, Params& params) {
    if (!limit && !offset) return {};
    // SQLite accepts OFFSET only after a LIMIT, and a negative LIMIT means no limit, so an offset
    // of 40 alone becomes LIMIT -1 OFFSET 40. The values go to the end of params, so any filter
    // parameters must already be there.
    params.push_back(limit ? *limit : -1);
    if (!offset) return " LIMIT ?";
    params.push_back(*offset);
    return " LIMIT ? OFFSET ?";
}

// The table name is joined into the SQL text because a name cannot be bound as a parameter; pass
// only fixed names from the code here, never input.
std::vector<Row> parties(Db& db, const char* table, const PartyListArgs& a) {
    std::string sql = std::string("SELECT * FROM ") + table + " WHERE active = 1";
    Params params;
    if (!trimmedText(a.query).empty()) {
        // The parentheses keep the OR inside the active filter; without them a phone match would
        // also bring back inactive parties.
        sql += " AND (name LIKE ? OR phone LIKE ?)";
        const std::string pattern = containsPattern(a.query);
        params = {pattern, pattern};
    }
    sql += partyOrder(a.sort);
    sql += paging(a.limit, a.offset, params);
    return db.rows(sql, params);
}

}  // namespace

std::vector<Row> sales(Db& db, long long limit, const std::string& search, std::optional<long long> offset,
                       bool markReturns) {
    std::string sql = std::string("SELECT s.*, ") + kSaleOutstanding + " AS outstanding";
    // EXISTS instead of a join keeps one row per sale, however many returns it has.
    if (markReturns) sql += ", EXISTS (SELECT 1 FROM sale_returns r WHERE r.sale_id = s.id) AS has_returns";
    sql += " FROM sales s";
    Params params;
    if (!trimmedText(search).empty()) {
        sql += " WHERE (s.invoice_no LIKE ? OR s.customer_name LIKE ? OR s.created_at LIKE ?";
        const std::string pattern = containsPattern(search);
        params = {pattern, pattern, pattern};
        // A number copied from an older paper as "8871-7" is also looked up as "7-8871". The text
        // as typed stays in the search, so both readings can match. This adds a fourth question
        // mark and must push its parameter before the limit and offset.
        if (const std::optional<std::string> before = numberAsPrintedBefore(search)) {
            sql += " OR s.invoice_no LIKE ?";
            params.push_back(containsPattern(*before));
        }
        sql += ")";
    }
    sql += " ORDER BY s.created_at DESC LIMIT ? OFFSET ?";
    // These two belong to the LIMIT and OFFSET at the end of the statement, so they follow every
    // search parameter. A missing offset starts at the first row.
    params.push_back(limit);
    params.push_back(offset.value_or(0));
    return db.rows(sql, params);
}

std::optional<Row> saleById(Db& db, long long saleId) {
    return db.row("SELECT s.*, " + kSaleOutstanding + " AS outstanding FROM sales s WHERE s.id = ?", {saleId});
}

std::vector<Row> saleItems(Db& db, long long saleId) {
    return db.rows("SELECT * FROM sale_items WHERE sale_id = ?", {saleId});
}

// The LEFT JOIN keeps a line whose product row is gone. The product's columns are listed one by
// one, not as p.*, so that its id does not come back beside the line's own id.
std::vector<Row> saleItemsWithUnits(Db& db, long long saleId) {
    return db.rows("SELECT i.*, p.base_unit, p.sale_unit, p.sale_factor, p.purchase_unit, p.purchase_factor "
                   "FROM sale_items i LEFT JOIN products p ON p.id = i.product_id WHERE i.sale_id = ? ORDER BY i.id",
                   {saleId});
}

QString documentNumber(const Row& document) {
    // A missing member and a stored null both arrive here as null, so either one falls back to the
    // row's id.
    const Json& number = document.value("invoice_no", Json());
    return QString::fromStdString(jsonString(number.is_null() ? document.value("id", Json()) : number));
}

QString documentNumberInText(const Row& document) { return numberInText(documentNumber(document)); }

// An empty text counts as digits only, since all_of over nothing is true, and comes back without
// isolates. Only ASCII 0 to 9 count as digits here; any other character brings the isolates in.
QString numberInText(const QString& number) {
    // After Arabic letters the digits read as Arabic numbers, and a hyphen between two of them
    // does not join them: "7-8871" would read "8871-7".
    const bool digitsOnly =
        std::all_of(number.begin(), number.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    // U+2066 LEFT-TO-RIGHT ISOLATE ... U+2069 POP DIRECTIONAL ISOLATE.
    return digitsOnly ? number : QChar(0x2066) + number + QChar(0x2069);
}

std::optional<std::string> numberAsPrintedBefore(const std::string& text) {
    const QString trimmed = QString::fromStdString(trimmedText(text));
    if (!trimmed.contains(u'-')) return std::nullopt;
    QStringList parts = trimmed.split(u'-');
    // Reversing the order of the parts undoes the swap: "8871-7" splits into 8871 and 7 and is
    // joined as "7-8871". The characters inside each part keep their order.
    std::reverse(parts.begin(), parts.end());
    return parts.join(u'-').toStdString();
}

std::vector<Row> purchases(Db& db, long long limit, const PurchasesArgs& a) {
    std::string sql = "SELECT p.*, " + kPurchaseOutstanding + " AS outstanding";
    if (a.markReturns) {
        sql += ", EXISTS (SELECT 1 FROM purchase_returns r WHERE r.purchase_id = p.id) AS has_returns";
    }
    sql += " FROM purchases p";
    Params params;
    // Unlike sales(), the trimmed text is used for the patterns as well as for the test, so spaces
    // around a pasted number do not matter.
    const std::string query = trimmedText(a.query);
    if (!query.empty()) {
        sql += " WHERE (p.supplier_name LIKE ? OR p.invoice_no LIKE ? OR p.created_at LIKE ?";
        const std::string pattern = containsPattern(query);
        params = {pattern, pattern, pattern};
        if (const std::optional<std::string> before = numberAsPrintedBefore(query)) {
            sql += " OR p.invoice_no LIKE ?";
            params.push_back(containsPattern(*before));
        }
        sql += ")";
    }
    sql += " ORDER BY p.created_at DESC";
    // The limit is always given here, so the statement always ends in LIMIT, with OFFSET added
    // only when the caller pages.
    sql += paging(limit, a.offset, params);
    return db.rows(sql, params);
}

std::optional<Row> purchaseById(Db& db, long long purchaseId) {
    return db.row("SELECT p.*, " + kPurchaseOutstanding + " AS outstanding FROM purchases p WHERE p.id = ?",
                  {purchaseId});
}

std::vector<Row> purchaseItems(Db& db, long long purchaseId) {
    return db.rows("SELECT * FROM purchase_items WHERE purchase_id = ?", {purchaseId});
}

// The inner SELECT names returned_quantity so that the outer one can subtract it; SQL does not let
// a column use an alias from its own list. SUM over no rows is null, hence the COALESCE to 0. A
// line of 10 with returns of 3 and 2 gives returned 5 and returnable 5. Lines returned in full
// stay in the list with 0.
std::vector<Row> purchaseReturnableItems(Db& db, long long purchaseId) {
    return db.rows(
        "SELECT *, quantity - returned_quantity AS returnable_quantity FROM ("
        "SELECT pi.*, COALESCE((SELECT SUM(ri.quantity) FROM purchase_return_items ri "
        "WHERE ri.purchase_item_id = pi.id), 0) AS returned_quantity "
        "FROM purchase_items pi WHERE pi.purchase_id = ?) ORDER BY id",
        {purchaseId});
}

std::vector<Row> customers(Db& db, const PartyListArgs& args) { return parties(db, "customers", args); }

std::vector<Row> suppliers(Db& db, const PartyListArgs& args) { return parties(db, "suppliers", args); }

// The ids travel as one JSON array in a single parameter, so the statement stays the same for any
// number of them. Repeated ids still give one row, because IN only tests membership.
std::vector<Row> customersAmong(Db& db, const std::vector<long long>& ids) {
    std::string list = "[";
    for (long long id : ids) list += std::to_string(id) + ",";
    // The last character is then overwritten with the closing bracket: "[3,7," becomes "[3,7]".
    // With no ids that character would be the opening bracket, so one more is added first and the
    // result is "[]", which matches nobody.
    if (ids.empty()) list += "]";
    list.back() = ']';
    return db.rows("SELECT * FROM customers WHERE active = 1 AND id IN (SELECT value FROM json_each(?))" +
                       std::string(partyOrder("name")),
                   {list});
}

// Must agree with the name order in partyOrder(), or a row placed by this comparison would land
// elsewhere than the query puts it. "Ali" and "ali" are equal by name, so the lower id goes first.
bool partyBefore(const Row& a, const Row& b) {
    const std::string x = jsonString(a.value("name", Json("")));
    const std::string y = jsonString(b.value("name", Json("")));
    const auto fold = [](char c) {
        // Bytes are compared unsigned: the UTF-8 bytes of Arabic letters are above 127 and would
        // sort before Latin letters as signed chars.
        return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    };
    const size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
        if (fold(x[i]) != fold(y[i])) return fold(x[i]) < fold(y[i]);
    }
    // When one name begins with the other, the shorter goes first: "Ali" before "Alia".
    if (x.size() != y.size()) return x.size() < y.size();
    return jsonInt(a.value("id", Json())) < jsonInt(b.value("id", Json()));
}

std::vector<Row> expenses(Db& db, long long offset) {
    return db.rows("SELECT * FROM expenses WHERE active = 1 ORDER BY expense_date DESC, id DESC LIMIT 80 OFFSET ?",
                   {offset});
}

// date() drops the time of day, so expenses of both end days count in full. With from later than
// to, BETWEEN matches nothing.
std::vector<Row> expensesBetween(Db& db, TimePoint from, TimePoint to) {
    return db.rows(
        "SELECT * FROM expenses WHERE active = 1 AND date(created_at) BETWEEN ? AND ? ORDER BY id DESC LIMIT 300",
        {dayText(from), dayText(to)});
}

Json expenseTotals(Db& db, TimePoint from, TimePoint to) {
    // Today, yesterday and the month all come from this one moment, so the totals cannot disagree
    // about the day if midnight passes during the call.
    const TimePoint present = documentClock(db, now());
    const std::string today = dayText(present);
    const std::string yesterday = dayText(present - std::chrono::seconds(86400));
    // Keeps the year and month of the day text: "2024-05-17" gives "2024-05-01".
    const std::string monthStart = today.substr(0, 7) + "-01";
    // One pass over the table fills all five sums. A CASE without ELSE yields null for other days,
    // which SUM skips, and COALESCE turns a sum of nothing into 0. An aggregate without GROUP BY
    // returns one row even for an empty table, so the result can be dereferenced. The parameters
    // follow the order of the question marks.
    const Row sums = *db.row(
        "SELECT COALESCE(SUM(CASE WHEN date(created_at) = ? THEN amount END), 0) AS today, "
        "COALESCE(SUM(CASE WHEN date(created_at) = ? THEN amount END), 0) AS yesterday, "
        "COALESCE(SUM(CASE WHEN date(created_at) >= ? THEN amount END), 0) AS month, "
        "COALESCE(SUM(CASE WHEN date(created_at) BETWEEN ? AND ? THEN amount END), 0) AS range, "
        "COALESCE(SUM(amount), 0) AS \"all\" FROM expenses WHERE active = 1",
        {today, yesterday, monthStart, dayText(from), dayText(to)});
    Json out = Json::object();
    // These keys must match the column aliases above; "all" is quoted there because ALL is an SQL
    // keyword.
    for (const char* key : {"today", "yesterday", "month", "range", "all"}) out[key] = jsonDouble(sums.at(key));
    return out;
}

std::vector<Row> cashClosings(Db& db) { return db.rows("SELECT * FROM cash_closings ORDER BY created_at DESC"); }

// GROUP BY e.id brings an entry back to one row when several ledger rows carry its reference. The
// order is stated again outside because joining and grouping need not keep the inner one.
std::vector<Row> cashEntries(Db& db, long long offset) {
    // A sale and a purchase may carry the same reference text ("1"), so an entry's party comes only
    // from the ledger of its own kind, known by its category: fixed words in every stored and
    // synced entry. Other categories (expenses, deposits, withdrawals) have no party. The page is
    // taken first, so only its 80 entries are matched against the ledgers.
    return db.rows(
        "SELECT e.*, COALESCE(c.name, s.name) AS party_name "
        "FROM (SELECT * FROM cash_entries ORDER BY created_at DESC LIMIT 80 OFFSET ?) e "
        "LEFT JOIN customer_ledger cl ON e.reference <> '' AND cl.reference_no = e.reference "
        "AND e.category IN ('مبيعات', 'مرتجع مبيعات', 'دفعة عميل', 'حركة حساب عميل') "
        "LEFT JOIN customers c ON c.id = cl.customer_id "
        "LEFT JOIN supplier_ledger sl ON e.reference <> '' AND sl.reference_no = e.reference "
        "AND e.category IN ('مشتريات', 'مرتجع مشتريات', 'دفعة مورد') "
        "LEFT JOIN suppliers s ON s.id = sl.supplier_id "
        "GROUP BY e.id ORDER BY e.created_at DESC",
        {offset});
}

// The LEFT JOIN keeps audit rows whose user is not found, and the bound word then stands in for
// the name.
std::vector<Row> auditLogs(Db& db) {
    return db.rows(
        "SELECT a.*, COALESCE(u.display_name, ?) AS user_name FROM audit_log a LEFT JOIN users u ON u.id = a.user_id "
        "ORDER BY a.created_at DESC LIMIT 1000",
        {"النظام"});
}

}  // namespace tpos
