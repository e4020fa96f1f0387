/*
 * Builds the SQLite schema step by step and reshapes stored rows where a new rule or column needs
 * it. The steps have to run in ascending order, since later ones alter, fill or index what earlier
 * ones made, and step 2 already expects products, customers, sales and sale_items. Existence
 * checks and conditions on the rows let the schema changes and row fills written here meet a file
 * that has them already. Some steps open and commit their own transaction; steps 12, 13 and 17
 * onward open none and leave that to the caller. No step records the version reached.
 */
#include "database/upgrade_steps.h"

#include <SQLiteCpp/Statement.h>

#include <cmath>
#include <sstream>

#include "common/time_text.h"
#include "database/order_clock.h"
#include "database/payment_spreading.h"
#include "database/settings_store.h"
#include "database/sync_ids.h"

namespace tpos {

// Step 10 gives each table named here the sync columns, an id for its rows and a unique index, so
// a name must belong to a table with an id column that exists by then. The size is fixed: with
// fewer than 22 names the rest would be null pointers, which step 10 cannot turn into strings. A
// name added later reaches only files on which step 10 still runs.
const char* const kSyncTables[22] = {
    "categories",     "units",           "warehouses",          "products",         "customers",
    "suppliers",      "sales",           "sale_items",          "purchases",        "purchase_items",
    "sale_returns",   "sale_return_items", "purchase_returns",  "purchase_return_items",
    "inventory_movements", "customer_ledger", "supplier_ledger", "expenses",        "cash_entries",
    "cash_closings",  "stocktakes",      "stocktake_items",
};

namespace {

// Tables are written with CREATE TABLE IF NOT EXISTS and only the columns they had when their
// step first made them; later columns are appended by later steps, so a new file and an
// upgraded one end with the same columns in the same order.

const char* kCategoriesTable = R"(CREATE TABLE IF NOT EXISTS categories (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name_ar TEXT NOT NULL UNIQUE,
  name_en TEXT,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT
))";

// Used by steps 2 and 13, so both make the same table. The unique name_ar is what lets their
// INSERT OR IGNORE pass over a unit that is already there.
const char* kUnitsTable = R"(CREATE TABLE IF NOT EXISTS units (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name_ar TEXT NOT NULL UNIQUE,
  name_en TEXT,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT
))";

// Used by steps 2 and 14. The source column is left to step 14, because adding it here would
// change the column order of new files against upgraded ones.
const char* kAuditLogTable = R"(CREATE TABLE IF NOT EXISTS audit_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER,
  action TEXT NOT NULL,
  entity_type TEXT NOT NULL,
  entity_id INTEGER,
  reference TEXT,
  old_values TEXT,
  new_values TEXT,
  created_at TEXT NOT NULL
))";

// Lines of purchases, returns and stocktakes go with their document through ON DELETE CASCADE,
// while a plain REFERENCES refuses to delete a parent that still has rows. Both work only on a
// connection with foreign keys enabled. In the ledgers a customer's balance is the sum of debit
// minus credit, which step 6 relies on.
const char* kStep2Tables[] = {
    kCategoriesTable,
    kUnitsTable,
    R"(CREATE TABLE IF NOT EXISTS suppliers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  phone TEXT,
  address TEXT,
  notes TEXT,
  balance REAL NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT
))",
    R"(CREATE TABLE IF NOT EXISTS purchases (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  invoice_no TEXT NOT NULL UNIQUE,
  supplier_id INTEGER REFERENCES suppliers(id),
  supplier_name TEXT NOT NULL,
  total REAL NOT NULL,
  paid REAL NOT NULL DEFAULT 0,
  payment_method TEXT NOT NULL DEFAULT 'cash',
  status TEXT NOT NULL DEFAULT 'completed',
  notes TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT,
  version INTEGER NOT NULL DEFAULT 1
))",
    R"(CREATE TABLE IF NOT EXISTS purchase_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  purchase_id INTEGER NOT NULL REFERENCES purchases(id) ON DELETE CASCADE,
  product_id INTEGER NOT NULL REFERENCES products(id),
  product_name TEXT NOT NULL,
  quantity REAL NOT NULL,
  cost_price REAL NOT NULL,
  total REAL NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS inventory_movements (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  product_id INTEGER NOT NULL REFERENCES products(id),
  movement_type TEXT NOT NULL,
  reference_type TEXT NOT NULL,
  reference_id INTEGER,
  reference_no TEXT,
  quantity_in REAL NOT NULL DEFAULT 0,
  quantity_out REAL NOT NULL DEFAULT 0,
  balance_after REAL NOT NULL,
  unit_cost REAL NOT NULL DEFAULT 0,
  note TEXT,
  user_id INTEGER,
  created_at TEXT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS customer_ledger (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  customer_id INTEGER NOT NULL REFERENCES customers(id),
  entry_type TEXT NOT NULL,
  reference_type TEXT NOT NULL,
  reference_id INTEGER,
  reference_no TEXT,
  debit REAL NOT NULL DEFAULT 0,
  credit REAL NOT NULL DEFAULT 0,
  balance_after REAL NOT NULL,
  note TEXT,
  created_at TEXT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS supplier_ledger (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  supplier_id INTEGER NOT NULL REFERENCES suppliers(id),
  entry_type TEXT NOT NULL,
  reference_type TEXT NOT NULL,
  reference_id INTEGER,
  reference_no TEXT,
  debit REAL NOT NULL DEFAULT 0,
  credit REAL NOT NULL DEFAULT 0,
  balance_after REAL NOT NULL,
  note TEXT,
  created_at TEXT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS expenses (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  category TEXT NOT NULL,
  amount REAL NOT NULL,
  payment_source TEXT NOT NULL DEFAULT 'cash',
  note TEXT,
  expense_date TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT
))",
    R"(CREATE TABLE IF NOT EXISTS sale_returns (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  return_no TEXT NOT NULL UNIQUE,
  sale_id INTEGER NOT NULL REFERENCES sales(id),
  customer_id INTEGER,
  total REAL NOT NULL,
  refund_amount REAL NOT NULL DEFAULT 0,
  note TEXT,
  created_at TEXT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS sale_return_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  return_id INTEGER NOT NULL REFERENCES sale_returns(id) ON DELETE CASCADE,
  sale_item_id INTEGER NOT NULL,
  product_id INTEGER NOT NULL,
  product_name TEXT NOT NULL,
  quantity REAL NOT NULL,
  price REAL NOT NULL,
  cost_price REAL NOT NULL DEFAULT 0,
  total REAL NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS stocktakes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  stocktake_no TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL DEFAULT 'draft',
  note TEXT,
  created_at TEXT NOT NULL,
  confirmed_at TEXT,
  user_id INTEGER
))",
    R"(CREATE TABLE IF NOT EXISTS stocktake_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  stocktake_id INTEGER NOT NULL REFERENCES stocktakes(id) ON DELETE CASCADE,
  product_id INTEGER NOT NULL,
  system_quantity REAL NOT NULL,
  counted_quantity REAL NOT NULL,
  difference REAL NOT NULL,
  unit_cost REAL NOT NULL DEFAULT 0
))",
    R"(CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  pin_hash TEXT NOT NULL,
  role TEXT NOT NULL,
  permissions_json TEXT NOT NULL DEFAULT '{}',
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT
))",
    kAuditLogTable,
};

