/*
 * Drives the application's start sequence against temporary databases and checks what comes up:
 * the account gate with its welcome page, the layout direction, the error window when the database
 * cannot be opened, and the refusal of a scan. The tests share a fixture whose hooks count reveals
 * and keep the exit code, and whose start() waits for the sequence to finish before it looks for
 * the gate. The database path has to be in place before start() is called. The sequence changes
 * application-wide state, which the fixture puts back after each test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "account_pages/account_gate.h"
#include "account_pages/welcome_page.h"
#include "database/app_database.h"
#include "database/schema.h"
#include "database/app_preferences.h"
#include "shell/lock_screen.h"
#include "shell/main.h"
#include "ui/navigation.h"
#include "ui/scan_guard.h"
#include "support/fake_scanner_feedback.h"
#include "support/local_platform.h"
#include "support/temp_app_database.h"
#include "support/typing_clock.h"
#include "support/widget_driver.h"

using namespace tpos;

namespace {

struct StartTest : ::testing::Test {
    int reveals = 0;
    std::optional<int> exitCode;
    // Both hooks write into this fixture. GoogleTest builds a new one for each test, so the count
    // starts at zero and the exit code empty.
    StartHooks hooks{.reveal = [this] { ++reveals; }, .exit = [this](int code) { exitCode = code; }};

    // The direction, the quit setting and the two singletons outlive a test in the same process;
    // left as they were, they would decide the next test's outcome.
    void TearDown() override {
        ScanGuard::instance().resetForTesting();
        AppPreferences::instance().resetForTesting();
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        QGuiApplication::setQuitOnLastWindowClosed(true);
    }

    // Runs the start sequence into a fresh view and answers the account gate it shows.
    AccountGate* start(AppView& view) {
        test::wait(runStartSequence(&view, hooks));
        // A sequence that failed leaves the view without a root, and the test of the failing
        // database counts on null here.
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
    EXPECT_EQ(test::wait(AppDatabase::instance().run([](Db& db) { return db.userVersion(); })), kSchemaVersion);
    ASSERT_TRUE(gate->showsWelcome());
    // No language was stored in the new database, so this is the default direction, checked on the
    // page and on the application.
    EXPECT_EQ(gate->current()->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
    EXPECT_FALSE(LockService::instance().locked());
    EXPECT_EQ(routeWatcher().openPopups(), 0);
}

TEST_F(StartTest, TheLanguageEnLaysEverythingOutLeftToRight) {
    test::TempAppDatabase temp;
    // Stored before the start, so that the first page is already laid out by it.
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
    // The path set below runs through an ordinary file as if it were a folder, so the open fails
    // whatever rights the user has.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AppDatabase::instance().setPathForTesting(folder.file("blocker/duvrel.db"));

    AppView view;
    // A message handler is a plain function pointer, so its lambda can capture nothing and needs a
    // static list; clearing it drops what an earlier run in this process left.
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { logged << m; });
    EXPECT_EQ(start(view), nullptr);
    // Put back before the first ASSERT, which could leave the test early with the recording
    // handler still installed.
    qInstallMessageHandler(previous);
    EXPECT_EQ(reveals, 0);
    // Logged once, as a start-up failure, not as an unhandled error of a background task.
    EXPECT_EQ(logged.filter("Start-up failed: ").size(), 1) << logged.join('\n').toStdString();
    EXPECT_TRUE(logged.filter("Unhandled error").isEmpty()) << logged.join('\n').toStdString();
    // The error window is looked for among the application's top-level windows, not under the
    // view, which was never revealed.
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

// The welcome page, the first window a new computer shows, refuses a reader's scan as the shell
// does: nothing typed into the phone or the password, and no sign-in sent to the platform.
TEST_F(StartTest, TheWelcomePageRefusesAScan) {
    test::TempAppDatabase temp;
    test::LocalPlatform platform;
    platform->setRequestLogging(true);
    test::TypingClock typing;
    test::FakeScannerFeedback feedback;
    AppView view;
    view.resize(1000, 700);
    view.show();
    QApplication::setActiveWindow(&view);
    AccountGate* gate = start(view);
    ASSERT_NE(gate, nullptr);
    ASSERT_TRUE(gate->showsWelcome());
    auto* welcome = qobject_cast<WelcomePage*>(gate->current());
    // Focus arrives through the event loop. Without it in the phone field, the keys would land
    // elsewhere and the empty field below would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == welcome->phone(); }));
    ScanGuard::instance().feedback = &feedback;
    QSignalSpy busy(welcome, &WelcomePage::busyChanged);
    test::WindowKeys keys(&view);
    for (int i = 0; i < 2; ++i) {
        keys.pause(test::WindowKeys::kHand);
        keys.scan(QStringLiteral("6291041500213"));
    }
    test::keysLanded();
    // Feedback comes once for each scan, so two calls mean both were dealt with before the fields
    // are read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return feedback.calls.size() == 2; }));
    EXPECT_EQ(welcome->phone()->text(), "");
    EXPECT_EQ(welcome->password()->text(), "");
    EXPECT_EQ(QApplication::focusWidget(), welcome->phone());
    // Seen from both ends: the page never turned busy, and the platform, whose request logging was
    // turned on above, got no sign-in.
    EXPECT_EQ(busy.count(), 0);
    EXPECT_TRUE(platform->requestsTo("/api/v2/auth/login").empty());
}
