// The account page, driven by the keyboard offscreen, against the platform in this process.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "account/account_fixture.h"
#include "account_pages/account_page.h"
#include "common/async.h"
#include "database/settings_store.h"
#include "support/widget_driver.h"
#include "ui/form_parts.h"
#include "sync/sync_service.h"
#include "ui/navigation.h"

namespace tpos::test {
namespace {

SyncTimings quickTimings() {
    SyncTimings t;
    t.periodic = std::chrono::hours(1);
    t.nudge = std::chrono::milliseconds(20);
    t.liveReconnect.fill(std::chrono::milliseconds(50));
    return t;
}

class AccountPageTest : public AccountTest {
protected:
    void open() {
        sync = std::make_unique<SyncService>(*account, AppDatabase::instance(), quickTimings());
        navigator = std::make_unique<Navigator>(new QWidget());
        navigator->resize(900, 760);
        navigator->show();
        QSignalSpy refreshed(account.get(), &AccountService::revisionChanged);
        page = new AccountPage(*account, *sync);
        startDetached(
            [](Navigator* n, QWidget* p) -> QCoro::Task<void> { co_await n->push(p); }(navigator.get(), page));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(navigator.get()));
        ASSERT_TRUE(refreshed.wait(10000));  // the page's own refresh on opening
        settle();
    }
    void TearDown() override {
        settle();
        navigator.reset();
        sync.reset();
    }
    // Waits until the page has no action running and no refresh is on the way.
    void settle() {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !page || (!page->busy() && !sync->running()); }, 10000));
        QCoreApplication::processEvents();
    }
    template <class T = QWidget>
    T* find(const char* name) {
        return page->findChild<T*>(QString::fromUtf8(name));
    }
    bool shown(const char* name) {
        QWidget* w = find(name);
        return w != nullptr && w->isVisibleTo(page);
    }
    // Presses a control from the keyboard: the focus, then the space bar.
    void press(const char* name) {
        QWidget* control = find(name);
        ASSERT_NE(control, nullptr) << name;
        control->setFocus(Qt::TabFocusReason);
        QTest::keyClick(control, Qt::Key_Space);
    }
    void pressAndWait(const char* name) {
        QSignalSpy done(page, &AccountPage::actionFinished);
        press(name);
        ASSERT_TRUE(done.wait(10000)) << name;
        settle();
    }
    QDialog* dialog(const char* name) {
        QDialog* found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() == QString::fromUtf8(name) && w->isVisible()) found = qobject_cast<QDialog*>(w);
            }
            return found != nullptr;
        })) << name;
        if (found != nullptr) {
            // As a window system does with a dialog that opens over its window.
            QApplication::setActiveWindow(found);
            EXPECT_TRUE(QTest::qWaitForWindowActive(found));
        }
        return found;
    }
    // Types text key by key into the focused field, Arabic letters included.
    static void type(const QString& text) {
        for (QChar c : text) {
            QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key(c.unicode()), QString(c),
                                Qt::NoModifier);
        }
    }
    // Types into the dialog's focused field, Tab to the next, Enter at the end.
    void fill(QDialog* d, const QStringList& texts) {
        for (int i = 0; i < texts.size(); ++i) {
            type(texts[i]);
            QTest::keyClick(QApplication::focusWidget(), i + 1 < texts.size() ? Qt::Key_Tab : Qt::Key_Return);
        }
    }
    Json employeeRow() {
        return platform->database().value(
            "SELECT json_object('name', name, 'status', status) FROM members "
            "WHERE role = 'employee'");
    }

    std::unique_ptr<SyncService> sync;
    std::unique_ptr<Navigator> navigator;
    QPointer<AccountPage> page;
};

TEST_F(AccountPageTest, TheOwnerManagesTheEmployeeFromTheKeyboard) {
    registerOwner();
    open();
    for (const char* card : {"storeCard", "syncCard", "devicesCard", "employeeCard", "signOutButton"})
        EXPECT_TRUE(shown(card)) << card;
    EXPECT_EQ(find<QLabel>("memberLine")->text(), "أنت صاحب المحل (سامي)");
    EXPECT_EQ(find<QLabel>("storeName")->text(), "دكان سامي");
    EXPECT_EQ(find<QLabel>("deviceSubtitle")->text(), "هذا الجهاز");
    EXPECT_EQ(find("releaseDevice"), nullptr);  // the only device is this one

    press("addEmployeeButton");
    QDialog* add = dialog("addEmployeeDialog");
    ASSERT_NE(add, nullptr);
    QSignalSpy added(page, &AccountPage::actionFinished);
    fill(add, {"  رامي ", "worker1"});
    ASSERT_TRUE(added.wait(10000));
    settle();
    EXPECT_EQ(visibleMessage(page), "تمت إضافة الموظف");
    EXPECT_EQ(employeeRow(), R"({"name":"رامي","status":"active"})");
    EXPECT_EQ(find<QLabel>("employeeName")->text(), "رامي");
    EXPECT_EQ(find<QLabel>("employeeStanding")->text(), "يستطيع الدخول");
    EXPECT_EQ(find<QLabel>("employeeNote")->text(), "يدخل رامي على جهازه باسمه ورقمك (" +
                                                        QString::fromStdString(account->state()->phone) +
                                                        ") وكلمة السر التي وضعتها.");

    press("passwordButton");
    QDialog* password = dialog("passwordDialog");
    ASSERT_NE(password, nullptr);
    QSignalSpy changed(page, &AccountPage::actionFinished);
    fill(password, {"worker22"});
    ASSERT_TRUE(changed.wait(10000));
    settle();
    EXPECT_EQ(
        httpCall(platform.baseUrl(), "POST", "/api/v2/auth/login",
                 Json{{"phone", "03123456"}, {"password", "worker22"}, {"memberName", "رامي"}, {"deviceKey", "till-2"}})
            .status,
        200);

    pressAndWait("activeSwitch");
    EXPECT_EQ(employeeRow(), R"({"name":"رامي","status":"disabled"})");
    EXPECT_EQ(find<QLabel>("employeeStanding")->text(), "موقوف");
    EXPECT_FALSE(find<QCheckBox>("activeSwitch")->isChecked());

    pressAndWait("removeEmployeeButton");
    EXPECT_TRUE(employeeRow().is_null());
    EXPECT_TRUE(shown("addEmployeeButton"));
}

