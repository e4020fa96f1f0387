#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "account/account_errors.h"
#include "account/account_service.h"
#include "account/auth_service.h"
#include "account/session_store.h"
#include "account_pages/account_gate.h"
#include "account_pages/welcome_page.h"
#include "business/catalogue_rows.h"
#include "database/app_database.h"
#include "selling/pos_page.h"
#include "shell/desktop_shell.h"
#include "ui/keyboard_commands.h"
#include "ui/scan_guard.h"
#include "support/database_gate.h"
#include "support/fake_scanner_feedback.h"
#include "support/local_platform.h"
#include "support/temp_app_database.h"
#include "support/typing_clock.h"
#include "support/widget_driver.h"

using namespace tpos;

namespace {

constexpr const char* kOwnerPhone = "03 123 456";

struct AccountGateTest : ::testing::Test {
    test::TempAppDatabase database;
    test::LocalPlatform platform;
    AccountService account{std::make_unique<MemorySessionStore>(), AuthService::instance()};
    std::unique_ptr<AccountGate> gate;
    std::function<void()> beforeShell;  // runs as each shell is made

    void SetUp() override {
        platform->setRequestLogging(true);
        KeyboardCommands::instance().attach();  // keys go through the window's routing, as from the start
        gate = std::make_unique<AccountGate>(account, [this] {
            if (beforeShell) beforeShell();
            return new DesktopShell();
        });
        gate->resize(1280, 720);
        gate->show();
    }
    void TearDown() override {
        gate.reset();
        AuthService::instance().adopt(nullptr);
        KeyboardCommands::instance().scopes.clear();
    }

    WelcomePage* welcome() const { return qobject_cast<WelcomePage*>(gate->current()); }
    DesktopShell* shell() const { return qobject_cast<DesktopShell*>(gate->current()); }

    // Fills the form and sends it with Enter in the password; waits for the answer.
    void send(const QString& phone, const QString& password, bool success) {
        WelcomePage* page = welcome();
        ASSERT_NE(page, nullptr);
        page->phone()->setText(phone);
        page->password()->setText(password);
        QSignalSpy revision(&account, &AccountService::revisionChanged);
        QSignalSpy busy(page, &WelcomePage::busyChanged);
        QTest::keyClick(page->password(), Qt::Key_Return);
        if (success) {
            ASSERT_TRUE(revision.wait(30000));
        } else {
            ASSERT_TRUE(busy.wait(30000));
        }
    }

    // Types text key by key as a keyboard of any layout does (QTest::keyClicks takes ASCII only).
    static void type(QWidget* field, const QString& text) {
        for (QChar c : text) QTest::sendKeyEvent(QTest::Click, field, Qt::Key(c.unicode()), QString(c), Qt::NoModifier);
    }

    QStringList visibleDestinations() const {
        QStringList labels;
        DesktopShell* s = shell();
        for (int i = 0; i < DesktopShell::kDestinationCount; ++i) {
            auto* entry = s->findChild<QAbstractButton*>(QStringLiteral("destination-%1").arg(i));
            if (entry != nullptr && entry->isVisibleTo(s)) labels << entry->text();
        }
        return labels;
    }
};

}  // namespace

