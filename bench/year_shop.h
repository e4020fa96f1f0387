/*
 * Fills a new shop database in one transaction, in the order in which rows refer to each other:
 * products and layers, parties, purchases, sales, returns, expenses, and last the parties'
 * balances. Each document gets a Moment from its position in its loop, which spreads it over the
 * year, and hands its side rows to one Rows object that carries the running balances. The random
 * choices come from one generator with a fixed seed, so they repeat from run to run, while the
 * sync ids are new each time. The first call of yearShop() builds the shop and later calls share
 * it; periods() holds dates that fit the same year.
 */
#pragma once
// A shop of a year: 100,000 products, 2,000 customers, 200 suppliers, 1,000,000 sale lines in
// sales of 1 to 5 lines from 2025-03-15 on (one in 50 cancelled), 100,000 purchase lines, returns,
// payments and expenses, each document with the rows its posting writes: stock movements, price
// layers, cash entries, ledger rows and payment allocations. Built once per benchmark program, in
// a file.
#include <QDate>
#include <QDateTime>
#include <QTemporaryDir>

#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_shop.h"
#include "business/business_frame.h"
#include "database/cash_entry_words.h"
#include "database/order_clock.h"
#include "database/sync_ids.h"

namespace tpos::bench {

// Reached exactly, because the last sale is cut to the lines that are left.
constexpr long long kSaleLines = 1000000;
// Keep this a multiple of 10: purchases are written in whole tens of lines, so another value would
// be overshot.
constexpr long long kPurchaseLines = 100000;

// Product names: a kind, a brand and a size. "ظريف" is a rare word (one product in 5,000).
constexpr std::array<const char*, 40> kKinds = {
    "حليب",   "عصير",  "ماء",    "شاي",    "قهوة",   "أرز",    "سكر",    "زيت",    "صابون",   "شامبو",
    "معجون",  "بسكويت", "شوكولا", "جبنة",   "لبن",    "خبز",    "طحين",   "عدس",    "فول",     "حمص",
    "تونة",   "سردين", "مربى",   "عسل",    "ملح",    "بهارات", "مناديل", "منظف",   "كلور",    "ورق",
    "معكرونة", "شعيرية", "زبدة",   "قشطة",   "بيض",    "دجاج",   "لحمة",   "كاتشب",  "مايونيز", "خل"};
// The name formula in YearShop steps to the next brand every 40 products and to the next size
// every 480, which is 40 kinds times 12 brands. A change to the length of either list needs those
// numbers changed too.
constexpr std::array<const char*, 12> kBrands = {"الوادي", "النخيل", "المراعي", "السنابل", "الربيع", "البستان",
                                                 "الأمل",  "الفجر",  "الصفاء",  "النور",   "الهدى",  "الريان"};
constexpr std::array<const char*, 8> kSizes = {"250 مل", "500 مل", "1 لتر", "1 كغ", "500 غ", "كبير", "صغير", "عائلي"};
constexpr std::array<const char*, 10> kCategories = {"ألبان", "مشروبات", "بقالة", "منظفات", "معلبات",
                                                     "حلويات", "خبز",     "لحوم",  "بهارات", "عام"};

// Thirteen digits, one code per product: id 25 gives 6290000000025.
inline std::string barcodeOf(long long id) { return std::to_string(6290000000000LL + id); }


// A moment a number of seconds after 2025-03-15 00:00: its local time text and its order time.
struct Moment {
    // The seconds are elapsed time, so in a zone that changes its clocks the local time of day
    // moves by that hour. point is declared first because both texts are made from it.
    explicit Moment(long long seconds)
        : point(TimePoint(std::chrono::milliseconds(start().addSecs(seconds).toMSecsSinceEpoch()))),
          local(localTimeText(point)),
          order(orderTimeText(point)) {}
    TimePoint point;
    std::string local;
    std::string order;

private:
    // Local midnight, worked out once and shared, since a Moment is built for every document.
    static const QDateTime& start() {
        static const QDateTime at(QDate(2025, 3, 15), QTime(0, 0));
        return at;
    }
};

// The rows a posting writes beside its document: stock movements, cash entries and ledger rows,
// each party's ledger with its running balance.
class Rows {
public:
    // Keeps a reference, so the database must outlive it. The running balances start at zero,
    // which is right only for parties that have no ledger rows yet.
    explicit Rows(Db& db) : db_(db) {}
    // type serves both as the movement type and as the reference type. balance_after is a constant
    // 50, not a running stock, so nothing may be concluded from it.
    void movement(long long product, const char* type, long long document, const std::string& number,
                  double in, double out, double unitCost, const Moment& at) {
        db_.exec("INSERT INTO inventory_movements (product_id, warehouse_id, movement_type, reference_type, "
                 "reference_id, reference_no, quantity_in, quantity_out, balance_after, unit_cost, created_at, "
                 "order_time) VALUES (?, 1, ?, ?, ?, ?, ?, ?, 50, ?, ?, ?)",
                 {product, type, type, document, number, in, out, unitCost, at.local, at.order});
    }
    // The amount is given as a positive number; whether the money came in or went out is told by
    // type.
    void cash(const char* type, const char* category, double amount, const std::string& description,
              const std::string& reference, const Moment& at) {
        db_.exec("INSERT INTO cash_entries (type, category, amount, description, reference, created_at) "
                 "VALUES (?, ?, ?, ?, ?, ?)",
                 {type, category, amount, description, reference, at.local});
    }
    // A debit raises what the customer owes and a credit lowers it. The sum is updated while the
    // arguments are built, so the row holds the balance after itself: from 0, a sale of 30 stores
    // 30 and its payment stores 0. Returns the id of the row, which a payment needs for its
    // reference.
    long long customerEntry(long long customer, const char* type, long long document, const std::string& number,
                            double debit, double credit, const Moment& at) {
        return ledgerEntry("customer_ledger (customer_id", customers_[customer] += debit - credit, customer, type,
                           document, number, debit, credit, at);
    }
    // The signs are the reverse of a customer's: a credit raises what the shop owes. A purchase
    // paid at once passes its total on both sides and leaves the balance as it was.
    void supplierEntry(long long supplier, const char* type, long long document, const std::string& number,
                       double debit, double credit, const Moment& at) {
        ledgerEntry("supplier_ledger (supplier_id", suppliers_[supplier] += credit - debit, supplier, type, document,
                    number, debit, credit, at);
    }

private:
    // ledger: the table and its party column, as the statement opens them.
    long long ledgerEntry(const std::string& ledger, double balance, long long party, const char* type,
                          long long document, const std::string& number, double debit, double credit,
                          const Moment& at) {
        // The text in ledger ends after the party column with its bracket still open, and this
        // string goes on from there. Only the two fixed texts above are joined into the statement;
        // the values are bound.
        db_.exec("INSERT INTO " + ledger + ", entry_type, reference_type, reference_id, reference_no, debit, "
                 "credit, balance_after, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 {party, type, type, document, number, debit, credit, balance, at.local});
        return db_.lastInsertId();
    }

    Db& db_;
    // Used only for balance_after. The balances in the parties' own tables are summed from the
    // ledger rows at the end of the build.
    std::map<long long, double> customers_;
    std::map<long long, double> suppliers_;
};

// Local midnight at the start of the day, on the same clock as Moment.
inline TimePoint day(int year, int month, int dayOfMonth) {
    return TimePoint(std::chrono::milliseconds(QDateTime(QDate(year, month, dayOfMonth), QTime(0, 0)).toMSecsSinceEpoch()));
}

// folder is declared before db, so the database is closed before its directory is removed.
struct YearShop {
    QTemporaryDir folder;
    std::unique_ptr<Db> db;