TEST_F(AccountPageTest, CancellingADialogSendsNothingAndSyncNowStartsOnePass) {
    registerOwner();
    open();
    const size_t before = platform->requests().size();
    press("addEmployeeButton");
    QDialog* add = dialog("addEmployeeDialog");
    ASSERT_NE(add, nullptr);
    type("رامي");
    QTest::keyClick(add, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !add->isVisible(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(platform->requests().size(), before);
    EXPECT_FALSE(page->busy());

    // The first pass queues the catalogue once, and its nudge asks for one more: let them run.
    wait(sync->syncNow());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sync->running() && !sync->nudgePending(); }));
    QSignalSpy passes(sync.get(), &SyncService::passFinished);
    press("syncNowButton");
    ASSERT_TRUE(passes.wait(10000));
    EXPECT_FALSE(QTest::qWaitFor([&] { return passes.count() > 1; }, 300));
    EXPECT_EQ(find<QLabel>("syncLabel")->text(), "كل شيء متزامن");
    EXPECT_TRUE(find<QLabel>("syncDetail")->text().startsWith("آخر مزامنة ناجحة: "));
}

TEST_F(AccountPageTest, AConnectionLostBeforeAnyAnswerShowsOfflineWithoutAReasonAndKeepsTheChanges) {
    registerOwner();
    open();
    wait(sync->syncNow());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sync->running() && !sync->nudgePending(); }));
    wait(AppDatabase::instance().run([](Db& db) {
        Transaction tx(db);
        _queueRawSync(db, 0, "customer", "customer-1", "2026-12-14T10:00:00.000", "upsert", Json{{"name", "زبون"}});
        tx.commit();
    }));
    platform::ScriptedAnswer closed;
    closed.closeUnanswered = true;
    platform->scriptNext("/api/v2/sync/push", closed);
    platform->scriptNext("/api/v2/sync/push", closed);  // Qt sends it once more

    QSignalSpy passes(sync.get(), &SyncService::passFinished);
    press("syncNowButton");
    ASSERT_TRUE(passes.wait(10000));
    settle();
    screenshot("account-offline.png");
    EXPECT_EQ(find<QLabel>("syncLabel")->text(), "بلا إنترنت — سيُرسل لاحقاً");
    const QString detail = find<QLabel>("syncDetail")->text();
    EXPECT_TRUE(detail.contains("آخر مزامنة ناجحة: ")) << detail.toStdString();
    EXPECT_FALSE(detail.contains("السبب")) << detail.toStdString();
    // The change waits, neither refused nor counted as tried.
    EXPECT_EQ(wait(AppDatabase::instance().run([](Db& db) {
                  return db.value("SELECT json_object('status', status, 'attempts', attempts) FROM sync_outbox");
              })),
              R"({"status":"pending","attempts":0})");
}

TEST_F(AccountPageTest, AnEmployeeSeesNeitherTheEmployeeCardNorTheUnlinkButtons) {
    registerOwner();
    wait(account->addEmployee("رامي", "worker1"));
    // A second computer of the owner, so that there is a device to unlink.
    httpCall(platform.baseUrl(), "POST", "/api/v2/auth/login",
             Json{{"phone", "03123456"}, {"password", "secret1"}, {"deviceKey", "laptop"}, {"label", ""}});
    wait(account->signOut());
    wait(account->signIn("03 123 456", "worker1", std::string("رامي")));
    open();
    EXPECT_FALSE(shown("employeeCard"));
    EXPECT_TRUE(shown("devicesCard"));
    EXPECT_EQ(find("releaseDevice"), nullptr);
    EXPECT_EQ(find<QLabel>("memberLine")->text(), "أنت موظف (رامي)");
    QStringList titles;
    for (QLabel* title : page->findChildren<QLabel*>("deviceTitle")) titles << title->text();
    EXPECT_TRUE(titles.contains("أندرويد"));  // no label, no platform
}

TEST_F(AccountPageTest, SigningOutReturnsToTheFirstPage) {
    registerOwner();
    open();
    ASSERT_EQ(navigator->pushedCount(), 1);
    press("signOutButton");
    QDialog* confirm = dialog("signOutDialog");
    ASSERT_NE(confirm, nullptr);
    QTest::keyClick(confirm->findChild<QWidget*>("acceptButton"), Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !account->signedIn(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigator->pushedCount() == 0; }, 10000));
    EXPECT_EQ(sync->status(), SyncStatus::offStatus());
}

}  // namespace
}  // namespace tpos::test
