#pragma once
// What the business benchmarks share: a shop file with a catalogue of 100,000 products, a fixed
// walk over that catalogue, the two ways of opening the connection, and a reporter that sets each
// operation beside plain SQL writing the same rows on the same connection, and beside itself on
// the connection as it was opened before the write-ahead log. The runs of one shape share the
// name after the first "/"; the plain one is named BM_PlainSql, the earlier connection's one
// BM_TodaysSettings.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/time_text.h"
#include "database/app_database.h"
#include "database/sync_ids.h"

namespace tpos::bench {

inline constexpr long long kProducts = 100000;
inline constexpr long long kFirstProduct = 4;  // after the three sample products of a new file

// The connection as the shop opens it (write-ahead log, full sync, a large page cache), or as it
// was opened before: a rollback journal and SQLite's default page cache of 2 MiB.
enum class Connection { Shop, Today };

inline void useConnection(Db& db, Connection connection) {
    if (connection == Connection::Shop) {
        configureShopConnection(db);
        return;
    }
    db.checkpoint();
    db.raw().execAndGet("PRAGMA journal_mode = DELETE");
    db.raw().exec("PRAGMA cache_size = -2000");
    db.raw().exec("PRAGMA temp_store = DEFAULT");
}

// The shop's database thread copies the log into the file when it is idle; here that happens
// between iterations, outside the timing, after every 32nd operation.
inline void idleCheckpoint(benchmark::State& state, Db& db, size_t done) {
    if (done % 32 != 0) return;
    state.PauseTiming();
    db.checkpointPassive();
    state.ResumeTiming();
}

struct ShopFile {
    QTemporaryDir folder;
    std::unique_ptr<Db> db;

    // Every product has a price layer that covers its stock; one in ten is sold by the dozen.
    ShopFile() {
        db = openShopDatabase(folder.filePath("duvrel.db").toStdString());
        Transaction tx(*db);
        const std::string at = localTimeText(now());
        for (long long i = 0; i < kProducts; ++i) {
            const long long id = kFirstProduct + i;
            const double price = 1 + static_cast<double>(i % 500) / 4;
            db->exec("INSERT INTO products (id, name, barcode, sale_price, wholesale_price, cost_price, quantity, "
                     "sale_factor, created_at, sync_uuid) VALUES (?, ?, ?, ?, ?, ?, 1000000, ?, ?, ?)",
                     {id, "منتج " + std::to_string(id), std::to_string(6290000000000 + id), price, price * 0.9,
                      price * 0.6, i % 10 == 0 ? 12.0 : 1.0, at, newSyncUuid()});
            db->exec("INSERT INTO product_price_lots (product_id, retail_price, wholesale_price, quantity_remaining, "
                     "created_at) VALUES (?, ?, ?, 1000000, ?)",
                     {id, price, price * 0.9, at});
        }
        tx.commit();
        db->checkpoint();
    }
};

// Spreads document lines over the catalogue (a fixed pseudo-random walk).
inline long long nextProduct() {
    static unsigned long long state = 12345;
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return kFirstProduct + static_cast<long long>((state >> 33) % kProducts);
}

// Prints each run, then per shape the operation's time against plain SQL and their ratio, in
// wall time (which includes waiting for the disk at each commit) and in CPU time, and the
// operation's wall time on the earlier connection with its speed-up over it.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::string rateLabel) : rateLabel_(std::move(rateLabel)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            const auto slash = name.find('/');
            const std::string shape = name.substr(slash);
            const std::string kind = name.substr(0, slash);
            if (shapes_.find(shape) == shapes_.end()) order_.push_back(shape);
            Pair& pair = shapes_[shape];
            // Each run reports in its own unit; the table is in microseconds.
            const double toMicroseconds = 1e6 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const double wall = run.GetAdjustedRealTime() * toMicroseconds;
            const double cpu = run.GetAdjustedCPUTime() * toMicroseconds;
            if (kind == "BM_PlainSql") {
                pair.plain = wall;
                pair.plainCpu = cpu;
            } else if (kind == "BM_TodaysSettings") {
                pair.today = wall;
            } else {
                pair.operation = kind;
                pair.time = wall;
                pair.cpu = cpu;
            }
        }
    }

    void printRatios() const {
        std::printf("\n%-20s %-32s %10s %10s %6s %10s %10s %6s %10s %11s %8s\n", "operation", "shape", "wall us",
                    "plain wall", "ratio", "cpu us", "plain cpu", "ratio", rateLabel_.c_str(), "before wall",
                    "speed-up");
        for (const std::string& shape : order_) {
            const Pair& pair = shapes_.at(shape);
            if (pair.time <= 0 || pair.plain <= 0 || pair.cpu <= 0 || pair.plainCpu <= 0) continue;
            std::printf("%-20s %-32s %10.1f %10.1f %6.2f %10.1f %10.1f %6.2f %10.0f", pair.operation.c_str(),
                        shape.c_str(), pair.time, pair.plain, pair.time / pair.plain, pair.cpu, pair.plainCpu,
                        pair.cpu / pair.plainCpu, 1e6 / pair.time);
            if (pair.today > 0) std::printf(" %11.1f %7.2fx", pair.today, pair.today / pair.time);
            std::printf("\n");
        }
    }

private:
    struct Pair {
        std::string operation;
        double time = 0;
        double plain = 0;
        double cpu = 0;
        double plainCpu = 0;
        double today = 0;  // wall time on the earlier connection
    };
    std::string rateLabel_;
    std::map<std::string, Pair> shapes_;
    std::vector<std::string> order_;
};

// The program: builds the shop before any timing, registers the pairs, runs them and prints the
// ratios. Benchmarks of pages run under a QApplication.
template <class App = QCoreApplication, class BuildShop>
int runPairs(int argc, char** argv, BuildShop buildShop, void (*registerPairs)(), const char* rateLabel) {
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    buildShop();
    registerPairs();
    RatioReporter reporter(rateLabel);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}

}  // namespace tpos::bench