// Run after the tables, since SQLite refuses an index on a table that does not exist. The movement
// and ledger indexes lead with the owner's id and then the time, so one product's or party's rows
// come out in time order without a sort.
const char* kStep2Indexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_products_name ON products(name)",
    "CREATE INDEX IF NOT EXISTS idx_products_barcode ON products(barcode)",
    "CREATE INDEX IF NOT EXISTS idx_sales_created ON sales(created_at)",
    "CREATE INDEX IF NOT EXISTS idx_sales_customer ON sales(customer_id)",
    "CREATE INDEX IF NOT EXISTS idx_sale_items_sale ON sale_items(sale_id)",
    "CREATE INDEX IF NOT EXISTS idx_inventory_product_date ON inventory_movements(product_id, created_at)",
    "CREATE INDEX IF NOT EXISTS idx_purchases_supplier ON purchases(supplier_id)",
    "CREATE INDEX IF NOT EXISTS idx_customer_ledger_customer ON customer_ledger(customer_id, created_at)",
    "CREATE INDEX IF NOT EXISTS idx_supplier_ledger_supplier ON supplier_ledger(supplier_id, created_at)",
    "CREATE INDEX IF NOT EXISTS idx_audit_entity ON audit_log(entity_type, entity_id)",
};

// Each text begins with the column's name, which columnName reads. A NOT NULL column needs a
// default here, as SQLite cannot add one without it to a table. ADD COLUMN cannot take UNIQUE
// either, so step 10 makes sync_uuid unique by an index.
const char* kSyncColumns[] = {
    "sync_uuid TEXT",
    "sync_version INTEGER NOT NULL DEFAULT 1",
    "sync_state TEXT NOT NULL DEFAULT 'local'",
    "origin_device_uuid TEXT",
    "deleted_at TEXT",
};

// Rows made by these steps carry local time text, whereas the settings and outbox rows they touch
// are stamped in UTC.
std::string localNow() { return localTimeText(now()); }

// Goes straight to the connection with no values bound, so it is for fixed text.
void run(Db& db, const char* sql) { db.raw().exec(sql); }

// Takes the first word: "due_date TEXT" gives "due_date". A definition must therefore start with a
// plain, unquoted name.
std::string columnName(const std::string& definition) {
    std::istringstream in(definition);
    std::string name;
    in >> name;
    return name;
}

bool tableHasColumn(Db& db, const std::string& table, const std::string& column) {
    // Read afresh, never from a cache: the previous statement may have just changed the table.
    SQLite::Statement st(db.raw(), "PRAGMA table_info(" + quoteIdentifier(table) + ")");
    // A missing table yields no rows here and so counts as lacking the column; the ALTER TABLE
    // that follows in _addColumn then fails. The comparison minds letter case, so definitions keep
    // the spelling the column was made with.
    while (st.executeStep()) {
        if (st.getColumn("name").getString() == column) return true;
    }
    return false;
}

