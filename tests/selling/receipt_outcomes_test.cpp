// A receipt's outcome reaches the clerk wherever the program is: on the page shown after the till
// was left, and at the next shell after none was shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QPushButton>
#include <qcoro/qcorofuture.h>

#include <memory>
#include <optional>
#include <vector>

#include "common/errors.h"
#include "selling/pos_page_fixture.h"
#include "shell/quit_guard.h"
#include "ui/form_parts.h"
#include "ui/navigation.h"
#include "ui/sheet_dialog.h"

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

// Closing the window while a receipt prints asks first. The window manager's second close (Alt+F4
// again) is the question's: it stands, a wait chosen stays chosen, and the Return and Space typed
// after it stay with it too (before the wait is chosen the Return chooses it, after it they do
// nothing): none reaches the till behind it, whose highlighted product a Return would add.
TEST_F(PosPageTest, KeysMeantForTheQuitQuestionNeverReachTheTill) {
    open();
    std::shared_ptr<QPromise<void>> printing;
    till()->state().printSale = [&printing](Row) -> QCoro::Task<void> {
        auto done = std::make_shared<QPromise<void>>();
        done->start();
        printing = done;
        QFuture<void> future = done->future();
        co_await qCoro(future).waitForFinished();
    };
    type(QStringLiteral("صابون"));
    press(Qt::Key_Return);
    press(Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return printing != nullptr && !till()->state().saving; }));
    type(QStringLiteral("عصير"));
    ASSERT_TRUE(till()->state().selectedCatalogProduct() != nullptr);
    const std::string held = till()->state().invoices().storeText();
    QuitGuard::instance().watch(navigator.get());
    WindowKeys keys(navigator.get());  // to the active window, as the window system sends them
    for (const bool waitFirst : {false, true}) {
        SCOPED_TRACE(waitFirst ? "Alt+F4, Return, Alt+F4, Return, Space" : "Alt+F4, Alt+F4, Return, Space");
        windowManagerCloses(navigator.get());
        const QPointer<SheetDialog> question = openPopup(QStringLiteral("quitQuestion"));
        ASSERT_NE(question, nullptr);
        QApplication::setActiveWindow(question);  // as the window manager activates it
        const QPointer<QPushButton> waiting = question->findChild<QPushButton*>(QStringLiteral("waitButton"));
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == waiting; }));
        if (waitFirst) {
            keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
            ASSERT_FALSE(waiting->isVisible());
        }
        windowManagerCloses(question);
        keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        keys.press(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        keysLanded();
        ASSERT_TRUE(question && question->isVisible());
        EXPECT_FALSE(waiting->isVisible());  // the wait is chosen
        EXPECT_TRUE(navigator->isVisible());
        EXPECT_EQ(till()->state().invoices().storeText(), held);
        keys.press(Qt::Key_Escape);  // the program stays open and waits for nothing
        ASSERT_TRUE(popupClosed(QStringLiteral("quitQuestion")));
        QApplication::setActiveWindow(navigator.get());
    }
    QuitGuard::instance().watch(nullptr);
    printing->finish();
    ASSERT_TRUE(waitUntil([] { return TillReceipts::instance().waiting().isEmpty(); }));
}

}  // namespace
}  // namespace tpos::test
