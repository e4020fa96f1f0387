// Posting purchases and customer payments against a catalogue of 100,000 products: the business
// operation beside plain SQL writing the same rows in one transaction on the same connection, and
// beside itself on the connection as it was opened before. The ratio to plain SQL is the figure
// to watch.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_shop.h"
#include "business/payments.h"
#include "business/purchases.h"

using namespace tpos;
using namespace tpos::bench;

namespace {

constexpr long long kSupplier = 1;
constexpr long long kCustomers = 1000;  // payments rotate over them, so no ledger grows long
constexpr int kInvoices = 10;           // open invoices each payment is spread over

struct Shop : ShopFile {
    Shop() {
        Transaction tx(*db);
        const std::string at = localTimeText(now());
        db->exec("INSERT INTO suppliers (id, name, created_at, sync_uuid) VALUES (?, 'مورد', ?, ?)",
                 {kSupplier, at, newSyncUuid()});
        for (long long id = 1; id <= kCustomers; ++id) {
            db->exec("INSERT INTO customers (id, name, created_at, sync_uuid) VALUES (?, ?, ?, ?)",
                     {id, "زبون " + std::to_string(id), at, newSyncUuid()});
        }
        tx.commit();
    }
};

Shop& shop() {
    static Shop s;
    return s;
}

// The text of the newest row's column (a real operation's audit and payload texts, written again
// as they are by the plain statements).
std::string newestText(Db& db, const std::string& column, const std::string& table) {
    return jsonString(db.value("SELECT " + column + " FROM " + table + " ORDER BY id DESC LIMIT 1"));
}

void insertAuditAndOutbox(Db& db, const char* action, const char* entityType, long long entityId,
                          const std::string& reference, const std::string& auditText, const char* eventType,
                          const std::string& payloadText, const std::string& at) {
    db.exec("INSERT INTO audit_log (user_id, action, entity_type, entity_id, reference, old_values, new_values, "
            "source, created_at) VALUES (1, ?, ?, ?, ?, NULL, ?, NULL, ?)",
            {action, entityType, entityId, reference, auditText, at});
    db.exec("INSERT INTO sync_outbox (operation_uuid, entity_type, entity_uuid, operation_type, base_version, "
            "payload_json, payload_hash, status, attempts, created_at, updated_at) "
            "VALUES (?, ?, ?, 'event', 0, ?, ?, 'pending', 0, ?, ?)",
            {newSyncUuid(), eventType, newSyncUuid(), payloadText, sha256Hex(payloadText), at, at});
}

// ---- purchases ----

// A ring of prepared purchases so building them is not measured.
std::vector<std::vector<Json>> purchases(int lines) {
    std::vector<std::vector<Json>> out(256);
    for (auto& items : out) {
        for (int i = 0; i < lines; ++i) {
            items.push_back(Json{{"product_id", nextProduct()}, {"quantity", 1 + i % 3}, {"cost_price", 2.5}});
        }
    }
    return out;
}

void BM_CreatePurchase(benchmark::State& state, int lines, Connection connection) {
    Db& db = *shop().db;
    useConnection(db, connection);
    const auto ring = purchases(lines);
    size_t n = 0;
    for (auto _ : state) {
        CreatePurchaseArgs args{.items = ring[n++ % ring.size()], .paid = 1, .supplierId = kSupplier, .userId = 1};
        benchmark::DoNotOptimize(createPurchase(db, args));
        idleCheckpoint(state, db, n);
    }
}

// The rows a cash purchase writes: the purchase, per line its item, price layer, product and
// movement, then the cash entry, the supplier's ledger row and balance, the audit and outbox rows.
void BM_PlainPurchase(benchmark::State& state, int lines) {
    Db& db = *shop().db;
    useConnection(db, Connection::Shop);
    const auto ring = purchases(lines);
    createPurchase(db, {.items = ring[0], .paid = 1, .supplierId = kSupplier, .userId = 1});
    const std::string auditText = newestText(db, "new_values", "audit_log");
    const std::string payloadText = newestText(db, "payload_json", "sync_outbox");
    static long long number = 10000000;
    size_t n = 0;
    for (auto _ : state) {
        const auto& items = ring[n++ % ring.size()];
        const std::string at = localTimeText(now());
        const std::string invoice = "P-" + std::to_string(++number);
        Transaction tx(db);
        db.exec("INSERT INTO purchases (invoice_no, supplier_id, supplier_name, total, paid, payment_method, notes, "
                "due_date, status, updated_at, sync_uuid, sync_version, sync_state, deleted_at, created_at) "
                "VALUES (?, ?, 'مورد', 50, 1, 'نقدي', NULL, NULL, 'completed', ?, ?, 1, 'pending', NULL, ?)",
                {invoice, kSupplier, at, newSyncUuid(), at});
        const long long purchaseId = db.lastInsertId();
        for (const Json& item : items) {
            const Json& product = item["product_id"];
            const double q = jsonDouble(item["quantity"]);
            db.exec("INSERT INTO purchase_items (purchase_id, product_id, product_name, quantity, conversion_factor, "
                    "base_quantity, cost_price, sale_price, wholesale_price, total, sync_uuid, sync_version, "
                    "sync_state, replaced_cost) VALUES (?, ?, 'منتج', ?, 1, ?, 2.5, 3, 2.7, ?, ?, 1, 'pending', 2.5)",
                    {purchaseId, product, q, q, q * 2.5, newSyncUuid()});
            const long long itemId = db.lastInsertId();
            db.exec("INSERT INTO product_price_lots (product_id, purchase_item_id, retail_price, wholesale_price, "
                    "quantity_remaining, created_at) VALUES (?, ?, 3, 2.7, ?, ?)",
                    {product, itemId, q, at});
            db.exec("UPDATE products SET quantity = quantity + ?, cost_price = 2.5, sale_price = 3, "
                    "wholesale_price = 2.7, updated_at = ? WHERE id = ?",
                    {q, at, product});
            db.exec("INSERT INTO inventory_movements (product_id, warehouse_id, movement_type, reference_type, "
                    "reference_id, reference_no, quantity_in, quantity_out, balance_after, unit_cost, user_id, "
                    "created_at) VALUES (?, 1, 'purchase', 'purchase', ?, ?, ?, 0, 0, 2.5, 1, ?)",
                    {product, purchaseId, invoice, q, at});
        }
        db.exec("INSERT INTO cash_entries (type, category, amount, description, reference, created_at) "
                "VALUES ('صرف', 'مشتريات', 1, ?, ?, ?)",
                {"فاتورة شراء " + invoice, invoice, at});
        db.exec("INSERT INTO supplier_ledger (supplier_id, entry_type, reference_type, reference_id, reference_no, "
                "debit, credit, balance_after, created_at) VALUES (?, 'purchase', 'purchase', ?, ?, 1, 50, 49, ?)",
                {kSupplier, purchaseId, invoice, at});
        db.exec("UPDATE suppliers SET balance = 49, updated_at = ? WHERE id = ?", {at, kSupplier});
        insertAuditAndOutbox(db, "create_purchase", "purchase", purchaseId, invoice, auditText, "purchase",
                             payloadText, at);
        tx.commit();
        idleCheckpoint(state, db, n);
    }
}

// ---- customer payments ----

struct Payment {
    long long customerId = 0;
    std::vector<long long> saleIds;
};

// One payment per iteration of the run about to start, each over kInvoices open credit sales of
// 1 of its customer, so every payment is spread over all of them. Built before the timing.
std::vector<Payment> openInvoices(Db& db, benchmark::IterationCount iterations) {
    static long long number = 0;
    std::vector<Payment> out(static_cast<size_t>(iterations));
    const std::string at = localTimeText(now());
    Transaction tx(db);
    for (size_t k = 0; k < out.size(); ++k) {
        out[k].customerId = 1 + static_cast<long long>(k) % kCustomers;
        for (int i = 0; i < kInvoices; ++i) {
            db.exec("INSERT INTO sales (invoice_no, customer_id, customer_name, total, paid, payment_method, "
                    "created_at, sync_uuid) VALUES (?, ?, 'زبون', 1, 0, 'آجل', ?, ?)",
                    {"B-" + std::to_string(++number), out[k].customerId, at, newSyncUuid()});
            out[k].saleIds.push_back(db.lastInsertId());
        }
    }
    tx.commit();
    return out;
}

void BM_CustomerPayment(benchmark::State& state, Connection connection) {
    Db& db = *shop().db;
    useConnection(db, connection);
    const auto payments = openInvoices(db, state.max_iterations);
    size_t n = 0;
    for (auto _ : state) {
        const Payment& p = payments[n++];
        CustomerPaymentArgs args{.amount = kInvoices, .customerId = p.customerId, .userId = 1, .saleIds = p.saleIds};
        benchmark::DoNotOptimize(customerPayment(db, args));
        idleCheckpoint(state, db, n);
    }
}

// The rows a payment over kInvoices sales writes: its ledger row and the customer's balance, one
// allocation per sale, the cash receipt, the audit and outbox rows.
void BM_PlainPayment(benchmark::State& state) {
    Db& db = *shop().db;
    useConnection(db, Connection::Shop);
    const auto payments = openInvoices(db, state.max_iterations + 1);
    customerPayment(db, {.amount = kInvoices, .customerId = payments.back().customerId, .userId = 1,
                         .saleIds = payments.back().saleIds});
    const std::string auditText = newestText(db, "new_values", "audit_log");
    const std::string payloadText = newestText(db, "payload_json", "sync_outbox");
    size_t n = 0;
    for (auto _ : state) {
        const Payment& p = payments[n++];
        const std::string at = localTimeText(now());
        const std::string reference = "CP-" + std::to_string(millisSinceEpoch(now()));
        Transaction tx(db);
        db.exec("INSERT INTO customer_ledger (customer_id, entry_type, reference_type, reference_id, reference_no, "
                "debit, credit, balance_after, note, created_at) VALUES (?, 'payment', 'payment', 0, ?, 0, ?, -10, "
                "?, ?)",
                {p.customerId, reference, kInvoices, "مرتبط بالفواتير: ...", at});
        const long long ledgerId = db.lastInsertId();
        db.exec("UPDATE customers SET balance = -10, updated_at = ? WHERE id = ?", {at, p.customerId});
        for (long long saleId : p.saleIds) {
            db.exec("INSERT INTO customer_payment_allocations (ledger_id, customer_id, sale_id, amount, created_at) "
                    "VALUES (?, ?, ?, 1, ?)",
                    {ledgerId, p.customerId, saleId, at});
        }
        db.exec("INSERT INTO cash_entries (type, category, amount, description, reference, created_at) "
                "VALUES ('قبض', 'دفعة عميل', ?, 'دفعة من عميل', ?, ?)",
                {kInvoices, reference, at});
        insertAuditAndOutbox(db, "customer_payment", "customer", p.customerId, reference, auditText,
                             "customer_payment", payloadText, at);
        tx.commit();
        idleCheckpoint(state, db, n);
    }
}

// Each shape runs the operation, plain SQL, then the operation on the earlier connection, one
// after another, so all three meet the same file and caches.
void registerPairs() {
    for (int lines : {1, 5, 20}) {
        const std::string shape = "/lines:" + std::to_string(lines);
        benchmark::RegisterBenchmark(("BM_CreatePurchase" + shape).c_str(), BM_CreatePurchase, lines, Connection::Shop)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_PlainSql" + shape).c_str(), BM_PlainPurchase, lines)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_TodaysSettings" + shape).c_str(), BM_CreatePurchase, lines,
                                     Connection::Today)
            ->Unit(benchmark::kMicrosecond);
    }
    const std::string shape = "/invoices:" + std::to_string(kInvoices);
    benchmark::RegisterBenchmark(("BM_CustomerPayment" + shape).c_str(), BM_CustomerPayment, Connection::Shop)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_PlainSql" + shape).c_str(), BM_PlainPayment)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_TodaysSettings" + shape).c_str(), BM_CustomerPayment, Connection::Today)
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
    return runPairs(argc, argv, [] { shop(); }, registerPairs, "docs/s");
}
