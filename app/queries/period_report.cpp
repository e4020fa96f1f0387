#include "queries/period_report.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "queries/financial_position.h"
#include "queries/query_parts.h"

namespace tpos {
namespace {

// What the period's completed sales sold, per product and, inside it, per line name: the best
// sellers count product and name, the slow sellers the product. The lines are summed here in one
// pass: SQLite groups by sorting, and sorting a year of lines, even once for both
// lists, took about twice as long as this pass on the year's million lines (bench_busy_shop).
struct Sold {
    long long product = 0;
    std::string name;
    double quantity = 0;
    double total = 0;
};

struct ProductSold {
    double quantity = 0;
    std::vector<Sold> names;  // nearly always one
};

// What each product sold, found by its id: a flat table over the ids the products table numbers
// (a map lookup per line was most of the pass: a cache miss at every step of its chain), and a map
// for any id beyond them.
class Sellers {
public:
    explicit Sellers(long long largestProductId)
        : flat_(largestProductId >= 0 && largestProductId < kFlatLimit ? static_cast<size_t>(largestProductId) + 1 : 0) {}

    ProductSold& operator[](long long id) {
        if (id >= 0 && static_cast<unsigned long long>(id) < flat_.size()) return flat_[static_cast<size_t>(id)];
        return rest_[id];
    }

    // None when the product sold nothing in the period.
    const ProductSold* find(long long id) const {
        if (id >= 0 && static_cast<unsigned long long>(id) < flat_.size()) {
            const ProductSold& sold = flat_[static_cast<size_t>(id)];
            return sold.names.empty() ? nullptr : &sold;
        }
        const auto found = rest_.find(id);
        return found == rest_.end() ? nullptr : &found->second;
    }
    ProductSold* find(long long id) { return const_cast<ProductSold*>(std::as_const(*this).find(id)); }

    template <typename Visit>
    void forEach(Visit visit) const {
        for (const ProductSold& sold : flat_) {
            if (!sold.names.empty()) visit(sold);
        }
        for (const auto& [id, sold] : rest_) visit(sold);
    }

private:
    static constexpr long long kFlatLimit = 1LL << 24;  // 16 M ids: half a gigabyte at the most
    std::vector<ProductSold> flat_;
    std::unordered_map<long long, ProductSold> rest_;
};

std::string_view textOf(sqlite3_stmt* st, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    return text ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(st, column))) : std::string_view();
}

// A product's sales are counted in its sale unit: the base units its lines sold (each line's quantity
// × its own factor) over the product's sale factor, so a carton of a product sold by the piece
// counts its pieces, and a product sold in its own unit alone counts its lines' quantities.
Sellers periodSellers(Db& db, const Params& range) {
    Sellers out(jsonInt(db.row("SELECT COALESCE(MAX(id), -1) AS id FROM products")->at("id")));
    // A year holds a million lines: they are stepped through SQLite's own interface, bound as always.
    sqlite3_stmt* raw = nullptr;
    const char* sql =
        "SELECT si.product_id, si.product_name, si.quantity * si.conversion_factor, si.total FROM sales s "
        "JOIN sale_items si ON si.sale_id = s.id WHERE s.status = 'completed' AND s.created_at BETWEEN ? AND ?";
    sqlite3* handle = db.raw().getHandle();
    if (sqlite3_prepare_v2(handle, sql, -1, &raw, nullptr) != SQLITE_OK) throw SQLite::Exception(handle);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
    for (int i = 0; i < 2; ++i) {
        const std::string& bound = range[static_cast<size_t>(i)].get_ref<const std::string&>();
        sqlite3_bind_text(raw, i + 1, bound.data(), static_cast<int>(bound.size()), SQLITE_TRANSIENT);
    }
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        const long long id = sqlite3_column_int64(raw, 0);
        ProductSold& product = out[id];
        const std::string_view name = textOf(raw, 1);
        const double quantity = sqlite3_column_double(raw, 2);
        auto line = std::find_if(product.names.begin(), product.names.end(),
                                 [&](const Sold& s) { return s.name == name; });
        if (line == product.names.end()) line = product.names.insert(product.names.end(), Sold{id, std::string(name)});
        line->quantity += quantity;
        line->total += sqlite3_column_double(raw, 3);
        product.quantity += quantity;
    }
    if (rc != SQLITE_DONE) throw SQLite::Exception(handle, rc);
    // Few products are sold in another unit than their base one: only theirs are divided.
    SQLite::Statement& factors = db.prepare("SELECT id, sale_factor FROM products WHERE sale_factor <> 1");
    while (factors.executeStep()) {
        const double factor = factors.getColumn(1).getDouble();
        if (!(factor > 0) || !std::isfinite(factor)) continue;
        ProductSold* product = out.find(factors.getColumn(0).getInt64());
        if (product == nullptr) continue;
        product->quantity /= factor;
        for (Sold& line : product->names) line.quantity /= factor;
    }
    factors.reset();
    return out;
}

// The 10 largest quantities; a product sold under two names counts as two.
std::vector<Row> bestSellers(const Sellers& sellers) {
    std::vector<const Sold*> lines;
    sellers.forEach([&lines](const ProductSold& product) {
        for (const Sold& line : product.names) lines.push_back(&line);
    });
    const size_t n = std::min<size_t>(10, lines.size());
    std::partial_sort(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(n), lines.end(),
                      [](const Sold* a, const Sold* b) {
                          if (a->quantity != b->quantity) return a->quantity > b->quantity;
                          return a->product != b->product ? a->product < b->product : a->name < b->name;
                      });
    std::vector<Row> out;
    for (size_t i = 0; i < n; ++i) {
        Row r = Row::object();
        r["product_name"] = lines[i]->name;
        r["quantity"] = lines[i]->quantity;
        r["total"] = lines[i]->total;
        out.push_back(std::move(r));
    }
    return out;
}