// Step 6, for one group of active customers that share a name key.
void mergeCustomerGroup(Db& db, const std::string& nameKey, long long keptId, double wantedBalance,
                        const std::string& at) {
    // The key is built by the same expression as in step 6's grouping, so the members found are
    // the ones that were grouped. The kept customer is among them and is left out below.
    const std::vector<Row> members =
        db.rows("SELECT id FROM customers WHERE active = 1 AND LOWER(TRIM(name)) = ? ORDER BY id", {nameKey});
    std::vector<long long> others;
    for (const Row& m : members) {
        if (m["id"].get<long long>() != keptId) others.push_back(m["id"].get<long long>());
    }
    // With nobody to merge, the ledger and the balance stay untouched.
    if (others.empty()) return;
    // Sales, returns and ledger rows move to the kept customer before the others are deleted.
    // Deleted first, a customer with ledger rows would be refused by the foreign key, or without
    // enforcement would leave rows pointing at nobody. Payment allocations need no move, as their
    // table is made in step 7.
    for (const long long other : others) {
        db.exec("UPDATE sales SET customer_id = ? WHERE customer_id = ?", {keptId, other});
    }
    for (const long long other : others) {
        db.exec("UPDATE sale_returns SET customer_id = ? WHERE customer_id = ?", {keptId, other});
    }
    for (const long long other : others) {
        db.exec("UPDATE customer_ledger SET customer_id = ? WHERE customer_id = ?", {keptId, other});
    }
    for (const long long other : others) db.exec("DELETE FROM customers WHERE id = ?", {other});

    // The sum is taken after the ledger rows have moved, so it covers the whole group. COALESCE
    // turns the null sum of an empty ledger into 0.
    const double ledgerSum = db.value("SELECT COALESCE(SUM(debit - credit), 0) FROM customer_ledger WHERE customer_id = ?",
                                      {keptId})
                                 .get<double>();
    // The merged balance must be the sum of the old balances even where the ledgers do not add up
    // to it. With 50 wanted and 30 in the ledger, a debit of 20 is added; with 30 wanted and 50 in
    // the ledger, a credit of 20.
    const double difference = wantedBalance - ledgerSum;
    // The tolerance keeps floating-point rounding from posting a settlement row.
    if (std::fabs(difference) > 0.000001) {
        db.exec(
            "INSERT INTO customer_ledger (customer_id, entry_type, reference_type, reference_id, reference_no, "
            "debit, credit, balance_after, note, created_at) VALUES (?, ?, 'manual', NULL, NULL, ?, ?, ?, ?, ?)",
            {keptId, "تسوية دمج العملاء", difference > 0 ? difference : 0.0, difference < 0 ? -difference : 0.0,
             wantedBalance, "تسوية تلقائية بعد دمج السجلات المكررة", at});
    }
    // The moved rows still carry the balances of their former accounts, so balance_after is worked
    // out again over the merged order. A debit of 100 followed by a credit of 40 gives 100, then
    // 60. The id settles the order of rows with the same time.
    double running = 0;
    for (const Row& entry : db.rows("SELECT id, debit, credit FROM customer_ledger WHERE customer_id = ? "
                                    "ORDER BY created_at, id",
                                    {keptId})) {
        running += jsonDouble(entry["debit"]) - jsonDouble(entry["credit"]);
        db.exec("UPDATE customer_ledger SET balance_after = ? WHERE id = ?", {running, entry["id"]});
    }
    // The balance comes from the running sum and not from wantedBalance, so it equals the last
    // ledger row's balance_after exactly, even when a tiny difference was left unposted.
    db.exec("UPDATE customers SET balance = ?, updated_at = ? WHERE id = ?", {running, at, keptId});
}

}  // namespace

// A column already present is left as it is, whatever its type or default, which lets a step meet
// a file that has it. The definition goes into the SQL as written and must be fixed text of the
// code.
void _addColumn(Db& db, const std::string& table, const std::string& definition) {
    const std::string name = columnName(definition);
    if (tableHasColumn(db, table, name)) return;
    // Existing rows take the definition's default, or null where it has none. SQLite puts the new
    // column last.
    db.raw().exec("ALTER TABLE " + quoteIdentifier(table) + " ADD COLUMN " + definition);
    db.forgetCache();  // cached statements and column lists of this table are stale now
}

// Columns, tables, indexes and first rows share one transaction, which in SQLite covers schema
// changes too, so nothing of the step is kept before the commit at its end.
void _upgradeToV2(Db& db) {
    Transaction tx(db);
    _addColumn(db, "products", "wholesale_price REAL NOT NULL DEFAULT 0");
    _addColumn(db, "products", "image_path TEXT");
    _addColumn(db, "products", "updated_at TEXT");
    _addColumn(db, "customers", "active INTEGER NOT NULL DEFAULT 1");
    _addColumn(db, "customers", "balance REAL NOT NULL DEFAULT 0");
    _addColumn(db, "customers", "updated_at TEXT");
    _addColumn(db, "sales", "status TEXT NOT NULL DEFAULT 'completed'");
    _addColumn(db, "sales", "price_mode TEXT NOT NULL DEFAULT 'retail'");
    _addColumn(db, "sales", "cost_total REAL NOT NULL DEFAULT 0");
    _addColumn(db, "sales", "notes TEXT");
    _addColumn(db, "sales", "updated_at TEXT");
    _addColumn(db, "sales", "version INTEGER NOT NULL DEFAULT 1");
    _addColumn(db, "sale_items", "cost_price REAL NOT NULL DEFAULT 0");
    for (const char* table : kStep2Tables) run(db, table);
    for (const char* index : kStep2Indexes) run(db, index);
    const std::string at = localNow();
    // The unique name makes OR IGNORE skip a category the shop already has, and an inactive one
    // stays inactive.
    for (const char* name : {"عام", "قرطاسية", "إكسسوارات"}) {
        db.exec("INSERT OR IGNORE INTO categories (name_ar, active, created_at) VALUES (?, 1, ?)", {name, at});
    }
    for (const char* name : {"قطعة", "علبة", "كرتون", "كيلوغرام", "لتر"}) {
        db.exec("INSERT OR IGNORE INTO units (name_ar, active, created_at) VALUES (?, 1, ?)", {name, at});
    }
    tx.commit();
}

