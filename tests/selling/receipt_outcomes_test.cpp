// A receipt's outcome reaches the clerk wherever the program is: on the page shown after the till
// was left, and at the next shell after none was shown. A sale's outcome reaches the till the clerk
// comes back to.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFuture>
#include <QLabel>
#include <QLineEdit>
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
#include "support/database_gate.h"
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
    auto notPrinted = [&](long long id) { return "حُفظت " + number(id) + " ولم تُطبع: الطابعة غير متصلة"; };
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

// A sale with a new customer, Enter in the completion dialog, the database held at the customer's
// write; meanwhile the clerk clicks the sales list and back the till, made anew. The sale ends
// there: saved, the sale-completed dialog opens in the till shown, once; refused (its price changed
// since the till read it), the refusal shows there and its line is held in that till.
TEST_F(PosPageTest, ASalesOutcomeIsToldInTheTillTheClerkComesBackTo) {
    open();
    int made = 0;
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "saved");
        till()->state().printSale = [](Row) -> QCoro::Task<void> { co_return; };
        type(QStringLiteral("صابون"));
        press(Qt::Key_Return);
        ASSERT_EQ(cartIds(), std::vector<long long>{soap});
        if (refused) onDb([&](Db& db) { db.exec("UPDATE products SET sale_price = 12 WHERE id = ?", {soap}); });
        const long long sales = count("SELECT COUNT(*) FROM sales");
        const QString customer = QStringLiteral("Mona %1").arg(++made);
        press(Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
        QDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            dialog = navigator->findChild<QDialog*>(QStringLiteral("completionDialog"));
            return dialog != nullptr && dialog->isVisible();
        }));
        type(customer, dialog->findChild<QLineEdit*>(QStringLiteral("customerField")));
        QPointer<PosPage> pressed = till();
        {
            DatabaseGate heldAtTheWrite;
            press(Qt::Key_Return);
            ASSERT_TRUE(waitUntil([&] { return pressed && pressed->state().saving; }));
            // The sidebar's clicks: the sales list, then the till.
            shell_->openSection(2);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            ASSERT_TRUE(pressed.isNull());
            shell_->openSection(0);
            ASSERT_NE(till(), nullptr);
        }
        const QString refusal = QStringLiteral("تغيّرت أسعار بعض الأصناف منذ عرضها؛ راجع الفاتورة ثم احفظها من جديد");
        QDialog* completed = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            completed = navigator->findChild<QDialog*>(QStringLiteral("saleCompleted"));
            return (completed != nullptr && completed->isVisible()) || visibleMessage(navigator.get()) == refusal;
        })) << visibleMessage(navigator.get()).toStdString();
        ASSERT_TRUE(waitUntil([&] { return till()->state().heldInvoicesRead() && !till()->state().saving; }));
        wait(AppDatabase::instance().run([](Db&) {}));
        QCoreApplication::processEvents();
        EXPECT_EQ(count("SELECT COUNT(*) FROM customers WHERE name = '" + customer.toStdString() + "'"), 1);
        if (refused) {
            EXPECT_EQ(completed, nullptr);
            EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), sales);
            EXPECT_EQ(cartIds(), std::vector<long long>{soap});
            till()->state().clearCart();
        } else {
            ASSERT_NE(completed, nullptr);
            EXPECT_EQ(navigator->findChildren<QDialog*>(QStringLiteral("saleCompleted")).size(), 1);
            EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), sales + 1);
            const Row sold = sale(count("SELECT MAX(id) FROM sales"));
            EXPECT_EQ(jsonString(sold["customer_name"]), customer.toStdString());
            EXPECT_TRUE(completed->findChild<QLabel*>(QStringLiteral("saleSummary"))->text().startsWith(columnText(sold, "invoice_no")));
            EXPECT_TRUE(cartIds().empty());
            completed->accept();
            ASSERT_TRUE(waitUntil([&] { return !completed->isVisible(); }));
        }
    }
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
