// How the shop database's connection is set up, and when the write-ahead log reaches the file.
#include <gtest/gtest.h>

#include <QFile>

#include <future>
#include <memory>
#include <mutex>

#include "database/app_database.h"
#include "database/settings_store.h"
#include "support/temp_app_database.h"
#include "support/temp_db.h"

using namespace tpos;

namespace {

// The business name in a copy of the database file alone, without its log ("" when the copy
// does not even hold the settings table).
std::string nameInFileAlone(const std::string& path, const test::TempFolder& scratch) {
    const std::string copy = scratch.file("copy.db");
    QFile::remove(QString::fromStdString(copy));
    EXPECT_TRUE(QFile::copy(QString::fromStdString(path), QString::fromStdString(copy)));
    Db db(copy);
    return db.hasTable("settings") ? readSetting(db, "business_name") : "";
}

// Restores the idle checkpoint's own delay after a test that changed it.
struct IdleCheckpoint {
    IdleCheckpoint(std::chrono::milliseconds delay, std::function<void()> done) {
        AppDatabase::instance().setIdleCheckpointForTesting(delay, std::move(done));
    }
    ~IdleCheckpoint() { AppDatabase::instance().setIdleCheckpointForTesting(std::chrono::milliseconds(500), {}); }
};

}  // namespace

TEST(Connection, WritesAheadWithAFullSyncAndAPageCacheForTheCatalogue) {
    test::TempDatabase temp;
    Db& db = temp.db();
    const std::pair<const char*, Json> pragmas[] = {
        {"PRAGMA journal_mode", "wal"},  {"PRAGMA synchronous", 2},      {"PRAGMA foreign_keys", 1},
        {"PRAGMA cache_size", -65536},   {"PRAGMA temp_store", 2},       {"PRAGMA recursive_triggers", 1},
    };
    for (const auto& [pragma, expected] : pragmas) EXPECT_EQ(db.value(pragma), expected) << pragma;
    temp.reopen();  // an existing file is set up the same way
    EXPECT_EQ(temp.db().value("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(temp.db().value("PRAGMA cache_size"), -65536);
}

// A commit only appends to the log; the file alone is whole after a checkpoint, asked for (as
// whatever copies the file does first) or taken when the database thread is idle.
TEST(Connection, CommitsReachTheFileAtACheckpoint) {
    test::TempAppDatabase temp;
    test::TempFolder scratch;
    AppDatabase& app = AppDatabase::instance();
    {
        const IdleCheckpoint never(std::chrono::hours(1), {});
        test::wait(app.setSetting("business_name", "قبل"));
        EXPECT_NE(nameInFileAlone(temp.path(), scratch), "قبل");
        test::wait(app.checkpoint());
        EXPECT_EQ(nameInFileAlone(temp.path(), scratch), "قبل");
        EXPECT_EQ(QFile(QString::fromStdString(temp.path() + "-wal")).size(), 0);  // emptied
    }
    auto checkpointed = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    const IdleCheckpoint soon(std::chrono::milliseconds(0),
                              [checkpointed, once] { std::call_once(*once, [&] { checkpointed->set_value(); }); });
    test::wait(app.setSetting("business_name", "بعد"));
    checkpointed->get_future().wait();
    EXPECT_EQ(nameInFileAlone(temp.path(), scratch), "بعد");
}