void _upgradeToV3(Db& db) {
    Transaction tx(db);
    // The default of 1 puts existing products and movements in the warehouse that is inserted with
    // id 1 at the end of this step. The two numbers have to stay the same.
    _addColumn(db, "products", "warehouse_id INTEGER NOT NULL DEFAULT 1");
    _addColumn(db, "inventory_movements", "warehouse_id INTEGER NOT NULL DEFAULT 1");
    run(db, R"(CREATE TABLE IF NOT EXISTS warehouses (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  branch_name TEXT,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT
))");
    run(db, R"(CREATE TABLE IF NOT EXISTS cash_closings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  business_date TEXT NOT NULL,
  expected_amount REAL NOT NULL,
  counted_amount REAL NOT NULL,
  difference REAL NOT NULL,
  note TEXT,
  user_id INTEGER,
  created_at TEXT NOT NULL
))");
    // The index is not unique, so one business date may have several closings.
    run(db, "CREATE INDEX IF NOT EXISTS idx_cash_closing_date ON cash_closings(business_date)");
    // OR IGNORE covers both the id and the name: a warehouse that already holds id 1 is kept with
    // its own name.
    db.exec("INSERT OR IGNORE INTO warehouses (id, name, active, created_at) VALUES (1, ?, 1, ?)",
            {"المستودع الرئيسي", localNow()});
    tx.commit();
}

void _upgradeToV4(Db& db) {
    Transaction tx(db);
    // supplier_id is required here although a purchase may have none, so a return can be stored
    // only with a supplier.
    run(db, R"(CREATE TABLE IF NOT EXISTS purchase_returns (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  return_no TEXT NOT NULL UNIQUE,
  purchase_id INTEGER NOT NULL REFERENCES purchases(id),
  supplier_id INTEGER NOT NULL REFERENCES suppliers(id),
  total REAL NOT NULL,
  refund_amount REAL NOT NULL DEFAULT 0,
  note TEXT,
  created_at TEXT NOT NULL
))");
    // A return's lines go with the return, but the purchase line each refers to cannot be deleted
    // while the reference stands, when foreign keys are enforced.
    run(db, R"(CREATE TABLE IF NOT EXISTS purchase_return_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  purchase_return_id INTEGER NOT NULL REFERENCES purchase_returns(id) ON DELETE CASCADE,
  purchase_item_id INTEGER NOT NULL REFERENCES purchase_items(id),
  product_id INTEGER NOT NULL REFERENCES products(id),
  product_name TEXT NOT NULL,
  quantity REAL NOT NULL,
  cost_price REAL NOT NULL,
  total REAL NOT NULL
))");
    run(db, "CREATE INDEX IF NOT EXISTS idx_purchase_returns_purchase ON purchase_returns(purchase_id)");
    run(db, "CREATE INDEX IF NOT EXISTS idx_purchase_return_items_return ON purchase_return_items(purchase_return_id)");
    tx.commit();
}

void _upgradeToV5(Db& db) {
    Transaction tx(db);
    // The default also serves as the mark of a unit not yet set: the update below changes only
    // products that still have it as base unit while their own unit differs. A product whose unit
    // is "علبة" gets "علبة" in all three columns, and one with "قطعة" is already right.
    _addColumn(db, "products", "base_unit TEXT NOT NULL DEFAULT 'قطعة'");
    _addColumn(db, "products", "purchase_unit TEXT NOT NULL DEFAULT 'قطعة'");
    _addColumn(db, "products", "sale_unit TEXT NOT NULL DEFAULT 'قطعة'");
    _addColumn(db, "products", "purchase_factor REAL NOT NULL DEFAULT 1");
    _addColumn(db, "products", "sale_factor REAL NOT NULL DEFAULT 1");
    _addColumn(db, "sale_items", "conversion_factor REAL NOT NULL DEFAULT 1");
    _addColumn(db, "sale_items", "base_quantity REAL NOT NULL DEFAULT 0");
    _addColumn(db, "purchase_items", "conversion_factor REAL NOT NULL DEFAULT 1");
    _addColumn(db, "purchase_items", "base_quantity REAL NOT NULL DEFAULT 0");
    // A product sold by another unit keeps that unit on every level of its ladder.
    db.exec("UPDATE products SET base_unit = unit, purchase_unit = unit, sale_unit = unit "
            "WHERE base_unit = 'قطعة' AND unit <> 'قطعة'");
    // The default 0 marks lines from before conversion factors. Their factor is 1, so a line of 6
    // has a base quantity of 6, and lines already filled are passed over.
    db.exec("UPDATE sale_items SET base_quantity = quantity WHERE base_quantity = 0");
    db.exec("UPDATE purchase_items SET base_quantity = quantity WHERE base_quantity = 0");
    tx.commit();
}

void _upgradeToV6(Db& db) {
    Transaction tx(db);
    // Active customers whose names differ only by surrounding spaces or letter case are one
    // customer: merge them into the oldest before the unique name rule is put on.
    const std::vector<Row> groups = db.rows(
        "SELECT LOWER(TRIM(name)) AS name_key, MIN(id) AS kept_id, SUM(balance) AS wanted "
        "FROM customers WHERE active = 1 GROUP BY LOWER(TRIM(name)) HAVING COUNT(*) > 1");
    const std::string at = localNow();
    // The groups were read in full before the first merge, which deletes rows the query counted.
    // For example, "Shop A" with id 4 and balance 30 and "shop a " with id 9 and balance 20 share
    // the key "shop a": id 4 is kept and 50 is wanted.
    for (const Row& group : groups) {
        mergeCustomerGroup(db, jsonString(group["name_key"]), jsonInt(group["kept_id"]), jsonDouble(group["wanted"]),
                           at);
    }
    // The index covers active customers alone, so an inactive one may share a name. From here on,
    // adding, renaming or reactivating a customer fails if its trimmed, lower-cased name belongs
    // to another active one.
    run(db, "CREATE UNIQUE INDEX IF NOT EXISTS idx_customers_unique_active_name "
            "ON customers(LOWER(TRIM(name))) WHERE active = 1");
    tx.commit();
}

