// The screens' reads against a shop of 100,000 products and 1,000,000 sale lines over a year:
// a catalogue page for a common and for a rare two-letter Arabic query and for a barcode, and the
// period report for the last day, a month and the year, each beside the same statements run as plain SQL
// (stepped and read column by column, without building rows).
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "bench_shop.h"
#include "year_shop.h"
#include "queries/period_report.h"
#include "queries/product_queries.h"

using namespace tpos;
using namespace tpos::bench;

namespace {

// Shared by the operation and the plain statements, so both read pages of the same size.
constexpr int kPage = 80;

// The shape becomes the end of the benchmark's name, from its "/" on, and the reporter pairs runs
// by that part.
struct Search {
    const char* shape;
    std::string query;
};

// The registered benchmarks keep pointers to these elements until they run, so the vector is
// static and must not change after registration. The barcode entry is that of product 4 + 54321 =
// 54325.
const std::vector<Search>& searches() {
    static const std::vector<Search> all = {
        {"/typical", "حل"},
        {"/rare", "ظر"},
        {"/barcode", barcodeOf(kFirstProduct + 54321)},
    };
    return all;
}

// Steps a cached statement and reads every column, as a caller would, without building rows.
long long plainRows(Db& db, const std::string& sql, const Params& params) {
    // A reference to a statement that outlives this call, which is why it is reset below rather
    // than destroyed.
    SQLite::Statement& st = db.prepare(sql);
    bindAll(st, params);
    long long touched = 0;
    const int n = st.getColumnCount();
    while (st.executeStep()) {
        // Asking for the byte count makes SQLite turn numbers into text, so that conversion is
        // part of the cost. The sum gives the read a visible result: NULL adds 0, an empty text 1,
        // "ab" 3.
        for (int i = 0; i < n; ++i) touched += st.getColumn(i).getBytes() + (st.getColumn(i).isNull() ? 0 : 1);
    }
    // Ends the read, so the statement holds no open cursor and can be bound again.
    st.reset();
    return touched;
}

void BM_Products(benchmark::State& state, const Search* search) {
    Db& db = *yearShop().db;
    size_t found = 0;
    for (auto _ : state) {
        const auto rows = products(db, {.query = search->query, .limit = kPage, .offset = 0});
        found = rows.size();
        benchmark::DoNotOptimize(rows);
    }
    // The size of the last page read, a quick check that the query matched as many rows as
    // expected.
    state.counters["rows"] = static_cast<double>(found);
}

// The catalogue statements of one page: the filtered page, then its layers and its last costs.
void BM_PlainSql(benchmark::State& state, const Search* search) {
    Db& db = *yearShop().db;
    // The leading % means an ordinary index cannot narrow the search; the text may stand anywhere
    // in a name, barcode or category.
    const std::string pattern = "%" + search->query + "%";
    for (auto _ : state) {
        SQLite::Statement& page = db.prepare(
            "SELECT * FROM products WHERE active=1 AND warehouse_id=? AND (name LIKE ? OR barcode LIKE ? OR "
            "category LIKE ?) ORDER BY name LIMIT ? OFFSET ?");
        bindAll(page, {1, pattern, pattern, pattern, kPage, 0});
        Params ids;
        while (page.executeStep()) {
            // SELECT * is read by position here: column 0 has to be the product id, since the two
            // follow-up statements look products up by it.
            ids.push_back(page.getColumn(0).getInt64());
            for (int i = 1; i < page.getColumnCount(); ++i) benchmark::DoNotOptimize(page.getColumn(i).getBytes());
        }
        page.reset();
        // With no products there are no layers or costs to look up, so the pass ends after the
        // first statement.
        if (ids.empty()) continue;
        // One placeholder per id. The text depends only on the count, so a query that finds the
        // same number of rows repeats the same SQL in each pass.
        const std::string in = placeholders(ids.size());
        // Layers of a product with equal prices are merged into one row, in the order of their
        // oldest layer; those with practically nothing left are skipped.
        benchmark::DoNotOptimize(plainRows(
            db,
            "SELECT product_id, retail_price, wholesale_price, SUM(quantity_remaining) AS quantity_remaining "
            "FROM product_price_lots WHERE product_id IN (" + in + ") AND quantity_remaining > 0.000001 "
            "GROUP BY product_id, retail_price, wholesale_price ORDER BY MIN(id)",
            ids));
        // The highest id marks a product's latest purchase line. Its cost is brought down to one
        // base unit: 24 with a factor of 12 gives 2, while a missing or zero factor counts as 1.
        benchmark::DoNotOptimize(plainRows(
            db,
            "SELECT product_id, cost_price / (CASE WHEN conversion_factor IS NULL OR conversion_factor = 0 THEN 1 "
            "ELSE conversion_factor END) AS cost FROM purchase_items WHERE id IN (SELECT MAX(id) FROM purchase_items "
            "WHERE product_id IN (" + in + ") GROUP BY product_id)",
            ids));
    }
}

void BM_Report(benchmark::State& state, const Period* period) {
    Db& db = *yearShop().db;
    for (auto _ : state) benchmark::DoNotOptimize(report(db, period->from, period->to));
}

// The report's statements, in its order, stepped as plain SQL.
void BM_PlainSqlReport(benchmark::State& state, const Period* period) {
    Db& db = *yearShop().db;
    // Times are compared as text, so the upper bound is stretched to the end of its day: a period
    // ending on 2026-03-14 at any hour runs to 2026-03-14T23:59:59.999. The lower bound keeps its
    // own time.
    const Params range{localTimeText(period->from), localTimeText(period->to).substr(0, 10) + "T23:59:59.999"};
    // The size must match the list: a missing entry would leave a null pointer for the loop below.
    // Each statement has either no parameters or exactly two, the start and end of the range.
    // Returned goods are costed in base units, so 2 dozen at 3 apiece make 2 * 12 * 3 = 72. In the
    // slow sellers the sales filter sits inside the subquery, so products without a sale stay in
    // the list with 0 and come first.
    static const std::array<const char*, 13> statements = {
        "SELECT COALESCE(SUM(total), 0) AS total, COALESCE(SUM(cost_total), 0) AS cost, COUNT(*) AS count "
        "FROM sales WHERE status = 'completed' AND created_at BETWEEN ? AND ?",
        "SELECT COALESCE(SUM(total), 0) FROM sale_returns WHERE created_at BETWEEN ? AND ?",
        "SELECT COALESCE(SUM(ri.quantity * COALESCE(si.conversion_factor, 1) * ri.cost_price), 0) FROM sale_returns r "
        "JOIN sale_return_items ri ON ri.return_id = r.id LEFT JOIN sale_items si ON si.id = ri.sale_item_id "
        "WHERE r.created_at BETWEEN ? AND ?",
        "SELECT COALESCE(SUM(amount), 0) FROM expenses WHERE active = 1 AND expense_date BETWEEN ? AND ?",
        "SELECT si.product_name, SUM(si.quantity) AS quantity, SUM(si.total) AS total FROM sales s "
        "JOIN sale_items si ON si.sale_id = s.id WHERE s.status = 'completed' AND s.created_at BETWEEN ? AND ? "
        "GROUP BY si.product_id, si.product_name ORDER BY quantity DESC LIMIT 10",
        "SELECT * FROM products WHERE active = 1 AND quantity <= low_stock ORDER BY quantity ASC LIMIT 30",
        "SELECT COALESCE(SUM(total), 0) FROM purchases WHERE status = 'completed' AND created_at BETWEEN ? AND ?",
        "SELECT COALESCE(SUM(total), 0) FROM purchase_returns WHERE created_at BETWEEN ? AND ?",
        "SELECT COALESCE(SUM(balance), 0) FROM customers WHERE active = 1 AND balance > 0",
        "SELECT COALESCE(SUM(balance), 0) FROM suppliers WHERE active = 1 AND balance > 0",
        "SELECT COALESCE(SUM(quantity * cost_price), 0) FROM products WHERE active = 1",
        "SELECT p.name, p.quantity, p.sale_price, COALESCE(t.sold, 0) AS sold FROM products p LEFT JOIN ("
        "SELECT si.product_id, SUM(si.quantity) AS sold FROM sales s JOIN sale_items si ON si.sale_id = s.id "
        "WHERE s.status = 'completed' AND s.created_at BETWEEN ? AND ? GROUP BY si.product_id) t "
        "ON t.product_id = p.id WHERE p.active = 1 ORDER BY sold ASC, p.name LIMIT 20",
        "SELECT invoice_no, customer_name, total, paid, total - cost_total AS profit, created_at FROM sales "
        "WHERE status = 'completed' AND created_at BETWEEN ? AND ? ORDER BY created_at DESC LIMIT 100",
    };
    for (auto _ : state) {
        for (const char* sql : statements) {
            // Statements about the present state, such as stock and balances, take no range, and
            // binding values to parameters they lack would be an error.
            const bool ranged = std::string(sql).find('?') != std::string::npos;
            benchmark::DoNotOptimize(plainRows(db, sql, ranged ? range : Params{}));
        }
        benchmark::DoNotOptimize(plainRows(db, "SELECT value FROM settings WHERE key = ?", {"opening_balance"}));
        // Entries of the bound type add and all others subtract, so 100 of it and 30 of another
        // type give 70.
        benchmark::DoNotOptimize(plainRows(
            db, "SELECT COALESCE(SUM(CASE WHEN type = ? THEN amount ELSE -amount END), 0) FROM cash_entries", {"قبض"}));
    }
}

// Both runs of a pair get the same ending, as in BM_Products/typical and BM_PlainSql/typical,
// which puts them on one row of the ratio table. Endings must differ between pairs, or a later
// pair would overwrite an earlier one.
void registerPairs() {
    for (const Search& s : searches()) {
        benchmark::RegisterBenchmark((std::string("BM_Products") + s.shape).c_str(), BM_Products, &s)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("BM_PlainSql") + s.shape).c_str(), BM_PlainSql, &s)
            ->Unit(benchmark::kMicrosecond);
    }
    // The address of each period is kept until the benchmarks run, so periods() has to return
    // objects that outlast this loop.
    for (const Period& p : periods()) {
        benchmark::RegisterBenchmark((std::string("BM_Report") + p.shape).c_str(), BM_Report, &p)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("BM_PlainSql") + p.shape).c_str(), BM_PlainSqlReport, &p)
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

// Calling yearShop() here has the shop ready before the first timing. The rate column comes from
// wall time: 250 microseconds show as 4000 reads/s.
int main(int argc, char** argv) { return runPairs(argc, argv, [] { yearShop(); }, registerPairs, "reads/s"); }