    YearShop() {
        db = openShopDatabase(folder.filePath("duvrel.db").toStdString());
        // Purchases draw from this generator first and sales after them, so one more or one fewer
        // draw anywhere changes all the choices that follow.
        std::mt19937_64 random(7);
        std::uniform_real_distribution<double> unit(0, 1);
        // Popular products sell far more often than the rest, as in a real shop.
        const auto soldProduct = [&] {
            // Cubing pushes the choice towards the low ids: u = 0.5 gives 0.125, so half of the
            // sale lines fall on the first 12,500 of 100,000 products. u stays below 1, which
            // keeps the id in range.
            const double u = unit(random);
            return kFirstProduct + static_cast<long long>(static_cast<double>(kProducts) * u * u * u);
        };
        // In seconds, 31,536,000. Moments multiply by it before dividing, in 64 bits, so the steps
        // are not lost to rounding.
        const long long year = 365LL * 86400;
        Transaction tx(*db);
        const std::string created = Moment(0).local;
        for (long long i = 0; i < kProducts; ++i) {
            const long long id = kFirstProduct + i;
            // i = 523 takes kind 3, brand 1 and size 1. The combinations start again after 40 x 12
            // x 8 = 3,840 products, so the number added at the end is what keeps the names
            // different.
            std::string name = std::string(kKinds[i % kKinds.size()]) + " " + kBrands[(i / 40) % kBrands.size()] + " " +
                               kSizes[(i / 480) % kSizes.size()];
            // True for 20 of the 100,000 products, which gives a search for the word few hits in a
            // large table.
            if (i % 5000 == 17) name += " ظريف";
            name += " " + std::to_string(i);
            // Prices go from 0.5 to 50.375 in steps of an eighth, which a double holds exactly.
            const double price = 0.5 + static_cast<double>(i % 400) / 8;
            db->exec("INSERT INTO products (id, name, barcode, category, sale_price, wholesale_price, cost_price, "
                     "quantity, low_stock, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 5, ?)",
                     {id, name, barcodeOf(id), kCategories[i % kCategories.size()], price, price * 0.9, price * 0.6,
                      static_cast<double>(i % 200), created});
            // The layer holds the same quantity as the product row, 0 to 199 pieces, so the two
            // agree.
            db->exec("INSERT INTO product_price_lots (product_id, retail_price, wholesale_price, quantity_remaining, "
                     "created_at) VALUES (?, ?, ?, ?, ?)",
                     {id, price, price * 0.9, static_cast<double>(i % 200), created});
            // Every fifth product has a second layer with a higher retail price, so the data also
            // holds products with more than one price.
            if (i % 5 == 0) {
                db->exec("INSERT INTO product_price_lots (product_id, retail_price, wholesale_price, "
                         "quantity_remaining, created_at) VALUES (?, ?, ?, 10, ?)",
                         {id, price + 0.25, price * 0.9, created});
            }
        }
        // The ids are set by hand as 1 to 2,000 because the sales work out their customer by
        // number. The balance stays 0 until the ledger is complete.
        for (long long c = 1; c <= 2000; ++c) {
            db->exec("INSERT INTO customers (id, name, balance, created_at, sync_uuid) VALUES (?, ?, 0, ?, ?)",
                     {c, "زبون " + std::to_string(c), created, newSyncUuid()});
        }
        for (long long s = 1; s <= 200; ++s) {
            db->exec("INSERT INTO suppliers (id, name, balance, created_at, sync_uuid) VALUES (?, ?, 0, ?, ?)",
                     {s, "مورد " + std::to_string(s), created, newSyncUuid()});
        }
        // One object for the whole build: a balance has to run on from one document of a party to
        // the next.
        Rows rows(*db);
        // Purchases of 10 lines through the year, every other one paid in cash, the rest owed.
        for (long long line = 0; line < kPurchaseLines; line += 10) {
            const Moment at(line * year / kPurchaseLines);
            // Suppliers take turns, 50 purchases each. Paid and owed purchases alternate too, so
            // the odd ids are always paid at once, while each even id ends with 50 x 2,160 =
            // 108,000 owed.
            const long long supplier = 1 + line / 10 % 200;
            const std::string invoice = "P" + std::to_string(line);
            const bool paid = line / 10 % 2 == 0;
            // Ten lines of 12 at 18, which is 216 a line.
            const double total = 10 * 216;
            db->exec("INSERT INTO purchases (invoice_no, supplier_id, supplier_name, total, paid, payment_method, "
                     "created_at, order_time, sync_uuid) VALUES (?, ?, ?, ?, ?, 'نقدي', ?, ?, ?)",
                     {invoice, supplier, "مورد " + std::to_string(supplier), total, paid ? total : 0.0, at.local,
                      at.order, newSyncUuid()});
            const long long purchase = db->lastInsertId();
            for (int k = 0; k < 10; ++k) {
                // An even choice over all the products, unlike the sales, so rarely sold products
                // have purchases too.
                const long long product = kFirstProduct + static_cast<long long>(unit(random) * kProducts);
                const double factor = k % 3 == 0 ? 12.0 : 1.0;
                // The layer written next takes this row's id from the last insert, so no other
                // insert may come between them.
                db->exec("INSERT INTO purchase_items (purchase_id, product_id, product_name, quantity, cost_price, "
                         "total, conversion_factor, base_quantity) VALUES (?, ?, 'صنف', 12, 18, 216, ?, ?)",
                         {purchase, product, factor, 12 * factor});
                // Its layer, sold out long since.
                db->exec("INSERT INTO product_price_lots (product_id, purchase_item_id, retail_price, wholesale_price, "
                         "quantity_remaining, created_at) VALUES (?, ?, 25, 22, 0, ?)",
                         {product, db->lastInsertId(), at.local});
                rows.movement(product, "purchase", purchase, invoice, 12 * factor, 0, 18 / factor, at);
            }
            rows.supplierEntry(supplier, "purchase", purchase, invoice, paid ? total : 0.0, total, at);
            if (paid) {
                rows.cash(msg::cashOut, msg::purchasesCategory, total, msg::purchaseInvoicePrefix + invoice, invoice, at);
            }
        }
        // Sales of 1 to 5 lines through the year, one in 50 cancelled. Two in three are paid in cash;
        // the third is owed by a customer, who pays it soon after.
        long long lines = 0;
        long long number = 0;
        // Index 0 belongs to sale 1. The returns look up a sale's first line here, which relies on
        // the sale ids running from 1 without gaps.
        std::vector<long long> firstItems;  // of each sale, by id
        while (lines < kSaleLines) {
            // Gives 1 to 5 lines, 3 on average, so about 333,000 sales. The minimum trims the last
            // sale, so the loop ends on exactly kSaleLines.
            const int n = static_cast<int>(std::min<long long>(1 + static_cast<long long>(unit(random) * 5), kSaleLines - lines));
            // Time follows the lines written so far, not the number of sales, so the lines are
            // spread evenly whatever the sizes of the sales.
            const Moment at(lines * year / kSaleLines);
            const std::string invoice = std::to_string(++number);
            const bool credit = number % 3 == 0;
            // Used for credit sales only. Their numbers are multiples of 3, which shares no factor
            // with 2,000, so in time they go round all the customers.
            const long long customer = 1 + number % 2000;
            const double total = 10.0 * n;
            db->exec("INSERT INTO sales (invoice_no, customer_id, customer_name, total, paid, payment_method, "
                     "status, cost_total, created_at, order_time, sync_uuid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     {invoice, credit ? Json(customer) : Json(nullptr),
                      credit ? "زبون " + std::to_string(customer) : "عميل نقدي", total, credit ? 0.0 : total,
                      credit ? "آجل" : "نقدي", number % 50 == 0 ? "cancelled" : "completed", 6.0 * n, at.local,
                      at.order, newSyncUuid()});
            const long long sale = db->lastInsertId();
            for (int k = 0; k < n; ++k) {
                const long long product = soldProduct();
                // Lines hold 1 and 2 pieces in turn. The first always holds one, the piece a
                // return takes back.
                const double quantity = static_cast<double>(1 + k % 2);
                db->exec("INSERT INTO sale_items (sale_id, product_id, product_name, quantity, price, cost_price, "
                         "total, base_quantity) VALUES (?, ?, ?, ?, 5, 3, ?, ?)",
                         {sale, product, std::string(kKinds[(product - kFirstProduct) % kKinds.size()]), quantity,
                          5.0 * quantity, quantity});
                // Must come before the movement is written, because that insert would replace the
                // last row id.
                if (k == 0) firstItems.push_back(db->lastInsertId());
                rows.movement(product, "sale", sale, invoice, 0, quantity, 3, at);
            }
            if (credit) {
                rows.customerEntry(customer, "sale", sale, invoice, total, 0, at);
                // The customer pays an hour later, in full, so the credit cancels the debit of the
                // sale in the running balance.
                const Moment later(lines * year / kSaleLines + 3600);
                // Written with an empty reference number, because the number contains the id of
                // this very row. The update below fills it in, and the cash entry carries the same
                // text.
                const long long payment = rows.customerEntry(customer, "payment", 0, "", 0, total, later);
                const std::string reference = "CP-" + std::to_string(millisSinceEpoch(later.point)) + "-" +
                                              std::to_string(payment);
                db->exec("UPDATE customer_ledger SET reference_no = ? WHERE id = ?", {reference, payment});
                // Ties the whole payment to the one sale it settles.
                db->exec("INSERT INTO customer_payment_allocations (ledger_id, customer_id, sale_id, amount, "
                         "created_at) VALUES (?, ?, ?, ?, ?)",
                         {payment, customer, sale, total, later.local});
                rows.cash(msg::cashIn, msg::customerPaymentCategory, total, msg::customerPaymentDefault, reference,
                          later);
            } else {
                rows.cash(msg::cashIn, msg::salesCategory, total, msg::saleInvoicePrefix + invoice, invoice, at);
            }
            lines += n;
        }
        // One piece of every 150th sale taken back, refunded in cash.
        for (long long r = 1; r <= 2000; ++r) {
            // Takes sales 151, 301 and so on to 300,001, so at least that many must exist. Each
            // comes right after a multiple of 50, so none of them is a cancelled one.
            const long long sale = 1 + r * 150;
            // Returns are spaced a little wider than their sales: return 1,000 falls on day 182.5,
            // while sale 150,001 was made at about day 164.
            const Moment at(r * year / 2000);
            // The row is used without a check, since the id was recorded when that line was
            // inserted. The customer is null for a cash sale and is stored as such in the return.
            const Row sold = *db->row("SELECT i.id, i.product_id, s.customer_id FROM sale_items i "
                                      "JOIN sales s ON s.id = i.sale_id WHERE i.id = ?",
                                      {firstItems[static_cast<size_t>(sale - 1)]});
            const std::string returnNo = "R" + std::to_string(r);
            db->exec("INSERT INTO sale_returns (return_no, sale_id, customer_id, total, refund_amount, created_at, "
                     "order_time) VALUES (?, ?, ?, 5, 5, ?, ?)",
                     {returnNo, sale, sold.at("customer_id"), at.local, at.order});
            const long long ret = db->lastInsertId();
            db->exec("INSERT INTO sale_return_items (return_id, sale_item_id, product_id, product_name, quantity, "
                     "price, cost_price, total) VALUES (?, ?, ?, 'صنف', 1, 5, 3, 5)",
                     {ret, sold.at("id"), sold.at("product_id")});
            rows.movement(jsonInt(sold.at("product_id")), "sale_return", ret, returnNo, 1, 0, 3, at);
            rows.cash(msg::cashOut, msg::saleReturnsCategory, 5, msg::returnPrefix + returnNo, returnNo, at);
            if (!sold.at("customer_id").is_null()) {
                rows.customerEntry(jsonInt(sold.at("customer_id")), "sale_return", ret, returnNo, 5, 5, at);
            }
        }
        for (long long e = 0; e < 3000; ++e) {
            // One expense every 10,512 seconds, a little under three hours.
            const Moment at(e * year / 3000);
            db->exec("INSERT INTO expenses (category, amount, expense_date, created_at) VALUES ('كهرباء', 20, ?, ?)",
                     {at.local.substr(0, 10), at.local});
            // Built from the id of the expense, so it has to be read before the cash entry is
            // inserted.
            const std::string reference = "EXP-" + std::to_string(db->lastInsertId());
            rows.cash(msg::cashOut, msg::expensesCategory, 20, "كهرباء", reference, at);
        }
        // The parties' balances are what their ledgers hold, and the order clock stands after the year.
        db->exec("UPDATE customers SET balance = COALESCE((SELECT SUM(debit - credit) FROM customer_ledger l "
                 "WHERE l.customer_id = customers.id), 0)");
        // Credit minus debit, the reverse of the customers. A supplier without ledger rows gives a
        // null sum, which COALESCE turns into 0.
        db->exec("UPDATE suppliers SET balance = COALESCE((SELECT SUM(credit - debit) FROM supplier_ledger l "
                 "WHERE l.supplier_id = suppliers.id), 0)");
        // The latest order time written above is that of return 2,000, which is this same moment,
        // so the clock is not behind any row of the shop.
        heardOrderTime(*db, Moment(year).order);
        // A single commit for the whole year: a commit per document would make the build wait for
        // the disk hundreds of thousands of times.
        tx.commit();
        db->forgetCache();
        std::printf("shop: %lld products, %lld sale lines in %lld sales, %lld purchase lines, %lld stock movements, "
                    "%lld cash entries, %lld customer and %lld supplier ledger rows\n",
                    jsonInt(db->value("SELECT COUNT(*) FROM products")),
                    jsonInt(db->value("SELECT COUNT(*) FROM sale_items")),
                    jsonInt(db->value("SELECT COUNT(*) FROM sales")),
                    jsonInt(db->value("SELECT COUNT(*) FROM purchase_items")),
                    jsonInt(db->value("SELECT COUNT(*) FROM inventory_movements")),
                    jsonInt(db->value("SELECT COUNT(*) FROM cash_entries")),
                    jsonInt(db->value("SELECT COUNT(*) FROM customer_ledger")),
                    jsonInt(db->value("SELECT COUNT(*) FROM supplier_ledger")));
    }
};

// Built on the first call, which therefore takes the whole time of the build, and kept until the
// program ends. Call it before any timing starts.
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

// The dates are fixed to the start in Moment and have to move with it: 2026-03-14 is the last of
// the 365 days. Both ends are midnights that name a day, so the last day has the same moment
// twice, and the month covers 28 days.
inline const std::vector<Period>& periods() {
    static const std::vector<Period> all = {
        {"/today", day(2026, 3, 14), day(2026, 3, 14)},
        {"/month", day(2026, 2, 15), day(2026, 3, 14)},
        {"/year", day(2025, 3, 15), day(2026, 3, 14)},
    };
    return all;
}

}  // namespace tpos::bench
