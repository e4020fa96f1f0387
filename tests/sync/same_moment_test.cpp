// Two computers of one shop acting in the same millisecond, their clocks agreeing: each counts the
// same shelf, takes goods of one sale back, sends goods of one purchase back (each numbered by that
// millisecond, alike on both) and buys the product, heard in either order; one counts again in
// that millisecond, one edits the other's purchase, one restores the other's backup. Nothing is
// refused or left waiting, each computer names its own documents by their numbers and the other's
// with the suffix, a restore renames none, and the books agree.
#include "books_fixture.h"
#include "business/business_messages.h"
#include "computer_clocks.h"
#include "database/backups.h"
#include "database/restore.h"

namespace tpos::test {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

class SameMomentTest : public BooksTest {
protected:
    SameMomentTest() : clocks(TimePoint(sys_days{2026y / 3 / 14} + 9h)) {}

    // Every numbered document on that computer: its sync id and number.
    static std::map<std::string, std::string> numbers(Device& d) {
        std::map<std::string, std::string> out;
        for (const Row& row : d.db([](Db& db) {
                 return db.rows("SELECT sync_uuid, stocktake_no AS number FROM stocktakes UNION ALL "
                                "SELECT sync_uuid, return_no FROM sale_returns UNION ALL "
                                "SELECT sync_uuid, return_no FROM purchase_returns UNION ALL "
                                "SELECT sync_uuid, invoice_no FROM sales UNION ALL "
                                "SELECT sync_uuid, invoice_no FROM purchases");
             })) {
            out[jsonString(row.at("sync_uuid"))] = jsonString(row.at("number"));
        }
        return out;
    }
    // The entries that name a count or a return by another number than its own: its movements,
    // its cash and its supplier's ledger.
    static Json misnamed(Device& d) {
        return d.db([](Db& db) {
            return db.rows(
                "SELECT m.reference_type, m.reference_no FROM inventory_movements m "
                "LEFT JOIN stocktakes s ON m.reference_type = 'stocktake' AND s.id = m.reference_id "
                "LEFT JOIN sale_returns r ON m.reference_type = 'sale_return' AND r.id = m.reference_id "
                "LEFT JOIN purchase_returns p ON m.reference_type = 'purchase_return' AND p.id = m.reference_id "
                "WHERE m.reference_type IN ('stocktake', 'sale_return', 'purchase_return') "
                "AND m.reference_no IS NOT COALESCE(s.stocktake_no, r.return_no, p.return_no) "
                "UNION ALL SELECT category, reference FROM cash_entries c WHERE (category = ? AND reference NOT IN "
                "(SELECT return_no FROM sale_returns)) OR (category = ? AND reference NOT IN "
                "(SELECT return_no FROM purchase_returns)) OR (category = ? AND description <> ? || "
                "(SELECT return_no FROM sale_returns WHERE return_no = c.reference)) "
                "UNION ALL SELECT l.reference_type, l.reference_no FROM supplier_ledger l JOIN purchase_returns p "
                "ON p.id = l.reference_id WHERE l.reference_type = 'purchase_return' AND l.reference_no <> p.return_no",
                {msg::saleReturnsCategory, msg::purchaseReturnsCategory, msg::saleReturnsCategory, msg::returnPrefix});
        });
    }

