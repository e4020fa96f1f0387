/*
 * Gives a back-office test an empty window to put its page in, posts sales, purchases and parties
 * through the business services, and drives the screen with mouse and key events. Each test posts
 * its documents first and shows the page afterwards, then reads the database directly to compare
 * it with the screen. The service and database calls go through wait, so an id or row is there
 * when a helper returns. An ASSERT inside a helper ends that helper alone: the test that called it
 * goes on.
 */
#include "backoffice/backoffice_fixture.h"

#include <QApplication>

#include "business/business_service.h"
#include "database/app_database.h"
#include "database/app_preferences.h"
#include "support/temp_db.h"
#include "support/widget_driver.h"
#include "ui/paged_loader.h"
#include "ui/sheet_dialog.h"

namespace tpos::test {

void BackofficeTest::SetUp() {
    AppPreferences::instance().resetForTesting();
    window_.resize(1100, 760);
    layout_ = new QVBoxLayout(&window_);
    layout_->setContentsMargins(0, 0, 0, 0);
}

// Rejects the dialogs a test left open, then delivers the deferred deletions, which otherwise wait
// for an event loop that may not run again. Both happen before the members go: window_ is declared
// after database_, so the page is destroyed while the database still exists.
void BackofficeTest::TearDown() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<SheetDialog*>(top)) dialog->reject();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

long long BackofficeTest::customer(const std::string& name, const std::string& phone, const std::string& notes) {
    Json party = {{"name", name}, {"phone", phone}, {"notes", notes}};
    return wait(BusinessService::instance().saveParty({.party = party, .type = "customer"}));
}

long long BackofficeTest::supplier(const std::string& name) {
    Json party = {{"name", name}, {"phone", "70 111 222"}};
    return wait(BusinessService::instance().saveParty({.party = party, .type = "supplier"}));
}

// One unit at a price of total, so price and sale total are the same number: creditSale(id, 100,
// 40) leaves 60 owed.
long long BackofficeTest::creditSale(long long customerId, double total, double paid) {
    Json item = {{"product_id", 1}, {"cart_quantity", 1}, {"price", total}};
    const Json result = wait(BusinessService::instance().saveSale({.customerId = customerId,
                                                                   .customerName = "customer",
                                                                   .items = {item},
                                                                   .paid = paid,
                                                                   .paymentMethod = "آجل",
                                                                   .priceMode = "retail"}));
    return jsonInt(result.at("id"));
}

long long BackofficeTest::purchase(long long supplierId, double total, double paid) {
    Json item = {{"product_id", 2}, {"quantity", 1}, {"cost_price", total}};
    const Json result =
        wait(BusinessService::instance().createPurchase({.items = {item}, .paid = paid, .supplierId = supplierId}));
    return jsonInt(result.at("id"));
}

std::vector<Row> BackofficeTest::rows(const std::string& sql, const std::vector<Json>& params) {
    // The lambda copies sql and params, so the queued work does not depend on the caller's
    // references.
    return wait(AppDatabase::instance().run([sql, params](Db& db) { return db.rows(sql, Params(params.begin(), params.end())); }));
}

Json BackofficeTest::value(const std::string& sql, const std::vector<Json>& params) {
    return wait(AppDatabase::instance().run([sql, params](Db& db) { return db.value(sql, Params(params.begin(), params.end())); }));
}

void BackofficeTest::settle(PagedLoader& loader) {
    // A read queued on the database thread finishes with the events it posts back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !loader.loading(); }));
    // Handling the queued events may start another read, hence the second wait.
    QCoreApplication::processEvents();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !loader.loading(); }));
}

SheetDialog* BackofficeTest::popup(const QString& objectName) {
    SheetDialog* found = openPopup(objectName);
    EXPECT_NE(found, nullptr) << objectName.toStdString();
    return found;
}

void BackofficeTest::closed(const QString& objectName) { EXPECT_TRUE(popupClosed(objectName)) << objectName.toStdString(); }

void BackofficeTest::clickRow(RowListView* list, int row, RowListView::Part part) {
    ASSERT_NE(list, nullptr);
    // Scrolled first, since the part's rectangle depends on the scroll position and a click must
    // land inside the viewport.
    list->scrollTo(list->model()->index(row, 0));
    const QRect rect = list->partRect(row, part);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

void BackofficeTest::click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton);
}

void BackofficeTest::clickButton(QWidget* parent, const QString& objectName) {
    ASSERT_NE(parent, nullptr);
    auto* button = parent->findChild<QAbstractButton*>(objectName);
    ASSERT_NE(button, nullptr) << objectName.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

void BackofficeTest::type(QLineEdit* field, const QString& text) {
    ASSERT_NE(field, nullptr);
    field->setFocus();
    // Select and Backspace empty the field even when text is "", where typing alone would send no
    // key and leave the old value.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    keys(field, text);
}

void BackofficeTest::keys(QWidget* widget, const QString& text) { typeKeys(widget, text); }

// Passes a null parent on as a null field, so type() reports a missing dialog as a failed
// assertion.
QLineEdit* BackofficeTest::field(QWidget* parent, const QString& objectName) {
    return parent != nullptr ? parent->findChild<QLineEdit*>(objectName) : nullptr;
}

}  // namespace tpos::test
