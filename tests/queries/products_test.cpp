#include "queries/packed_products.h"
#include "queries/product_queries.h"

#include "queries_fixture.h"

namespace tpos::test {
namespace {

using ProductsTest = QueriesTest;

std::vector<long long> idsOf(const std::vector<Row>& rows) {
    std::vector<long long> ids;
    for (const Row& r : rows) ids.push_back(jsonInt(r.at("id")));
    return ids;
}

TEST_F(ProductsTest, FiltersSortsAndPagesTheWarehouseInUse) {
    struct Case {
        ProductsArgs args;
        std::vector<long long> ids;
    };
    // By name: دفتر (1), شاحن (3), عصير (4), قلم (2), ماء (5); tea (7) is in warehouse 2.
    const std::vector<Case> cases = {
        {{}, {1, 3, 4, 2, 5}},
        {{.query = "   "}, {1, 3, 4, 2, 5}},
        {{.query = "عصير"}, {4}},
        {{.query = " عصير"}, {}},                // the typed space is looked for too
        {{.query = "مشروبات"}, {4, 5}},          // category
        {{.query = "1002"}, {5}},                // part of a barcode
        {{.query = "62%02"}, {5}},               // a typed % is a wildcard
        {{.query = "629100_"}, {4, 5}},
        {{.category = "قرطاسية"}, {1, 2}},
        {{.category = ""}, {1, 3, 4, 2, 5}},
        {{.sortBy = "price"}, {5, 3, 1, 4, 2}},
        {{.sortBy = "stock"}, {5, 3, 1, 2, 4}},
        {{.sortBy = "newest"}, {5, 4, 3, 2, 1}},
        {{.sortBy = "nonsense"}, {1, 3, 4, 2, 5}},
        {{.limit = 2, .offset = 1}, {3, 4}},
        {{.offset = 3}, {2, 5}},
        {{.allWarehouses = true}, {1, 3, 7, 4, 2, 5}},
    };
    for (const Case& c : cases) EXPECT_EQ(idsOf(products(db(), c.args)), c.ids) << c.args.query << " " << c.args.sortBy;

    db().exec("INSERT INTO settings (key, value) VALUES ('active_warehouse_id', '2')");
    EXPECT_EQ(idsOf(products(db())), (std::vector<long long>{7}));
    db().exec("UPDATE settings SET value = 'x' WHERE key = 'active_warehouse_id'");
    EXPECT_EQ(idsOf(products(db())).size(), 5u);
}

TEST_F(ProductsTest, RowsCarryOpenPriceLayersByPairAndTheLastPurchaseCost) {
    add("product_price_lots", {{"retail_price", 2.5}, {"wholesale_price", 2.0}, {"quantity_remaining", 60}});
    add("product_price_lots", {{"retail_price", 2.75}, {"wholesale_price", 2.0}, {"quantity_remaining", 40}});
    add("product_price_lots", {{"retail_price", 2.5}, {"wholesale_price", 2.0}, {"quantity_remaining", 10}});
    add("product_price_lots", {{"retail_price", 3.0}, {"wholesale_price", 2.0}, {"quantity_remaining", 0.000001}});
    add("product_price_lots", {{"retail_price", 2.5}, {"wholesale_price", 2.25}, {"quantity_remaining", 5}});
    // Juice's newest line by id is dated earlier: the catalogue takes the line, the tooltip the date.
    const long long march = add("purchases", {{"created_at", "2026-03-01T10:00:00.000"}});
    const long long february = add("purchases", {{"created_at", "2026-02-01T10:00:00.000"}, {"supplier_name", "Hadi"}});
    add("purchase_items", {{"purchase_id", march}, {"cost_price", 24}, {"conversion_factor", 12}});
    add("purchase_items", {{"purchase_id", march}, {"product_id", kWater}, {"cost_price", 24}, {"conversion_factor", 0}});
    add("purchase_items", {{"purchase_id", february}, {"cost_price", 36}, {"conversion_factor", 12}});

    const auto rows = products(db(), {.query = "مشروبات"});
    ASSERT_EQ(rows.size(), 2u);
    const Row& juice = rows[0];
    EXPECT_EQ(keysOf(juice).back(), "last_purchase_cost");
    EXPECT_EQ(juice["name"], "عصير برتقال");
    EXPECT_EQ(juice["price_lots"], Json::parse(R"([
        {"product_id":4,"retail_price":2.5,"wholesale_price":2.0,"quantity_remaining":70.0},
        {"product_id":4,"retail_price":2.75,"wholesale_price":2.0,"quantity_remaining":40.0},
        {"product_id":4,"retail_price":2.5,"wholesale_price":2.25,"quantity_remaining":5.0}])"));
    EXPECT_EQ(juice["last_purchase_cost"], 3.0);
    EXPECT_EQ(rows[1]["price_lots"], Json::array());
    EXPECT_EQ(rows[1]["last_purchase_cost"], 24.0);
    EXPECT_TRUE(products(db(), {.query = "قلم"})[0]["last_purchase_cost"].is_null());
    // The whole catalogue's costs in one pass: the same figures, nothing for a product never bought.
    EXPECT_EQ(lastPurchaseCosts(db()), (std::unordered_map<long long, double>{{kJuice, 3.0}, {kWater, 24.0}}));

    EXPECT_EQ(*lastPurchaseOf(db(), kJuice),
              (Json{{"cost_price", 24.0}, {"created_at", "2026-03-01T10:00:00.000"}, {"supplier_name", "Nour"}}));
    EXPECT_FALSE(lastPurchaseOf(db(), 1).has_value());
}

// The catalogue read packed, a run at a time or by ids, unpacks into exactly the rows products()
// answers: every column with its kind, the layers, the last cost, equal names by id.
TEST_F(ProductsTest, PackedProductsUnpackToTheCatalogueRows) {
    add("product_price_lots", {{"retail_price", 2.5}, {"wholesale_price", 2.0}, {"quantity_remaining", 60}});
    add("product_price_lots", {{"retail_price", 2.75}, {"wholesale_price", 2.0}, {"quantity_remaining", 40}});
    const long long purchase = add("purchases", {});
    add("purchase_items", {{"purchase_id", purchase}, {"cost_price", 24}, {"conversion_factor", 12}});
    add("purchase_items", {{"purchase_id", purchase}, {"product_id", kWater}, {"cost_price", 24}, {"conversion_factor", 0}});
    db().exec("INSERT INTO products (name, barcode, sale_price, image_path, created_at) "
              "VALUES ('ماء', 7, 3, 'ماء.png', '2026-01-01')");  // after the water of the same name
    const long long second = db().lastInsertId();
    const std::vector<Row> expected = products(db());
    ASSERT_EQ(expected.size(), 6u);

    const std::unordered_map<long long, double> costs = lastPurchaseCosts(db());
    for (const std::unordered_map<long long, double>* known : {static_cast<decltype(&costs)>(nullptr), &costs}) {
        std::vector<std::string> read;
        std::optional<CatalogueKey> after;
        while (true) {
            const PackedProducts run = readCatalogueRun(db(), {.after = after, .limit = 4, .costs = known});
            for (const PackedProduct& product : run.rows) {
                const Row row = unpackProduct(product.bytes, run.columns);
                read.push_back(jsonText(row));
                after = CatalogueKey{jsonString(row["name"]), product.id};
            }
            if (run.rows.size() < 4) break;
        }
        ASSERT_EQ(read.size(), expected.size());
        for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], jsonText(expected[i])) << i;
    }

