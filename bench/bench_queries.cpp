// The screens' reads against a shop of 100,000 products and 1,000,000 sale lines over a year:
// a catalogue page for a common and for a rare two-letter Arabic query and for a barcode, and the
// period report for a month and for a year, each beside the same statements run as plain SQL
// (stepped and read column by column, without building rows).
#include <benchmark/benchmark.h>

#include <QDate>
#include <QDateTime>

#include <array>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_shop.h"
#include "business/business_frame.h"
#include "queries/period_report.h"
#include "queries/product_queries.h"

using namespace tpos;
using namespace tpos::bench;

namespace {

constexpr long long kSaleLines = 1000000;
constexpr long long kPurchaseLines = 100000;
constexpr int kPage = 80;

// Product names: a kind, a brand and a size. "ظريف" is a rare word (one product in 5,000).
constexpr std::array<const char*, 40> kKinds = {
    "حليب",   "عصير",  "ماء",    "شاي",    "قهوة",   "أرز",    "سكر",    "زيت",    "صابون",   "شامبو",
    "معجون",  "بسكويت", "شوكولا", "جبنة",   "لبن",    "خبز",    "طحين",   "عدس",    "فول",     "حمص",
    "تونة",   "سردين", "مربى",   "عسل",    "ملح",    "بهارات", "مناديل", "منظف",   "كلور",    "ورق",
    "معكرونة", "شعيرية", "زبدة",   "قشطة",   "بيض",    "دجاج",   "لحمة",   "كاتشب",  "مايونيز", "خل"};
constexpr std::array<const char*, 12> kBrands = {"الوادي", "النخيل", "المراعي", "السنابل", "الربيع", "البستان",
                                                 "الأمل",  "الفجر",  "الصفاء",  "النور",   "الهدى",  "الريان"};
constexpr std::array<const char*, 8> kSizes = {"250 مل", "500 مل", "1 لتر", "1 كغ", "500 غ", "كبير", "صغير", "عائلي"};
constexpr std::array<const char*, 10> kCategories = {"ألبان", "مشروبات", "بقالة", "منظفات", "معلبات",
                                                     "حلويات", "خبز",     "لحوم",  "بهارات", "عام"};

std::string barcodeOf(long long id) { return std::to_string(6290000000000LL + id); }

// A local time text at a number of seconds after 2025-03-15 00:00.
std::string timeAt(long long seconds) {
    static const QDateTime start(QDate(2025, 3, 15), QTime(0, 0));
    return localTimeText(TimePoint(std::chrono::milliseconds(start.addSecs(seconds).toMSecsSinceEpoch())));
}

TimePoint day(int year, int month, int dayOfMonth) {
    return TimePoint(std::chrono::milliseconds(QDateTime(QDate(year, month, dayOfMonth), QTime(0, 0)).toMSecsSinceEpoch()));
}

struct Shop {
    QTemporaryDir folder;
    std::unique_ptr<Db> db;

