// The shop's files at size: a backup and a restore of a shop with 100,000 products and 1,000,000
// sale lines, beside SQLite's own VACUUM INTO of the same database (a binary copy that knows no
// format of ours), with the size of each file.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

#include "bench_shop.h"
#include "database/backups.h"
#include "database/restore.h"
#include "system/whole_files.h"

using namespace tpos;
using namespace tpos::bench;

namespace {

constexpr long long kSales = 200000;
constexpr long long kLinesPerSale = 5;  // 1,000,000 sale lines

// The catalogue of the shared bench shop, 200,000 sales of five lines each (one in four to one of
// 500 customers) and their cash entries, every row with its sync id.
struct Shop : ShopFile {
    // Holds backup.json and copy.db, apart from the shop's own database.
    QTemporaryDir out;
    // The ShopFile base is built first, so db is already open here. A single transaction covers
    // all the inserts; without it each of the more than a million rows would be committed
    // separately.
    Shop() {
        Transaction tx(*db);
        const std::string at = localTimeText(now());
        // Ids are given explicitly as 1 to 500, so the sales below can compute a customer id
        // without a lookup.
        for (long long c = 1; c <= 500; ++c) {
            db->exec("INSERT INTO customers (id, name, phone, created_at, sync_uuid) VALUES (?, ?, '0790000000', ?, ?)",
                     {c, "زبون " + std::to_string(c), at, newSyncUuid()});
        }
        for (long long s = 1; s <= kSales; ++s) {
            const bool credit = s % 4 == 0;
            double total = 0;
            for (long long l = 0; l < kLinesPerSale; ++l) {
                const long long product = nextProduct();
                // Prices run from 1 to 125.75 in steps of a quarter: product 7 costs 1 + 7 / 4 =
                // 2.75, and its line of two comes to 5.50. Quarters are exact in binary, so the
                // totals gather no rounding error.
                const double price = 1 + static_cast<double>(product % 500) / 4;
                total += price * 2;
                // Lines go in before their sale because the sale's total is known only after the
                // last line. The loop counter already fixes the sale's id.
                db->exec("INSERT INTO sale_items (sale_id, product_id, product_name, quantity, price, total, sync_uuid) "
                         "VALUES (?, ?, ?, 2, ?, ?, ?)",
                         {s, product, "منتج " + std::to_string(product), price, price * 2, newSyncUuid()});
            }
            // A credit sale names a customer and has paid 0: sale 4 goes to customer 4 % 500 + 1 =
            // 5. A cash sale has a null customer and is paid in full.
            db->exec("INSERT INTO sales (id, invoice_no, customer_id, customer_name, total, paid, payment_method, "
                     "created_at, sync_uuid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     {s, "S-" + std::to_string(s), credit ? Json(s % 500 + 1) : Json(nullptr),
                      credit ? "زبون" : "عميل نقدي", total, credit ? 0.0 : total, credit ? "آجل" : "نقدي", at,
                      newSyncUuid()});
            // Credit sales brought in no money, so only the other 150,000 get a cash entry, tied
            // to the sale by its invoice number.
            if (!credit) {
                db->exec("INSERT INTO cash_entries (type, category, amount, reference, created_at) "
                         "VALUES ('قبض', 'مبيعات', ?, ?, ?)",
                         {total, "S-" + std::to_string(s), at});
            }
        }
        tx.commit();
    }
};

// Built on the first call. main makes that call before any benchmark runs, so filling the shop is
// not part of a measurement.
Shop& shop() {
    static Shop s;
    return s;
}

// Filled by BM_Backup, then read by BM_Restore and by the closing table; it keeps the text of the
// last iteration.
std::string backupBytes;
double backupSeconds = 0;
double restoreSeconds = 0;
double vacuumSeconds = 0;
long long vacuumSize = 0;

// Measures both producing the text and writing it to disk.
void BM_Backup(benchmark::State& state) {
    Db& db = *shop().db;
    const std::string path = shop().out.filePath("backup.json").toStdString();
    for (auto _ : state) {
        backupBytes = _dumpText(db);
        writeFileReplacing(path, backupBytes);
    }
    state.counters["MB"] = static_cast<double>(backupBytes.size()) / 1e6;
}

