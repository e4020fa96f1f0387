// A sale edited on the edit page keeps each of its lines on the row it came from, with its own sync
// id and unit: a return made on another computer, not having heard of the edit, is applied to the
// line it was made against, at that line's factor, on every computer and in either order of
// arrival. Two computers through the platform.
#include <tuple>

#include "books_fixture.h"
#include "computer_clocks.h"
#include "queries/document_queries.h"
#include "queries/product_queries.h"
#include "selling/sale_editor.h"

namespace tpos::test {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

class EditedLinesTest : public BooksTest {
protected:
    EditedLinesTest() : clocks(TimePoint(sys_days{2026y / 3 / 14} + 9h)) {}

    // Water, counted in pieces and sold by the box of 6 at 27, 100 on the shelf; known everywhere.
    std::string water(const std::string& name) {
        const long long id = a->db([=](Db& db) {
            return saveProduct(db, {.product = Json{{"name", name}, {"base_unit", "قطعة"}, {"sale_unit", "علبة"},
                                                    {"sale_factor", 6}, {"sale_price", 27.0}, {"cost_price", 1.0},
                                                    {"quantity", 100}},
                                    .userId = 1});
        });
        const std::string uuid = uuidOf(*a, "products", id);
        everyChangeOnAll();
        return uuid;
    }

    // The sale edited on A as the edit page does it, from what the page reads: its first line
    // removed, the second's quantity typed, one more of the product added in its sale unit, and
    // what is paid typed.
    void editOnA(const std::string& sale, const std::string& product, double secondQuantity, double paid) {
        const long long saleId = idOf(*a, "sales", sale);
        const long long productId = idOf(*a, "products", product);
        a->db([=](Db& db) {
            SaleEditor editor(*db.row("SELECT * FROM sales WHERE id = ?", {saleId}));
            editor.take(products(db), customers(db), saleItemsWithUnits(db, saleId));
            const long long first = editor.lines().lines().at(0).first;
            const long long second = editor.lines().lines().at(1).first;
            ASSERT_TRUE(editor.remove(first));
            const Json* line = editor.lines().find(second);
            ASSERT_NE(line, nullptr);
            ASSERT_TRUE(editor.applyLineEdit(
                second, {QString::number(secondQuantity), SaleEditor::lineTexts(*line).price}, true));
            editor.change(*editor.catalogue().find(productId));
            editor.paidText = QString::number(paid);
            saveSale(db, editor.saveArgs(1));
        });
    }