    ComputerClocks clocks;
};

TEST_F(SameMomentTest, DocumentsOfOneMillisecondOnTwoComputersEndAlikeAndKeepTheirNumbers) {
    const std::string nour = uuidOf(*a, "suppliers", newParty(*a, "supplier", "Nour"));
    everyChangeOnAll();
    for (const bool aFirst : {true, false}) {
        SCOPED_TRACE(aFirst ? "A's changes heard first" : "B's changes heard first");
        clocks.advance(1h);
        // 20 milk, 3 sold and 6 bought (at 1.5), on every computer: 23.
        const std::string milk = uuidOf(*a, "products", newProduct(*a, aFirst ? "حليب 1" : "حليب 2", 20, 1));
        everyChangeOnAll();
        sell(*a, idOf(*a, "products", milk), 3);
        buy(*a, idOf(*a, "suppliers", nour), idOf(*a, "products", milk), 6, 1.5);
        const std::string sale = jsonString(a->value("SELECT sync_uuid FROM sales ORDER BY id DESC LIMIT 1"));
        const std::string bought = jsonString(a->value("SELECT sync_uuid FROM purchases ORDER BY id DESC LIMIT 1"));
        everyChangeOnAll();
        clocks.advance(1min);
        const std::string millis = std::to_string(millisSinceEpoch(clocks.trueTime()));

        // In one millisecond, neither having heard of the other: each counts the 23 on the shelf,
        // takes one milk of the sale back (5 paid back), sends one of the purchase back (1.5 back)
        // and buys, A 10 at 1.5 and B 5 at 2.
        std::map<Device*, std::vector<std::string>> made;
        for (Device* d : computers()) {
            const long long product = idOf(*d, "products", milk);
            const long long saleId = idOf(*d, "sales", sale);
            const long long purchaseId = idOf(*d, "purchases", bought);
            d->db([&](Db& db) {
                confirmStocktake(db, {.counts = {Json{{"product_id", product}, {"counted_quantity", 23}}}, .userId = 1});
                const Json saleLine = db.value("SELECT id FROM sale_items WHERE sale_id = ?", {saleId});
                returnSale(db, {.items = {Json{{"sale_item_id", saleLine}, {"quantity", 1}}},
                                .refund = 5,
                                .saleId = saleId,
                                .userId = 1});
                const Json purchaseLine = db.value("SELECT id FROM purchase_items WHERE purchase_id = ?", {purchaseId});
                returnPurchase(db, {.items = {Json{{"purchase_item_id", purchaseLine}, {"quantity", 1}}},
                                    .purchaseId = purchaseId,
                                    .refund = 1.5,
                                    .userId = 1});
            });
            buy(*d, idOf(*d, "suppliers", nour), product, d == a.get() ? 10 : 5, d == a.get() ? 1.5 : 2);
            for (const char* table : {"stocktakes", "sale_returns", "purchase_returns"}) {
                made[d].push_back(jsonString(
                    d->value(std::string("SELECT sync_uuid FROM ") + table + " ORDER BY id DESC LIMIT 1")));
            }
        }
        const std::string purchaseOnB = jsonString(b->value("SELECT sync_uuid FROM purchases ORDER BY id DESC LIMIT 1"));
        Device& first = aFirst ? *a : *b;
        Device& second = aFirst ? *b : *a;
        first.pass();
        second.pass();
        first.pass();
        expectTheSameBooks(true, false);
        for (Device* d : computers()) EXPECT_EQ(productValue(*d, "quantity", milk), 23 + 10 + 5);
        // Each names its own by the millisecond, and the other's with its sync id's first characters.
        for (Device* d : computers()) {
            Device* other = d == a.get() ? b.get() : a.get();
            const std::map<std::string, std::string> shown = numbers(*d);
            for (size_t i = 0; i < 3; ++i) {
                const std::string number = std::string(i == 0 ? "ST-" : i == 1 ? "R-" : "PR-") + millis;
                EXPECT_EQ(shown.at(made[d][i]), number);
                EXPECT_EQ(shown.at(made[other][i]), number + "-" + made[other][i].substr(0, 4));
            }
            EXPECT_EQ(misnamed(*d), Json::array());
        }

        // B counts again in that millisecond, having heard of both: the next free millisecond's
        // number, on both computers. Then A edits B's purchase to 7.
        b->db([product = idOf(*b, "products", milk)](Db& db) {
            confirmStocktake(db, {.counts = {Json{{"product_id", product}, {"counted_quantity", 38}}}, .userId = 1});
        });
        const std::string again = jsonString(b->value("SELECT sync_uuid FROM stocktakes ORDER BY id DESC LIMIT 1"));
        everyChangeOnAll();
        const std::string next = "ST-" + std::to_string(millisSinceEpoch(clocks.trueTime()) + 1);
        EXPECT_EQ(numbers(*a).at(again), next);
        EXPECT_EQ(numbers(*b).at(again), next);
        a->db([&, id = idOf(*a, "purchases", purchaseOnB), supplier = idOf(*a, "suppliers", nour),
               product = idOf(*a, "products", milk)](Db& db) {
            createPurchase(db, {.items = {Json{{"product_id", product}, {"quantity", 7}, {"cost_price", 2},
                                               {"conversion_factor", 1}}},
                                .supplierId = supplier,
                                .userId = 1,
                                .purchaseId = id});
        });
        everyChangeOnAll();
        expectTheSameBooks(true, false);
        for (Device* d : computers()) EXPECT_EQ(productValue(*d, "quantity", milk), 38 + 2);

        // A restores a backup B makes now: every document keeps the number each computer gave it.
        const std::map<std::string, std::string> before[] = {numbers(*a), numbers(*b)};
        const std::string backup = b->db([](Db& db) { return _dumpText(db); });
        a->db([&](Db& db) { restoreBackupBytes(db, backup); });
        everyChangeOnAll();
        expectTheSameBooks(true, false);
        for (Device* d : computers()) {
            EXPECT_EQ(productValue(*d, "quantity", milk), 38 + 2);
            EXPECT_EQ(misnamed(*d), Json::array());
        }
        EXPECT_EQ(numbers(*a), before[0]);
        EXPECT_EQ(numbers(*b), before[1]);
    }
}

}  // namespace
}  // namespace tpos::test