TEST_F(AccountGateTest, RegisteringShowsTheOwnersShellAndSigningOutTheWelcomePage) {
    ASSERT_NE(welcome(), nullptr);
    welcome()->findChild<QPushButton*>("registerSegment")->click();
    welcome()->name()->setText("  سامي  ");
    welcome()->storeName()->setText("دكان الحي");
    send(kOwnerPhone, "secret1", true);

    ASSERT_NE(shell(), nullptr);
    EXPECT_EQ(platform->requestsTo("/api/v2/auth/register").back().json()["name"], "سامي");
    const QStringList owner = visibleDestinations();
    EXPECT_EQ(owner.size(), 13);
    EXPECT_EQ(owner.first(), QStringLiteral("نقطة البيع"));
    EXPECT_EQ(shell()->index(), 0);

    // The owner adds the employee, then signs out from the sidebar.
    test::wait(account.addEmployee("سارة", "secret2"));
    QSignalSpy revision(&account, &AccountService::revisionChanged);
    shell()->findChild<QAbstractButton*>("signOutEntry")->click();
    ASSERT_TRUE(revision.wait(30000));
    ASSERT_NE(welcome(), nullptr);
    EXPECT_FALSE(welcome()->registering());

    // The employee signs in with the owner's phone and sees fewer destinations.
    welcome()->employeeBox()->setChecked(true);
    welcome()->memberName()->setText("سارة");
    send(kOwnerPhone, "secret2", true);
    ASSERT_NE(shell(), nullptr);
    EXPECT_EQ(platform->requestsTo("/api/v2/auth/login").back().json()["memberName"], "سارة");
    const QStringList employee = visibleDestinations();
    EXPECT_EQ(employee.size(), 9);
    for (const char* hidden : {"المصروفات", "التقارير", "الخزينة", "الإعدادات"}) {
        EXPECT_FALSE(employee.contains(QString::fromUtf8(hidden))) << hidden;
    }
    EXPECT_TRUE(employee.contains(QStringLiteral("المشتريات")));
}

TEST_F(AccountGateTest, EnterPressedTwiceSendsOneRequest) {
    WelcomePage* page = welcome();
    page->phone()->setText(kOwnerPhone);
    page->password()->setText("wrong-password");
    ASSERT_TRUE(QTest::qWaitForWindowActive(gate.get()));
    page->password()->setFocus();
    QSignalSpy busy(page, &WelcomePage::busyChanged);
    test::TypingClock typing;
    test::WindowKeys keys = test::WindowKeys::into(page->password());
    keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    page->submit();
    EXPECT_TRUE(page->busy());
    EXPECT_FALSE(page->submitButton()->isEnabled());
    ASSERT_TRUE(busy.wait(30000));
    test::keysLanded();  // the second Enter, typed while the form was busy, has landed
    EXPECT_EQ(platform->requestsTo("/api/v2/auth/login").size(), 1u);
    EXPECT_FALSE(page->busy());
    EXPECT_TRUE(page->submitButton()->isEnabled());
    EXPECT_EQ(page->error(), QStringLiteral("رقم الهاتف أو كلمة السر غير صحيحة"));
}

TEST_F(AccountGateTest, TheMemberNameGoesOnlyWithTheEmployeeBox) {
    WelcomePage* page = welcome();
    page->employeeBox()->setChecked(true);
    page->memberName()->setText("سارة");
    auto* phoneLabel = page->findChild<QLabel*>("phoneLabel");
    EXPECT_EQ(phoneLabel->text(), QStringLiteral("رقم هاتف صاحب المحل"));
    EXPECT_TRUE(page->memberName()->isVisibleTo(page));
    page->employeeBox()->setChecked(false);
    send(kOwnerPhone, "secret1", false);
    EXPECT_FALSE(platform->requestsTo("/api/v2/auth/login").back().json().contains("memberName"));

    // New-account mode keeps the box's value (and the owner-phone label) but sends no member name.
    page->employeeBox()->setChecked(true);
    page->setRegistering(true);
    EXPECT_TRUE(page->asEmployee());
    EXPECT_FALSE(page->error().has_value());  // a mode switch clears the message
    EXPECT_FALSE(page->memberName()->isVisibleTo(page));
    EXPECT_FALSE(page->employeeBox()->isVisibleTo(page));
    EXPECT_EQ(phoneLabel->text(), QStringLiteral("رقم هاتف صاحب المحل"));
    page->name()->setText("سامي");
    send("", "secret1", false);
    EXPECT_FALSE(platform->requestsTo("/api/v2/auth/register").back().json().contains("memberName"));
    EXPECT_EQ(page->error(), QStringLiteral("رقم الهاتف غير صحيح"));
}