void _upgradeToV7(Db& db) {
    Transaction tx(db);
    // Documents already stored get a null due date.
    _addColumn(db, "sales", "due_date TEXT");
    _addColumn(db, "purchases", "due_date TEXT");
    // An allocation ties part of a payment's ledger row to a sale. It goes when the ledger row is
    // deleted, but a sale with allocations cannot be deleted before they are, when foreign keys
    // are enforced.
    run(db, R"(CREATE TABLE IF NOT EXISTS customer_payment_allocations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  ledger_id INTEGER NOT NULL REFERENCES customer_ledger(id) ON DELETE CASCADE,
  customer_id INTEGER NOT NULL REFERENCES customers(id),
  sale_id INTEGER NOT NULL REFERENCES sales(id),
  amount REAL NOT NULL,
  created_at TEXT NOT NULL
))");
    run(db, "CREATE INDEX IF NOT EXISTS idx_payment_allocations_sale ON customer_payment_allocations(sale_id)");
    tx.commit();
}

// Adds the prices to purchase lines, 0 on existing ones, and gives stock already held its first
// layer. A product with 12 in stock at a sale price of 5 gets one layer of 12 at 5; one with a
// quantity of 0 or less gets none. NOT EXISTS passes over a product that already has a layer, so
// its stock is not counted twice.
void _upgradeToV9(Db& db) {
    Transaction tx(db);
    _addColumn(db, "purchase_items", "sale_price REAL NOT NULL DEFAULT 0");
    _addColumn(db, "purchase_items", "wholesale_price REAL NOT NULL DEFAULT 0");
    // Deleting a purchase line sets purchase_item_id to null and leaves the layer with its
    // remaining quantity. Null therefore stands both for an opening layer and for one whose line
    // is gone.
    run(db, R"(CREATE TABLE IF NOT EXISTS product_price_lots (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  product_id INTEGER NOT NULL REFERENCES products(id),
  purchase_item_id INTEGER REFERENCES purchase_items(id) ON DELETE SET NULL,
  retail_price REAL NOT NULL,
  wholesale_price REAL NOT NULL DEFAULT 0,
  quantity_remaining REAL NOT NULL,
  created_at TEXT NOT NULL
))");
    // The id as second column gives a product's layers in the order they were made.
    run(db, "CREATE INDEX IF NOT EXISTS idx_price_lots_product ON product_price_lots(product_id, id)");
    // Stock held before price layers existed becomes one opening layer at today's prices.
    db.exec(
        "INSERT INTO product_price_lots (product_id, purchase_item_id, retail_price, wholesale_price, "
        "quantity_remaining, created_at) "
        "SELECT p.id, NULL, p.sale_price, p.wholesale_price, p.quantity, ? FROM products p "
        "WHERE p.quantity > 0 AND NOT EXISTS (SELECT 1 FROM product_price_lots l WHERE l.product_id = p.id) "
        "ORDER BY p.id",
        {localNow()});
    tx.commit();
}

void _upgradeToV10(Db& db) {
    Transaction tx(db);
    // The order inside the loop matters: the columns first, then an id for each row lacking one,
    // then the unique index, which could not be built over two rows with an empty id.
    for (const char* table : kSyncTables) {
        const std::string name = table;
        for (const char* column : kSyncColumns) _addColumn(db, name, column);
        for (const Row& row :
             db.rows("SELECT id FROM " + quoteIdentifier(name) + " WHERE sync_uuid IS NULL OR sync_uuid = ''")) {
            // The ids are random, so two copies of a file upgraded separately give the same row
            // different ids. A row that already has an id keeps it.
            db.exec("UPDATE " + quoteIdentifier(name) + " SET sync_uuid = ? WHERE id = ?", {newSyncUuid(), row["id"]});
        }
        // The table name goes in unquoted as part of the index name, so kSyncTables must hold
        // plain identifiers.
        db.raw().exec("CREATE UNIQUE INDEX IF NOT EXISTS idx_" + name + "_sync_uuid ON " + name + "(sync_uuid)");
    }
    // The key is the primary key, so writing with INSERT OR REPLACE leaves one value for it.
    run(db, R"(CREATE TABLE IF NOT EXISTS sync_metadata (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL
))");
    // The CHECK lists are part of the table: a new status or operation type is refused until the
    // table is rebuilt, since SQLite cannot alter a CHECK in place. The unique operation_uuid
    // refuses a second row for the same operation, and the growing id keeps the order of queueing.
    run(db, R"(CREATE TABLE IF NOT EXISTS sync_outbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  operation_uuid TEXT NOT NULL UNIQUE,
  entity_type TEXT NOT NULL,
  entity_uuid TEXT NOT NULL,
  operation_type TEXT NOT NULL CHECK (operation_type IN ('upsert', 'delete', 'event')),
  base_version INTEGER,
  payload_json TEXT NOT NULL,
  payload_hash TEXT,
  status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'sending', 'conflict', 'failed')),
  attempts INTEGER NOT NULL DEFAULT 0,
  next_attempt_at TEXT,
  last_error_code TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
))");
    // Equality on the status narrows the search first, then the retry time, with the id last to
    // order rows due at the same time.
    run(db, "CREATE INDEX IF NOT EXISTS idx_sync_outbox_status_retry ON sync_outbox(status, next_attempt_at, id)");
    tx.commit();
}

