/*
 * Exercises the lock service and its screen, from the stored code record up to the window that
 * swaps shell and lock screen. The service is a process-wide singleton backed by the settings
 * table, so the tests write settings or go through its setters, wait for each task to finish, and
 * only then lock and unlock. The later tests type into the code field and press Enter, checking
 * that the result reaches the service and, in the last one, the window's current page.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "account/account_state.h"
#include "account/auth_service.h"
#include "database/app_database.h"
#include "shell/app_root.h"
#include "shell/desktop_shell.h"
#include "ui/keyboard_commands.h"
#include "ui/scan_guard.h"
#include "shell/lock_screen.h"
#include "support/temp_app_database.h"
#include "support/typing_clock.h"
#include "support/widget_driver.h"

using namespace tpos;

namespace {

// The service, the signed-in account, the keyboard scopes and the scan guard outlive a test, so
// they are reset around it; otherwise a lock or account left by one test would leak into the next.
struct LockTest : ::testing::Test {
    test::TempAppDatabase database;
    LockService& lock = LockService::instance();
    void SetUp() override { lock.resetForTesting(); }
    void TearDown() override {
        lock.resetForTesting();
        AuthService::instance().adopt(nullptr);
        KeyboardCommands::instance().scopes.clear();
        ScanGuard::instance().resetForTesting();
    }
    // Writes the settings table directly, bypassing the service, so a test has to call load()
    // before the service sees the value.
    void set(const std::string& key, const std::string& value) {
        test::wait(AppDatabase::instance().setSetting(key, value));
    }
};

}  // namespace

TEST_F(LockTest, RecordsAreSaltedAndCheckedByDigest) {
    const std::string a = LockService::newRecord("1234");
    const std::string b = LockService::newRecord("1234");
    EXPECT_NE(a, b);
    // A record is a 16-character salt, a colon at index 16 and the 64 hex digits of a SHA-256, 81
    // characters in all.
    EXPECT_EQ(a.find(':'), 16u);
    EXPECT_EQ(a.size(), 16u + 1 + 64);
    // The salt enters the hash as its stored text, not decoded, joined to the code by a bar.
    EXPECT_EQ(LockService::digest("1234", "c2FsdA=="), sha256Hex("c2FsdA==|1234"));
    EXPECT_TRUE(constantTimeEquals("abc", "abc"));
    EXPECT_FALSE(constantTimeEquals("abc", "abd"));
    EXPECT_FALSE(constantTimeEquals("abc", "ab"));
}

TEST_F(LockTest, LoadSetCodeEnableLockUnlock) {
    set("lock_enabled", "1");  // switched on, but no code stored
    test::wait(lock.load());
    EXPECT_FALSE(lock.enabled());
    lock.lock();
    EXPECT_FALSE(lock.locked());

    test::wait(lock.setCode("1234"));
    // Storing the same code again must still change the record, because each one gets a new salt.
    const std::string first = lock.codeHash();
    test::wait(lock.setCode("1234"));
    EXPECT_NE(lock.codeHash(), first);
    EXPECT_FALSE(lock.enabled());  // setting a code does not switch the lock on
    test::wait(lock.setEnabled(true));
    EXPECT_EQ(test::wait(AppDatabase::instance().setting("lock_enabled")), "1");

    // Dropping the state in memory makes load() rebuild it from the database, which proves that
    // the code and the switch were both stored.
    lock.resetForTesting();
    test::wait(lock.load());
    EXPECT_TRUE(lock.enabled());
    EXPECT_FALSE(lock.locked());  // a start never begins locked
    lock.lock();
    EXPECT_TRUE(lock.locked());
    EXPECT_FALSE(lock.unlock(""));
    EXPECT_FALSE(lock.unlock("4321"));
    EXPECT_TRUE(lock.locked());
    EXPECT_TRUE(lock.unlock("1234"));
    EXPECT_FALSE(lock.locked());

    // Switching the lock off while it is locked also opens it, so nobody stays shut behind a
    // disabled lock.
    lock.lock();
    test::wait(lock.setEnabled(false));
    EXPECT_FALSE(lock.locked());
    EXPECT_EQ(test::wait(AppDatabase::instance().setting("lock_enabled")), "0");
}

TEST_F(LockTest, ARecordWithoutExactlyOneColonNeverUnlocks) {
    for (const char* stored : {"", "nocolon", "a:b:c"}) {
        set("lock_code_hash", stored);
        set("lock_enabled", "1");
        test::wait(lock.load());
        lock.lock();
        EXPECT_FALSE(lock.unlock("1234")) << stored;
        EXPECT_FALSE(lock.unlock("")) << stored;
    }
}

TEST_F(LockTest, TheLockScreenRefusesAWrongCode) {
    test::wait(lock.setCode("2580"));
    test::wait(lock.setEnabled(true));
    lock.lock();
    LockScreen screen;
    QLineEdit* field = screen.codeField();
    QTest::keyClicks(field, "12ab");  // only ASCII digits get in
    // Sent as a hand-built event with key 0, so only its text carries the Arabic digit; a filter
    // that accepted any Unicode digit would let it in.
    QKeyEvent arabicDigit(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("٣"));
    QApplication::sendEvent(field, &arabicDigit);
    QTest::keyClicks(field, "4");
    EXPECT_EQ(field->text(), "124");
    // Of the four pasted characters only 5 and 7 stay, appended after 124.
    field->insert(QStringLiteral("5a٦7"));  // a paste keeps its ASCII digits
    EXPECT_EQ(field->text(), "12457");
    field->setText("124");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(screen.wrongCode());
    EXPECT_TRUE(field->text().isEmpty());
    auto* error = screen.findChild<QLabel*>("errorText");
    // The screen itself is never shown here, so isVisible() would be false; this asks whether the
    // label would show along with it.
    EXPECT_TRUE(error->isVisibleTo(&screen));
    EXPECT_EQ(error->text(), QStringLiteral("رمز غير صحيح"));
    EXPECT_TRUE(lock.locked());
    QTest::keyClicks(field, "2580");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(lock.locked());
}

// Locking discards the shell; the right code brings back a fresh shell on the till.
TEST_F(LockTest, UnlockingReturnsToTheTillInAFreshShell) {
    test::TypingClock typing;
    AccountState owner;
    owner.isOwner = true;
    AuthService::instance().adopt(&owner);
    test::wait(lock.setCode("2580"));
    test::wait(lock.setEnabled(true));

    DuvrelApp root([] { return new DesktopShell(); });
    root.resize(1280, 720);
    root.show();
    auto* shell = qobject_cast<DesktopShell*>(root.lockGate()->current());
    ASSERT_NE(shell, nullptr);
    // Leaves the first section, so that index 0 after unlocking can't just be the old position
    // kept.
    shell->openSection(3);

    lock.lock();
    auto* screen = qobject_cast<LockScreen*>(root.lockGate()->current());
    ASSERT_NE(screen, nullptr);
    // Typed by a person: the shell's scan guard takes a fast burst ending in Enter for a reader's.
    test::typeKeys(screen->codeField(), "1111");
    // Enter needs a hand's pause before it as well, since it would otherwise follow the last digit
    // with no time passed on the typing clock.
    typing.advance(test::kHandGap);
    QTest::keyClick(screen->codeField(), Qt::Key_Return);
    // A wrong code keeps the very same screen object, so the next digits go into its field.
    EXPECT_EQ(root.lockGate()->current(), screen);
    test::typeKeys(screen->codeField(), "2580");
    typing.advance(test::kHandGap);
    QTest::keyClick(screen->codeField(), Qt::Key_Return);
    auto* fresh = qobject_cast<DesktopShell*>(root.lockGate()->current());
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, shell);
    EXPECT_EQ(fresh->index(), 0);
}