// A keyboard user types at once into the phone; the field keeps its text left to right as typed
// (one invisible override in front), and what is sent is exactly what was typed.
TEST_F(AccountGateTest, TheWelcomePageStartsInThePhoneFieldLaidOutLeftToRight) {
    WelcomePage* page = welcome();
    ASSERT_TRUE(QTest::qWaitForWindowActive(gate.get()));
    ASSERT_EQ(QApplication::focusWidget(), page->phone());
    const QString typed = QStringLiteral("٠٣ ١٢٣ ٤٥٦");
    type(QApplication::focusWidget(), typed);
    EXPECT_EQ(page->phone()->value(), typed);
    EXPECT_EQ(page->phone()->text(), QChar(0x202D) + typed);
    QTest::keyClick(page->phone(), Qt::Key_Home);
    QTest::keyClicks(page->phone(), "+");  // in front of the override: it moves behind the new text
    EXPECT_EQ(page->phone()->text(), QChar(0x202D) + QStringLiteral("+") + typed);
    EXPECT_EQ(page->phone()->cursorPosition(), 2);
    QTest::keyClick(page->phone(), Qt::Key_Backspace);
    QTest::keyClick(page->phone(), Qt::Key_Backspace);  // the override alone: nothing to take away
    EXPECT_EQ(page->phone()->value(), typed);
    page->phone()->selectAll();
    QTest::keyClick(page->phone(), Qt::Key_Delete);
    EXPECT_EQ(page->phone()->text(), "");  // empty again, so the hint shows

    type(page->phone(), typed);
    page->password()->setText("secret1");
    QSignalSpy busy(page, &WelcomePage::busyChanged);
    QTest::keyClick(page->password(), Qt::Key_Return);
    ASSERT_TRUE(busy.wait(30000));
    EXPECT_EQ(platform->requestsTo("/api/v2/auth/login").back().json()["phone"], typed.toStdString());
}

// A phone and a password typed at 40 ms a key, each with its ending, are refused as a reader's
// bursts are; the keys typed by hand after them land in the password, BackSpace too.
TEST_F(AccountGateTest, KeysTypedByHandAfterBurstsRefusedOnTheWelcomePageLand) {
    using std::chrono::milliseconds;
    test::FakeScannerFeedback feedback;
    ScanGuard::instance().feedback = &feedback;
    ScanGuard::instance().install();
    test::wait(AppDatabase::instance().run([](Db&) {}));  // the guard's read of the settings is over
    ASSERT_TRUE(QTest::qWaitFor([] { return ScanGuard::instance().active(); }));
    WelcomePage* page = welcome();
    ASSERT_TRUE(QTest::qWaitForWindowActive(gate.get()));
    ASSERT_EQ(QApplication::focusWidget(), page->phone());
    test::TypingClock typing;
    test::WindowKeys keys(gate.get());
    // Each burst with its ending, 40 ms after its last character.
    const std::vector<milliseconds> fast(9, milliseconds(40));
    keys.type(QStringLiteral("03123456\t"), fast);
    EXPECT_EQ(page->phone()->value(), "");
    keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), milliseconds(300));  // on to the password
    test::keysLanded();
    ASSERT_EQ(QApplication::focusWidget(), page->password());
    keys.type(QStringLiteral("secret12\r"), fast);
    EXPECT_EQ(page->password()->text(), "");
    EXPECT_FALSE(page->busy());  // nothing sent
    EXPECT_EQ(feedback.calls.size(), 2u);
    keys.type(QStringLiteral("abc"), std::vector<milliseconds>(3, milliseconds(200)));
    keys.press(Qt::Key_Backspace, Qt::NoModifier, {}, milliseconds(200));
    test::keysLanded();
    EXPECT_EQ(page->password()->text(), "ab");
    EXPECT_EQ(page->phone()->value(), "");
    ScanGuard::instance().resetForTesting();
}

