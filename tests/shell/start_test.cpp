#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>

#include "account_pages/account_gate.h"
#include "account_pages/welcome_page.h"
#include "database/app_database.h"
#include "database/app_preferences.h"
#include "shell/lock_screen.h"
#include "shell/main.h"
#include "ui/navigation.h"
#include "support/temp_app_database.h"

using namespace tpos;

namespace {

struct StartTest : ::testing::Test {
    int reveals = 0;
    std::optional<int> exitCode;
    StartHooks hooks{.reveal = [this] { ++reveals; }, .exit = [this](int code) { exitCode = code; }};

    void TearDown() override {
        AppPreferences::instance().resetForTesting();
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        QGuiApplication::setQuitOnLastWindowClosed(true);
    }

    // Runs the start sequence into a fresh view and answers the account gate it shows.
    AccountGate* start(AppView& view) {
        test::wait(runStartSequence(&view, hooks));
        if (view.root() == nullptr) return nullptr;
        return view.root()->findChild<AccountGate*>();
    }
};

}  // namespace

TEST_F(StartTest, AnEmptyDataFolderGetsADatabaseAndTheWelcomePageRightToLeft) {
    test::TempAppDatabase temp;
    AppView view;
    AccountGate* gate = start(view);
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(reveals, 1);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(temp.path())));
    EXPECT_EQ(test::wait(AppDatabase::instance().run([](Db& db) { return db.userVersion(); })), 20);
    ASSERT_TRUE(gate->showsWelcome());
    EXPECT_EQ(gate->current()->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
    EXPECT_FALSE(LockService::instance().locked());
    EXPECT_EQ(routeWatcher().openPopups(), 0);
}

TEST_F(StartTest, TheLanguageEnLaysEverythingOutLeftToRight) {
    test::TempAppDatabase temp;
    test::wait(AppDatabase::instance().setSetting("language", "en"));
    AppView view;
    AccountGate* gate = start(view);
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(gate->current()->layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);

    // A change of language turns the direction at once.
    test::wait(AppPreferences::instance().update("$", "ar", 89500));
    EXPECT_EQ(gate->current()->layoutDirection(), Qt::RightToLeft);
}

TEST_F(StartTest, AFailingDatabaseShowsTheErrorWindowAndEndsWithANonZeroCode) {
    test::TempFolder folder;
    // A file where the database's folder should be: the open fails.
    QFile blocker(QString::fromStdString(folder.file("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AppDatabase::instance().setPathForTesting(folder.file("blocker/duvrel.db"));

    AppView view;
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { logged << m; });
    EXPECT_EQ(start(view), nullptr);
    qInstallMessageHandler(previous);
    EXPECT_EQ(reveals, 0);
    // Logged once, as a start-up failure, not as an unhandled error of a background task.
    EXPECT_EQ(logged.filter("Start-up failed: ").size(), 1) << logged.join('\n').toStdString();
    EXPECT_TRUE(logged.filter("Unhandled error").isEmpty()) << logged.join('\n').toStdString();
    StartupErrorWindow* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* e = qobject_cast<StartupErrorWindow*>(w); e != nullptr && e->isVisible()) window = e;
    }
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->findChild<QPlainTextEdit*>("errorText")->toPlainText().isEmpty());
    EXPECT_FALSE(exitCode.has_value());
    window->findChild<QPushButton*>("quitButton")->click();
    EXPECT_EQ(exitCode, 1);
    AppDatabase::instance().setPathForTesting(std::nullopt);
}
