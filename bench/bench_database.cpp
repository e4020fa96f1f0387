// How long a new shop database takes to create, and how many shared-setting writes and outbox
// rows per second the application's writers manage beside the same statements in raw SQL.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <string>

#include "common/json.h"
#include "common/time_text.h"
#include "database/app_database.h"
#include "database/settings_store.h"
#include "database/sync_ids.h"
#include "database/sync_repository.h"

using namespace tpos;

namespace {

// The directory is made on the first call and shared by every benchmark in this program; as a
// static it is deleted with its contents when the process exits.
QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

// The benchmark library may call one benchmark function several times while it looks for a
// suitable iteration count. Removing the file first means each call creates its database anew
// instead of opening the one left by the call before. On the first call there is nothing to
// remove, and the result is ignored.
std::string freshPath(const char* name) {
    const QString path = QDir(folder().path()).filePath(name);
    QFile::remove(path);
    return path.toStdString();
}

// The returned database is a temporary, so it is closed at the end of the statement, before the
// next iteration deletes its file. Deleting, creating and closing are therefore all inside the
// measured time.
void BM_CreateDatabase(benchmark::State& state) {
    for (auto _ : state) {
        const std::string path = freshPath("create.db");
        benchmark::DoNotOptimize(openShopDatabase(path));
    }
}
// Wall time is used because waiting for the disk would hardly show in CPU time.
BENCHMARK(BM_CreateDatabase)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SharedSettingWrite(benchmark::State& state) {
    auto db = openShopDatabase(freshPath("setting.db"));
    long long i = 0;
    // The counter gives every iteration a new value, so no write repeats the one already stored.
    for (auto _ : state) writeSetting(*db, "currency", std::to_string(++i));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SharedSettingWrite)->UseRealTime();

// The same two statements in one transaction, with every value worked out beforehand.
void BM_SharedSettingWriteRawSql(benchmark::State& state) {
    auto db = openShopDatabase(freshPath("setting-raw.db"));
    SQLite::Database& raw = db->raw();
    // Both statements are prepared once, outside the timed loop. They are declared after db, so
    // they are finalized before the database closes.
    SQLite::Statement row(raw,
                          "INSERT OR REPLACE INTO settings (key, value, sync_uuid, sync_version, sync_state, updated_at) "
                          "VALUES ('currency', ?, ?, ?, 'pending', ?)");
    SQLite::Statement outbox(raw,
                             "INSERT INTO sync_outbox (operation_uuid, entity_type, entity_uuid, operation_type, "
                             "base_version, payload_json, status, attempts, created_at, updated_at) "
                             "VALUES (?, 'store_setting', ?, 'upsert', ?, ?, 'pending', 0, ?, ?)");
    const std::string uuid = _settingSyncUuid("currency");
    const std::string at = utcTimeText(now());
    // The text is fixed and matches the first iteration: value "1" and version 2. Later rows reuse
    // it, which keeps JSON building out of the measured time.
    const std::string payload = R"({"key":"currency","value":"1","sync_uuid":")" + uuid +
                                R"(","sync_version":2,"updated_at":")" + at + "\"}";
    long long i = 0;
    for (auto _ : state) {
        ++i;
        // IMMEDIATE takes the write lock here rather than at the first INSERT.
        raw.exec("BEGIN IMMEDIATE");
        row.bind(1, std::to_string(i));
        row.bind(2, uuid);
        // The setting's new version is one above the base version in its outbox row: iteration 1
        // writes version 2 over base 1.
        row.bind(3, static_cast<int64_t>(i + 1));
        row.bind(4, at);
        row.exec();
        // SQLite refuses new bindings on a statement that has run and was not reset, so the next
        // iteration depends on this.
        row.reset();
        outbox.bind(1, "op-" + std::to_string(i));
        outbox.bind(2, uuid);
        outbox.bind(3, static_cast<int64_t>(i));
        outbox.bind(4, payload);
        outbox.bind(5, at);
        outbox.bind(6, at);
        outbox.exec();
        outbox.reset();
        raw.exec("COMMIT");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SharedSettingWriteRawSql)->UseRealTime();

// Only the invoice number depends on i, so payloads stay almost the same size through a run. The
// Arabic name puts multi-byte UTF-8 text in each one.
Json samplePayload(long long i) {
    Json payload = Json::object();
    payload["invoice_no"] = "R-" + std::to_string(i);
    payload["customer_name"] = "عميل نقدي";
    payload["total"] = 20.0;
    payload["lines"] = 3;
    return payload;
}

// A business operation's outbox row: transaction, JSON text, SHA-256, insert, nudge.
void BM_OutboxRowWithHash(benchmark::State& state) {
    auto db = openShopDatabase(freshPath("outbox.db"));
    const std::string at = localTimeText(now());
    long long i = 0;
    for (auto _ : state) {
        // One transaction per row, as in the raw SQL loop, so both sides pay for a commit on every
        // item. The new id and the payload are also made inside the timed loop.
        Transaction tx(*db);
        SyncRepository::instance().queueInTransaction(*db, 0, "sale", newSyncUuid(), at, "event", samplePayload(++i));
        tx.commit();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OutboxRowWithHash)->UseRealTime();

void BM_OutboxRowRawSql(benchmark::State& state) {
    auto db = openShopDatabase(freshPath("outbox-raw.db"));
    SQLite::Database& raw = db->raw();
    SQLite::Statement outbox(raw,
                             "INSERT INTO sync_outbox (operation_uuid, entity_type, entity_uuid, operation_type, "
                             "base_version, payload_json, payload_hash, status, attempts, created_at, updated_at) "
                             "VALUES (?, 'sale', ?, 'event', 0, ?, ?, 'pending', 0, ?, ?)");
    const std::string at = localTimeText(now());
    // Payload and hash are worked out once and agree with each other. Every row stores the same
    // pair, so the loop measures binding, insert and commit without JSON or SHA-256 work.
    const std::string payload = jsonText(samplePayload(0));
    const std::string hash = sha256Hex(payload);
    long long i = 0;
    for (auto _ : state) {
        ++i;
        raw.exec("BEGIN IMMEDIATE");
        // The counter keeps the operation and entity ids distinct within the fresh database.
        outbox.bind(1, "op-" + std::to_string(i));
        outbox.bind(2, "e-" + std::to_string(i));
        outbox.bind(3, payload);
        outbox.bind(4, hash);
        outbox.bind(5, at);
        outbox.bind(6, at);
        outbox.exec();
        outbox.reset();
        raw.exec("COMMIT");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OutboxRowRawSql)->UseRealTime();

// Shows every run as usual and keeps the rates, so the writers can be set beside raw SQL.
class RateReporter : public benchmark::ConsoleReporter {
public:
    // Runs without an item rate, such as BM_CreateDatabase, are passed over. The key is the bare
    // function name, without the "/real_time" suffix that UseRealTime adds to the full name, so
    // printRatio can look it up by that name. A later run of the same function replaces the
    // earlier rate.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto it = run.counters.find("items_per_second");
            if (it != run.counters.end()) rates[run.run_name.function_name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

// Prints nothing when either rate is missing, for example when a command-line filter left one
// benchmark out, or when the raw rate would make the division meaningless. With 5,000/s against
// 10,000/s the ratio is 0.50; below 1 the application is the slower side.
void printRatio(const RateReporter& reporter, const char* label, const std::string& ours, const std::string& raw) {
    const auto a = reporter.rates.find(ours);
    const auto b = reporter.rates.find(raw);
    if (a == reporter.rates.end() || b == reporter.rates.end() || b->second <= 0) return;
    std::printf("%s: %.0f/s through the application, %.0f/s in raw SQL, ratio %.2f\n", label, a->second, b->second,
                a->second / b->second);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Takes the library's own flags out of argc and argv.
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatio(reporter, "shared-setting writes", "BM_SharedSettingWrite", "BM_SharedSettingWriteRawSql");
    printRatio(reporter, "outbox rows with hash", "BM_OutboxRowWithHash", "BM_OutboxRowRawSql");
    benchmark::Shutdown();
    return 0;
}
