// The shop database's tables at version 24, written out by hand: every column in its order with
// its type, NOT NULL, default and key, every foreign key with its delete rule, every index. The
// upgraded-file test only shows that a new and an upgraded file agree; this one pins both to the
// intended shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "database/app_database.h"
#include "schema_shape.h"
#include "support/temp_db.h"

using namespace tpos;

namespace {

using Lines = std::vector<std::string>;

// One table's intended shape, as text in the same form that actualColumns, actualForeignKeys and
// actualIndexes build from the database. Columns are compared in order, while keys and indexes are
// sorted on both sides, so those two lists may be written in any order.
struct Table {
    // The default is the SQL text of the declaration, so a text default keeps its quotes, as in
    // "status TEXT NOT NULL DEFAULT 'draft'". A primary key column shows NOT NULL only if it was
    // declared so.
    Lines columns;  // "name TYPE[ NOT NULL][ DEFAULT d][ PK]"
    // The rule is the ON DELETE action alone; an ON UPDATE action would not show up here.
    Lines foreignKeys;  // "column -> table(id) rule"
    // The name is "<auto>" for an index SQLite makes itself for a UNIQUE constraint or a primary
    // key that is not the rowid. The condition of a partial index is not part of the line, only
    // the fact that it has one.
    Lines indexes;  // "name[ unique][ partial]: columns" (DESC marks a descending key; <expr> an expression)
};

// These five stand together in this order, but not always last: several tables have further
// columns after them, such as order_time. The settings table spells out its own because it lacks
// origin_device_uuid and deleted_at.
const Lines kSync = {"sync_uuid TEXT", "sync_version INTEGER NOT NULL DEFAULT 1",
                     "sync_state TEXT NOT NULL DEFAULT 'local'", "origin_device_uuid TEXT", "deleted_at TEXT"};
// The test also compares a table's first column with this text to decide whether AUTOINCREMENT is
// expected, so an integer id has to be written exactly this way.
const std::string kId = "id INTEGER PK";
// The inner quotes belong to the value, because SQLite reports a default as the SQL literal and
// not as the bare word.
const std::string kPiece = "'قطعة'";

// Joins the parts in the order given, which becomes the expected column order: {{a, b}, {c}} gives
// a, b, c. This lets the sync columns sit in the middle of a table.
Lines cat(std::initializer_list<Lines> parts) {
    Lines out;
    for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// For "units" this gives "idx_units_sync_uuid unique: sync_uuid". SQLite lets a unique index hold
// many NULLs, so rows without an id do not clash. Having the sync columns does not imply this
// index: product_packaging, product_aliases and assistant_corrections have the columns without it.
std::string syncIndex(const std::string& table) { return "idx_" + table + "_sync_uuid unique: sync_uuid"; }
// Partial but not unique, so one event may appear on several rows.
std::string versionIndex(const std::string& table) {
    return "idx_" + table + "_version_event partial: version_event_uuid";
}

// Categories and units have the same eleven columns, six of their own and then the five sync
// columns. A change here applies to both tables.
Lines lookupColumns() {
    return cat({{kId, "name_ar TEXT NOT NULL", "name_en TEXT", "active INTEGER NOT NULL DEFAULT 1",
                 "created_at TEXT NOT NULL", "updated_at TEXT"},
                kSync});
}

// The party is the name of the column that points to the customer or supplier, and it also picks
// the tail. With "customer_id" three more columns follow the version columns, 22 in all; with
// "supplier_id" the list ends at 19.
Lines ledgerColumns(const std::string& party) {
    return cat({{kId, party + " INTEGER NOT NULL", "entry_type TEXT NOT NULL", "reference_type TEXT NOT NULL",
                 "reference_id INTEGER", "reference_no TEXT", "debit REAL NOT NULL DEFAULT 0",
                 "credit REAL NOT NULL DEFAULT 0", "balance_after REAL NOT NULL", "note TEXT",
                 "created_at TEXT NOT NULL"},
                kSync, {"event_uuid TEXT", "version_order_time TEXT", "version_event_uuid TEXT"},
                party == "customer_id" ? Lines{"sale_uuids TEXT", "spread_order_time TEXT", "spread_event_uuid TEXT"}
                                        : Lines{}});
}

// Each entry gives columns, foreign keys and indexes in that order. Column order matters because
// ALTER TABLE appends new columns at the end, so a new file has to declare them in the places
// where an upgraded file gets them. A change to the schema has to be entered here by hand, since
// nothing is derived from the code under test.
std::map<std::string, Table> expectedTables() {
    // The leading space separates the rule from the target, as in "product_id -> products(id) NO
    // ACTION". SQLite reports this rule when the declaration names none.
    const std::string noAction = " NO ACTION";
    return {
        {"products",
         {cat({{kId, "name TEXT NOT NULL", "sku TEXT", "barcode TEXT", "category TEXT NOT NULL DEFAULT 'عام'",
                "sale_price REAL NOT NULL DEFAULT 0", "cost_price REAL NOT NULL DEFAULT 0",
                "quantity REAL NOT NULL DEFAULT 0", "low_stock REAL NOT NULL DEFAULT 5",
                "unit TEXT NOT NULL DEFAULT " + kPiece, "active INTEGER NOT NULL DEFAULT 1", "created_at TEXT NOT NULL",
                "wholesale_price REAL NOT NULL DEFAULT 0", "image_path TEXT", "updated_at TEXT",
                "warehouse_id INTEGER NOT NULL DEFAULT 1", "base_unit TEXT NOT NULL DEFAULT " + kPiece,
                "purchase_unit TEXT NOT NULL DEFAULT " + kPiece, "sale_unit TEXT NOT NULL DEFAULT " + kPiece,
                "purchase_factor REAL NOT NULL DEFAULT 1", "sale_factor REAL NOT NULL DEFAULT 1"},
               kSync}),
          {},
          {"idx_products_name: name", "idx_products_barcode: barcode", syncIndex("products")}}},
        {"categories", {lookupColumns(), {}, {"<auto> unique: name_ar", syncIndex("categories")}}},
        {"units", {lookupColumns(), {}, {"<auto> unique: name_ar", syncIndex("units")}}},
        {"warehouses",
         {cat({{kId, "name TEXT NOT NULL", "branch_name TEXT", "active INTEGER NOT NULL DEFAULT 1",
                "created_at TEXT NOT NULL", "updated_at TEXT"},
               kSync}),
          {},
          {"<auto> unique: name", syncIndex("warehouses")}}},
        {"inventory_movements",
         {cat({{kId, "product_id INTEGER NOT NULL", "movement_type TEXT NOT NULL", "reference_type TEXT NOT NULL",
                "reference_id INTEGER", "reference_no TEXT", "quantity_in REAL NOT NULL DEFAULT 0",
                "quantity_out REAL NOT NULL DEFAULT 0", "balance_after REAL NOT NULL",
                "unit_cost REAL NOT NULL DEFAULT 0", "note TEXT", "user_id INTEGER", "created_at TEXT NOT NULL",
                "warehouse_id INTEGER NOT NULL DEFAULT 1"},
               kSync, {"order_time TEXT"}}),
          {"product_id -> products(id)" + noAction},
          {"idx_inventory_created: created_at", "idx_inventory_product_date: product_id,created_at",
           syncIndex("inventory_movements"),
           "idx_inventory_product_order: product_id,order_time",
           "idx_inventory_reference: reference_id,reference_type"}}},
        {"product_price_lots",
         {{kId, "product_id INTEGER NOT NULL", "purchase_item_id INTEGER", "retail_price REAL NOT NULL",
           "wholesale_price REAL NOT NULL DEFAULT 0", "quantity_remaining REAL NOT NULL", "created_at TEXT NOT NULL"},
          {"product_id -> products(id)" + noAction, "purchase_item_id -> purchase_items(id) SET NULL"},
          {"idx_price_lots_product: product_id,id", "idx_price_lots_purchase_item: purchase_item_id"}}},
        {"stocktakes",
         {cat({{kId, "stocktake_no TEXT NOT NULL", "status TEXT NOT NULL DEFAULT 'draft'", "note TEXT",
                "created_at TEXT NOT NULL", "confirmed_at TEXT", "user_id INTEGER"},
               kSync, {"order_time TEXT"}}),
          {},
          {"<auto> unique: stocktake_no", syncIndex("stocktakes")}}},
        {"stocktake_items",
         {cat({{kId, "stocktake_id INTEGER NOT NULL", "product_id INTEGER NOT NULL", "system_quantity REAL NOT NULL",
                "counted_quantity REAL NOT NULL", "difference REAL NOT NULL", "unit_cost REAL NOT NULL DEFAULT 0"},
               kSync}),
          {"stocktake_id -> stocktakes(id) CASCADE"},
          {syncIndex("stocktake_items"), "idx_stocktake_items_product: product_id"}}},
        {"stock_changes",
         {{kId, "product_id INTEGER NOT NULL", "quantity REAL NOT NULL", "placed_at TEXT NOT NULL", "order_time TEXT",
           "reference_type TEXT", "reference_no TEXT", "reference_uuid TEXT"},
          {},
          {"idx_stock_changes_placed: placed_at", "idx_stock_changes_product: product_id,order_time"}}},
        {"product_packaging",
         {cat({{kId, "product_id INTEGER NOT NULL", "unit_name TEXT NOT NULL", "abbreviation TEXT",
                "factor_to_below REAL NOT NULL DEFAULT 1", "level INTEGER NOT NULL DEFAULT 0",
                "usable_for_purchase INTEGER NOT NULL DEFAULT 1", "usable_for_sale INTEGER NOT NULL DEFAULT 1",
                "active INTEGER NOT NULL DEFAULT 1"},
               kSync, {"created_at TEXT NOT NULL", "updated_at TEXT"}}),
          {"product_id -> products(id)" + noAction},
          {"idx_product_packaging_product: product_id,level"}}},
        {"product_aliases",
         {cat({{kId, "product_id INTEGER NOT NULL", "alias TEXT NOT NULL", "normalized_alias TEXT NOT NULL",
                "source TEXT NOT NULL DEFAULT 'confirmed'", "times_used INTEGER NOT NULL DEFAULT 0", "user_id INTEGER"},
               kSync, {"created_at TEXT NOT NULL", "updated_at TEXT"}}),
          {"product_id -> products(id)" + noAction},
          {"idx_product_aliases_normalized: normalized_alias"}}},
        {"customers",
         {cat({{kId, "name TEXT NOT NULL", "phone TEXT", "address TEXT", "notes TEXT", "created_at TEXT NOT NULL",
                "active INTEGER NOT NULL DEFAULT 1", "balance REAL NOT NULL DEFAULT 0", "updated_at TEXT"},
               kSync}),
          {},
          {"idx_customers_unique_active_name unique partial: <expr>", syncIndex("customers")}}},
        {"suppliers",
         {cat({{kId, "name TEXT NOT NULL", "phone TEXT", "address TEXT", "notes TEXT",
                "balance REAL NOT NULL DEFAULT 0", "active INTEGER NOT NULL DEFAULT 1", "created_at TEXT NOT NULL",
                "updated_at TEXT"},
               kSync}),
          {},
          {syncIndex("suppliers")}}},
        {"settings",
         {{"key TEXT PK", "value TEXT NOT NULL", "sync_uuid TEXT", "sync_version INTEGER NOT NULL DEFAULT 1",
           "sync_state TEXT NOT NULL DEFAULT 'local'", "updated_at TEXT"},
          {},
          {"<auto> unique: key", "idx_settings_sync_uuid unique: sync_uuid"}}},
        {"sales",
         {cat({{kId, "invoice_no TEXT NOT NULL", "customer_id INTEGER", "customer_name TEXT NOT NULL",
                "total REAL NOT NULL", "paid REAL NOT NULL", "payment_method TEXT NOT NULL", "created_at TEXT NOT NULL",
                "status TEXT NOT NULL DEFAULT 'completed'", "price_mode TEXT NOT NULL DEFAULT 'retail'",
                "cost_total REAL NOT NULL DEFAULT 0", "notes TEXT", "updated_at TEXT",
                "version INTEGER NOT NULL DEFAULT 1", "due_date TEXT"},
               kSync, {"order_time TEXT", "version_order_time TEXT", "version_event_uuid TEXT"}}),
          {},
          {"<auto> unique: invoice_no", "idx_sales_created: created_at", "idx_sales_customer: customer_id",
           syncIndex("sales"), versionIndex("sales")}}},
        {"sale_items",
         {cat({{kId, "sale_id INTEGER NOT NULL", "product_id INTEGER NOT NULL", "product_name TEXT NOT NULL",
                "quantity REAL NOT NULL", "price REAL NOT NULL", "total REAL NOT NULL",
                "cost_price REAL NOT NULL DEFAULT 0", "conversion_factor REAL NOT NULL DEFAULT 1",
                "base_quantity REAL NOT NULL DEFAULT 0"},
               kSync}),
          {},
          {"idx_sale_items_sale: sale_id", syncIndex("sale_items")}}},
        {"sale_returns",
         {cat({{kId, "return_no TEXT NOT NULL", "sale_id INTEGER NOT NULL", "customer_id INTEGER",
                "total REAL NOT NULL", "refund_amount REAL NOT NULL DEFAULT 0", "note TEXT", "created_at TEXT NOT NULL"},
               kSync, {"order_time TEXT"}}),
          {"sale_id -> sales(id)" + noAction},
          {"<auto> unique: return_no", syncIndex("sale_returns"), "idx_sale_returns_sale: sale_id"}}},
        {"sale_return_items",
         {cat({{kId, "return_id INTEGER NOT NULL", "sale_item_id INTEGER NOT NULL", "product_id INTEGER NOT NULL",
                "product_name TEXT NOT NULL", "quantity REAL NOT NULL", "price REAL NOT NULL",
                "cost_price REAL NOT NULL DEFAULT 0", "total REAL NOT NULL"},
               kSync}),
          {"return_id -> sale_returns(id) CASCADE"},
          {syncIndex("sale_return_items"), "idx_sale_return_items_line: sale_item_id"}}},
        {"purchases",
         {cat({{kId, "invoice_no TEXT NOT NULL", "supplier_id INTEGER", "supplier_name TEXT NOT NULL",
                "total REAL NOT NULL", "paid REAL NOT NULL DEFAULT 0", "payment_method TEXT NOT NULL DEFAULT 'cash'",
                "status TEXT NOT NULL DEFAULT 'completed'", "notes TEXT", "created_at TEXT NOT NULL", "updated_at TEXT",
                "version INTEGER NOT NULL DEFAULT 1", "due_date TEXT"},
               kSync, {"order_time TEXT", "version_order_time TEXT", "version_event_uuid TEXT"}}),
          {"supplier_id -> suppliers(id)" + noAction},
          {"<auto> unique: invoice_no", "idx_purchases_supplier: supplier_id", syncIndex("purchases"),
           versionIndex("purchases")}}},
        {"purchase_items",
         {cat({{kId, "purchase_id INTEGER NOT NULL", "product_id INTEGER NOT NULL", "product_name TEXT NOT NULL",
                "quantity REAL NOT NULL", "cost_price REAL NOT NULL", "total REAL NOT NULL",
                "conversion_factor REAL NOT NULL DEFAULT 1", "base_quantity REAL NOT NULL DEFAULT 0",
                "sale_price REAL NOT NULL DEFAULT 0", "wholesale_price REAL NOT NULL DEFAULT 0"},
               kSync, {"replaced_cost REAL"}}),
          {"purchase_id -> purchases(id) CASCADE", "product_id -> products(id)" + noAction},
          {"idx_purchase_items_product: product_id", syncIndex("purchase_items"),
           "idx_purchase_items_purchase: purchase_id"}}},
        {"purchase_returns",
         {cat({{kId, "return_no TEXT NOT NULL", "purchase_id INTEGER NOT NULL", "supplier_id INTEGER NOT NULL",
                "total REAL NOT NULL", "refund_amount REAL NOT NULL DEFAULT 0", "note TEXT", "created_at TEXT NOT NULL"},
               kSync, {"order_time TEXT"}}),
          {"purchase_id -> purchases(id)" + noAction, "supplier_id -> suppliers(id)" + noAction},
          {"<auto> unique: return_no", "idx_purchase_returns_purchase: purchase_id", syncIndex("purchase_returns")}}},
        {"purchase_return_items",
         {cat({{kId, "purchase_return_id INTEGER NOT NULL", "purchase_item_id INTEGER NOT NULL",
                "product_id INTEGER NOT NULL", "product_name TEXT NOT NULL", "quantity REAL NOT NULL",
                "cost_price REAL NOT NULL", "total REAL NOT NULL"},
               kSync}),
          {"purchase_return_id -> purchase_returns(id) CASCADE", "purchase_item_id -> purchase_items(id)" + noAction,
           "product_id -> products(id)" + noAction},
          {"idx_purchase_return_items_product: product_id", "idx_purchase_return_items_return: purchase_return_id",
           syncIndex("purchase_return_items"), "idx_purchase_return_items_line: purchase_item_id"}}},
        {"customer_ledger",
         {ledgerColumns("customer_id"),
          {"customer_id -> customers(id)" + noAction},
          {"idx_customer_ledger_customer: customer_id,created_at", syncIndex("customer_ledger"),
           "idx_customer_ledger_reference: reference_id,reference_type", "idx_customer_ledger_event partial: event_uuid",
           versionIndex("customer_ledger"), "idx_customer_ledger_sale_names partial: customer_id,sale_uuids",
           "idx_customer_ledger_spread_event partial: spread_event_uuid"}}},
        {"supplier_ledger",
         {ledgerColumns("supplier_id"),
          {"supplier_id -> suppliers(id)" + noAction},
          {"idx_supplier_ledger_supplier: supplier_id,created_at", syncIndex("supplier_ledger"),
           "idx_supplier_ledger_reference: reference_id,reference_type", "idx_supplier_ledger_event partial: event_uuid",
           versionIndex("supplier_ledger")}}},
        {"customer_payment_allocations",
         {{kId, "ledger_id INTEGER NOT NULL", "customer_id INTEGER NOT NULL", "sale_id INTEGER NOT NULL",
           "amount REAL NOT NULL", "created_at TEXT NOT NULL"},
          {"ledger_id -> customer_ledger(id) CASCADE", "customer_id -> customers(id)" + noAction,
           "sale_id -> sales(id)" + noAction},
          {"idx_payment_allocations_sale: sale_id", "idx_payment_allocations_ledger: ledger_id"}}},
        {"expenses",
         {cat({{kId, "category TEXT NOT NULL", "amount REAL NOT NULL", "payment_source TEXT NOT NULL DEFAULT 'cash'",
                "note TEXT", "expense_date TEXT NOT NULL", "active INTEGER NOT NULL DEFAULT 1",
                "created_at TEXT NOT NULL", "updated_at TEXT"},
               kSync, {"version_order_time TEXT", "version_event_uuid TEXT"}}),
          {},
          {syncIndex("expenses"), versionIndex("expenses")}}},
        {"cash_entries",
         {cat({{kId, "type TEXT NOT NULL", "category TEXT NOT NULL", "amount REAL NOT NULL", "description TEXT",
                "reference TEXT", "created_at TEXT NOT NULL"},
               kSync}),
          {},
          {syncIndex("cash_entries"), "idx_cash_entries_reference: reference"}}},
        {"cash_closings",
         {cat({{kId, "business_date TEXT NOT NULL", "expected_amount REAL NOT NULL", "counted_amount REAL NOT NULL",
                "difference REAL NOT NULL", "note TEXT", "user_id INTEGER", "created_at TEXT NOT NULL"},
               kSync}),
          {},
          {"idx_cash_closing_date: business_date", syncIndex("cash_closings")}}},
        {"financial_reconciliations",
         {{kId, "target_net_assets REAL NOT NULL", "adjustment_amount REAL NOT NULL", "note TEXT",
           "created_at TEXT NOT NULL"},
          {},
          {"idx_financial_reconciliation_date: created_at DESC"}}},
        {"sync_outbox",
         {{kId, "operation_uuid TEXT NOT NULL", "entity_type TEXT NOT NULL", "entity_uuid TEXT NOT NULL",
           "operation_type TEXT NOT NULL", "base_version INTEGER", "payload_json TEXT NOT NULL", "payload_hash TEXT",
           "status TEXT NOT NULL DEFAULT 'pending'", "attempts INTEGER NOT NULL DEFAULT 0", "next_attempt_at TEXT",
           "last_error_code TEXT", "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL"},
          {},
          {"<auto> unique: operation_uuid", "idx_sync_outbox_status_retry: status,next_attempt_at,id"}}},
        {"sync_metadata",
         {{"key TEXT PK", "value TEXT NOT NULL", "updated_at TEXT NOT NULL"}, {}, {"<auto> unique: key"}}},
        {"sync_failures",
         {{kId, "sequence INTEGER NOT NULL DEFAULT 0", "entity_type TEXT NOT NULL", "entity_uuid TEXT NOT NULL",
           "error TEXT NOT NULL", "payload_json TEXT NOT NULL", "created_at TEXT NOT NULL"},
          {},
          {"<auto> unique: entity_uuid"}}},
        {"audit_log",
         {{kId, "user_id INTEGER", "action TEXT NOT NULL", "entity_type TEXT NOT NULL", "entity_id INTEGER",
           "reference TEXT", "old_values TEXT", "new_values TEXT", "created_at TEXT NOT NULL", "source TEXT"},
          {},
          {"idx_audit_entity: entity_type,entity_id"}}},
        {"users",
         {{kId, "username TEXT NOT NULL", "display_name TEXT NOT NULL", "pin_hash TEXT NOT NULL",
           "role TEXT NOT NULL", "permissions_json TEXT NOT NULL DEFAULT '{}'", "active INTEGER NOT NULL DEFAULT 1",
           "created_at TEXT NOT NULL", "updated_at TEXT"},
          {},
          {"<auto> unique: username"}}},
        {"assistant_drafts",
         {{"id TEXT PK", "type TEXT NOT NULL", "payload_json TEXT NOT NULL", "preview_json TEXT NOT NULL",
           "status TEXT NOT NULL DEFAULT 'pending'", "user_id INTEGER", "created_at TEXT NOT NULL",
           "updated_at TEXT NOT NULL", "confirmed_at TEXT", "result_json TEXT"},
          {},
          {"<auto> unique: id", "idx_assistant_drafts_status: status,created_at DESC"}}},
        {"assistant_operations",
         {{"request_id TEXT PK", "action TEXT NOT NULL", "entity_type TEXT", "entity_id INTEGER",
           "result_json TEXT NOT NULL", "created_at TEXT NOT NULL"},
          {},
          {"<auto> unique: request_id"}}},
        {"assistant_corrections",
         {cat({{kId, "kind TEXT NOT NULL", "heard TEXT NOT NULL", "normalized_heard TEXT NOT NULL",
                "meant TEXT NOT NULL", "product_id INTEGER", "times_used INTEGER NOT NULL DEFAULT 0", "user_id INTEGER"},
               kSync, {"created_at TEXT NOT NULL", "updated_at TEXT"}}),
          {},
          {"idx_assistant_corrections_lookup: kind,normalized_heard"}}},
        {"error_log",
         {{kId, "at TEXT NOT NULL", "message TEXT NOT NULL", "detail TEXT", "screen TEXT", "app_version TEXT",
           "platform TEXT"},
          {},
          {}}},
    };
}

Lines actualColumns(Db& db, const std::string& q) {
    Lines out;
    for (const Row& c : db.rows("PRAGMA table_info(" + q + ")")) {
        std::string line = jsonString(c["name"]) + " " + jsonString(c["type"]);
        // SQLite reports 0 here for a primary key that was not declared NOT NULL, even an integer
        // id that can never be NULL. That is why the expected text is "id INTEGER PK".
        if (jsonInt(c["notnull"]) == 1) line += " NOT NULL";
        // NULL means that no default was declared. A default of zero arrives as the text 0, and
        // one of 'local' with its quotes.
        if (!c["dflt_value"].is_null()) line += " DEFAULT " + jsonString(c["dflt_value"]);
        // The value is the column's position in the primary key, counted from 1, so testing for
        // more than 0 would mark every column of a key made of several.
        if (jsonInt(c["pk"]) > 0) line += " PK";
        out.push_back(line);
    }
    return out;
}

// Builds one line for each column of each foreign key. As in actualColumns, the name has to be
// quoted by the caller.
Lines actualForeignKeys(Db& db, const std::string& q) {
    Lines out;
    for (const Row& f : db.rows("PRAGMA foreign_key_list(" + q + ")")) {
        // For example, a lot's link to its purchase line reads "purchase_item_id ->
        // purchase_items(id) SET NULL".
        out.push_back(jsonString(f["from"]) + " -> " + jsonString(f["table"]) + "(" + jsonString(f["to"]) + ") " +
                      jsonString(f["on_delete"]));
    }
    std::sort(out.begin(), out.end());
    return out;
}

Lines actualIndexes(Db& db, const std::string& q) {
    Lines out;
    for (const Row& i : db.rows("PRAGMA index_list(" + q + ")")) {
        const std::string name = jsonString(i["name"]);
        // Finding the prefix at position 0 marks an index SQLite named itself, such as
        // sqlite_autoindex_units_1. The table name and number are dropped, but each such index
        // still gives its own line, so a missing or extra one is noticed.
        std::string line = name.rfind("sqlite_autoindex", 0) == 0 ? "<auto>" : name;
        // Unique comes before partial, as in "idx_customers_unique_active_name unique partial:
        // <expr>"; the other order would not match the expected text.
        if (jsonInt(i["unique"]) == 1) line += " unique";
        if (jsonInt(i["partial"]) == 1) line += " partial";
        line += ":";
        std::string keys;
        for (const Row& k : db.rows("PRAGMA index_xinfo(" + quoteIdentifier(name) + ")")) {
            if (jsonInt(k["key"]) != 1) continue;
            // The first key follows a space and later ones a comma, giving "name:
            // product_id,created_at". A key that is an expression has no column name, so a fixed
            // mark stands for it.
            keys += (keys.empty() ? " " : ",") + (k["name"].is_null() ? std::string("<expr>") : jsonString(k["name"]));
            // The direction belongs to a single key: "status,created_at DESC" sorts only the
            // second one downwards.
            if (jsonInt(k["desc"]) == 1) keys += " DESC";
        }
        out.push_back(line + keys);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// A new file and a file upgraded from the six first tables both have exactly these tables.
TEST(SchemaColumns, EveryTableHasItsColumnsKeysAndIndexes) {
    // Built once and used for both files, so the two are held to the same shape and not merely
    // compared with each other.
    const auto expected = expectedTables();
    // A map silently keeps only the first of two entries with the same name, and the count would
    // then fall short. The assertion stops the test before it compares against an incomplete list.
    ASSERT_EQ(expected.size(), 38u);
    test::TempDatabase fresh;
    test::TempFolder folder;
    // The old file is made from the SQL fixture and marked as version 1, so opening it below has
    // to run the whole upgrade.
    test::buildFixture(folder.file("v1.db"), {"schema_v1.sql"}, 1);
    auto upgraded = openShopDatabase(folder.file("v1.db"));
    // The pointers refer to objects owned by the local variables above, which outlive the loop.
    for (Db* db : {&fresh.db(), upgraded.get()}) {
        // The trace adds the kind of file to each failure message, since both run through the same
        // checks.
        SCOPED_TRACE(db == upgraded.get() ? "upgraded" : "new");
        std::set<std::string> names;
        // SQLite creates sqlite_sequence itself once a table uses AUTOINCREMENT, so it is left
        // out. Every other table counts, and one that is not expected fails the comparison.
        for (const Row& t : db->rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'sqlite_sequence'")) {
            names.insert(jsonString(t["name"]));
        }
        // Comparing whole sets of names catches a table that is missing as well as one too many.
        // The loop over the expected tables alone would never see an extra one.
        std::set<std::string> wanted;
        for (const auto& [name, table] : expected) wanted.insert(name);
        EXPECT_EQ(names, wanted);
        for (const auto& [name, table] : expected) {
            SCOPED_TRACE(name);
            const std::string q = quoteIdentifier(name);
            EXPECT_EQ(actualColumns(*db, q), table.columns);
            // A copy is sorted because the expected map is const and serves the second file too.
            Lines fks = table.foreignKeys;
            std::sort(fks.begin(), fks.end());
            EXPECT_EQ(actualForeignKeys(*db, q), fks);
            Lines indexes = table.indexes;
            std::sort(indexes.begin(), indexes.end());
            EXPECT_EQ(actualIndexes(*db, q), indexes);
            // An integer id is AUTOINCREMENT, so the ids of deleted rows are never given again.
            const std::string sql = jsonString(db->value("SELECT sql FROM sqlite_master WHERE name = ?", {name}));
            // The check works both ways: a table that starts with the integer id must have the
            // word, and one with a text key must not. The settings table, for example, starts with
            // "key TEXT PK", so both sides are false. The id of assistant_drafts is TEXT and
            // counts as a text key as well.
            EXPECT_EQ(sql.find("AUTOINCREMENT") != std::string::npos, table.columns.front() == kId);
        }
        // The index line above shows only "<expr>" and "partial", so the expression and the
        // condition are pinned here by their full text, spacing included. Under this index " Ali "
        // and "ali" cannot both be active customers, while an inactive one with the same name is
        // allowed.
        EXPECT_EQ(jsonString(db->value("SELECT sql FROM sqlite_master WHERE name = 'idx_customers_unique_active_name'")),
                  "CREATE UNIQUE INDEX idx_customers_unique_active_name ON customers(LOWER(TRIM(name))) WHERE active = 1");
    }
}

// The rows a new file starts with, each table read whole in id order.
TEST(SchemaColumns, NewFileSeedRows) {
    // The rows are read straight from a new database, before anything else has written to it.
    test::TempDatabase temp;
    Db& db = temp.db();
    // Each query folds its table into one string, so a single comparison covers all rows and their
    // number. In SQL, joining a NULL gives NULL and group_concat skips it, so a row could vanish
    // from the result; coalesce shows the optional values as "-" instead.
    const auto all = [&](const std::string& sql) { return jsonString(db.value(sql)); };
    // Only the fourth category has an English name. The inner query sorts by id, so the rows are
    // joined in that order.
    EXPECT_EQ(all("SELECT group_concat(id || ':' || name_ar || ':' || coalesce(name_en, '-') || ':' || active, '|') "
                  "FROM (SELECT * FROM categories ORDER BY id)"),
              "1:عام:-:1|2:قرطاسية:-:1|3:إكسسوارات:-:1|4:بالوزن:Weighted:1");
    EXPECT_EQ(all("SELECT group_concat(id || ':' || name_ar || ':' || coalesce(name_en, '-') || ':' || active, '|') "
                  "FROM (SELECT * FROM units ORDER BY id)"),
              "1:قطعة:-:1|2:علبة:-:1|3:كرتون:-:1|4:كيلوغرام:-:1|5:لتر:-:1");
    // There is one warehouse and so no sorting is needed. Its id is 1, the value that the
    // warehouse_id columns take by default.
    EXPECT_EQ(all("SELECT group_concat(id || ':' || name || ':' || active || ':' || coalesce(branch_name, '-'), '|') "
                  "FROM warehouses"),
              "1:المستودع الرئيسي:1:-");
    // REAL columns turn into text with a decimal point, so a quantity of 20 reads "20.0", while an
    // INTEGER column such as active reads "1". A changed column type would therefore show here
    // too. All three units of each product are the same, with factors of 1.0.
    EXPECT_EQ(all("SELECT group_concat(id || ':' || name || ':' || sku || ':' || category || ':' || sale_price || ':' || "
                  "cost_price || ':' || quantity || ':' || low_stock || ':' || unit || ':' || active || ':' || "
                  "wholesale_price || ':' || base_unit || '/' || purchase_unit || '/' || sale_unit || ':' || "
                  "purchase_factor || '/' || sale_factor || ':' || warehouse_id || ':' || coalesce(barcode, '-'), '|') "
                  "FROM (SELECT * FROM products ORDER BY id)"),
              "1:دفتر ملاحظات:P-001:قرطاسية:4.5:2.2:20.0:5.0:قطعة:1:0.0:قطعة/قطعة/قطعة:1.0/1.0:1:-|"
              "2:قلم حبر أزرق:P-002:قرطاسية:1.25:0.55:40.0:5.0:قطعة:1:0.0:قطعة/قطعة/قطعة:1.0/1.0:1:-|"
              "3:شاحن هاتف:P-003:إكسسوارات:12.0:7.0:8.0:5.0:قطعة:1:0.0:قطعة/قطعة/قطعة:1.0/1.0:1:-");
    // The three products share one creation time, so a seed that read the clock anew for each row
    // could fail here.
    EXPECT_EQ(all("SELECT COUNT(DISTINCT created_at) FROM products"), "1");
    // Each product starts with one price lot that holds its whole stock at its sale price: product
    // 3 has 8.0 at 12.0 in both tables. No purchase stands behind these lots, so the link is NULL
    // and shows as "-".
    EXPECT_EQ(all("SELECT group_concat(product_id || ':' || retail_price || ':' || wholesale_price || ':' || "
                  "quantity_remaining || ':' || coalesce(purchase_item_id, '-'), '|') "
                  "FROM (SELECT * FROM product_price_lots ORDER BY id)"),
              "1:4.5:0.0:20.0:-|2:1.25:0.0:40.0:-|3:12.0:0.0:8.0:-");
    // Rows made before the sync columns got random ids; the weighed-goods category came after them.
    for (const char* table : {"products", "categories", "units", "warehouses"}) {
        SCOPED_TRACE(table);
        // One of the four categories has no sync id yet, while the rows of the other three tables
        // all have one.
        EXPECT_EQ(test::countRows(db, table, "sync_uuid IS NULL"), std::string(table) == "categories" ? 1 : 0);
        // Comparing the filtered count with the full count shows that every row is at version 1
        // and local, without repeating the table sizes here.
        EXPECT_EQ(test::countRows(db, table, "sync_version = 1 AND sync_state = 'local'"), test::countRows(db, table));
    }
    // UNION ALL keeps duplicates, so an id shared between tables would lower the distinct count.
    // The sum is 3 products, 3 categories, 5 units and 1 warehouse, which makes 12; the fourth
    // category is not counted because COUNT skips NULL.
    EXPECT_EQ(all("SELECT COUNT(DISTINCT sync_uuid) FROM (SELECT sync_uuid FROM products UNION ALL "
                  "SELECT sync_uuid FROM categories UNION ALL SELECT sync_uuid FROM units UNION ALL "
                  "SELECT sync_uuid FROM warehouses)"),
              "12");
    // Local time texts for the rows, UTC only for the shared settings.
    EXPECT_EQ(test::countRows(db, "products", "created_at LIKE '%Z'"), 0);
    // A trailing Z marks a UTC time, so none may appear in these local texts.
    EXPECT_EQ(test::countRows(db, "categories", "created_at LIKE '%Z'"), 0);
    // The count covers only settings whose time ends in Z; a row with a local time or with none,
    // which the column allows, would not be included.
    EXPECT_EQ(test::countRows(db, "settings", "updated_at LIKE '%Z'"), 3);
}