void _upgradeToV11(Db& db) {
    Transaction tx(db);
    _addColumn(db, "settings", "sync_uuid TEXT");
    _addColumn(db, "settings", "sync_version INTEGER NOT NULL DEFAULT 1");
    _addColumn(db, "settings", "sync_state TEXT NOT NULL DEFAULT 'local'");
    _addColumn(db, "settings", "updated_at TEXT");
    // Only rows that exist are given an id; a listed setting without a row is not created. Other
    // keys beginning with "receipt_" are not in the list and get none here. The id is derived from
    // the key, so computers upgraded separately agree on it.
    for (const std::string_view key : kSharedSettingKeys) {
        const std::string k(key);
        db.exec("UPDATE settings SET sync_uuid = ?, updated_at = ? WHERE key = ? AND (sync_uuid IS NULL OR sync_uuid = '')",
                {_settingSyncUuid(k), utcTimeText(now()), k});
    }
    // SQLite treats nulls in a unique index as distinct, so any number of settings may stay
    // without an id.
    run(db, "CREATE UNIQUE INDEX IF NOT EXISTS idx_settings_sync_uuid ON settings(sync_uuid)");
    tx.commit();
}

void _upgradeToV12(Db& db) {
    run(db, R"(CREATE TABLE IF NOT EXISTS financial_reconciliations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  target_net_assets REAL NOT NULL,
  adjustment_amount REAL NOT NULL,
  note TEXT,
  created_at TEXT NOT NULL
))");
    // Descending order serves a list that shows the latest reconciliation first.
    run(db, "CREATE INDEX IF NOT EXISTS idx_financial_reconciliation_date ON financial_reconciliations(created_at DESC)");
}

void _upgradeToV13(Db& db) {
    // These are the table texts of step 2, so a file that has the tables is left unchanged.
    run(db, kCategoriesTable);
    run(db, kUnitsTable);
    db.exec("INSERT OR IGNORE INTO categories (name_ar, name_en, active, created_at) VALUES (?, ?, 1, ?)",
            {"بالوزن", "Weighted", localNow()});
    // A unit of this name, such as the one step 2 adds, is kept as it stands, name_en included.
    db.exec("INSERT OR IGNORE INTO units (name_ar, name_en, active, created_at) VALUES (?, ?, 1, ?)",
            {"كيلوغرام", "Kilogram", localNow()});
}

void _upgradeToV14(Db& db) {
    Transaction tx(db);
    run(db, kAuditLogTable);
    // Added after the table is ensured, so a file without audit_log gets the table and then the
    // column. Entries already there have a null source.
    _addColumn(db, "audit_log", "source TEXT");
    run(db, R"(CREATE TABLE IF NOT EXISTS assistant_drafts (
  id TEXT PRIMARY KEY,
  type TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  preview_json TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending',
  user_id INTEGER,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  confirmed_at TEXT,
  result_json TEXT
))");
    // request_id is the primary key, so an operation can be recorded once for a request, and its
    // stored result can be looked up by that id.
    run(db, R"(CREATE TABLE IF NOT EXISTS assistant_operations (
  request_id TEXT PRIMARY KEY,
  action TEXT NOT NULL,
  entity_type TEXT,
  entity_id INTEGER,
  result_json TEXT NOT NULL,
  created_at TEXT NOT NULL
))");
    run(db, "CREATE INDEX IF NOT EXISTS idx_assistant_drafts_status ON assistant_drafts(status, created_at DESC)");
    tx.commit();
}

void _upgradeToV15(Db& db) {
    Transaction tx(db);
    // This table and the two below carry the sync columns from their creation, so they are not in
    // kSyncTables, whose loop has already run in step 10.
    run(db, R"(CREATE TABLE IF NOT EXISTS product_packaging (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  product_id INTEGER NOT NULL REFERENCES products(id),
  unit_name TEXT NOT NULL,
  abbreviation TEXT,
  factor_to_below REAL NOT NULL DEFAULT 1,
  level INTEGER NOT NULL DEFAULT 0,
  usable_for_purchase INTEGER NOT NULL DEFAULT 1,
  usable_for_sale INTEGER NOT NULL DEFAULT 1,
  active INTEGER NOT NULL DEFAULT 1,
  sync_uuid TEXT,
  sync_version INTEGER NOT NULL DEFAULT 1,
  sync_state TEXT NOT NULL DEFAULT 'local',
  origin_device_uuid TEXT,
  deleted_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT
))");
    run(db, "CREATE INDEX IF NOT EXISTS idx_product_packaging_product ON product_packaging(product_id, level)");
    run(db, R"(CREATE TABLE IF NOT EXISTS product_aliases (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  product_id INTEGER NOT NULL REFERENCES products(id),
  alias TEXT NOT NULL,
  normalized_alias TEXT NOT NULL,
  source TEXT NOT NULL DEFAULT 'confirmed',
  times_used INTEGER NOT NULL DEFAULT 0,
  user_id INTEGER,
  sync_uuid TEXT,
  sync_version INTEGER NOT NULL DEFAULT 1,
  sync_state TEXT NOT NULL DEFAULT 'local',
  origin_device_uuid TEXT,
  deleted_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT
))");
    // The index is not unique: the same normalized alias may belong to several products, and a
    // look-up has to expect more than one row.
    run(db, "CREATE INDEX IF NOT EXISTS idx_product_aliases_normalized ON product_aliases(normalized_alias)");
    run(db, R"(CREATE TABLE IF NOT EXISTS assistant_corrections (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  heard TEXT NOT NULL,
  normalized_heard TEXT NOT NULL,
  meant TEXT NOT NULL,
  product_id INTEGER,
  times_used INTEGER NOT NULL DEFAULT 0,
  user_id INTEGER,
  sync_uuid TEXT,
  sync_version INTEGER NOT NULL DEFAULT 1,
  sync_state TEXT NOT NULL DEFAULT 'local',
  origin_device_uuid TEXT,
  deleted_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT
))");
    run(db, "CREATE INDEX IF NOT EXISTS idx_assistant_corrections_lookup ON assistant_corrections(kind, normalized_heard)");
    tx.commit();
}

