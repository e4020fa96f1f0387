/*
 * Calls the price layer and ledger functions directly on a test database and checks the rows they
 * leave. The layer tests give product 7 a chosen set of layers, run one function and compare the
 * result as text, each layer written as remaining@retail price. The ledger tests add entries for
 * customers and a supplier and read back the running balance stored with each row and the balance
 * on the party. Calls inside a test build on the rows left by the ones before, so their order is
 * part of the expected figures.
 */
#include "business/party_ledgers.h"
#include "business/stock_layers.h"
#include "business_fixture.h"

namespace tpos::test {
namespace {

// Adds a product whose layers are known exactly, apart from the products the fixture brings along.
class StockLayersTest : public BusinessTest {
protected:
    // Product 7 with the given layers (remaining, retail price, purchase line or 0).
    void productWithLayers(std::initializer_list<std::tuple<double, double, long long>> layers, double stock = 0) {
        // The sale price 3 and wholesale price 1 are the product's current prices. Layers given a
        // retail price of 3 match them, and the others do not.
        db().exec("INSERT INTO products (id, name, sale_price, wholesale_price, quantity, created_at) "
                  "VALUES (7, 'p', 3, 1, ?, 't')",
                  {stock});
        // Layers are inserted oldest first. They all carry the same created_at, so only the order
        // of insertion tells their age.
        for (const auto& [remaining, retail, line] : layers) {
            // A line of 0 is stored as null, meaning a layer that came from no purchase. Tests
            // that give another number insert that purchase line first.
            db().exec("INSERT INTO product_price_lots (product_id, purchase_item_id, retail_price, wholesale_price, "
                      "quantity_remaining, created_at) VALUES (7, ?, ?, 1, ?, 't')",
                      {line ? Json(line) : Json(nullptr), retail, remaining});
        }
    }
};

TEST_F(StockLayersTest, CoverOpensALayerOnlyForAGapAboveTheTolerance) {
    // The gap is stock minus covered. For 10 and 7 it is 3, so a layer 3@3 is added, while 10
    // against 9.9999995 leaves 0.0000005 and adds none. Stock of 0 or -2 lies below the 7 covered,
    // and the existing layer is then left whole.
    struct Case {
        double stock;
        double covered;
        const char* layers;
    } cases[] = {
        {10, 9.9999995, "10@3"},  // a gap within the tolerance: nothing added
        {10, 7, "7@3 3@3"},
        {0, 7, "7@3"},
        {-2, 7, "7@3"},
    };
    for (const Case& c : cases) {
        // Each case builds product 7 anew, so the layers go first and then the product they belong
        // to.
        db().exec("DELETE FROM product_price_lots WHERE product_id = 7");
        db().exec("DELETE FROM products WHERE id = 7");
        productWithLayers({{c.covered, 3, 0}}, c.stock);
        // The row as handed in is used, not the stored one.
        _ensurePriceLotsCoverStock(db(), Json{{"id", 7}, {"quantity", c.stock}, {"sale_price", 3.0},
                                              {"wholesale_price", 1.0}});
        EXPECT_EQ(layers(7), c.layers) << c.stock << " " << c.covered;
    }
}

TEST_F(StockLayersTest, ConsumptionTakesOldestFirstAndDropsWhatNoLayerHolds) {
    productWithLayers({{5, 3, 0}, {5, 3, 0}});
    // Takes all 5 of the first layer and 2 of the second.
    _consumePriceLots(db(), 7, 7);
    EXPECT_EQ(layers(7), "0@3 3@3");
    // Asks for 12 where 3 are left: the 3 are taken, the other 9 are dropped and no layer goes
    // below zero. Emptied layers stay as rows.
    _consumePriceLots(db(), 7, 12);
    EXPECT_EQ(layers(7), "0@3 0@3");
}

TEST_F(StockLayersTest, PurchaseReturnTakesItsOwnLineNewestFirstThenTheOldest) {
    db().script("INSERT INTO purchases (id, invoice_no, supplier_name, total, created_at) VALUES (1, '1', 's', 0, 't');"
                "INSERT INTO products (id, name, created_at) VALUES (8, 'q', 't');"
                "INSERT INTO purchase_items (id, purchase_id, product_id, product_name, quantity, cost_price, total) "
                "VALUES (1, 1, 8, 'q', 0, 0, 0);");
    productWithLayers({{10, 3, 0}, {4, 4, 1}, {2, 5, 1}});
    _consumePurchasePriceLot(db(), 1, 7, 7);
    EXPECT_EQ(layers(7), "9@3 0@4 0@5");
}

TEST_F(StockLayersTest, RestoreJoinsTheNewestUnpurchasedLayerAtCurrentPrices) {
    db().script("INSERT INTO purchases (id, invoice_no, supplier_name, total, created_at) VALUES (1, '1', 's', 0, 't');"
                "INSERT INTO products (id, name, created_at) VALUES (8, 'q', 't');"
                "INSERT INTO purchase_items (id, purchase_id, product_id, product_name, quantity, cost_price, total) "
                "VALUES (1, 1, 8, 'q', 0, 0, 0);");
    productWithLayers({{1, 3, 0}, {0, 3, 0}, {5, 3, 1}, {6, 9, 0}});
    // The second layer is the one that fits, and goes from 0 to 2: the third is newer but came
    // from a purchase, and the fourth has a retail price of 9.
    _restoreCurrentPriceLot(db(), 7, 2);
    EXPECT_EQ(layers(7), "1@3 2@3 5@3 6@9");
    db().exec("UPDATE products SET sale_price = 4 WHERE id = 7");
    // No layer has the new price of 4, so a new one is opened instead of mixing the pieces into a
    // layer with another price.
    _restoreCurrentPriceLot(db(), 7, 1.5);
    EXPECT_EQ(layers(7), "1@3 2@3 5@3 6@9 1.5@4");
    // Neither a quantity of zero nor an unknown product may add a layer, which the row count below
    // confirms.
    _restoreCurrentPriceLot(db(), 7, 0);
    _restoreCurrentPriceLot(db(), 999, 3);
    EXPECT_EQ(count("product_price_lots"), 3 + 4 + 4 + 1);  // samples, fixture, product 7
}

TEST_F(StockLayersTest, MovementKeepsTheProductsWarehouseEvenWhenNull) {
    db().exec("INSERT INTO warehouses (id, name, created_at) VALUES (3, 'فرع', 't')");
    db().exec("UPDATE products SET warehouse_id = 3 WHERE id = ?", {kJuice});
    // No warehouse is passed in, so the 3 expected below can only come from the product's own row.
    _movement(db(), kJuice, "adjustment", kJuice, "PRODUCT-4", 2, 0, 102, 1.5, std::nullopt, "t1", "o1");
    EXPECT_EQ(jsonText(*db().row("SELECT warehouse_id, movement_type, reference_type, user_id, created_at, order_time "
                                 "FROM inventory_movements")),
              R"({"warehouse_id":3,"movement_type":"adjustment","reference_type":"adjustment","user_id":null,)"
              R"("created_at":"t1","order_time":"o1"})");
}

TEST_F(BusinessTest, LedgerBalancesRunOverTheStoredRowsAndRound) {
    // Debit raises a customer's balance and credit lowers it: 100 - 30 is 70, and the payment of
    // 20 leaves 50.
    const long long first = _customerEntry(db(), kAli, "sale", 1, "1", 100, 30, "t1");
    _customerEntry(db(), kAli, "payment", 0, "CP-1", 0, 20, "t2", std::string("note"));
    EXPECT_EQ(lastRow("customer_ledger")["balance_after"], 50.0);
    EXPECT_EQ(lastRow("customer_ledger")["note"], "note");
    EXPECT_EQ(db().value("SELECT updated_at FROM customers WHERE id = 1"), "t2");

    _customerEntry(db(), kSara, "manual", 2, "CM-1", 0.1, 0, "t3");
    // In binary floating point 0.1 + 0.2 is slightly more than 0.3, so the exact comparison below
    // holds only because the balance is rounded.
    _customerEntry(db(), kSara, "manual", 2, "CM-2", 0.2, 0, "t3");
    EXPECT_EQ(lastRow("customer_ledger")["balance_after"], 0.3);
    EXPECT_EQ(lastRow("customer_ledger")["debit"], 0.2);

    // After a row goes, the balance follows the rest; older rows keep their running balance.
    db().exec("DELETE FROM customer_ledger WHERE id = ?", {first});
    // Only the payment of 20 is left of Ali's rows, so the balance becomes -20.
    _recalculateCustomer(db(), kAli);
    EXPECT_EQ(db().value("SELECT balance FROM customers WHERE id = 1"), -20.0);
    EXPECT_EQ(db().value("SELECT updated_at FROM customers WHERE id = 1"), "t2");
    // The payment and Sara's two entries took the three ids after the first, so this one is first
    // + 4. Its balance starts from -20, not from the 50 still stored on the payment's row, and
    // gives -15.
    EXPECT_EQ(_customerEntry(db(), kAli, "manual", 1, "CM-3", 5, 0, "t4"), first + 4);
    EXPECT_EQ(lastRow("customer_ledger")["balance_after"], -15.0);

    db().exec("INSERT INTO suppliers (id, name, created_at) VALUES (1, 'Supplier', 't')");
    // A supplier's balance runs the other way, credit minus debit: 250 - 100 is 150.
    _supplierEntry(db(), 1, "purchase", 1, "1", 100, 250, "t5");
    EXPECT_EQ(db().value("SELECT balance FROM suppliers WHERE id = 1"), 150.0);
    db().exec("DELETE FROM supplier_ledger");
    // With no rows left the balance has to become 0, not null or the old 150.
    _recalculateSupplier(db(), 1);
    EXPECT_EQ(db().value("SELECT balance FROM suppliers WHERE id = 1"), 0.0);
}

TEST_F(BusinessTest, RunningBalanceAddsThenTakesAwayBeforeRounding) {
    // (83.7 + 63.56) - 46.765 is 100.49499...; 83.7 + (63.56 - 46.765) would be 100.495 and round up.
    _customerEntry(db(), kAli, "manual", 1, "CM-1", 83.7, 0, "t1");
    _customerEntry(db(), kAli, "manual", 1, "CM-2", 63.56, 46.765, "t2");
    EXPECT_EQ(lastRow("customer_ledger")["balance_after"], 100.49);
    db().exec("INSERT INTO suppliers (id, name, created_at) VALUES (1, 'Supplier', 't')");
    _supplierEntry(db(), 1, "manual", 1, "SM-1", 0, 83.7, "t1");
    // The same figures with debit and credit exchanged, so the supplier's side must add the credit
    // before it takes the debit away to reach the same 100.49.
    _supplierEntry(db(), 1, "manual", 1, "SM-2", 46.765, 63.56, "t2");
    EXPECT_EQ(lastRow("supplier_ledger")["balance_after"], 100.49);
}

}  // namespace
}  // namespace tpos::test