    Shop() {
        db = openShopDatabase(folder.filePath("duvrel.db").toStdString());
        std::mt19937_64 random(7);
        std::uniform_real_distribution<double> unit(0, 1);
        // Popular products sell far more often than the rest, as in a real shop.
        const auto soldProduct = [&] {
            const double u = unit(random);
            return kFirstProduct + static_cast<long long>(static_cast<double>(kProducts) * u * u * u);
        };
        const long long year = 365LL * 86400;
        Transaction tx(*db);
        const std::string created = timeAt(0);
        for (long long i = 0; i < kProducts; ++i) {
            const long long id = kFirstProduct + i;
            std::string name = std::string(kKinds[i % kKinds.size()]) + " " + kBrands[(i / 40) % kBrands.size()] + " " +
                               kSizes[(i / 480) % kSizes.size()];
            if (i % 5000 == 17) name += " ظريف";
            name += " " + std::to_string(i);
            const double price = 0.5 + static_cast<double>(i % 400) / 8;
            db->exec("INSERT INTO products (id, name, barcode, category, sale_price, wholesale_price, cost_price, "
                     "quantity, low_stock, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 5, ?)",
                     {id, name, barcodeOf(id), kCategories[i % kCategories.size()], price, price * 0.9, price * 0.6,
                      static_cast<double>(i % 200), created});
            db->exec("INSERT INTO product_price_lots (product_id, retail_price, wholesale_price, quantity_remaining, "
                     "created_at) VALUES (?, ?, ?, ?, ?)",
                     {id, price, price * 0.9, static_cast<double>(i % 200), created});
            if (i % 5 == 0) {
                db->exec("INSERT INTO product_price_lots (product_id, retail_price, wholesale_price, "
                         "quantity_remaining, created_at) VALUES (?, ?, ?, 10, ?)",
                         {id, price + 0.25, price * 0.9, created});
            }
        }
        for (long long c = 1; c <= 2000; ++c) {
            db->exec("INSERT INTO customers (id, name, balance, created_at) VALUES (?, ?, ?, ?)",
                     {c, "زبون " + std::to_string(c), static_cast<double>(c % 7 - 3) * 25, created});
        }
        for (long long s = 1; s <= 200; ++s) {
            db->exec("INSERT INTO suppliers (id, name, balance, created_at) VALUES (?, ?, ?, ?)",
                     {s, "مورد " + std::to_string(s), static_cast<double>(s % 5) * 100, created});
        }
        // Purchases of 10 lines through the year.
        for (long long line = 0; line < kPurchaseLines; line += 10) {
            const std::string at = timeAt(line * year / kPurchaseLines);
            const long long supplier = 1 + line / 10 % 200;
            db->exec("INSERT INTO purchases (invoice_no, supplier_id, supplier_name, total, paid, created_at) "
                     "VALUES (?, ?, ?, 100, 100, ?)",
                     {"P" + std::to_string(line), supplier, "مورد " + std::to_string(supplier), at});
            const long long purchase = db->lastInsertId();
            for (int k = 0; k < 10; ++k) {
                const long long product = kFirstProduct + static_cast<long long>(unit(random) * kProducts);
                db->exec("INSERT INTO purchase_items (purchase_id, product_id, product_name, quantity, cost_price, "
                         "total, conversion_factor) VALUES (?, ?, 'صنف', 12, 18, 216, ?)",
                         {purchase, product, k % 3 == 0 ? 12.0 : 1.0});
            }
        }
        // Sales of 1 to 5 lines through the year, one in 50 cancelled, each with its cash entry.
        long long lines = 0;
        long long number = 0;
        while (lines < kSaleLines) {
            const int n = static_cast<int>(std::min<long long>(1 + static_cast<long long>(unit(random) * 5), kSaleLines - lines));
            const std::string at = timeAt(lines * year / kSaleLines);
            const std::string invoice = std::to_string(++number);
            db->exec("INSERT INTO sales (invoice_no, customer_id, customer_name, total, paid, payment_method, "
                     "status, cost_total, created_at) VALUES (?, ?, ?, ?, ?, 'نقدي', ?, ?, ?)",
                     {invoice, number % 4 == 0 ? Json(1 + number % 2000) : Json(nullptr), "عميل نقدي", 10.0 * n,
                      10.0 * n, number % 50 == 0 ? "cancelled" : "completed", 6.0 * n, at});
            const long long sale = db->lastInsertId();
            for (int k = 0; k < n; ++k) {
                const long long product = soldProduct();
                db->exec("INSERT INTO sale_items (sale_id, product_id, product_name, quantity, price, cost_price, "
                         "total, base_quantity) VALUES (?, ?, ?, ?, 5, 3, ?, ?)",
                         {sale, product, std::string(kKinds[(product - kFirstProduct) % kKinds.size()]),
                          static_cast<double>(1 + k % 2), 5.0 * (1 + k % 2), static_cast<double>(1 + k % 2)});
            }
            db->exec("INSERT INTO cash_entries (type, category, amount, reference, created_at) "
                     "VALUES ('قبض', 'مبيعات', ?, ?, ?)",
                     {10.0 * n, invoice, at});
            lines += n;
        }
        for (long long r = 1; r <= 2000; ++r) {
            const long long sale = 1 + r * 150;
            const std::string at = timeAt(r * year / 2000);
            db->exec("INSERT INTO sale_returns (return_no, sale_id, total, created_at) VALUES (?, ?, 5, ?)",
                     {"R" + std::to_string(r), sale, at});
            db->exec("INSERT INTO sale_return_items (return_id, sale_item_id, product_id, product_name, quantity, "
                     "price, cost_price, total) VALUES (?, 1, ?, 'صنف', 1, 5, 3, 5)",
                     {db->lastInsertId(), soldProduct()});
        }
        for (long long e = 0; e < 3000; ++e) {
            const std::string at = timeAt(e * year / 3000);
            db->exec("INSERT INTO expenses (category, amount, expense_date, created_at) VALUES ('كهرباء', 20, ?, ?)",
                     {at.substr(0, 10), at});
        }
        tx.commit();
        db->forgetCache();
        std::printf("shop: %lld products, %lld sale lines in %lld sales, %lld purchase lines\n",
                    jsonInt(db->value("SELECT COUNT(*) FROM products")),
                    jsonInt(db->value("SELECT COUNT(*) FROM sale_items")),
                    jsonInt(db->value("SELECT COUNT(*) FROM sales")),
                    jsonInt(db->value("SELECT COUNT(*) FROM purchase_items")));
    }
};

Shop& shop() {
    static Shop s;
    return s;
}

struct Search {
    const char* shape;
    std::string query;
};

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
    SQLite::Statement& st = db.prepare(sql);
    bindAll(st, params);
    long long touched = 0;
    const int n = st.getColumnCount();
    while (st.executeStep()) {
        for (int i = 0; i < n; ++i) touched += st.getColumn(i).getBytes() + (st.getColumn(i).isNull() ? 0 : 1);
    }
    st.reset();
    return touched;
}

