/*
 * Builds shop databases as earlier versions left them, opens them and compares the result with a
 * newly made file and with the rows that went in. The files of versions 1, 5 and 7 come from SQL
 * scripts; later ones are current databases turned back, or altered by hand with their user
 * version lowered. That version decides which steps run, so it is set before the file is opened
 * again. Schema shape, row content and money totals are checked separately, because an upgrade can
 * get one right and another wrong.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "business/catalogue_rows.h"
#include "business/cash_box.h"
#include "business/payments.h"
#include "business/purchases.h"
#include "business/sales.h"
#include "database/app_database.h"
#include "database/backups.h"
#include "database/restore.h"
#include "database/schema.h"
#include "database/sync_ids.h"
#include "database/upgrade_steps.h"
#include "queries/document_queries.h"
#include "queries/ledgers.h"
#include "schema_shape.h"
#include "support/older_versions.h"
#include "support/temp_db.h"

using namespace tpos;
using tpos::test::countRows;

namespace {

// Each list holds the schema scripts up to its version, oldest first, and only that version's own
// rows.
const std::vector<std::string> kV1 = {"schema_v1.sql", "rows_v1.sql"};
const std::vector<std::string> kV5 = {"schema_v1.sql", "schema_v5.sql", "rows_v5.sql"};
const std::vector<std::string> kV7 = {"schema_v1.sql", "schema_v5.sql", "schema_v7.sql", "rows_v7.sql"};

// The expected shape is read from a fresh database instead of being written down here, so the
// tests compare the upgrade path with the creation path and follow a schema change by themselves.
std::string newFileShape() {
    test::TempDatabase fresh;
    return test::schemaShape(fresh.db());
}

void checkVersion1(Db& db) {
    // The kilogram product keeps its unit on every level; its stock becomes one price layer.
    EXPECT_EQ(db.value("SELECT base_unit || '/' || purchase_unit || '/' || sale_unit FROM products WHERE id = 1"),
              "كيلوغرام/كيلوغرام/كيلوغرام");
    EXPECT_EQ(db.value("SELECT base_unit FROM products WHERE id = 2"), "قطعة");
    EXPECT_EQ(db.value("SELECT barcode FROM products WHERE id = 2"), "6001");
    EXPECT_EQ(countRows(db, "product_price_lots"), 1);
    EXPECT_EQ(countRows(db, "product_price_lots", "product_id = 1 AND retail_price = 2.5 AND quantity_remaining = 10"), 1);
    EXPECT_EQ(db.value("SELECT base_quantity FROM sale_items WHERE id = 1"), 3.0);
    EXPECT_EQ(db.value("SELECT status || '/' || price_mode || '/' || version FROM sales WHERE id = 1"),
              "completed/retail/1");
    // The duplicates had no balances (step 2 gave them 0): merged without an adjustment.
    EXPECT_EQ(countRows(db, "customers"), 1);
    EXPECT_EQ(db.value("SELECT balance FROM customers WHERE id = 1"), 0.0);
    EXPECT_EQ(db.value("SELECT customer_id FROM sales WHERE id = 1"), 1);
    EXPECT_EQ(countRows(db, "customer_ledger"), 0);
    EXPECT_EQ(countRows(db, "cash_entries", "reference = 'INV-1'"), 1);
    EXPECT_EQ(countRows(db, "categories"), 4);
    EXPECT_EQ(countRows(db, "units"), 5);
    EXPECT_EQ(countRows(db, "warehouses"), 1);
    EXPECT_EQ(db.value("SELECT value FROM settings WHERE key = 'business_name'"), "دكاني");
    // pos_drafts is not a shared key, so its row stays without a sync id, unlike business_name,
    // whose id the calling test checks.
    EXPECT_EQ(countRows(db, "settings", "key = 'pos_drafts' AND sync_uuid IS NULL"), 1);
}

// In both merged groups the lower id survives (3 over 7, 5 over 6). The survivor keeps its name
// exactly as stored, outer space included, and the group's sales and returns must name it
// afterwards.
void checkVersion5(Db& db) {
    // " Ali" (3, balance 10) and "ali " (7, balance 5) are one customer now, owing 15.
    EXPECT_EQ(countRows(db, "customers", "id = 7"), 0);
    EXPECT_EQ(db.value("SELECT balance FROM customers WHERE id = 3"), 15.0);
    EXPECT_EQ(db.value("SELECT name FROM customers WHERE id = 3"), " Ali");
    EXPECT_EQ(countRows(db, "sales", "customer_id = 3"), 2);
    EXPECT_EQ(db.value("SELECT customer_id FROM sale_returns WHERE id = 1"), 3);
    const auto ledger = db.rows("SELECT * FROM customer_ledger WHERE customer_id = 3");
    // Stops here if the list is empty, since ledger[0] below would then not exist. The single row
    // is the adjustment itself: no other entry backs the merged balance of 15, so the whole 15 is
    // debited to make the ledger agree with it.
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_EQ(ledger[0]["entry_type"], "تسوية دمج العملاء");
    EXPECT_EQ(ledger[0]["reference_type"], "manual");
    EXPECT_EQ(ledger[0]["debit"], 15.0);
    EXPECT_EQ(ledger[0]["credit"], 0.0);
    EXPECT_EQ(ledger[0]["balance_after"], 15.0);
    EXPECT_EQ(ledger[0]["note"], "تسوية تلقائية بعد دمج السجلات المكررة");
    EXPECT_TRUE(ledger[0]["reference_id"].is_null());
    // "Omar"'s ledger already summed to the group's balance: no adjustment, running balances rewritten.
    EXPECT_EQ(countRows(db, "customers", "id = 6"), 0);
    // The inner query fixes the order in which group_concat joins the values. "10.0,4.0" reads as
    // a running balance of 10 followed by a net credit of 6, and the last value must equal the
    // customer's balance, checked next.
    EXPECT_EQ(db.value("SELECT group_concat(balance_after) FROM (SELECT balance_after FROM customer_ledger "
                       "WHERE customer_id = 5 ORDER BY created_at, id)"),
              "10.0,4.0");
    EXPECT_EQ(db.value("SELECT balance FROM customers WHERE id = 5"), 4.0);
    // The inactive "ALI" and the customer without a twin are left alone.
    EXPECT_EQ(db.value("SELECT balance FROM customers WHERE id = 8 AND active = 0"), 2.0);
    EXPECT_EQ(db.value("SELECT balance FROM customers WHERE id = 4"), 3.0);
    // A null updated_at shows that the merge did not write this row at all, which an unchanged
    // balance alone would not prove.
    EXPECT_TRUE(db.value("SELECT updated_at FROM customers WHERE id = 4").is_null());
    // Stock of an inactive product gets its layer at its prices; no stock, no layer.
    EXPECT_EQ(countRows(db, "product_price_lots"), 1);
    EXPECT_EQ(countRows(db, "product_price_lots", "product_id = 1 AND retail_price = 4 AND wholesale_price = 3.5 "
                                                  "AND quantity_remaining = 12"),
              1);
}

void checkVersion7(Db& db) {
    // The fixture holds one user, which the test of the failing step still counts after its
    // rollback; a completed upgrade leaves the table empty.
    EXPECT_EQ(countRows(db, "users"), 0);
    EXPECT_EQ(countRows(db, "product_price_lots"), 1);
    EXPECT_EQ(countRows(db, "product_price_lots", "product_id = 1 AND retail_price = 6 AND wholesale_price = 5"), 1);
    EXPECT_EQ(db.value("SELECT due_date FROM sales WHERE id = 1"), "2023-08-02");
    EXPECT_EQ(countRows(db, "customer_payment_allocations"), 1);
    EXPECT_EQ(db.value("SELECT balance FROM customers WHERE id = 1"), 6.0);
    EXPECT_EQ(db.value("SELECT value FROM settings WHERE key = 'lbp_per_usd'"), "89500");
    // The id of a shared setting is derived from its key and not drawn at random, so two computers
    // that upgrade apart end up with the same id for the same setting.
    EXPECT_EQ(db.value("SELECT sync_uuid FROM settings WHERE key = 'lbp_per_usd'"), _settingSyncUuid("lbp_per_usd"));
    // Steps 2 and 3 find their rows in place and add none.
    EXPECT_EQ(countRows(db, "categories"), 4);
    EXPECT_EQ(countRows(db, "warehouses"), 1);
    // A table without rows would pass the caller's sync id check without testing anything. This
    // fixture therefore has to hold a row in each synced table, categories and units aside.
    for (const char* table : kSyncTables) {
        if (std::string(table) != "categories" && std::string(table) != "units") {
            EXPECT_GE(countRows(db, table), 1) << table << " has no row in the fixture";
        }
    }
}

}  // namespace

TEST(Upgrade, OlderFilesOpenAt25WithRowsKeptAndSyncIdsFilled) {
    struct Case {
        int version;
        std::vector<std::string> files;
        std::function<void(Db&)> check;
    };
    const Case cases[] = {{1, kV1, checkVersion1}, {5, kV5, checkVersion5}, {7, kV7, checkVersion7}};
    const std::string shape = newFileShape();
    for (const Case& c : cases) {
        // Adds the starting version to each failure message, including those raised inside the
        // check functions.
        SCOPED_TRACE(c.version);
        test::TempFolder folder;
        const std::string path = folder.file("duvrel.db");
        test::buildFixture(path, c.files, c.version);
        auto db = openShopDatabase(path);
        EXPECT_EQ(db->userVersion(), kSchemaVersion);
        EXPECT_EQ(test::schemaShape(*db), shape);
        c.check(*db);
        // Every row that was there got its own sync id; only the weighed-goods category, added
        // after the sync columns, waits for the catalogue queue.
        for (const char* table : kSyncTables) {
            const long long missing = countRows(*db, table, "sync_uuid IS NULL OR sync_uuid = ''");
            EXPECT_EQ(missing, std::string(table) == "categories" ? 1 : 0) << table;
            // SQL's substr counts from 1, so position 15 is the version digit that C++ finds at
            // index 14. Rows that have an id must all have a well-formed one: with 4 categories
            // and 1 missing, 3 must match.
            EXPECT_EQ(countRows(*db, table, "length(sync_uuid) = 36 AND substr(sync_uuid, 15, 1) = '4'"),
                      countRows(*db, table) - missing)
                << table;
        }
        EXPECT_EQ(countRows(*db, "categories", "name_ar = 'بالوزن' AND sync_uuid IS NULL"), 1);
        EXPECT_EQ(countRows(*db, "settings", "key = 'business_name' AND sync_uuid = '" +
                                                 _settingSyncUuid("business_name") + "'"),
                  1);
        // Filling in ids must not create a row for a shared key that the file never had.
        EXPECT_EQ(countRows(*db, "settings", "key = 'business_phone'"), 0);
        // The upgrade's own writes are not queued for sending.
        EXPECT_EQ(countRows(*db, "sync_outbox"), 0);
    }
}

// A step that fails rolls the whole open back: the file stays at its version with its rows,
// and the next call of the getter tries again from the start.
TEST(Upgrade, FailingStepLeavesTheFileAsItWasAndTheNextCallRetries) {
    test::TempFolder folder;
    const std::string path = folder.file("duvrel.db");
    test::buildFixture(path, kV7, 7);
    {
        Db db(path);
        // The trigger is stored in the file, so it also fires for the connection that
        // openShopDatabase makes later. The first step that updates a product row is aborted
        // there, after earlier steps have already changed the schema.
        db.script("CREATE TRIGGER stop_product_updates BEFORE UPDATE ON products "
                  "BEGIN SELECT RAISE(ABORT, 'products are read-only'); END;");
    }
    EXPECT_THROW(openShopDatabase(path), SQLite::Exception);
    {
        // A plain Db opens the file without upgrading it, so the state seen here is what the
        // failed open left behind.
        Db db(path);
        EXPECT_EQ(db.userVersion(), 7);
        EXPECT_FALSE(db.hasTable("product_price_lots"));  // step 9 ran before the failing step 10
        EXPECT_FALSE(db.hasTable("sync_outbox"));
        // SQLite undoes schema changes together with the transaction, so columns added by the
        // steps before the failure have to be gone as well as the new tables.
        EXPECT_EQ(db.columns("products").size(), 21u);
        EXPECT_EQ(countRows(db, "products"), 2);
        EXPECT_EQ(countRows(db, "users"), 1);
    }

    // The instance is shared by the whole test program. The path set here must be taken back at
    // the end, or later tests would be pointed at this test's file.
    AppDatabase& app = AppDatabase::instance();
    app.setPathForTesting(path);
    // The error of the open reaches the caller that waits for the result.
    EXPECT_THROW(test::wait(app.database()), SQLite::Exception);
    {
        Db db(path);
        EXPECT_EQ(db.userVersion(), 7);
        db.script("DROP TRIGGER stop_product_updates");
    }
    // With the trigger gone the same getter succeeds, so the earlier failure was not kept as its
    // lasting answer.
    test::wait(app.database());
    EXPECT_EQ(test::wait(app.run([](Db& db) { return db.userVersion(); })), kSchemaVersion);
    EXPECT_EQ(test::wait(app.run([](Db& db) { return countRows(db, "product_price_lots"); })), 1);
    app.setPathForTesting(std::nullopt);
}

TEST(Upgrade, NewerFileIsStampedWithoutRunningAnyStep) {
    test::TempFolder folder;
    const std::string path = folder.file("duvrel.db");
    {
        // The file carries the current version but none of the shop's tables. A step that ran by
        // mistake would either fail on a missing table or leave a trace in the schema, which must
        // still be exactly this one table.
        Db db(path);
        db.script("CREATE TABLE future (x TEXT); INSERT INTO future VALUES ('kept');");
        db.setUserVersion(kSchemaVersion);
    }
    auto db = openShopDatabase(path);
    EXPECT_EQ(db->userVersion(), kSchemaVersion);
    EXPECT_EQ(test::masterRows(*db), std::vector<std::string>{"table|future|future|CREATE TABLE future (x TEXT)"});
    EXPECT_EQ(db->value("SELECT x FROM future"), "kept");
}

// From version 16 only steps 17 to 24 run: outbox rows the platform refused for want of their
// base record are sent again as new records; other rows stay as they are.
TEST(Upgrade, Step17ReleasesOnlyMissingBaseRecordConflicts) {
    test::TempDatabase temp;
    Db& db = temp.db();
    const std::string insert =
        "INSERT INTO sync_outbox (operation_uuid, entity_type, entity_uuid, operation_type, base_version, payload_json, "
        "status, attempts, next_attempt_at, last_error_code, created_at, updated_at) "
        "VALUES (?, 'product', 'e', 'upsert', 4, '{}', ?, 3, 'later', ?, 'then', 'then')";
    // Each of the other two rows differs from "a" in one respect: "b" has another error code and
    // "c" another status. Both conditions must hold for a row to be released.
    db.exec(insert, {"a", "conflict", "MISSING_BASE_RECORD"});
    db.exec(insert, {"b", "conflict", "VERSION_CONFLICT"});
    db.exec(insert, {"c", "failed", "MISSING_BASE_RECORD"});
    // Dropped so that finding the table again at the end proves that the upgrade from 16 creates
    // it.
    db.script("DROP TABLE error_log");
    db.setUserVersion(16);
    temp.reopen();
    const auto rows = temp.db().rows("SELECT status, base_version, attempts, next_attempt_at, last_error_code, "
                                     "updated_at FROM sync_outbox ORDER BY id");
    EXPECT_EQ(rows[0]["status"], "pending");
    EXPECT_EQ(rows[0]["base_version"], 0);
    // The release keeps the attempt count and the next attempt time; it changes the status, the
    // base version, the error code and the time of change.
    EXPECT_EQ(rows[0]["attempts"], 3);
    EXPECT_EQ(rows[0]["next_attempt_at"], "later");
    EXPECT_TRUE(rows[0]["last_error_code"].is_null());
    // The placeholder "then" has been replaced by a real time in UTC, whose text ends in Z.
    EXPECT_EQ(jsonString(rows[0]["updated_at"]).back(), 'Z');
    // Rows come back in the order of insertion, so 1 is "b" and 2 is "c".
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(rows[i]["base_version"], 4);
        EXPECT_EQ(rows[i]["updated_at"], "then");
    }
    EXPECT_EQ(rows[1]["status"], "conflict");
    EXPECT_EQ(rows[2]["status"], "failed");
    EXPECT_TRUE(temp.db().hasTable("error_log"));
}

// Step 19: the lines bought before it know no cost they replaced; their undo backs the cost out.
TEST(Upgrade, Step19GivesEarlierPurchaseLinesNoReplacedCost) {
    test::TempDatabase temp;
    // The script removes the column and sets the version to 18, so the reopened file looks as it
    // did before step 19 and the upgrade has to add the column again.
    temp.db().script(R"SQL(
INSERT INTO suppliers (id, name, created_at) VALUES (1, 'Nour', 'then');
INSERT INTO purchases (id, invoice_no, supplier_id, supplier_name, total, created_at) VALUES (1, '1', 1, 'Nour', 4, 'then');
INSERT INTO purchase_items (purchase_id, product_id, product_name, quantity, cost_price, total) VALUES (1, 1, 'a', 1, 4, 4);
ALTER TABLE purchase_items DROP COLUMN replaced_cost;
PRAGMA user_version = 18;
)SQL");
    temp.reopen();
    EXPECT_EQ(temp.db().userVersion(), kSchemaVersion);
    // SQLite appends an added column at the end of the table, which is also where a new file must
    // have it for the two shapes to agree.
    EXPECT_EQ(temp.db().columns("purchase_items").back(), "replaced_cost");
    EXPECT_EQ(temp.db().value("SELECT COUNT(*) FROM purchase_items WHERE replaced_cost IS NULL"), 1);
}

TEST(Upgrade, AddColumnLeavesAnExistingColumnAlone) {
    test::TempDatabase temp;
    Db& db = temp.db();
    const auto before = test::masterRows(db);
    // The column name has to be found behind the leading spaces of the definition. If the existing
    // column were missed, SQLite would refuse the duplicate name, and an altered table would show
    // in the master rows.
    _addColumn(db, "products", "  sync_version TEXT DEFAULT 'other'");
    EXPECT_EQ(test::masterRows(db), before);
}

namespace {

// A shop's documents with every row their postings write: a cash sale edited, a credit sale
// paid in part and returned in part, a purchase returned in part and one deleted.
void postDocuments(Db& db) {
    const long long customer = saveParty(db, {.party = Json{{"name", "Sara"}}, .type = "customer", .userId = 1});
    const long long supplier = saveParty(db, {.party = Json{{"name", "Nour"}}, .type = "supplier", .userId = 1});
    // Posts a cash sale of product 1 and returns its id. With a saleId it edits that sale; with
    // nullopt it makes a new one.
    const auto sale = [&](double quantity, double paid, OptionalId customerId, OptionalId saleId) {
        return jsonInt(saveSale(db, {.customerId = customerId,
                                     .customerName = "Sara",
                                     .items = {Json{{"product_id", 1}, {"cart_quantity", quantity}}},
                                     .paid = paid,
                                     .paymentMethod = "نقدي",
                                     .priceMode = "retail",
                                     .userId = 1,
                                     .saleId = saleId})["id"]);
    };
    // The inner call runs first and posts 2 pieces paid with 9. Its id makes the outer call an
    // edit of the same sale, down to 1 piece paid with 4.5.
    sale(1, 4.5, std::nullopt, sale(2, 9, std::nullopt, std::nullopt));
    const long long credit = sale(3, 0, customer, std::nullopt);
    customerPayment(db, {.amount = 5, .customerId = customer, .userId = 1, .saleIds = {credit}});
    returnSale(db, {.items = {Json{{"sale_item_id", db.value("SELECT id FROM sale_items WHERE sale_id = ?", {credit})},
                                   {"quantity", 1}}},
                    .saleId = credit,
                    .userId = 1});
    // Each call posts a new purchase of 10 at 0.5, so 5 in all, of which 2 is paid and 3 stays
    // owed to the supplier.
    const auto purchase = [&] {
        return jsonInt(createPurchase(db, {.items = {Json{{"product_id", 2},
                                                          {"quantity", 10},
                                                          {"cost_price", 0.5},
                                                          {"conversion_factor", 1}}},
                                           .paid = 2,
                                           .supplierId = supplier,
                                           .userId = 1})["id"]);
    };
    const long long kept = purchase();
    returnPurchase(db, {.items = {Json{{"purchase_item_id",
                                        db.value("SELECT id FROM purchase_items WHERE purchase_id = ?", {kept})},
                                       {"quantity", 2}}},
                        .purchaseId = kept,
                        .userId = 1});
    deletePurchase(db, {.id = purchase(), .userId = 1});
    supplierPayment(db, {.amount = 3, .supplierId = supplier, .userId = 1});
    // MAX(id) picks the payment posted just above because it is the newest ledger row. Another
    // supplier posting between the two calls would make the edit hit the wrong row; the deletion
    // of the manual movement below depends on its order in the same way.
    editSupplierPayment(db, {.amount = 2, .id = jsonInt(db.value("SELECT MAX(id) FROM supplier_ledger")), .note = "x"});
    customerManualMovement(db, {.amount = 4, .customerId = customer, .debit = true, .note = "سلفة"});
    supplierManualMovement(db, {.amount = 6, .credit = true, .note = "", .supplierId = supplier});
    deleteManualMovement(db, {.id = jsonInt(db.value("SELECT MAX(id) FROM supplier_ledger")), .table = "supplier_ledger"});
    addExpense(db, {.amount = 7, .category = "إيجار", .date = "2026-03-14"});
    addExpense(db, {.amount = 8, .category = "شاي", .date = "2026-03-14"});
    // The ids 2 and 1 are those the two expenses above receive in a table without earlier rows, so
    // no other expense may be added before them.
    editExpense(db, {.amount = 9, .category = "شاي", .date = "2026-03-14", .id = 2});
    deleteExpense(db, {.id = 1});
}

// Every table's rows in the columns the older file has, by rowid; the order clock, which the
// upgrade to 21 sets, and what the upgrade to 25 keeps beside it, left out.
std::string rowsIn(Db& db, const std::map<std::string, std::vector<std::string>>& tables) {
    Json out = Json::object();
    for (const auto& [table, columns] : tables) {
        std::string list;
        // Columns are named one by one instead of with *, so those added by a later step stay out
        // and the text can be compared before and after the upgrade. Quoting allows names that are
        // SQL keywords.
        for (const std::string& column : columns) list += (list.empty() ? "" : ", ") + quoteIdentifier(column);
        out[table] = db.rows("SELECT " + list + " FROM " + quoteIdentifier(table) +
                             (table == "settings" ? " WHERE key NOT IN ('order_clock', 'order_heard', 'platform_clock')" : "") + " ORDER BY rowid");
    }
    // Comparing text is stricter than comparing values: a stored 4 that turned into 4.0 shows as a
    // difference. The indented form also makes a mismatch easier to find.
    return out.dump(1);
}

}  // namespace

TEST(Upgrade, FilesOfVersions20To28KeepTheirRowsAndGainTheLaterIndexesAndColumns) {
    const std::string shape = newFileShape();
    for (const int version : {20, 21, 22, 23, 24, 25, 26, 27, 28}) {
        SCOPED_TRACE(version);
        test::TempDatabase temp;
        // The rows are posted by the current code and only then is the file turned back, so every
        // version in the list starts from the same documents.
        postDocuments(temp.db());
        test::turnBackTo(temp.db(), version);
        std::map<std::string, std::vector<std::string>> tables;
        // The columns are read after turning back and before the reopen. Read earlier, the lists
        // could name columns the older file lacks; read later, they would include those the
        // upgrade adds. SQLite's own tables are skipped.
        for (const Row& t : temp.db().rows("SELECT name FROM sqlite_master WHERE type = 'table' "
                                           "AND name NOT LIKE 'sqlite_%'")) {
            tables[jsonString(t.at("name"))] = temp.db().columns(jsonString(t.at("name")));
        }
        const std::string before = rowsIn(temp.db(), tables);
        // Two equal texts prove little when nothing was posted, so the test stops if the
        // turned-back file has no stock changes.
        ASSERT_GT(countRows(temp.db(), "stock_changes"), 0);
        temp.reopen();
        EXPECT_EQ(temp.db().userVersion(), kSchemaVersion);
        EXPECT_EQ(test::schemaShape(temp.db()), shape);
        EXPECT_EQ(rowsIn(temp.db(), tables), before);
    }
}

// The version before this one never cut an allocation at a return: credit sales of 50 and 100, a
// payment of 70 over both (50 and 20) and 4 pens (20) of the first returned left sale 2 owing 80.
// A file of version 25 or 26 so left, opened or restored from a backup of it, is spread once by
// this version's rule: sale 1 owes 0 and sale 2 60 on every list, as where the rule spread it.
TEST(Upgrade, Step28SpreadsEveryPaymentOnceByThisVersionsRule) {
    for (const int version : {25, 26}) {
        for (const bool restored : {false, true}) {
            SCOPED_TRACE(std::to_string(version) + (restored ? ", restored from a backup" : ", opened"));
            test::TempDatabase older;
            Db& db = older.db();
            const long long sara = saveParty(db, {.party = Json{{"name", "Sara"}}, .type = "customer", .userId = 1});
            // Posts a sale on credit at a fixed price of 5, with nothing paid: 10 pieces owe 50
            // and 20 pieces owe 100.
            const auto owes = [&](long long product, double quantity) {
                return jsonInt(saveSale(db, {.customerId = sara,
                                             .customerName = "Sara",
                                             .items = {Json{{"product_id", product}, {"cart_quantity", quantity},
                                                            {"price", 5}}},
                                             .paymentMethod = "آجل",
                                             .priceMode = "retail",
                                             .userId = 1})["id"]);
            };
            const long long one = owes(1, 10);
            const long long two = owes(2, 20);
            customerPayment(db, {.amount = 70, .customerId = sara, .userId = 1, .saleIds = {one, two}});
            returnSale(db, {.items = {Json{{"sale_item_id", db.value("SELECT id FROM sale_items WHERE sale_id = ?",
                                                                      {one})},
                                           {"quantity", 4}}},
                            .saleId = one,
                            .userId = 1});
            // The return above already follows the current rule, which gives 30 of the payment to
            // the first sale and 40 to the second. The amounts are set back to 50 and 20 to make
            // the state an older file holds; their sum stays 70.
            db.exec("UPDATE customer_payment_allocations SET amount = CASE sale_id WHEN ? THEN 50 ELSE 20 END", {one});
            test::turnBackTo(db, version);
            // Declared outside the branch because "now" refers to its database until the end of
            // the round.
            test::TempDatabase restoredFile;
            if (restored) {
                // The backup is taken from the turned-back file and restored into a current one,
                // so the spreading must also happen on restore, not only when an older file is
                // opened.
                restoreBackupBytes(restoredFile.db(), _dumpText(db));
            } else {
                older.reopen();
            }
            Db& now = restored ? restoredFile.db() : older.db();
            // The first sale is 50 less 20 returned, and 30 of the payment settles it. The other
            // 40 goes to the second sale: 100 - 40 = 60.
            EXPECT_EQ(jsonDouble(saleById(now, one)->at("outstanding")), 0);
            EXPECT_EQ(jsonDouble(saleById(now, two)->at("outstanding")), 60);
            for (const Row& listed : sales(now, 10, "")) {
                EXPECT_EQ(jsonDouble(listed.at("outstanding")), jsonInt(listed.at("id")) == two ? 60 : 0);
            }
            // With true the list holds only sales that still owe something, so the settled first
            // sale must be absent.
            const std::vector<Row> unpaid = customerSales(now, sara, true);
            ASSERT_EQ(unpaid.size(), 1u);
            EXPECT_EQ(jsonDouble(unpaid[0].at("outstanding")), 60);
            // The balance is 50 + 100 - 20 - 70 = 60, the same as what the sales owe together. The
            // allocations still add up to the payment of 70, so spreading moved money between
            // sales without creating or losing any.
            EXPECT_EQ(now.value("SELECT balance FROM customers WHERE id = ?", {sara}), 60.0);
            EXPECT_EQ(now.value("SELECT SUM(amount) FROM customer_payment_allocations"), 70.0);
        }
    }
}

