// A receipt's outcome reaches the clerk wherever the program is: on the page shown after the till
// was left, and at the next shell after none was shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <qcoro/qcorofuture.h>

#include <memory>
#include <optional>
#include <vector>

#include "common/errors.h"
#include "selling/pos_page_fixture.h"
#include "ui/form_parts.h"
#include "ui/navigation.h"

namespace tpos::test {
namespace {

TEST_F(PosPageTest, AReceiptThatFailsAfterTheTillWasLeftIsToldOnThePageShownOrAtTheNextShell) {
    open();
    // Receipts that end when the test says, failing.
    std::vector<std::shared_ptr<QPromise<void>>> receipts;
    till()->state().printSale = [&receipts](Row) -> QCoro::Task<void> {
        auto done = std::make_shared<QPromise<void>>();
        done->start();
        receipts.push_back(done);
        QFuture<void> future = done->future();
        co_await qCoro(future).waitForFinished();
        throw BadState("الطابعة غير متصلة");
    };
    auto saleByKeys = [&](const QString& name, long long sales) {
        type(name);
        press(Qt::Key_Return);
        press(Qt::Key_Tab, Qt::ControlModifier);
        return waitUntil([&] { return count("SELECT COUNT(*) FROM sales") == sales && !till()->state().saving; });
    };
    auto number = [&](long long id) { return columnText(sale(id), "invoice_no"); };
    auto notPrinted = [&](long long id) { return "حُفظت " + number(id) + " ولم تُطبع: Bad state: الطابعة غير متصلة"; };
    ASSERT_TRUE(saleByKeys(QStringLiteral("صابون"), 1));
    ASSERT_TRUE(saleByKeys(QStringLiteral("تفاح"), 2));
    ASSERT_TRUE(waitUntil([&] { return receipts.size() == 1; }));

    // The clerk goes to the sales list: the till's page is gone.
    QPointer<PosPage> left = till();
    press(Qt::Key_2, Qt::ControlModifier);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(left.isNull());
    QWidget* focus = QApplication::focusWidget();
    receipts[0]->finish();
    ASSERT_TRUE(waitUntil([&] { return visibleMessage(navigator.get()) == notPrinted(1); }))
        << visibleMessage(navigator.get()).toStdString();
    EXPECT_EQ(QApplication::focusWidget(), focus);  // told without taking the focus or opening a popup
    EXPECT_EQ(routeWatcher().openPopups(), 0);

    // No shell is shown (locked, signed out) when the second ends: told when the next one shows.
    ASSERT_TRUE(waitUntil([&] { return receipts.size() == 2; }));
    navigator.reset();
    receipts[1]->finish();
    ASSERT_TRUE(waitUntil([&] { return TillReceipts::instance().waiting().isEmpty(); }));
    open();
    ASSERT_TRUE(waitUntil([&] { return visibleMessage(navigator.get()) == notPrinted(2); }))
        << visibleMessage(navigator.get()).toStdString();
    EXPECT_EQ(QApplication::focusWidget(), till()->searchField());
}

}  // namespace
}  // namespace tpos::test
