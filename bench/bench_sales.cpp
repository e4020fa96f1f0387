// Posting sales against a catalogue of 100,000 products: the business operation beside plain SQL
// writing the same rows in one transaction on the same connection, and beside itself on the
// connection as it was opened before. Credit sales go to customers whose ledgers hold 2,000 and
// 20,000 rows before the first sale. The ratio to plain SQL is the figure to watch.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_shop.h"
#include "business/business_frame.h"
#include "business/sales.h"

using namespace tpos;
using namespace tpos::bench;

namespace {

// The credit customers are named by the rows their ledgers start with.
constexpr long long kLedgers[] = {2000, 20000};

// The catalogue and one credit customer per ledger length, its ledger filled with older sales
// and payments.
struct Shop : ShopFile {
    Shop() {
        Transaction tx(*db);
        for (long long rows : kLedgers) {
            db->exec("INSERT INTO customers (id, name, created_at, sync_uuid) VALUES (?, ?, ?, ?)",
                     {rows, "زبون " + std::to_string(rows), localTimeText(now()), newSyncUuid()});
            double balance = 0;
            for (long long i = 0; i < rows; ++i) {
                const double debit = i % 2 == 0 ? 12.5 + i % 7 : 0;
                const double credit = i % 2 == 0 ? 2 : 10.25;
                balance = roundMoney(balance + debit - credit);
                db->exec("INSERT INTO customer_ledger (customer_id, entry_type, reference_type, reference_id, "
                         "reference_no, debit, credit, balance_after, created_at) VALUES (?, ?, ?, 0, 'old', ?, ?, ?, ?)",
                         {rows, i % 2 == 0 ? "sale" : "payment", i % 2 == 0 ? "sale" : "payment", debit, credit, balance,
                          "2025-01-01T08:00:00." + std::to_string(100 + i % 900)});
            }
            db->exec("UPDATE customers SET balance = ? WHERE id = ?", {balance, rows});
        }
        tx.commit();
        db->checkpoint();
    }
};

Shop& shop() {
    static Shop s;
    return s;
}

struct Sale {
    std::vector<Json> items;
    std::vector<long long> products;
};

// A ring of prepared carts so building them is not measured.
std::vector<Sale> carts(int lines) {
    std::vector<Sale> out(256);
    for (Sale& sale : out) {
        for (int i = 0; i < lines; ++i) {
            const long long id = nextProduct();
            sale.products.push_back(id);
            sale.items.push_back(Json{{"product_id", id}, {"cart_quantity", 1 + i % 3}});
        }
    }
    return out;
}

// A shape: the lines of each sale, and the customer of a credit sale (none: a cash sale).
struct Shape {
    int lines = 1;
    OptionalId customer{};
};

void BM_SaveSale(benchmark::State& state, Shape shape, Connection connection) {
    Db& db = *shop().db;
    useConnection(db, connection);
    const int lines = shape.lines;
    const bool credit = shape.customer.has_value();
    const auto ring = carts(lines);
    size_t n = 0;
    for (auto _ : state) {
        const Sale& sale = ring[n++ % ring.size()];
        SaveSaleArgs args{.customerId = shape.customer,
                          .customerName = credit ? "زبون" : "عميل نقدي",
                          .items = sale.items,
                          .paid = credit ? 10.0 : 1e12,
                          .paymentMethod = credit ? "آجل" : "نقدي",
                          .priceMode = "retail",
                          .userId = 1};
        benchmark::DoNotOptimize(saveSale(db, args));
        idleCheckpoint(state, db, n);
    }
    state.counters["sales/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The same rows as a sale writes, by plain statements: the sale, per line its item, the product's
// stock, its layer and its movement, then the cash entry, the ledger row and balance (credit), the
// audit row and the outbox row with the texts of a real sale of that shape and the digest.
void BM_PlainSql(benchmark::State& state, Shape shape) {
    Db& db = *shop().db;
    useConnection(db, Connection::Shop);
    const int lines = shape.lines;
    const bool credit = shape.customer.has_value();
    const long long customer = shape.customer.value_or(0);
    const auto ring = carts(lines);
    // The audit and payload texts of a real sale of this shape, written again as they are.
    saveSale(db, {.customerId = shape.customer,
                  .items = ring[0].items,
                  .paid = credit ? 10.0 : 1e12,
                  .priceMode = "retail"});
    const std::string auditText = jsonString(db.value("SELECT new_values FROM audit_log ORDER BY id DESC LIMIT 1"));
    const std::string payloadText =
        jsonString(db.value("SELECT payload_json FROM sync_outbox ORDER BY id DESC LIMIT 1"));
    static long long number = 10000000;
    size_t n = 0;
    for (auto _ : state) {
        const Sale& sale = ring[n++ % ring.size()];
        const std::string at = localTimeText(now());
        const std::string invoice = std::to_string(++number);
        Transaction tx(db);
        db.exec("INSERT INTO sales (invoice_no, customer_id, customer_name, total, paid, payment_method, price_mode, "
                "cost_total, status, notes, due_date, updated_at, sync_uuid, sync_version, sync_state, deleted_at, "
                "created_at) VALUES (?, ?, ?, ?, ?, ?, 'retail', ?, 'completed', NULL, NULL, ?, ?, 1, 'pending', "
                "NULL, ?)",
                {invoice, credit ? Json(customer) : Json(nullptr), credit ? "زبون" : "عميل نقدي", 50.0,
                 credit ? 10.0 : 50.0, credit ? "آجل" : "نقدي", 30.0, at, newSyncUuid(), at});
        const long long saleId = db.lastInsertId();
        for (size_t i = 0; i < sale.products.size(); ++i) {
            const long long id = sale.products[i];
            const double q = jsonDouble(sale.items[i]["cart_quantity"]);
            db.exec("INSERT INTO sale_items (sale_id, product_id, product_name, quantity, conversion_factor, "
                    "base_quantity, price, cost_price, total, sync_uuid, sync_version, sync_state) "
                    "VALUES (?, ?, ?, ?, 1, ?, 2.5, 1.5, ?, ?, 1, 'pending')",
                    {saleId, id, "منتج", q, q, q * 2.5, newSyncUuid()});
            db.exec("UPDATE products SET quantity = quantity - ? WHERE id = ?", {q, id});
            db.exec("UPDATE product_price_lots SET quantity_remaining = quantity_remaining - ? WHERE product_id = ?",
                    {q, id});
            db.exec("INSERT INTO inventory_movements (product_id, warehouse_id, movement_type, reference_type, "
                    "reference_id, reference_no, quantity_in, quantity_out, balance_after, unit_cost, user_id, "
                    "created_at) VALUES (?, 1, 'sale', 'sale', ?, ?, 0, ?, 0, 1.5, 1, ?)",
                    {id, saleId, invoice, q, at});
        }
        db.exec("INSERT INTO cash_entries (type, category, amount, description, reference, created_at) "
                "VALUES ('قبض', 'مبيعات', ?, ?, ?, ?)",
                {credit ? 10.0 : 50.0, "فاتورة بيع " + invoice, invoice, at});
        if (credit) {
            db.exec("INSERT INTO customer_ledger (customer_id, entry_type, reference_type, reference_id, reference_no, "
                    "debit, credit, balance_after, created_at) VALUES (?, 'sale', 'sale', ?, ?, 50, 10, 40, ?)",
                    {customer, saleId, invoice, at});
            db.exec("UPDATE customers SET balance = 40, updated_at = ? WHERE id = ?", {at, customer});
        }
        db.exec("INSERT INTO audit_log (user_id, action, entity_type, entity_id, reference, old_values, new_values, "
                "source, created_at) VALUES (1, 'create_sale', 'sale', ?, ?, NULL, ?, NULL, ?)",
                {saleId, invoice, auditText, at});
        const std::string uuid = newSyncUuid();
        db.exec("INSERT INTO sync_outbox (operation_uuid, entity_type, entity_uuid, operation_type, base_version, "
                "payload_json, payload_hash, status, attempts, created_at, updated_at) "
                "VALUES (?, 'sale', ?, 'event', 0, ?, ?, 'pending', 0, ?, ?)",
                {newSyncUuid(), uuid, payloadText, sha256Hex(payloadText), at, at});
        tx.commit();
        idleCheckpoint(state, db, n);
    }
    state.counters["sales/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Each shape runs the operation, plain SQL, then the operation on the earlier connection, one
// after another, so all three meet the same file and caches.
void registerPairs() {
    std::vector<std::pair<std::string, Shape>> shapes;
    for (int lines : {1, 5, 20}) shapes.push_back({"/lines:" + std::to_string(lines) + "/credit:0", {lines}});
    for (int lines : {1, 5, 20}) {
        shapes.push_back({"/lines:" + std::to_string(lines) + "/credit:1/ledger:2000", {lines, kLedgers[0]}});
    }
    shapes.push_back({"/lines:20/credit:1/ledger:20000", {20, kLedgers[1]}});
    for (const auto& [name, shape] : shapes) {
        benchmark::RegisterBenchmark(("BM_SaveSale" + name).c_str(), BM_SaveSale, shape, Connection::Shop)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_PlainSql" + name).c_str(), BM_PlainSql, shape)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_TodaysSettings" + name).c_str(), BM_SaveSale, shape, Connection::Today)
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    return runPairs(argc, argv, [] { shop(); }, registerPairs, "sales/s");
}