void _upgradeToV16(Db& db) {
    Transaction tx(db);
    // Users of earlier releases are gone: people now come from the shop's account.
    if (db.hasTable("users")) db.exec("DELETE FROM users");
    // One row is held for an entity, so a second failure of the same entity must replace or update
    // the first; a plain insert is refused.
    run(db, R"(CREATE TABLE IF NOT EXISTS sync_failures (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sequence INTEGER NOT NULL DEFAULT 0,
  entity_type TEXT NOT NULL,
  entity_uuid TEXT NOT NULL,
  error TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  UNIQUE (entity_uuid)
))");
    tx.commit();
}

// Puts outbox rows held in conflict for a missing base record back in the queue with a base
// version of 0, and returns how many there were. A row with base version 7 becomes pending with 0,
// while conflicts with another error code stay. The attempts and next attempt time are not reset.
// A file without an outbox gives 0.
int releaseRecordsTheServerNeverHad(Db& db) {
    if (!db.hasTable("sync_outbox")) return 0;
    return db.exec(
        "UPDATE sync_outbox SET status = 'pending', base_version = 0, last_error_code = NULL, updated_at = ? "
        "WHERE status = 'conflict' AND last_error_code = 'MISSING_BASE_RECORD'",
        {utcTimeText(now())});
}

// One UPDATE does the work, so it is whole or absent even without a transaction here. Released
// rows no longer match its condition.
void _upgradeToV17(Db& db) { releaseRecordsTheServerNeverHad(db); }

void _upgradeToV18(Db& db) {
    run(db, R"(CREATE TABLE IF NOT EXISTS error_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  at TEXT NOT NULL,
  message TEXT NOT NULL,
  detail TEXT,
  screen TEXT,
  app_version TEXT,
  platform TEXT
))");
}

// Without a default, lines already stored hold null, which keeps an unknown cost apart from a cost
// of 0.
void _upgradeToV19(Db& db) { _addColumn(db, "purchase_items", "replaced_cost REAL"); }

void _upgradeToV20(Db& db) {
    // product_id has no REFERENCES, so a kept change does not stand in the way of deleting its
    // product.
    run(db, R"(CREATE TABLE IF NOT EXISTS stock_changes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  product_id INTEGER NOT NULL,
  quantity REAL NOT NULL,
  placed_at TEXT NOT NULL
))");
    run(db, "CREATE INDEX IF NOT EXISTS idx_stock_changes_product ON stock_changes(product_id, placed_at)");
    run(db, "CREATE INDEX IF NOT EXISTS idx_stocktake_items_product ON stocktake_items(product_id)");
}

void _upgradeToV21(Db& db) {
    // The column allows null, as existing rows have no order time until fillOrderTimes runs. The
    // loop comes first so that the column is there in all seven tables by then.
    for (const char* table :
         {"sales", "purchases", "sale_returns", "purchase_returns", "stocktakes", "inventory_movements", "stock_changes"}) {
        _addColumn(db, table, "order_time TEXT");
    }
    fillOrderTimes(db);
    // A stock change is placed among the product's counts by its order time.
    run(db, "DROP INDEX IF EXISTS idx_stock_changes_product");
    // The old index had this same name over placed_at. Without the DROP above, IF NOT EXISTS would
    // find it and leave the old column in place.
    run(db, "CREATE INDEX IF NOT EXISTS idx_stock_changes_product ON stock_changes(product_id, order_time)");
    run(db, "CREATE INDEX IF NOT EXISTS idx_inventory_product_order ON inventory_movements(product_id, order_time)");
}

// Both columns stay null on documents already stored. Step 25 indexes version_event_uuid, so it
// depends on this step for sales and purchases and on step 24 for the ledgers and expenses.
void _upgradeToV22(Db& db) {
    for (const char* table : {"sales", "purchases"}) {
        _addColumn(db, table, "version_order_time TEXT");
        _addColumn(db, table, "version_event_uuid TEXT");
    }
}

