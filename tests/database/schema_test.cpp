/*
 * Checks what a shop database holds and refuses once it has been opened. The first tests look at a
 * new file: its seed rows, and whether its schema equals that of an upgraded version 1 file. The
 * next ones set the version back or drop indexes, reopen the file and look at what opening
 * restored. The rest insert and delete rows directly in SQL, so that a refusal comes from the
 * schema's own constraints and not from application code. Each test works on temporary files of
 * its own, so no rows carry over between tests.
 */
#include <gtest/gtest.h>

#include <map>

#include "database/app_database.h"
#include "database/schema.h"
#include "database/sync_ids.h"
#include "schema_shape.h"
#include "support/temp_db.h"

using namespace tpos;
using tpos::test::countRows;

namespace {

// Internal sqlite_ tables are left out, since SQLite changes those itself as rows are added. The
// result is a map so that two snapshots can be compared whole, whatever order the tables are
// listed in.
std::map<std::string, long long> tableCounts(Db& db) {
    std::map<std::string, long long> out;
    for (const Row& t : db.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")) {
        out[jsonString(t["name"])] = countRows(db, jsonString(t["name"]));
    }
    return out;
}

}  // namespace

TEST(NewDatabase, OpensAtVersion25WithTheSeedRows) {
    test::TempDatabase temp;
    Db& db = temp.db();
    EXPECT_EQ(db.userVersion(), kSchemaVersion);
    const auto counts = tableCounts(db);
    // The version follows kSchemaVersion, but this number and the seed counts below are literals:
    // a step that adds a table or a seed row has to change them too.
    EXPECT_EQ(counts.size(), 38u);
    const std::map<std::string, long long> seeded = {{"products", 3},  {"categories", 4},         {"units", 5},
                                                     {"warehouses", 1}, {"settings", 3},          {"product_price_lots", 3}};
    for (const auto& [table, n] : counts) {
        const auto it = seeded.find(table);
        // A table missing from the seeded map must be empty, so a stray row anywhere in a new file
        // fails with that table's name.
        EXPECT_EQ(n, it == seeded.end() ? 0 : it->second) << table;
    }

    const auto products = db.rows("SELECT id, name, sku, category, sale_price, cost_price, quantity, barcode, unit, "
                                  "base_unit, sale_factor, warehouse_id, sync_uuid, sync_state FROM products ORDER BY id");
    ASSERT_EQ(products.size(), 3u);
    EXPECT_EQ(products[0]["name"], "دفتر ملاحظات");
    EXPECT_EQ(products[1]["sku"], "P-002");
    EXPECT_EQ(products[2]["category"], "إكسسوارات");
    EXPECT_EQ(products[2]["sale_price"], 12.0);
    EXPECT_EQ(products[1]["cost_price"], 0.55);
    EXPECT_EQ(products[0]["quantity"], 20.0);
    for (const Row& p : products) {
        EXPECT_TRUE(p["barcode"].is_null());
        EXPECT_EQ(p["base_unit"], "قطعة");
        EXPECT_EQ(p["sale_factor"], 1.0);
        EXPECT_EQ(p["warehouse_id"], 1);
        // A UUID in text form has 36 characters, 32 hex digits and 4 hyphens. The value differs
        // from file to file, so only its length is checked.
        EXPECT_EQ(jsonString(p["sync_uuid"]).size(), 36u);
        EXPECT_EQ(p["sync_state"], "local");
    }
    const auto lots = db.rows("SELECT product_id, retail_price, wholesale_price, quantity_remaining, purchase_item_id "
                              "FROM product_price_lots ORDER BY id");
    // The rows are in id order, so index 1 is the second layer, which belongs to product 2. The
    // seeded stock came from no purchase, which is why the purchase link of the third layer is
    // NULL.
    EXPECT_EQ(lots[1]["product_id"], 2);
    EXPECT_EQ(lots[1]["retail_price"], 1.25);
    EXPECT_EQ(lots[1]["quantity_remaining"], 40.0);
    EXPECT_TRUE(lots[2]["purchase_item_id"].is_null());

    const auto settings = db.rows("SELECT key, value, sync_uuid, sync_version, sync_state, updated_at FROM settings "
                                  "ORDER BY rowid");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"business_name", "متجري"}, {"currency", "$"}, {"opening_balance", "0"}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(settings[i]["key"], expected[i].first);
        EXPECT_EQ(settings[i]["value"], expected[i].second);
        // A setting's sync id is computed from its key, so unlike a product's it can be worked out
        // again here and compared exactly.
        EXPECT_EQ(settings[i]["sync_uuid"], _settingSyncUuid(expected[i].first));
        EXPECT_EQ(settings[i]["sync_version"], 1);
        EXPECT_EQ(settings[i]["sync_state"], "local");
        EXPECT_EQ(jsonString(settings[i]["updated_at"]).back(), 'Z');
    }

    // Categories and units of step 2 got sync ids in step 10; the weighed-goods category came after.
    EXPECT_EQ(countRows(db, "categories", "sync_uuid IS NULL"), 1);
    EXPECT_EQ(db.value("SELECT name_en FROM categories WHERE id = 4 AND sync_uuid IS NULL"), "Weighted");
    EXPECT_EQ(countRows(db, "units", "sync_uuid IS NULL"), 0);
    EXPECT_EQ(countRows(db, "units", "name_ar = 'كيلوغرام' AND name_en IS NULL"), 1);
    EXPECT_EQ(db.value("SELECT name FROM warehouses WHERE id = 1"), "المستودع الرئيسي");
}