void BM_Products(benchmark::State& state, const Search* search) {
    Db& db = *shop().db;
    size_t found = 0;
    for (auto _ : state) {
        const auto rows = products(db, {.query = search->query, .limit = kPage, .offset = 0});
        found = rows.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(found);
}

// The catalogue statements of one page: the filtered page, then its layers and its last costs.
void BM_PlainSql(benchmark::State& state, const Search* search) {
    Db& db = *shop().db;
    const std::string pattern = "%" + search->query + "%";
    for (auto _ : state) {
        SQLite::Statement& page = db.prepare(
            "SELECT * FROM products WHERE active=1 AND warehouse_id=? AND (name LIKE ? OR barcode LIKE ? OR "
            "category LIKE ?) ORDER BY name LIMIT ? OFFSET ?");
        bindAll(page, {1, pattern, pattern, pattern, kPage, 0});
        Params ids;
        while (page.executeStep()) {
            ids.push_back(page.getColumn(0).getInt64());
            for (int i = 1; i < page.getColumnCount(); ++i) benchmark::DoNotOptimize(page.getColumn(i).getBytes());
        }
        page.reset();
        if (ids.empty()) continue;
        const std::string in = placeholders(ids.size());
        benchmark::DoNotOptimize(plainRows(
            db,
            "SELECT product_id, retail_price, wholesale_price, SUM(quantity_remaining) AS quantity_remaining "
            "FROM product_price_lots WHERE product_id IN (" + in + ") AND quantity_remaining > 0.000001 "
            "GROUP BY product_id, retail_price, wholesale_price ORDER BY MIN(id)",
            ids));
        benchmark::DoNotOptimize(plainRows(
            db,
            "SELECT product_id, cost_price / (CASE WHEN conversion_factor IS NULL OR conversion_factor = 0 THEN 1 "
            "ELSE conversion_factor END) AS cost FROM purchase_items WHERE id IN (SELECT MAX(id) FROM purchase_items "
            "WHERE product_id IN (" + in + ") GROUP BY product_id)",
            ids));
    }
}

struct Period {
    const char* shape;
    TimePoint from;
    TimePoint to;
};

const std::vector<Period>& periods() {
    static const std::vector<Period> all = {
        {"/month", day(2026, 2, 15), day(2026, 3, 14)},
        {"/year", day(2025, 3, 15), day(2026, 3, 14)},
    };
    return all;
}

void BM_Report(benchmark::State& state, const Period* period) {
    Db& db = *shop().db;
    for (auto _ : state) benchmark::DoNotOptimize(report(db, period->from, period->to));
}

// The report's statements, in its order, stepped as plain SQL.
void BM_PlainSqlReport(benchmark::State& state, const Period* period) {
    Db& db = *shop().db;
    const Params range{localTimeText(period->from), localTimeText(period->to).substr(0, 10) + "T23:59:59.999"};
    static const std::array<const char*, 13> statements = {
        "SELECT COALESCE(SUM(total), 0) AS total, COALESCE(SUM(cost_total), 0) AS cost, COUNT(*) AS count "
        "FROM sales WHERE status = 'completed' AND created_at BETWEEN ? AND ?",
        "SELECT COALESCE(SUM(total), 0) FROM sale_returns WHERE created_at BETWEEN ? AND ?",
        "SELECT COALESCE(SUM(ri.quantity * ri.cost_price), 0) FROM sale_return_items ri "
        "JOIN sale_returns r ON r.id = ri.return_id WHERE r.created_at BETWEEN ? AND ?",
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
            const bool ranged = std::string(sql).find('?') != std::string::npos;
            benchmark::DoNotOptimize(plainRows(db, sql, ranged ? range : Params{}));
        }
        benchmark::DoNotOptimize(plainRows(db, "SELECT value FROM settings WHERE key = ?", {"opening_balance"}));
        benchmark::DoNotOptimize(plainRows(
            db, "SELECT COALESCE(SUM(CASE WHEN type = ? THEN amount ELSE -amount END), 0) FROM cash_entries", {"قبض"}));
    }
}

void registerPairs() {
    for (const Search& s : searches()) {
        benchmark::RegisterBenchmark((std::string("BM_Products") + s.shape).c_str(), BM_Products, &s)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("BM_PlainSql") + s.shape).c_str(), BM_PlainSql, &s)
            ->Unit(benchmark::kMicrosecond);
    }
    for (const Period& p : periods()) {
        benchmark::RegisterBenchmark((std::string("BM_Report") + p.shape).c_str(), BM_Report, &p)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("BM_PlainSql") + p.shape).c_str(), BM_PlainSqlReport, &p)
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char** argv) { return runPairs(argc, argv, [] { shop(); }, registerPairs, "reads/s"); }