    ComputerClocks clocks;
};

// Sara buys on A 2 cartons of 12 at 50 and 5 pieces at 5 (125), paying 60. Apart: A edits the sale
// (the cartons removed, the pieces to 3, a box of 6 added: 42, paid 20) while B takes back a carton
// or 4 pieces, nothing paid back. A line left out or lowered below what came back of it stays at
// that; the return puts back its quantity times its own line's factor, everywhere.
TEST_F(EditedLinesTest, AReturnMadeApartFromAnEditFindsItsLineAtItsFactor) {
    const std::string sara = uuidOf(*a, "customers", newParty(*a, "customer", "Sara"));
    everyChangeOnAll();
    struct Case {
        const char* name;
        size_t line;  // the line taken back from: 0 the cartons, 1 the pieces
        double back;
        // By hand: the sale's lines after both (quantity, factor; the larger unit first), its total and
        // the stock.
        std::vector<std::tuple<double, double>> lines;
        double total;
        double stock;
    };
    const Case cases[] = {
        {"a carton of the line A removed", 0, 1, {{1, 12}, {1, 6}, {3, 1}}, 50 + 15 + 27, 100 - 12 - 3 - 6 + 12},
        {"4 pieces of the line A lowered to 3", 1, 4, {{1, 6}, {4, 1}}, 20 + 27, 100 - 4 - 6 + 4},
    };
    for (const Case& k : cases) {
        for (const bool returnFirst : {true, false}) {
            SCOPED_TRACE(std::string(k.name) + (returnFirst ? ", the return heard first" : ", the edit heard first"));
            clocks.advance(1h);
            const std::string product = water(std::string("ماء ") + k.name + (returnFirst ? " 1" : " 2"));
            const long long productOnA = idOf(*a, "products", product);
            const long long saraOnA = idOf(*a, "customers", sara);
            const std::string sale = a->db([=](Db& db) {
                const Json made = saveSale(
                    db, {.customerId = saraOnA,
                         .customerName = "Sara",
                         .items = {Json{{"product_id", productOnA}, {"cart_quantity", 2}, {"conversion_factor", 12},
                                        {"price", 50}},
                                   Json{{"product_id", productOnA}, {"cart_quantity", 5}, {"conversion_factor", 1},
                                        {"price", 5}}},
                         .paid = 60,
                         .paymentMethod = "آجل",
                         .priceMode = "retail",
                         .userId = 1});
                return jsonString(db.value("SELECT sync_uuid FROM sales WHERE id = ?", {made["id"]}));
            });
            const std::vector<Row> made = a->db([&](Db& db) {
                return db.rows("SELECT i.sync_uuid FROM sale_items i JOIN sales s ON s.id = i.sale_id "
                               "WHERE s.sync_uuid = ? ORDER BY i.id",
                               {sale});
            });
            ASSERT_EQ(made.size(), 2u);
            const std::string returnedLine = jsonString(made[k.line].at("sync_uuid"));
            const double factor = k.line == 0 ? 12 : 1;
            const double saraBefore = jsonDouble(b->value("SELECT balance FROM customers WHERE sync_uuid = ?", {sara}));
            everyChangeOnAll();

            clocks.advance(1min);
            editOnA(sale, product, 3, 20);
            clocks.advance(1s);
            b->db([&, saleOnB = idOf(*b, "sales", sale)](Db& db) {
                const Json line = db.value("SELECT id FROM sale_items WHERE sync_uuid = ?", {returnedLine});
                returnSale(db, {.items = {Json{{"sale_item_id", line}, {"quantity", k.back}}},
                                .refund = 0,
                                .saleId = saleOnB,
                                .userId = 1});
            });
            (returnFirst ? *b : *a).pass();
            (returnFirst ? *a : *b).pass();
            everyChangeOnAll();
            expectTheSameBooks();

            for (Device* d : computers()) {
                SCOPED_TRACE(d == a.get() ? "A" : "B");
                EXPECT_EQ(productValue(*d, "quantity", product), k.stock);
                const Json saleId = d->value("SELECT id FROM sales WHERE sync_uuid = ?", {sale});
                std::vector<std::tuple<double, double>> lines;
                for (const Row& l : d->db([&](Db& db) {
                         return db.rows("SELECT quantity, conversion_factor FROM sale_items WHERE sale_id = ? "
                                        "ORDER BY conversion_factor DESC",
                                        {saleId});
                     })) {
                    lines.emplace_back(jsonDouble(l.at("quantity")), jsonDouble(l.at("conversion_factor")));
                }
                EXPECT_EQ(lines, k.lines);
                EXPECT_EQ(d->value("SELECT total FROM sales WHERE id = ?", {saleId}), k.total);
                // What came back: against the line it was made against, at that line's factor.
                EXPECT_EQ(d->value("SELECT i.sync_uuid || ' ' || i.conversion_factor || ' ' || r.quantity FROM "
                                   "sale_return_items r JOIN sale_items i ON i.id = r.sale_item_id JOIN sale_returns t "
                                   "ON t.id = r.return_id WHERE t.sale_id = ?",
                                   {saleId}),
                          returnedLine + " " + std::to_string(static_cast<int>(factor)) + ".0 " +
                              std::to_string(static_cast<int>(k.back)) + ".0");
                EXPECT_EQ(d->value("SELECT SUM(m.quantity_in) FROM inventory_movements m JOIN sale_returns t "
                                   "ON t.id = m.reference_id WHERE m.reference_type = 'sale_return' AND t.sale_id = ?",
                                   {saleId}),
                          k.back * factor);
                // Sara owes the sale's total less the 20 paid and what came back at its line's price.
                const double price = k.line == 0 ? 50 : 5;
                EXPECT_NEAR(jsonDouble(d->value("SELECT balance FROM customers WHERE sync_uuid = ?", {sara})) -
                                saraBefore,
                            k.total - 20 - k.back * price, 1e-9);
            }
        }
    }
}

// Nour sells A 2 cartons of 12 at 30 and 5 pieces at 3 (as an assistant's draft posts them). Apart:
// A edits the purchase to 3 pieces alone while B sends a carton back. The pieces never take the
// cartons' line: the cartons stay at the one sent back, which takes 12 off the shelf everywhere.
TEST_F(EditedLinesTest, APurchaseReturnMadeApartFromAnEditFindsItsLineAtItsFactor) {
    const std::string nour = uuidOf(*a, "suppliers", newParty(*a, "supplier", "Nour"));
    everyChangeOnAll();
    for (const bool returnFirst : {true, false}) {
        SCOPED_TRACE(returnFirst ? "the return heard first" : "the edit heard first");
        clocks.advance(1h);
        const std::string product = water(returnFirst ? "ماء 1" : "ماء 2");
        const auto line = [](long long productId, double quantity, double factor, double cost) {
            return Json{{"product_id", productId}, {"quantity", quantity}, {"conversion_factor", factor},
                        {"cost_price", cost}};
        };
        const long long productOnA = idOf(*a, "products", product);
        const long long nourOnA = idOf(*a, "suppliers", nour);
        const long long purchaseOnA = a->db([&](Db& db) {
            return jsonInt(createPurchase(db, {.items = {line(productOnA, 2, 12, 30), line(productOnA, 5, 1, 3)},
                                               .supplierId = nourOnA,
                                               .userId = 1})["id"]);
        });
        const std::string purchase = uuidOf(*a, "purchases", purchaseOnA);
        const std::string cartons = jsonString(
            a->value("SELECT sync_uuid FROM purchase_items WHERE purchase_id = ? ORDER BY id LIMIT 1", {purchaseOnA}));
        everyChangeOnAll();

        clocks.advance(1min);
        a->db([&](Db& db) {
            createPurchase(db, {.items = {line(productOnA, 3, 1, 3)},
                                .supplierId = nourOnA,
                                .userId = 1,
                                .purchaseId = purchaseOnA});
        });
        clocks.advance(1s);
        b->db([&, purchaseOnB = idOf(*b, "purchases", purchase)](Db& db) {
            const Json held = db.value("SELECT id FROM purchase_items WHERE sync_uuid = ?", {cartons});
            returnPurchase(db, {.items = {Json{{"purchase_item_id", held}, {"quantity", 1}}},
                                .purchaseId = purchaseOnB,
                                .refund = 0,
                                .userId = 1});
        });
        (returnFirst ? *b : *a).pass();
        (returnFirst ? *a : *b).pass();
        everyChangeOnAll();
        // The cost each line replaced is each computer's own, as its posting found it (the line put
        // back for the return comes after the pieces where it is a new row): the product's cost and
        // prices agree.
        expectTheSameBooks(false);
        for (Device* d : computers()) {
            SCOPED_TRACE(d == a.get() ? "A" : "B");
            EXPECT_EQ(productValue(*d, "quantity", product), 100 + 12 + 3 - 12);
            for (const char* price : {"cost_price", "sale_price", "wholesale_price"}) {
                EXPECT_EQ(productValue(*d, price, product), productValue(*a, price, product)) << price;
            }
            const Json purchaseId = d->value("SELECT id FROM purchases WHERE sync_uuid = ?", {purchase});
            EXPECT_EQ(d->value("SELECT total FROM purchases WHERE id = ?", {purchaseId}), 30 + 9);
            EXPECT_EQ(d->value("SELECT group_concat(quantity || ' x ' || conversion_factor, ', ') FROM "
                               "(SELECT * FROM purchase_items WHERE purchase_id = ? ORDER BY conversion_factor DESC)",
                               {purchaseId}),
                      "1.0 x 12.0, 3.0 x 1.0");
            EXPECT_EQ(d->value("SELECT i.sync_uuid || ' ' || i.conversion_factor FROM purchase_return_items r "
                               "JOIN purchase_items i ON i.id = r.purchase_item_id WHERE i.purchase_id = ?",
                               {purchaseId}),
                      cartons + " 12.0");
        }
    }
}

}  // namespace
}  // namespace tpos::test
