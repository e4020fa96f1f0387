#include "support/older_versions.h"

#include <stdexcept>

namespace tpos::test {
namespace {

// The posting events and versions of payments, movements and expenses of version 24.
constexpr const char* kBefore24 = R"SQL(
DROP INDEX idx_customer_ledger_event;
DROP INDEX idx_supplier_ledger_event;
ALTER TABLE customer_ledger DROP COLUMN event_uuid;
ALTER TABLE customer_ledger DROP COLUMN version_order_time;
ALTER TABLE customer_ledger DROP COLUMN version_event_uuid;
ALTER TABLE supplier_ledger DROP COLUMN event_uuid;
ALTER TABLE supplier_ledger DROP COLUMN version_order_time;
ALTER TABLE supplier_ledger DROP COLUMN version_event_uuid;
ALTER TABLE expenses DROP COLUMN version_order_time;
ALTER TABLE expenses DROP COLUMN version_event_uuid;
)SQL";

// The indexes of version 23.
constexpr const char* kBefore23 = R"SQL(
DROP INDEX idx_inventory_reference;
DROP INDEX idx_cash_entries_reference;
DROP INDEX idx_customer_ledger_reference;
DROP INDEX idx_supplier_ledger_reference;
DROP INDEX idx_purchase_items_purchase;
DROP INDEX idx_price_lots_purchase_item;
DROP INDEX idx_sale_returns_sale;
DROP INDEX idx_payment_allocations_ledger;
DROP INDEX idx_purchase_return_items_line;
DROP INDEX idx_sale_return_items_line;
)SQL";

// The versions' order times and event ids of version 22.
constexpr const char* kBefore22 = R"SQL(
ALTER TABLE sales DROP COLUMN version_order_time;
ALTER TABLE sales DROP COLUMN version_event_uuid;
ALTER TABLE purchases DROP COLUMN version_order_time;
ALTER TABLE purchases DROP COLUMN version_event_uuid;
)SQL";

// The order times of version 21.
constexpr const char* kBefore21 = R"SQL(
DROP INDEX idx_inventory_product_order;
DROP INDEX idx_stock_changes_product;
CREATE INDEX idx_stock_changes_product ON stock_changes(product_id, placed_at);
ALTER TABLE sales DROP COLUMN order_time;
ALTER TABLE purchases DROP COLUMN order_time;
ALTER TABLE sale_returns DROP COLUMN order_time;
ALTER TABLE purchase_returns DROP COLUMN order_time;
ALTER TABLE stocktakes DROP COLUMN order_time;
ALTER TABLE inventory_movements DROP COLUMN order_time;
ALTER TABLE stock_changes DROP COLUMN order_time;
DELETE FROM settings WHERE key = 'order_clock';
)SQL";

}  // namespace

// The documents stock changes name, and the indexes of local times, of version 29.
constexpr const char* kBefore29 = R"SQL(
DROP INDEX idx_inventory_created;
DROP INDEX idx_stock_changes_placed;
ALTER TABLE stock_changes DROP COLUMN reference_type;
ALTER TABLE stock_changes DROP COLUMN reference_no;
ALTER TABLE stock_changes DROP COLUMN reference_uuid;
)SQL";

// The place a payment keeps apart from its version, of version 27.
constexpr const char* kBefore27 = R"SQL(
DROP INDEX idx_customer_ledger_spread_event;
ALTER TABLE customer_ledger DROP COLUMN spread_order_time;
ALTER TABLE customer_ledger DROP COLUMN spread_event_uuid;
)SQL";

// The sales a payment's version names, of version 26.
constexpr const char* kBefore26 = R"SQL(
DROP INDEX idx_customer_ledger_sale_names;
ALTER TABLE customer_ledger DROP COLUMN sale_uuids;
)SQL";

// What version 25 keeps beside the order clock, and its indexes of versions' events.
constexpr const char* kBefore25 = R"SQL(
DROP INDEX IF EXISTS idx_sales_version_event;
DROP INDEX IF EXISTS idx_purchases_version_event;
DROP INDEX IF EXISTS idx_customer_ledger_version_event;
DROP INDEX IF EXISTS idx_supplier_ledger_version_event;
DROP INDEX IF EXISTS idx_expenses_version_event;
DELETE FROM settings WHERE key IN ('order_heard', 'platform_clock');
DELETE FROM sync_metadata WHERE key IN ('order_mend_cursor', 'order_mend_heard');
)SQL";

void turnBackTo(Db& db, int version) {
    if (version < 20 || version > 28) throw std::invalid_argument("no older file of that version is made here");
    db.script(kBefore29);
    if (version < 27) db.script(kBefore27);
    if (version < 26) db.script(kBefore26);
    if (version < 25) db.script(kBefore25);
    if (version < 24) db.script(kBefore24);
    if (version < 23) db.script(kBefore23);
    if (version < 22) db.script(kBefore22);
    if (version < 21) db.script(kBefore21);
    db.setUserVersion(version);
}

}  // namespace tpos::test