// The 20 active products that sold least (0 for none), then by name as SQLite compares text. Each
// row's stock is counted in the unit its sales are: a product sold by the box shows its boxes.
std::vector<Row> slowSellers(Db& db, const Sellers& sellers) {
    struct Candidate {
        double sold;
        std::string name;
        long long id;
        Json sum;
        Json quantity;
        Json price;
    };
    const auto before = [](const Candidate& a, const Candidate& b) {
        if (a.sold != b.sold) return a.sold < b.sold;
        if (a.name != b.name) return a.name < b.name;
        return a.id < b.id;
    };
    constexpr size_t kCount = 20;
    std::vector<Candidate> kept;  // a max-heap by `before`: its front is the last one kept
    SQLite::Statement& st =
        db.prepare("SELECT id, name, quantity, sale_price, sale_factor FROM products WHERE active = 1");
    while (st.executeStep()) {
        Candidate c;
        c.id = st.getColumn(0).getInt64();
        const ProductSold* found = sellers.find(c.id);
        c.sold = found == nullptr ? 0 : found->quantity;
        const SQLite::Column name = st.getColumn(1);
        const std::string_view nameText(static_cast<const char*>(name.getBlob()), static_cast<size_t>(name.getBytes()));
        if (kept.size() == kCount) {
            const Candidate& last = kept.front();
            if (c.sold > last.sold || (c.sold == last.sold && nameText > std::string_view(last.name))) continue;
        }
        c.name = std::string(nameText);
        c.sum = found == nullptr ? Json(0) : Json(found->quantity);
        c.quantity = columnValue(st.getColumn(2));
        const double factor = st.getColumn(4).getDouble();
        if (factor != 1 && factor > 0 && std::isfinite(factor)) c.quantity = jsonDouble(c.quantity) / factor;
        c.price = columnValue(st.getColumn(3));
        kept.push_back(std::move(c));
        std::push_heap(kept.begin(), kept.end(), before);
        if (kept.size() > kCount) {
            std::pop_heap(kept.begin(), kept.end(), before);
            kept.pop_back();
        }
    }
    st.reset();
    std::sort_heap(kept.begin(), kept.end(), before);
    std::vector<Row> out;
    for (Candidate& c : kept) {
        Row r = Row::object();
        r["name"] = std::move(c.name);
        r["quantity"] = std::move(c.quantity);
        r["sale_price"] = std::move(c.price);
        r["sold"] = std::move(c.sum);
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace

Json report(Db& db, TimePoint from, TimePoint to) {
    // Both ends are compared as text with the stored times; the last day counts whole.
    const Params range{localTimeText(from), dayText(to) + "T23:59:59.999"};

    // One pass over the period's completed sales gives their total, their cost and their count.
    const Row sold = *db.row(
        "SELECT COALESCE(SUM(total), 0) AS total, COALESCE(SUM(cost_total), 0) AS cost, COUNT(*) AS count "
        "FROM sales WHERE status = 'completed' AND created_at BETWEEN ? AND ?",
        range);
    const double sales = jsonDouble(sold.at("total"));
    const double cost = jsonDouble(sold.at("cost"));
    const long long invoices = jsonInt(sold.at("count"));
    const double saleReturns =
        sumOf(db, "SELECT COALESCE(SUM(total), 0) FROM sale_returns WHERE created_at BETWEEN ? AND ?", range);
    const double returnedGoods = returnedCost(db, range);
    const double expenses = sumOf(
        db, "SELECT COALESCE(SUM(amount), 0) FROM expenses WHERE active = 1 AND expense_date BETWEEN ? AND ?", range);
    const Sellers sellers = periodSellers(db, range);
    std::vector<Row> best = bestSellers(sellers);
    std::vector<Row> low =
        db.rows("SELECT * FROM products WHERE active = 1 AND quantity <= low_stock ORDER BY quantity ASC LIMIT 30");
    const double purchases = sumOf(
        db, "SELECT COALESCE(SUM(total), 0) FROM purchases WHERE status = 'completed' AND created_at BETWEEN ? AND ?",
        range);
    const double purchaseReturns =
        sumOf(db, "SELECT COALESCE(SUM(total), 0) FROM purchase_returns WHERE created_at BETWEEN ? AND ?", range);
    const double receivables = totalCustomerDebt(db);
    const double payables = totalSupplierDebt(db);
    const double stockValue = inventoryValue(db);
    std::vector<Row> slow = slowSellers(db, sellers);
    std::vector<Row> invoiceProfits = db.rows(
        "SELECT invoice_no, customer_name, total, paid, total - cost_total AS profit, created_at FROM sales "
        "WHERE status = 'completed' AND created_at BETWEEN ? AND ? ORDER BY created_at DESC LIMIT 100",
        range);
    const double cash = cashBalance(db);

    Json out = Json::object();
    out["sales"] = sales - saleReturns;
    out["cost"] = cost - returnedGoods;
    out["expenses"] = expenses;
    out["grossProfit"] = sales - saleReturns - cost + returnedGoods;
    out["profit"] = sales - saleReturns - cost + returnedGoods - expenses;
    out["invoices"] = invoices;
    out["best"] = std::move(best);
    out["low"] = std::move(low);
    out["purchases"] = purchases - purchaseReturns;
    out["saleReturns"] = saleReturns;
    out["purchaseReturns"] = purchaseReturns;
    out["receivables"] = receivables;
    out["payables"] = payables;
    out["inventoryValue"] = stockValue;
    out["cash"] = cash;
    out["slow"] = std::move(slow);
    out["invoiceProfits"] = std::move(invoiceProfits);
    return out;
}

}  // namespace tpos