// What an edit or deletion of a document, a replayed payment and a renumbering look up by the
// document or the reference they change, found without a pass over the whole table; the last
// four serve the foreign keys a deleted sale, ledger row or purchase line is checked against,
// and the look-ups for a sale's returns and what its lines had returned. A document's rows are
// keyed by its id first: with no statistics the planner takes every index's first column as
// equally selective, and one led by the reference type (a handful of values) would win over a
// product's or a party's own index.
void _upgradeToV23(Db& db) {
    // A sale and a purchase can share an id such as 12, so the type as second column separates
    // their rows.
    run(db, "CREATE INDEX IF NOT EXISTS idx_inventory_reference ON inventory_movements(reference_id, reference_type)");
    run(db, "CREATE INDEX IF NOT EXISTS idx_cash_entries_reference ON cash_entries(reference)");
    run(db, "CREATE INDEX IF NOT EXISTS idx_customer_ledger_reference "
            "ON customer_ledger(reference_id, reference_type)");
    run(db, "CREATE INDEX IF NOT EXISTS idx_supplier_ledger_reference "
            "ON supplier_ledger(reference_id, reference_type)");
    // SQLite makes no index for a referencing column by itself, so without this one, deleting a
    // purchase would scan all purchase lines to cascade.
    run(db, "CREATE INDEX IF NOT EXISTS idx_purchase_items_purchase ON purchase_items(purchase_id)");
    run(db, "CREATE INDEX IF NOT EXISTS idx_price_lots_purchase_item ON product_price_lots(purchase_item_id)");
    run(db, "CREATE INDEX IF NOT EXISTS idx_sale_returns_sale ON sale_returns(sale_id)");
    run(db, "CREATE INDEX IF NOT EXISTS idx_payment_allocations_ledger ON customer_payment_allocations(ledger_id)");
    run(db, "CREATE INDEX IF NOT EXISTS idx_purchase_return_items_line ON purchase_return_items(purchase_item_id)");
    run(db, "CREATE INDEX IF NOT EXISTS idx_sale_return_items_line ON sale_return_items(sale_item_id)");
}

void _upgradeToV24(Db& db) {
    for (const char* ledger : {"customer_ledger", "supplier_ledger"}) {
        _addColumn(db, ledger, "event_uuid TEXT");
        _addColumn(db, ledger, "version_order_time TEXT");
        _addColumn(db, ledger, "version_event_uuid TEXT");
    }
    for (const char* column : {"version_order_time TEXT", "version_event_uuid TEXT"})
        _addColumn(db, "expenses", column);
    // The condition keeps rows without an event out of the index. SQLite uses such an index only
    // when the query implies the condition, as a comparison with a given event_uuid does.
    run(db, "CREATE INDEX IF NOT EXISTS idx_customer_ledger_event ON customer_ledger(event_uuid) "
            "WHERE event_uuid IS NOT NULL");
    run(db, "CREATE INDEX IF NOT EXISTS idx_supplier_ledger_event ON supplier_ledger(event_uuid) "
            "WHERE event_uuid IS NOT NULL");
}

}  // namespace tpos

namespace tpos {

void _upgradeToV25(Db& db) {
    // The rows of a version are found by the event that posted it when their time moves.
    for (const char* table : {"sales", "purchases", "customer_ledger", "supplier_ledger", "expenses"}) {
        db.raw().exec(std::string("CREATE INDEX IF NOT EXISTS idx_") + table + "_version_event ON " + table +
                      "(version_event_uuid) WHERE version_event_uuid IS NOT NULL");
    }
    mendUnreadableOrderTimes(db);
    // What the clock held before is all this computer knows of what it heard, to no more than a
    // little past its own clock; the re-reading of the stream puts it right.
    const std::string held = readSetting(db, kOrderClockKey);
    // A clock that is empty or unreadable is passed over. A readable one is compared as text with
    // the limit, which needs order time texts that sort by time: one below the limit is taken as
    // held, one beyond it is cut to the limit.
    if (parseOrderTimeText(held)) {
        heardOrderTime(db, std::min(held, orderTimeText(correctedClock(db, now()) + kClockAheadNotice)));
    }
    takeFileOrderTimes(db);
    startOrderMend(db);
}

void _upgradeToV26(Db& db) {
    // Existing ledger rows stay null and so remain outside the index below.
    _addColumn(db, "customer_ledger", "sale_uuids TEXT");
    // The payments that name a sale are looked for among their customer's named payments alone,
    // in the index itself.
    run(db, "CREATE INDEX IF NOT EXISTS idx_customer_ledger_sale_names ON customer_ledger(customer_id, sale_uuids) "
            "WHERE sale_uuids IS NOT NULL");
}

void _upgradeToV27(Db& db) {
    // The two columns describe a payment's place and start as null on stored rows. They are apart
    // from version_order_time and version_event_uuid of step 24, which have their own index.
    _addColumn(db, "customer_ledger", "spread_order_time TEXT");
    _addColumn(db, "customer_ledger", "spread_event_uuid TEXT");
    // A place's time moves with its event's when the platform's receipt bounds it.
    run(db, "CREATE INDEX IF NOT EXISTS idx_customer_ledger_spread_event ON customer_ledger(spread_event_uuid) "
            "WHERE spread_event_uuid IS NOT NULL");
}

// Holds no statements or transaction of its own, so a caller that wants the work undone on failure
// has to open the transaction. It comes after steps 7, 26 and 27, which add the allocations table
// and the payment columns.
void _upgradeToV28(Db& db) { spreadEveryPayment(db); }

// Changes kept before this step have null in all three columns, so a reader must allow for a
// change that names no document.
void _upgradeToV29(Db& db) {
    for (const char* column : {"reference_type TEXT", "reference_no TEXT", "reference_uuid TEXT"})
        _addColumn(db, "stock_changes", column);
    // The stock movements list reads both tables newest first, a page at a time.
    run(db, "CREATE INDEX IF NOT EXISTS idx_inventory_created ON inventory_movements(created_at)");
    // The step 20 index on placed_at was replaced in step 21, and the one there now leads with the
    // product, so it cannot order the changes of all products by time.
    run(db, "CREATE INDEX IF NOT EXISTS idx_stock_changes_placed ON stock_changes(placed_at)");
}

}  // namespace tpos
