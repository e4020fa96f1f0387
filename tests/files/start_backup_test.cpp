#include <QGuiApplication>
#include <QTimer>

#include "database/app_database.h"
#include "database/app_preferences.h"
#include "database/error_log.h"
#include "files_fixture.h"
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
    // was set for five seconds; returns once the backup's database work is done.
    void startAndFire(AppView& view) {
        test::wait(runStartSequence(&view, {}));
        auto* timer = view.findChild<QTimer*>("dailyBackupTimer");
        ASSERT_NE(timer, nullptr);
        EXPECT_TRUE(timer->isActive());
        EXPECT_TRUE(timer->isSingleShot());
        EXPECT_EQ(timer->interval(), 5000);
        timer->stop();
        QMetaObject::invokeMethod(timer, "timeout");
        drain();
    }
    // Database jobs run in call order: one more job ends after everything asked before it.
    static void drain() {
        for (int i = 0; i < 2; ++i) test::wait(AppDatabase::instance().run([](Db&) {}));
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

}  // namespace