// A new file runs the same steps as an upgrade from version 1, so the two cannot drift apart.
TEST(NewDatabase, HasTheSchemaOfAnUpgradedVersion1File) {
    test::TempDatabase fresh;
    test::TempFolder folder;
    const std::string oldPath = folder.file("old.db");
    {
        // This block ends before openShopDatabase runs, so this handle on the file is gone when
        // the upgrade opens it. The file holds just the base tables and version 1, which leaves
        // all later steps to the upgrade.
        Db old(oldPath);
        createBaseTables(old);
        old.setUserVersion(1);
    }
    auto upgraded = openShopDatabase(oldPath);
    EXPECT_EQ(upgraded->userVersion(), kSchemaVersion);
    // masterRows compares the stored SQL to the letter, spacing included; schemaShape below
    // compares what SQLite makes of that SQL.
    EXPECT_EQ(test::masterRows(*upgraded), test::masterRows(fresh.db()));
    EXPECT_EQ(test::schemaShape(*upgraded), test::schemaShape(fresh.db()));
}

// Every step can run again on a file that already has its work: nothing is duplicated or
// changed, and rows still without a sync id get one.
TEST(UpgradeSteps, RunAgainOnAFinishedFile) {
    // The starting versions lie on both sides of step 10, the one that gives out sync ids: 1, 5
    // and 9 run it again, 12 and 16 begin after it.
    for (const int from : {1, 5, 9, 12, 16}) {
        SCOPED_TRACE(from);
        test::TempDatabase temp;
        const std::string shape = test::schemaShape(temp.db());
        auto before = tableCounts(temp.db());
        const Json productUuid = temp.db().value("SELECT sync_uuid FROM products WHERE id = 1");
        // A customer put in by plain SQL has no sync id, which makes it the row that shows whether
        // step 10 ran.
        temp.db().exec("INSERT INTO customers (name, created_at) VALUES ('Sara', 'x')");
        // Setting the version back makes the next open treat the later steps as still to do,
        // although their work is already in the file.
        temp.db().setUserVersion(from);
        temp.reopen();
        Db& db = temp.db();
        EXPECT_EQ(db.userVersion(), kSchemaVersion);
        EXPECT_EQ(test::schemaShape(db), shape);
        before["customers"] = 1;
        EXPECT_EQ(tableCounts(db), before);
        // Product 1 had its id before the steps ran again, and step 10 must not replace it with a
        // new one.
        EXPECT_EQ(db.value("SELECT sync_uuid FROM products WHERE id = 1"), productUuid);
        // From 9, step 10 runs: Sara gets an id, giving 1, and the weighed-goods category gets one
        // too, leaving 0 without. From 12 it is skipped, so the counts are 0 and 1.
        const bool step10Ran = from < 10;
        EXPECT_EQ(countRows(db, "customers", "sync_uuid IS NOT NULL"), step10Ran ? 1 : 0);
        EXPECT_EQ(countRows(db, "categories", "sync_uuid IS NULL"), step10Ran ? 0 : 1);
    }
}

// A file of this version made before the indexes existed gets them when it opens, and its last
// purchase costs and a product's returned lines are read through them; the version does not move.
TEST(Schema, AFileOfThisVersionGainsThePurchaseAndReturnLinesProductIndexesWhenItOpens) {
    test::TempDatabase temp;
    // Dropping an index leaves the stored version as it was, so no upgrade step is due and the
    // index has to come back from work done whenever a file opens.
    temp.db().exec("DROP INDEX idx_purchase_items_product");
    temp.db().exec("DROP INDEX idx_purchase_return_items_product");
    temp.reopen();
    Db& db = temp.db();
    EXPECT_EQ(db.userVersion(), kSchemaVersion);
    for (const char* table : {"purchase_items", "purchase_return_items"}) {
        const std::string index = std::string("idx_") + table + "_product";
        // The stored definition is compared as exact text, so a change in spacing or column list
        // fails here as well.
        EXPECT_EQ(db.value("SELECT sql FROM sqlite_master WHERE name = ?", {index}),
                  "CREATE INDEX " + index + " ON " + table + "(product_id)");
        std::string plan;
        // EXPLAIN QUERY PLAN describes how SQLite would run the query without running it, so the
        // tables need no rows. Only the index name is looked for, because the wording around it is
        // not a stable format.
        for (const Row& step : db.rows(std::string("EXPLAIN QUERY PLAN SELECT MAX(id) FROM ") + table +
                                       " WHERE product_id IN (1, 2) GROUP BY product_id"))
            plan += jsonString(step["detail"]) + "\n";
        EXPECT_NE(plan.find(index), std::string::npos) << plan;
    }
}

