#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <chrono>
#include <future>

#include "business/business_service.h"
#include "database/backups.h"

#include "database/app_database.h"
#include "database/app_preferences.h"
#include "database/error_log.h"
#include "files_fixture.h"
#include "system/whole_files.h"
#include "shell/main.h"
#include "support/temp_app_database.h"

using namespace tpos;

namespace {

struct StartBackupTest : ::testing::Test {
    test::TempAppDatabase temp;

    void TearDown() override {
        AppPreferences::instance().resetForTesting();
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    }

    // Starts the application into a view and fires its daily-backup timer, after checking that it
    // was set for five seconds; returns once the backup has ended.
    void startAndFire(AppView& view) {
        test::wait(runStartSequence(&view, {}));
        auto* timer = view.findChild<QTimer*>("dailyBackupTimer");
        ASSERT_NE(timer, nullptr);
        EXPECT_TRUE(timer->isActive());
        EXPECT_TRUE(timer->isSingleShot());
        EXPECT_EQ(timer->interval(), 5000);
        timer->stop();
        QEventLoop ended;
        setDailyBackupEndHookForTesting([&ended] { QMetaObject::invokeMethod(&ended, &QEventLoop::quit, Qt::QueuedConnection); });
        QMetaObject::invokeMethod(timer, "timeout");
        ended.exec();
        setDailyBackupEndHookForTesting({});
    }
};

TEST_F(StartBackupTest, TheDailyBackupRunsFiveSecondsAfterTheStart) {
    AppView view;
    startAndFire(view);
    EXPECT_EQ(AppDatabase::instance().dailyBackups().size(), 1u);
    EXPECT_FALSE(test::wait(AppDatabase::instance().setting("last_auto_backup")).empty());
}

TEST_F(StartBackupTest, AFailingDailyBackupLeavesNoTraceInTheErrorLog) {
    // A file where the daily folder should be: the backup fails.
    test::writeFile(temp.folder().file("daily-backups"), "in the way");
    AppView view;
    startAndFire(view);
    EXPECT_EQ(test::wait(ErrorLog::instance().count()), 0);
    EXPECT_TRUE(test::wait(AppDatabase::instance().setting("last_auto_backup")).empty());
}

// The backup reads through a connection of its own: a sale posted while the backup is held
// half-way is saved at once, and the file holds the shop as it stood when the backup began.
TEST_F(StartBackupTest, ASaleGoesThroughWhileTheDailyBackupIsHeldAndStaysOutOfItsFile) {
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    QEventLoop reached;
    bool heldUntilReleased = false;
    setSnapshotReaderHookForTesting([&] {
        QMetaObject::invokeMethod(&reached, &QEventLoop::quit, Qt::QueuedConnection);
        // The deadline only ends a backup that would otherwise wait for ever for the sale behind it.
        heldUntilReleased = released.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    });
    auto backup = AppDatabase::instance().backUpDailyIfDue();
    reached.exec();

    auto sale = BusinessService::instance().saveSale(
        {.customerName = "عميل نقدي", .items = {Json{{"product_id", 1}, {"cart_quantity", 2}}}, .paid = 9});
    const Json saved = test::wait(std::move(sale));
    release.set_value();
    const std::optional<std::string> path = test::wait(std::move(backup));
    setSnapshotReaderHookForTesting({});

    EXPECT_TRUE(heldUntilReleased);
    ASSERT_TRUE(path.has_value());
    const Json file = Json::parse(readWholeFile(*path));
    EXPECT_EQ(file["tables"]["sales"], Json::array());
    EXPECT_EQ(file["tables"]["products"][0]["quantity"], 20.0);
    EXPECT_EQ(test::wait(AppDatabase::instance().run(
                  [](Db& db) { return jsonInt(db.value("SELECT COUNT(*) FROM sales")); })),
              1);
    EXPECT_EQ(saved["total"], 9.0);
    EXPECT_FALSE(test::wait(AppDatabase::instance().setting("last_auto_backup")).empty());
}

}  // namespace