    // By ids, in the catalogue's order; an archived product and one of another warehouse are not read.
    const PackedProducts some = readCatalogueProducts(db(), 1, {second, 6, kTea, kWater, kJuice});
    ASSERT_EQ(some.rows.size(), 3u);
    EXPECT_EQ(jsonText(unpackProduct(some.rows[0].bytes, some.columns)), jsonText(expected[2]));  // juice
    EXPECT_EQ(jsonText(unpackProduct(some.rows[2].bytes, some.columns)), jsonText(expected[5]));
    EXPECT_EQ(packedColumn(some.rows[2].bytes, 1).text, "ماء");
}

TEST_F(ProductsTest, LargeCataloguesAreEnrichedInChunks) {
    db().exec("DELETE FROM product_price_lots");
    Transaction tx(db());
    for (int i = 0; i < 1801; ++i) {
        db().exec("INSERT INTO products (name, category, created_at) VALUES (?, 'كثير', '2026-01-01')",
                  {"p" + std::to_string(100000 + i)});
        const long long id = db().lastInsertId();
        db().exec("INSERT INTO product_price_lots (product_id, retail_price, quantity_remaining, created_at) "
                  "VALUES (?, ?, 1, '2026-01-01')",
                  {id, static_cast<double>(i)});
    }
    const long long purchase = add("purchases", {});
    db().exec("INSERT INTO purchase_items (purchase_id, product_id, product_name, quantity, cost_price, total) "
              "SELECT ?, id, name, 1, 5, 5 FROM products WHERE category = 'كثير'",
              {purchase});
    tx.commit();
    const auto rows = products(db(), {.category = "كثير"});
    ASSERT_EQ(rows.size(), 1801u);
    for (size_t i : {size_t(0), size_t(899), size_t(900), size_t(1799), size_t(1800)}) {
        ASSERT_EQ(rows[i]["price_lots"].size(), 1u) << i;
        EXPECT_EQ(rows[i]["price_lots"][0]["retail_price"], static_cast<double>(i));
        EXPECT_EQ(rows[i]["last_purchase_cost"], 5.0);
    }
}