// The first two inserts set the names to collide with: "  aLI " trims and lowers to "ali", the
// same as "Ali", and is refused. The inactive rows fall outside the rule, so "ali" goes in twice
// with active 0.
TEST(Schema, ActiveCustomerNamesAreUniqueAfterTrimAndLowerCase) {
    test::TempDatabase temp;
    Db& db = temp.db();
    const std::string insert = "INSERT INTO customers (name, active, created_at) VALUES (?, ?, 'x')";
    db.exec(insert, {"Ali", 1});
    db.exec(insert, {"محمد", 1});
    EXPECT_THROW(db.exec(insert, {"  aLI ", 1}), SQLite::Exception);
    EXPECT_THROW(db.exec(insert, {" محمد ", 1}), SQLite::Exception);
    EXPECT_NO_THROW(db.exec(insert, {"ali", 0}));
    EXPECT_NO_THROW(db.exec(insert, {"ali", 0}));
    EXPECT_NO_THROW(db.exec(insert, {"Ali\t", 1}));   // only spaces are trimmed
    EXPECT_NO_THROW(db.exec(insert, {"مُحمد", 1}));  // Arabic is not folded
}

TEST(Schema, DeletesCascadeOrAreRefused) {
    test::TempDatabase temp;
    Db& db = temp.db();
    // Parents come before children so that the foreign keys hold at each insert. Purchase 1 has a
    // line with a price layer and purchase 2 a line that was returned; sale 1 has a return, sale 2
    // a payment allocation, and sale 3 nothing but a line.
    db.script(R"(
INSERT INTO suppliers (id, name, created_at) VALUES (1, 'مورد', 'x');
INSERT INTO purchases (id, invoice_no, supplier_id, supplier_name, total, created_at) VALUES (1, 'P-1', 1, 'مورد', 4, 'x'), (2, 'P-2', 1, 'مورد', 4, 'x');
INSERT INTO purchase_items (id, purchase_id, product_id, product_name, quantity, cost_price, total) VALUES (1, 1, 1, 'a', 1, 4, 4), (2, 2, 1, 'a', 1, 4, 4);
INSERT INTO product_price_lots (product_id, purchase_item_id, retail_price, quantity_remaining, created_at) VALUES (1, 1, 5, 1, 'x');
INSERT INTO purchase_returns (id, return_no, purchase_id, supplier_id, total, created_at) VALUES (1, 'PR-1', 2, 1, 4, 'x');
INSERT INTO purchase_return_items (purchase_return_id, purchase_item_id, product_id, product_name, quantity, cost_price, total) VALUES (1, 2, 1, 'a', 1, 4, 4);
INSERT INTO customers (id, name, created_at) VALUES (1, 'c', 'x');
INSERT INTO sales (id, invoice_no, customer_name, total, paid, payment_method, created_at) VALUES (1, 'S-1', 'c', 1, 1, 'x', 'x'), (2, 'S-2', 'c', 1, 1, 'x', 'x'), (3, 'S-3', 'c', 1, 1, 'x', 'x');
INSERT INTO sale_items (sale_id, product_id, product_name, quantity, price, total) VALUES (3, 1, 'a', 1, 1, 1);
INSERT INTO sale_returns (id, return_no, sale_id, total, created_at) VALUES (1, 'R-1', 1, 1, 'x');
INSERT INTO sale_return_items (return_id, sale_item_id, product_id, product_name, quantity, price, total) VALUES (1, 1, 1, 'a', 1, 1, 1);
INSERT INTO customer_ledger (id, customer_id, entry_type, reference_type, balance_after, created_at) VALUES (1, 1, 'p', 'payment', 0, 'x');
INSERT INTO customer_payment_allocations (ledger_id, customer_id, sale_id, amount, created_at) VALUES (1, 1, 2, 1, 'x');
INSERT INTO stocktakes (id, stocktake_no, created_at) VALUES (1, 'ST-1', 'x');
INSERT INTO stocktake_items (stocktake_id, product_id, system_quantity, counted_quantity, difference) VALUES (1, 1, 1, 1, 0);
)");
    // A purchase takes its lines along; the price layers of those lines stay, unlinked.
    db.exec("DELETE FROM purchases WHERE id = 1");
    EXPECT_EQ(countRows(db, "purchase_items", "purchase_id = 1"), 0);
    EXPECT_EQ(countRows(db, "product_price_lots", "product_id = 1 AND purchase_item_id IS NULL"), 2);
    // A returned line cannot go with its purchase.
    EXPECT_THROW(db.exec("DELETE FROM purchases WHERE id = 2"), SQLite::Exception);
    // A sale that a return or a payment allocation points at stays; lines are not the database's business.
    EXPECT_THROW(db.exec("DELETE FROM sales WHERE id = 1"), SQLite::Exception);
    EXPECT_THROW(db.exec("DELETE FROM sales WHERE id = 2"), SQLite::Exception);
    db.exec("DELETE FROM sales WHERE id = 3");
    // The line outlives its sale, so code that deletes a sale has to remove the lines itself.
    EXPECT_EQ(countRows(db, "sale_items", "sale_id = 3"), 1);
    db.exec("DELETE FROM sale_returns WHERE id = 1");
    EXPECT_EQ(countRows(db, "sale_return_items"), 0);
    db.exec("DELETE FROM customer_ledger WHERE id = 1");
    EXPECT_EQ(countRows(db, "customer_payment_allocations"), 0);
    db.exec("DELETE FROM stocktakes WHERE id = 1");
    EXPECT_EQ(countRows(db, "stocktake_items"), 0);
}

