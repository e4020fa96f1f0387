#include "database/schema.h"

#include <array>
#include <utility>

#include "common/time_text.h"
#include "database/upgrade_steps.h"

namespace tpos {
namespace {

// Plain CREATE TABLE: these run only on an empty file, where a table that already exists is an error.
const char* kBaseTables[] = {
    R"(CREATE TABLE products (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  sku TEXT,
  barcode TEXT,
  category TEXT NOT NULL DEFAULT 'عام',
  sale_price REAL NOT NULL DEFAULT 0,
  cost_price REAL NOT NULL DEFAULT 0,
  quantity REAL NOT NULL DEFAULT 0,
  low_stock REAL NOT NULL DEFAULT 5,
  unit TEXT NOT NULL DEFAULT 'قطعة',
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL
))",
    R"(CREATE TABLE customers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  phone TEXT,
  address TEXT,
  notes TEXT,
  created_at TEXT NOT NULL
))",
    R"(CREATE TABLE sales (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  invoice_no TEXT NOT NULL UNIQUE,
  customer_id INTEGER,
  customer_name TEXT NOT NULL,
  total REAL NOT NULL,
  paid REAL NOT NULL,
  payment_method TEXT NOT NULL,
  created_at TEXT NOT NULL
))",
    R"(CREATE TABLE sale_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sale_id INTEGER NOT NULL,
  product_id INTEGER NOT NULL,
  product_name TEXT NOT NULL,
  quantity REAL NOT NULL,
  price REAL NOT NULL,
  total REAL NOT NULL
))",
    R"(CREATE TABLE cash_entries (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  type TEXT NOT NULL,
  category TEXT NOT NULL,
  amount REAL NOT NULL,
  description TEXT,
  reference TEXT,
  created_at TEXT NOT NULL
))",
    R"(CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
))",
};

using Step = void (*)(Db&);

// Every step by the version it brings a file to; version 8 has none.
const std::array<std::pair<int, Step>, 27> kSteps = {{
    {2, _upgradeToV2},   {3, _upgradeToV3},   {4, _upgradeToV4},   {5, _upgradeToV5},
    {6, _upgradeToV6},   {7, _upgradeToV7},   {9, _upgradeToV9},   {10, _upgradeToV10},
    {11, _upgradeToV11}, {12, _upgradeToV12}, {13, _upgradeToV13}, {14, _upgradeToV14},
    {15, _upgradeToV15}, {16, _upgradeToV16}, {17, _upgradeToV17}, {18, _upgradeToV18},
    {19, _upgradeToV19}, {20, _upgradeToV20}, {21, _upgradeToV21}, {22, _upgradeToV22},
    {23, _upgradeToV23}, {24, _upgradeToV24}, {25, _upgradeToV25}, {26, _upgradeToV26},
    {27, _upgradeToV27}, {28, _upgradeToV28}, {29, _upgradeToV29},
}};

}  // namespace

void createBaseTables(Db& db) {
    for (const char* table : kBaseTables) db.raw().exec(table);
}

namespace {

struct Sample {
    const char* name;
    const char* sku;
    const char* category;
    double salePrice;
    double costPrice;
    double quantity;
};

constexpr Sample kSamples[] = {
    {"دفتر ملاحظات", "P-001", "قرطاسية", 4.5, 2.2, 20},
    {"قلم حبر أزرق", "P-002", "قرطاسية", 1.25, 0.55, 40},
    {"شاحن هاتف", "P-003", "إكسسوارات", 12, 7, 8},
};

}  // namespace

void _seed(Db& db) {
    const std::string at = localTimeText(now());
    for (const Sample& s : kSamples) {
        db.exec(
            "INSERT INTO products (name, sku, barcode, category, sale_price, cost_price, quantity, low_stock, unit, "
            "active, created_at) VALUES (?, ?, NULL, ?, ?, ?, ?, 5, 'قطعة', 1, ?)",
            {s.name, s.sku, s.category, s.salePrice, s.costPrice, s.quantity, at});
    }
}

int archiveUntouchedSamples(Db& db) {
    int archived = 0;
    for (const Sample& s : kSamples) {
        // As seeded: never written since (an edit stamps the time and the sync state), never
        // sent nor received, named by no document line or stock movement, and by no change
        // waiting to be sent (a sale made and deleted leaves its two events). Version 0: the shop
        // has none of it, so a change of it read from the shop's stream (a sample this computer
        // sent before a restore brought back an older file) is newer and is taken.
        archived += db.exec(
            "UPDATE products SET active = 0, sync_version = 0 WHERE name = ? AND sku = ? AND active = 1 "
            "AND sync_state = 'local' AND updated_at IS NULL "
            "AND NOT EXISTS (SELECT 1 FROM inventory_movements m WHERE m.product_id = products.id) "
            "AND NOT EXISTS (SELECT 1 FROM sale_items i WHERE i.product_id = products.id) "
            "AND NOT EXISTS (SELECT 1 FROM purchase_items i WHERE i.product_id = products.id) "
            "AND NOT EXISTS (SELECT 1 FROM stocktake_items i WHERE i.product_id = products.id) "
            "AND NOT EXISTS (SELECT 1 FROM sync_outbox o WHERE instr(o.payload_json, products.sync_uuid) > 0)",
            {s.name, s.sku});
    }
    return archived;
}

void createSchema(Db& db) {
    createBaseTables(db);
    db.exec("INSERT INTO settings (key, value) VALUES (?, ?)", {"business_name", "متجري"});
    db.exec("INSERT INTO settings (key, value) VALUES (?, ?)", {"currency", "$"});
    db.exec("INSERT INTO settings (key, value) VALUES (?, ?)", {"opening_balance", "0"});
    _seed(db);
    // The same steps as an upgrade from version 1, but not step 17: a new file has no outbox rows.
    for (const auto& [version, step] : kSteps) {
        if (version != 17) step(db);
    }
}

void upgradeSchema(Db& db, int oldVersion) {
    for (const auto& [version, step] : kSteps) {
        if (oldVersion < version) step(db);
    }
}

}  // namespace tpos
