#pragma once
// A shop of a year: 100,000 products, 2,000 customers, 200 suppliers, 1,000,000 sale lines in
// sales of 1 to 5 lines from 2025-03-15 on (one in 50 cancelled, each with its cash entry),
// 100,000 purchase lines, returns and expenses. Built once per benchmark program, in a file.
#include <QDate>
#include <QDateTime>
#include <QTemporaryDir>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_shop.h"
#include "business/business_frame.h"

namespace tpos::bench {

constexpr long long kSaleLines = 1000000;
constexpr long long kPurchaseLines = 100000;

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

inline std::string barcodeOf(long long id) { return std::to_string(6290000000000LL + id); }

// A local time text at a number of seconds after 2025-03-15 00:00.
inline std::string timeAt(long long seconds) {
    static const QDateTime start(QDate(2025, 3, 15), QTime(0, 0));
    return localTimeText(TimePoint(std::chrono::milliseconds(start.addSecs(seconds).toMSecsSinceEpoch())));
}

inline TimePoint day(int year, int month, int dayOfMonth) {
    return TimePoint(std::chrono::milliseconds(QDateTime(QDate(year, month, dayOfMonth), QTime(0, 0)).toMSecsSinceEpoch()));
}

struct YearShop {
    QTemporaryDir folder;
    std::unique_ptr<Db> db;

    YearShop() {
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

inline YearShop& yearShop() {
    static YearShop s;
    return s;
}

// The report periods the benchmarks time: the shop's last day, its last month and its year.
struct Period {
    const char* shape;
    TimePoint from;
    TimePoint to;
};

inline const std::vector<Period>& periods() {
    static const std::vector<Period> all = {
        {"/today", day(2026, 3, 14), day(2026, 3, 14)},
        {"/month", day(2026, 2, 15), day(2026, 3, 14)},
        {"/year", day(2025, 3, 15), day(2026, 3, 14)},
    };
    return all;
}

}  // namespace tpos::bench
