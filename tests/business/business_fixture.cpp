#include "business_fixture.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "common/time_text.h"

namespace tpos::test {

void BusinessTest::SetUp() {
    using namespace std::chrono;
    auto tick = std::make_shared<long long>(0);
    setClockForTesting([tick] { return TimePoint(sys_days{2026y / 3 / 14} + 9h) + milliseconds((*tick)++); });
    db().script(R"SQL(
INSERT INTO products (id, name, sku, barcode, category, sale_price, cost_price, quantity, unit, active, created_at,
                      wholesale_price, sale_factor, sync_uuid) VALUES
  (4, 'عصير', 'J-1', '111', 'عام', 2.5, 1.5, 100, 'قطعة', 1, '2026-01-01T08:00:00.000', 2.0, 1, 'uuid-product-4'),
  (5, 'ماء', 'W-1', '222', 'عام', 30.0, 2.0, 48, 'قطعة', 1, '2026-01-01T08:00:00.000', 26.0, 12, 'uuid-product-5'),
  (6, 'صابون', 'S-1', NULL, 'عام', 1.0, 0.5, 10, 'قطعة', 0, '2026-01-01T08:00:00.000', 0, 1, 'uuid-product-6');
INSERT INTO product_price_lots (product_id, retail_price, wholesale_price, quantity_remaining, created_at) VALUES
  (4, 2.5, 2.0, 60, '2026-01-01T08:00:00.000'),
  (4, 2.75, 2.0, 40, '2026-01-02T08:00:00.000'),
  (5, 30.0, 26.0, 20, '2026-01-01T08:00:00.000'),
  (5, 28.0, 26.0, 28, '2026-01-02T08:00:00.000');
INSERT INTO customers (id, name, phone, created_at, active, balance, sync_uuid) VALUES
  (1, 'Ali', '0790', '2026-01-01T08:00:00.000', 1, 0, 'uuid-customer-1'),
  (2, 'Sara', NULL, '2026-01-01T08:00:00.000', 1, 0, 'uuid-customer-2'),
  (3, 'Omar', NULL, '2026-01-01T08:00:00.000', 0, 0, 'uuid-customer-3');
)SQL");
}

void BusinessTest::TearDown() { setClockForTesting({}); }

double BusinessTest::stock(long long productId) {
    return jsonDouble(db().value("SELECT quantity FROM products WHERE id = ?", {productId}));
}

std::string BusinessTest::layers(long long productId) {
    std::string out;
    for (const Row& r : db().rows(
             "SELECT quantity_remaining, retail_price FROM product_price_lots WHERE product_id = ? ORDER BY id",
             {productId})) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s%g@%g", out.empty() ? "" : " ", jsonDouble(r["quantity_remaining"]),
                      jsonDouble(r["retail_price"]));
        out += buf;
    }
    return out;
}

Row BusinessTest::lastRow(const std::string& table) {
    return *db().row("SELECT * FROM " + quoteIdentifier(table) + " ORDER BY id DESC LIMIT 1");
}

Json BusinessTest::lastPayload() { return Json::parse(jsonString(lastRow("sync_outbox")["payload_json"])); }

void BusinessTest::allocatedPayment(long long customerId, long long saleId, double amount) {
    db().exec("INSERT INTO customer_ledger (customer_id, entry_type, reference_type, reference_id, reference_no, debit, "
              "credit, balance_after, created_at) VALUES (?, 'payment', 'payment', 0, 'CP-1', 0, ?, 0, ?)",
              {customerId, amount, "2026-03-14T08:00:00.000"});
    const long long ledgerId = db().lastInsertId();
    db().exec("INSERT INTO customer_payment_allocations (ledger_id, customer_id, sale_id, amount, created_at) "
              "VALUES (?, ?, ?, ?, ?)",
              {ledgerId, customerId, saleId, amount, "2026-03-14T08:00:00.000"});
}

}  // namespace tpos::test
