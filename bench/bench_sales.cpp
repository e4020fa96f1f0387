// Posting sales against a catalogue of 100,000 products: the business operation beside plain SQL
// writing the same rows in one transaction on the same connection, and beside itself on the
// connection as it was opened before. Credit sales go to customers whose ledgers hold 2,000 and
// 20,000 rows before the first sale. The ratio to plain SQL is the figure to watch.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_shop.h"
#include "plain_sale.h"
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

// The same rows as a sale writes, by plain statements (plain_sale.h).
void BM_PlainSql(benchmark::State& state, Shape shape) {
    Db& db = *shop().db;
    useConnection(db, Connection::Shop);
    const auto ring = carts(shape.lines);
    const SaleTexts texts = realSaleTexts(db, ring[0], shape.customer);
    size_t n = 0;
    for (auto _ : state) {
        postPlainSale(db, ring[n++ % ring.size()], shape.customer, texts);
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