// A large catalogue is paged through the name index when matches are dense and by one pass and a
// sort when they are rare: the page is the same, equal names in id order.
TEST_F(ProductsTest, PagesByNameAreTheSameForRareAndCommonTexts) {
    Transaction tx(db());
    for (int i = 0; i < 3000; ++i) {
        const std::string name = i % 1000 == 7 ? "ندرة " + std::to_string(i / 1000 % 2) : "عادي " + std::to_string(i % 3);
        db().exec("INSERT INTO products (name, created_at) VALUES (?, '2026-01-01')", {name});
    }
    tx.commit();
    const auto idsFor = [&](const std::string& query, long long limit, long long offset) {
        return idsOf(products(db(), {.query = query, .limit = limit, .offset = offset}));
    };
    // New ids start at 8. "ندرة 0": 15 and 2015, "ندرة 1": 1015.
    EXPECT_EQ(idsFor("ندرة", 80, 0), (std::vector<long long>{15, 2015, 1015}));
    EXPECT_EQ(idsFor("ندرة", 1, 1), (std::vector<long long>{2015}));
    // 999 products are "عادي 0", the last of them 3005; "عادي 1" starts at 9.
    EXPECT_EQ(idsFor("عادي", 5, 998), (std::vector<long long>{3005, 9, 12, 18, 21}));
}

TEST_F(ProductsTest, MovementsStockOnADayAndHistory) {
    const long long sale = add("sales", {{"customer_id", kAli}});
    const long long cashSale = add("sales", {});
    const long long purchase = add("purchases", {{"supplier_id", kHadi}});
    // The juice's stock, 12, is what these movements make of it: the balances follow from them.
    db().exec("UPDATE products SET quantity = 12 WHERE id = ?", {kJuice});
    add("inventory_movements", {{"reference_type", "purchase"}, {"reference_id", purchase}, {"quantity_in", 10},
                                {"balance_after", 10}, {"created_at", "2026-03-10T08:00:00.000"}});
    add("inventory_movements", {{"reference_type", "sale"}, {"reference_id", sale}, {"quantity_out", 1},
                                {"balance_after", 9}, {"created_at", "2026-03-10T23:59:59"}});
    add("inventory_movements", {{"reference_type", "sale"}, {"reference_id", cashSale}, {"quantity_out", 1},
                                {"balance_after", 8}, {"created_at", "2026-03-10T23:59:59.250"}});
    add("inventory_movements", {{"reference_type", "stocktake"}, {"quantity_in", 4}, {"balance_after", 12},
                                {"created_at", "2026-03-11T10:00:00.000"}});
    add("inventory_movements", {{"product_id", kWater}, {"balance_after", 1}, {"created_at", "2026-03-12T10:00:00.000"}});

    EXPECT_EQ(stockOnDate(db(), kJuice, at(2026, 3, 9, 12)), 0.0);
    EXPECT_EQ(stockOnDate(db(), kJuice, at(2026, 3, 10, 1)), 9.0);  // the later stamp in that second is text-after
    EXPECT_EQ(stockOnDate(db(), kJuice, at(2026, 3, 20)), 12.0);

    EXPECT_EQ(idsOf(inventoryMovements(db(), 100)), (std::vector<long long>{5, 4, 3, 2, 1}));
    EXPECT_EQ(idsOf(inventoryMovements(db(), 2, {.productId = kJuice, .offset = 1})), (std::vector<long long>{3, 2}));

    std::vector<std::string> parties;
    for (const Row& r : productHistory(db(), kJuice, "")) parties.push_back(jsonString(r["party_name"]));
    EXPECT_EQ(parties, (std::vector<std::string>{"-", "-", "Ali", "Hadi"}));
    const auto sales = productHistory(db(), kJuice, "sale");
    ASSERT_EQ(sales.size(), 2u);
    EXPECT_EQ(sales[0]["id"], 3);
    EXPECT_EQ(keysOf(sales[0]).back(), "party_name");

    // Weighed water: 3.28 in, then 0.26, 0.13, 0.29 and 0.18 out, its stock as they left it. Back
    // from the stock they leave a rest of the order of 1e-16, no opening stock: no opening line.
    db().exec("DELETE FROM inventory_movements WHERE product_id = ?", {kWater});
    double stock = 3.28;
    add("inventory_movements", {{"product_id", kWater}, {"reference_type", "purchase"}, {"reference_id", purchase},
                                {"quantity_in", 3.28}, {"created_at", "2026-03-12T10:00:00.000"}});
    for (const double out : {0.26, 0.13, 0.29, 0.18}) {
        stock -= out;
        add("inventory_movements", {{"product_id", kWater}, {"reference_type", "sale"}, {"reference_id", cashSale},
                                    {"quantity_out", out}, {"created_at", "2026-03-12T11:00:00.000"}});
    }
    db().exec("UPDATE products SET quantity = ? WHERE id = ?", {stock, kWater});
    const std::vector<Row> weighed = productMovementLines(db(), kWater, "", 10, 0);
    ASSERT_EQ(weighed.size(), 5u);
    EXPECT_EQ(weighed.back()["reference_type"], "purchase");
    EXPECT_NEAR(jsonDouble(weighed.back()["balance_after"]), 3.28, 1e-9);
}

}  // namespace
}  // namespace tpos::test