// Needs BM_Backup to have run earlier in the same process, since it restores the bytes held in
// memory and not the file. Each iteration restores into the same database the backup came from.
void BM_Restore(benchmark::State& state) {
    Db& db = *shop().db;
    for (auto _ : state) restoreBackupBytes(db, backupBytes);
    state.counters["MB"] = static_cast<double>(backupBytes.size()) / 1e6;
}

void BM_VacuumInto(benchmark::State& state) {
    Db& db = *shop().db;
    const std::string path = shop().out.filePath("copy.db").toStdString();
    for (auto _ : state) {
        // VACUUM INTO fails if the target already holds data, so the copy from the previous
        // iteration has to go first.
        QFile::remove(QString::fromStdString(path));
        db.exec("VACUUM INTO ?", {path});
    }
    vacuumSize = QFileInfo(QString::fromStdString(path)).size();
    state.counters["MB"] = static_cast<double>(vacuumSize) / 1e6;
}

// Keeps each run's wall time for the closing table.
class FilesReporter : public benchmark::ConsoleReporter {
public:
    // Full names carry suffixes for the iteration count and real time, hence the prefix tests. The
    // time is the average per iteration in the benchmark's own unit, so dividing by 1e3 is right
    // only while main sets milliseconds: 2500 becomes 2.5 s.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const double seconds = run.GetAdjustedRealTime() / 1e3;  // milliseconds -> seconds
            const std::string name = run.benchmark_name();
            if (name.rfind("BM_Backup", 0) == 0) backupSeconds = seconds;
            if (name.rfind("BM_Restore", 0) == 0) restoreSeconds = seconds;
            if (name.rfind("BM_VacuumInto", 0) == 0) vacuumSeconds = seconds;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the catalogue re-queue after a restore arms the sync nudge
    benchmark::Initialize(&argc, argv);
    // The checkpoint moves everything from the write-ahead log into the main file and empties the
    // log; otherwise the file's size could leave out recent rows.
    const long long databaseSize = [] {
        Shop& s = shop();
        s.db->raw().exec("PRAGMA wal_checkpoint(TRUNCATE)");
        return QFileInfo(QString::fromStdString(s.db->path())).size();
    }();
    // Registration order is the run order, and the backup must come before the restore that uses
    // its bytes. Three fixed iterations stop the library from choosing its own count for such long
    // operations.
    for (auto* b : {benchmark::RegisterBenchmark("BM_Backup", BM_Backup),
                    benchmark::RegisterBenchmark("BM_Restore", BM_Restore),
                    benchmark::RegisterBenchmark("BM_VacuumInto", BM_VacuumInto)}) {
        b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
    }
    FilesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nshop: %lld products, %lld sale lines; database file %.1f MB\n", kProducts, kSales * kLinesPerSale,
                static_cast<double>(databaseSize) / 1e6);
    std::printf("%-28s %10s %10s\n", "", "seconds", "MB");
    std::printf("%-28s %10.2f %10.1f\n", "backup (JSON)", backupSeconds, static_cast<double>(backupBytes.size()) / 1e6);
    std::printf("%-28s %10.2f %10s\n", "restore (recovery + swap)", restoreSeconds, "");
    std::printf("%-28s %10.2f %10.1f\n", "VACUUM INTO", vacuumSeconds, static_cast<double>(vacuumSize) / 1e6);
    // The time stays 0 when a filter skips BM_VacuumInto, and then no ratios are printed. A backup
    // of 10 s against a copy of 4 s shows as 2.5.
    if (vacuumSeconds > 0) {
        std::printf("backup / VACUUM INTO: %.1f   restore / VACUUM INTO: %.1f\n", backupSeconds / vacuumSeconds,
                    restoreSeconds / vacuumSeconds);
    }
    benchmark::Shutdown();
    return 0;
}