TEST(Schema, ProductsInUseCannotBeDeleted) {
    // Each statement makes one kind of reference to a product and takes the product's id as its
    // single parameter.
    const char* uses[] = {
        "INSERT INTO inventory_movements (product_id, movement_type, reference_type, balance_after, created_at) "
        "VALUES (?, 'in', 'manual', 0, 'x')",
        "INSERT INTO purchase_items (purchase_id, product_id, product_name, quantity, cost_price, total) "
        "VALUES (1, ?, 'a', 1, 1, 1)",
        "INSERT INTO product_price_lots (product_id, retail_price, quantity_remaining, created_at) VALUES (?, 1, 1, 'x')",
        "INSERT INTO product_packaging (product_id, unit_name, created_at) VALUES (?, 'علبة', 'x')",
        "INSERT INTO product_aliases (product_id, alias, normalized_alias, created_at) VALUES (?, 'a', 'a', 'x')",
    };
    test::TempDatabase temp;
    Db& db = temp.db();
    // The purchase line among the uses names purchase 1, so that purchase has to exist first.
    db.exec("INSERT INTO purchases (id, invoice_no, supplier_name, total, created_at) VALUES (1, 'P-1', 's', 1, 'x')");
    for (const char* use : uses) {
        SCOPED_TRACE(use);
        // A new product for each use means that just this one reference can cause the refusal; the
        // seeded products already have price layers.
        db.exec("INSERT INTO products (name, created_at) VALUES ('p', 'x')");
        const long long id = db.lastInsertId();
        db.exec(use, {id});
        EXPECT_THROW(db.exec("DELETE FROM products WHERE id = ?", {id}), SQLite::Exception);
    }
    // The counterpart: a product that nothing points at is deleted, and exec reports the one row
    // removed.
    db.exec("INSERT INTO products (name, created_at) VALUES ('free', 'x')");
    EXPECT_EQ(db.exec("DELETE FROM products WHERE name = 'free'"), 1);
}

TEST(Schema, OutboxChecksAndUniqueSyncIds) {
    test::TempDatabase temp;
    Db& db = temp.db();
    // The parameters are the operation id, the operation type and the status, so each refused
    // insert below breaks one rule: an unknown type, an unknown status, then the id "o1" used
    // twice.
    const std::string insert =
        "INSERT INTO sync_outbox (operation_uuid, entity_type, entity_uuid, operation_type, payload_json, status, "
        "created_at, updated_at) VALUES (?, 'product', 'e', ?, '{}', ?, 'x', 'x')";
    EXPECT_NO_THROW(db.exec(insert, {"o1", "event", "conflict"}));
    EXPECT_THROW(db.exec(insert, {"o2", "update", "pending"}), SQLite::Exception);
    EXPECT_THROW(db.exec(insert, {"o3", "upsert", "done"}), SQLite::Exception);
    EXPECT_THROW(db.exec(insert, {"o1", "upsert", "pending"}), SQLite::Exception);

    const std::string uuid = jsonString(db.value("SELECT sync_uuid FROM categories WHERE id = 1"));
    EXPECT_THROW(db.exec("UPDATE categories SET sync_uuid = ? WHERE id = 2", {uuid}), SQLite::Exception);
    // A unique index in SQLite treats NULLs as different from each other, so all four categories
    // may be without an id at once.
    db.exec("UPDATE categories SET sync_uuid = NULL");
    EXPECT_EQ(countRows(db, "categories", "sync_uuid IS NULL"), 4);
}
