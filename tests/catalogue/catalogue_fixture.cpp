/*
 * Sets up and takes down what a catalogue screen test runs in, and gives tests plain blocking
 * calls over asynchronous services. SetUp resets the process-wide preferences and defaults, signs
 * the owner in and shows a window with a navigator; TearDown undoes this in the reverse direction
 * before the members go. The database helpers each send a job to the shared database and wait for
 * its result, so a test reads like straight code.
 */
#include "catalogue/catalogue_fixture.h"

#include <QApplication>
#include <QVBoxLayout>

#include "account/auth_service.h"
#include "business/business_service.h"
#include "common/async.h"
#include "database/app_database.h"
#include "database/app_preferences.h"
#include "database/store_defaults.h"
#include "ui/sheet_dialog.h"

namespace tpos::test {

void CatalogueTest::SetUp() {
    AppPreferences::instance().resetForTesting();
    StoreDefaults::instance().resetForTesting();
    owner_.isOwner = true;
    owner_.memberName = "owner";
    // The service is handed a pointer to this fixture's member, which is why TearDown has to take
    // it back before the fixture is destroyed.
    AuthService::instance().adopt(&owner_);
    exec("UPDATE products SET active = 0");
    window_.resize(1000, 760);
    auto* layout = new QVBoxLayout(&window_);
    layout->setContentsMargins(0, 0, 0, 0);
    navigator_ = new Navigator(new QWidget());
    layout->addWidget(navigator_);
    Navigator::setRoot(navigator_);
    window_.show();
    window_.activateWindow();
    // Tests send keys to the widget that has the focus, and there is none to rely on until the
    // window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
}

void CatalogueTest::TearDown() {
    // Dialogs a test left open are rejected first, so the coroutines waiting for their answers can
    // finish while the window still exists.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<SheetDialog*>(top)) dialog->reject();
    }
    navigator_->popToFirst();
    // Widgets released with deleteLater are destroyed here and not in the middle of the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // An empty job waited for here lets database work queued before it finish while the services
    // are still set.
    wait(AppDatabase::instance().run([](Db&) {}));
    Navigator::setRoot(nullptr);
    AuthService::instance().adopt(nullptr);
}

void CatalogueTest::pushPage(QWidget* page) {
    // The navigator and the page are parameters and not captures: a coroutine keeps its parameters
    // in its own frame, while captures would go with the temporary lambda at the first suspension.
    startDetached([](QPointer<Navigator> navigator, QWidget* pushed) -> QCoro::Task<void> {
        co_await navigator->push(pushed);
    }(navigator_, page));
    ASSERT_TRUE(until([&] { return page->isVisible(); }));
    // A popup closed by the test before gives the window back its keys.
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
}

long long CatalogueTest::product(const std::string& name, Json members) {
    members["name"] = name;
    return wait(BusinessService::instance().saveProduct({.product = members}));
}

std::vector<Row> CatalogueTest::rows(const std::string& sql, const std::vector<Json>& params) {
    return wait(AppDatabase::instance().run([sql, params](Db& db) { return db.rows(sql, Params(params.begin(), params.end())); }));
}

Json CatalogueTest::value(const std::string& sql, const std::vector<Json>& params) {
    return wait(AppDatabase::instance().run([sql, params](Db& db) { return db.value(sql, Params(params.begin(), params.end())); }));
}

void CatalogueTest::exec(const std::string& sql, const std::vector<Json>& params) {
    wait(AppDatabase::instance().run([sql, params](Db& db) { db.exec(sql, Params(params.begin(), params.end())); }));
}

bool CatalogueTest::until(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); }

QLineEdit* CatalogueTest::field(QWidget* parent, const QString& objectName) {
    // Passing on a null parent as null lets a test look a field up in a sheet that did not open.
    return parent != nullptr ? parent->findChild<QLineEdit*>(objectName) : nullptr;
}

}  // namespace tpos::test