// A clerk signs in and works on at once: a till command and a reader's code typed right after the
// sign-in's Enter, while it is sent and before the till made after it has read anything, land in
// that till in the order typed.
TEST_F(AccountGateTest, KeysTypedRightAfterTheSignInsEnterLandInTheTill) {
    welcome()->findChild<QPushButton*>("registerSegment")->click();
    welcome()->name()->setText("سامي");
    send(kOwnerPhone, "secret1", true);
    QSignalSpy signedOut(&account, &AccountService::revisionChanged);
    shell()->findChild<QAbstractButton*>("signOutEntry")->click();
    ASSERT_TRUE(signedOut.wait(30000));
    ASSERT_NE(welcome(), nullptr);
    const long long juice = test::wait(AppDatabase::instance().run([](Db& db) {
        return saveProduct(db, {.product = Json{{"name", "عصير"}, {"barcode", "6291041500213"}, {"sale_price", 2.0},
                                                {"cost_price", 1.0}, {"quantity", 40.0}}});
    }));
    // Two held invoices, the first active with a juice.
    test::wait(AppDatabase::instance().setSetting(
        "pos_drafts", R"({"active":0,"drafts":[{"wholesale":false,"items":[{"id":)" + std::to_string(juice) +
                          R"(,"quantity":1.0}]},{"wholesale":false,"items":[]}]})"));
    test::FakeScannerFeedback feedback;
    ScanGuard::instance().feedback = &feedback;
    std::optional<test::DatabaseGate> held;
    beforeShell = [&held] { held.emplace(); };  // the till reads nothing until the test says

    WelcomePage* page = welcome();
    ASSERT_TRUE(QTest::qWaitForWindowActive(gate.get()));
    page->phone()->setText(kOwnerPhone);
    page->password()->setText("secret1");
    page->password()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == page->password(); }));
    test::TypingClock typing;
    test::WindowKeys keys(gate.get());
    keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    keys.press(Qt::Key_PageDown, Qt::ControlModifier);
    keys.scan(QStringLiteral("6291041500213"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell() != nullptr && held.has_value(); }, 30000));
    auto* till = qobject_cast<PosPage*>(shell()->page());
    ASSERT_NE(till, nullptr);
    EXPECT_FALSE(till->state().heldInvoicesRead());
    test::FakeScannerFeedback found;
    till->scannerFeedback = &found;
    held->open();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const HeldInvoices& invoices = till->state().invoices();
        return invoices.count() == 2 && invoices.carts[1].find(juice) != nullptr;
    }, 10000)) << till->state().invoices().storeText();
    const HeldInvoices& invoices = till->state().invoices();
    EXPECT_EQ(invoices.activeIndex(), 1);
    EXPECT_EQ(lineQuantity(*invoices.carts[0].find(juice)), 1);
    EXPECT_EQ(lineQuantity(*invoices.carts[1].find(juice)), 1);
    EXPECT_TRUE(feedback.calls.empty());  // refused nowhere
    ASSERT_TRUE(QTest::qWaitFor([&] { return found.calls.size() == 1; }));
    EXPECT_TRUE(found.calls[0].success);
    ScanGuard::instance().resetForTesting();
}

TEST_F(AccountGateTest, NoConnectionHasItsOwnText) {
    platform->stopListening();
    send(kOwnerPhone, "secret1", false);
    EXPECT_EQ(welcome()->error(),
              QStringLiteral("لا يوجد اتصال بالإنترنت. إنشاء الحساب وتسجيل الدخول أول مرة يحتاجان اتصالاً؛ بعدها يعمل التطبيق بدونه."));
}

TEST(WelcomeFailureText, OneTextPerKind) {
    struct Case {
        std::exception_ptr failure;
        const char* text;
    } cases[] = {
        {std::make_exception_ptr(AccountException("INVALID_CREDENTIALS")), "رقم الهاتف أو كلمة السر غير صحيحة"},
        {std::make_exception_ptr(PlatformFailure(AccountFailureKind::TimeOut, "t")),
         "الاتصال بطيء ولم يكتمل الطلب. أعد المحاولة."},
        {std::make_exception_ptr(PlatformFailure(AccountFailureKind::NoConnection, "n")),
         "لا يوجد اتصال بالإنترنت. إنشاء الحساب وتسجيل الدخول أول مرة يحتاجان اتصالاً؛ بعدها يعمل التطبيق بدونه."},
        {std::make_exception_ptr(PlatformFailure(AccountFailureKind::MalformedAnswer, "m")),
         "تعذّر إتمام العملية. أعد المحاولة."},
        {std::make_exception_ptr(std::runtime_error("session store")), "تعذّر إتمام العملية. أعد المحاولة."},
    };
    for (const Case& c : cases) EXPECT_EQ(welcomeFailureText(c.failure), QString::fromUtf8(c.text));
}
