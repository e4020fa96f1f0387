/*
 * Builds and takes down the window, navigator and signed-in account a screen test works with, and
 * passes the test's SQL to the shared AppDatabase. The database helpers block until their task is
 * done, so a test reads as straight-line code. AuthService and Navigator are given pointers to
 * objects the fixture owns, which TearDown() takes back before those objects go.
 */
#include "support/page_test.h"

#include <QApplication>
#include <QVBoxLayout>

#include "account/auth_service.h"
#include "common/async.h"
#include "common/time_text.h"
#include "database/app_database.h"
#include "database/app_preferences.h"
#include "database/store_defaults.h"
#include "support/table_dump.h"
#include "ui/form_parts.h"
#include "ui/sheet_dialog.h"

namespace tpos::test {

void PageTest::SetUp() {
    // The singletons outlive each test, so what an earlier one left in them is cleared first.
    AppPreferences::instance().resetForTesting();
    StoreDefaults::instance().resetForTesting();
    owner_.isOwner = true;
    owner_.memberName = "owner";
    employee_.memberName = "employee";
    signIn(User::Owner);
    exec("UPDATE products SET active = 0");
    window_.resize(1000, 760);
    auto* layout = new QVBoxLayout(&window_);
    layout->setContentsMargins(0, 0, 0, 0);
    navigator_ = new Navigator(new QWidget());
    layout->addWidget(navigator_);
    Navigator::setRoot(navigator_);
    window_.show();
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
}

void PageTest::TearDown() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<SheetDialog*>(top)) dialog->reject();
    }
    navigator_->popToFirst();
    // deleteLater() only posts an event; sending those now destroys the widgets while the
    // fixture's database and accounts still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    wait(AppDatabase::instance().run([](Db&) {}));
    Navigator::setRoot(nullptr);
    AuthService::instance().adopt(nullptr);
    setClockForTesting(nullptr);
}

void PageTest::pushPage(QWidget* page) {
    // Navigator and page are parameters, not captures: a coroutine copies its parameters into its
    // frame, but captures stay in the lambda object, which is gone after this statement.
    startDetached([](QPointer<Navigator> navigator, QWidget* pushed) -> QCoro::Task<void> {
        co_await navigator->push(pushed);
    }(navigator_, page));
    // A failed assertion returns from pushPage() only; push() still hands the page to the test.
    ASSERT_TRUE(until([&] { return page->isVisible(); }));
}

void PageTest::signIn(User user) {
    switch (user) {
        case User::Owner: AuthService::instance().adopt(&owner_); break;
        case User::Employee: AuthService::instance().adopt(&employee_); break;
        case User::Nobody: AuthService::instance().adopt(nullptr); break;
    }
}

std::vector<Row> PageTest::rows(const std::string& sql, const std::vector<Json>& params) {
    return wait(AppDatabase::instance().run([sql, params](Db& db) { return db.rows(sql, Params(params.begin(), params.end())); }));
}

Json PageTest::value(const std::string& sql, const std::vector<Json>& params) {
    return wait(AppDatabase::instance().run([sql, params](Db& db) { return db.value(sql, Params(params.begin(), params.end())); }));
}

void PageTest::exec(const std::string& sql, const std::vector<Json>& params) {
    wait(AppDatabase::instance().run([sql, params](Db& db) { db.exec(sql, Params(params.begin(), params.end())); }));
}

std::string PageTest::dump() {
    return wait(AppDatabase::instance().run([](Db& db) { return dumpTables(db); }));
}

bool PageTest::until(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); }

QLineEdit* PageTest::field(QWidget* parent, const QString& objectName) {
    return parent != nullptr ? parent->findChild<QLineEdit*>(objectName) : nullptr;
}

QString PageTest::message(QWidget* widget) { return visibleMessage(widget); }

}  // namespace tpos::test
