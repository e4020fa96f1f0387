#pragma once
// The shop's local database service: one process-wide object owning the one SQLite connection,
// used only on its own database thread. SQL never runs on the UI thread: async entry points
// hand a synchronous job (a function taking Db&) to that thread and are co_awaited.
#include <QFuture>
#include <QStringList>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "database/sql.h"

namespace tpos {

class AppDatabase {
public:
    static AppDatabase& instance();
    // A second shop database with its own connection and thread: another device's, beside this
    // process's own, in tests and benchmarks.
    explicit AppDatabase(std::string path);
    ~AppDatabase();
    AppDatabase(const AppDatabase&) = delete;
    AppDatabase& operator=(const AppDatabase&) = delete;

    // The getter: opens (creates or upgrades) the file on the first call. A failed open leaves
    // the connection empty, so the next call starts again.
    QCoro::Task<void> database();

    // Runs job(Db&) on the database thread after making sure the connection is open, and
    // returns its result (or rethrows its exception) on the caller's thread.
    //
    // GCC 12 miscompiles an aggregate temporary (a lambda with captures, a struct built with
    // braces) written inside a co_await expression: its members are built in the wrong place
    // and it is destroyed twice. Name the job first, then await:
    //     auto job = [=](Db& db) { return postSale(db, args); };
    //     co_return co_await AppDatabase::instance().run(std::move(job));
    template <class F>
    auto run(F job) -> QCoro::Task<std::invoke_result_t<F&, Db&>>;

    // Settings store (the values are text; a missing key reads as "").
    QCoro::Task<std::string> setting(std::string key);
    QCoro::Task<void> setSetting(std::string key, std::string value);
    QCoro::Task<int> queueCatalogueForSync();

    static std::string newSyncUuid();

    // Told after an outbox row was written on this database (the synchroniser's nudge); callable
    // from any thread. An empty function removes it.
    void setOutboxListener(std::function<void()> listener);
    // Called by the outbox writers: tells the listener of the database whose job runs on the
    // calling thread. Nothing happens elsewhere (a connection opened directly, as tests do).
    static void outboxWritten();
    // The database whose job runs on the calling thread; none on any other thread.
    static AppDatabase* runningJob();

    // Copies the write-ahead log into the database file and empties it, after the jobs queued
    // before it, so that the file alone holds every committed change. Whatever copies or
    // replaces the file (a backup of the file, a restore, a copy in a test) calls it first.
    QCoro::Task<void> checkpoint();

    // The shop's files (app_files.cpp; the bodies in backups.h, restore.h, data_export.h,
    // data_import.h and data_sections.h).
    QCoro::Task<std::optional<std::string>> backUpDailyIfDue();
    QCoro::Task<std::string> createBackup();
    // The daily backup files, newest first (a file check, synchronous).
    std::vector<std::string> dailyBackups();
    QCoro::Task<Json> _dump();
    // false when the user picked no file.
    QCoro::Task<bool> restoreBackup();
    QCoro::Task<void> restoreBackupBytes(std::string bytes);
    // The same from a file, read as it is restored rather than held whole in memory.
    QCoro::Task<void> restoreBackupFile(std::string path);
    QCoro::Task<std::string> exportCsv(std::string kind);
    QCoro::Task<std::string> exportExcel();
    QCoro::Task<std::string> _saveFile(std::string name, std::string bytes);
    // 0 when the user picked no file.
    QCoro::Task<int> importExcel();
    QCoro::Task<int> importExcelBytes(std::string bytes);
    // The whole contents of the file the user picks, or none.
    QCoro::Task<std::optional<std::string>> _pickFile(QStringList typeNames);
    QCoro::Task<void> deleteSection(std::string section);

    // Where the shop's database lives, from the environment (database_location.h).
    static std::string dataFolder();
    static std::string databasePath();

    // Test hooks: open a given path instead of the data folder's file, or drop the connection
    // so the next call opens again. Both run on the database thread after queued jobs.
    void setPathForTesting(std::optional<std::string> path);
    void closeForTesting();
    // Test hook: the idle checkpoint's delay, and a function told after each idle checkpoint
    // (on the database thread).
    void setIdleCheckpointForTesting(std::chrono::milliseconds delay, std::function<void()> done);
    // Test hook: the database thread pauses this long after each job before it hands the result
    // over, as one starved of the processor does.
    void setHandOverPauseForTesting(std::chrono::milliseconds pause) { handOverPauseMs_ = static_cast<int>(pause.count()); }

private:
    AppDatabase();
    Db& connection();  // database thread only

    static void enterJob(AppDatabase* database);
    // The idle checkpoint. Commits only append to the log; once the database thread has had no
    // job for kIdleCheckpointDelay, it copies the log into the file, so the copying never falls
    // on a sale. A job queued meanwhile is taken first and the checkpoint waits for the next
    // quiet moment.
    static constexpr std::chrono::milliseconds kIdleCheckpointDelay{500};
    void jobQueued();   // any thread, before the job is handed to the pool
    void jobDone();     // database thread, after the job
    void idleCheckpoint();  // database thread
    // Runs a job of the test hooks on the database thread and waits for it.
    void runAndWait(std::function<void()> job);

    QThreadPool pool_;
    std::unique_ptr<Db> db_;  // touched only on the database thread
    std::optional<std::string> pathOverride_;
    std::mutex listenerMutex_;
    std::function<void()> outboxListener_;
    std::mutex idleMutex_;
    std::condition_variable idleWake_;
    std::atomic<int> handOverPauseMs_ = 0;
    int queuedJobs_ = 0;             // guarded by idleMutex_
    bool checkpointPending_ = false;  // guarded by idleMutex_
    std::chrono::milliseconds idleDelay_ = kIdleCheckpointDelay;  // guarded by idleMutex_
    std::function<void()> checkpointDone_;                        // guarded by idleMutex_
};

// Opens the shop database at a path: configures the connection, then creates or upgrades the
// file in one exclusive transaction together with its version. Synchronous; tests call it directly.
std::unique_ptr<Db> openShopDatabase(const std::string& path);

// The configure handler: foreign keys on, the write-ahead log with a full sync at each commit,
// a page cache for the whole catalogue. Runs on every open, outside any transaction.
void configureShopConnection(Db& db);

template <class F>
auto AppDatabase::run(F job) -> QCoro::Task<std::invoke_result_t<F&, Db&>> {
    using R = std::invoke_result_t<F&, Db&>;
    struct State {
        std::exception_ptr error;
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
    };
    auto state = std::make_shared<State>();
    jobQueued();
    QFuture<void> done = QtConcurrent::run(&pool_, [this, state, job = std::move(job)]() mutable {
        enterJob(this);
        try {
            if constexpr (std::is_void_v<R>) {
                job(connection());
            } else {
                state->result.emplace(job(connection()));
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        jobDone();
        if (const int pause = handOverPauseMs_.load(); pause > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        }
    });
    co_await qCoro(done).waitForFinished();
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*state->result);
}

}  // namespace tpos
