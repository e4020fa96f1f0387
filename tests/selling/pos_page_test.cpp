// The till page in a real shell, driven by keys alone, offscreen; the database is read afterwards.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QSemaphore>
#include <QTemporaryDir>

#include <functional>

#include "business/catalogue_rows.h"
#include "business/purchases.h"
#include "catalogue/products_page.h"
#include "common/async.h"
#include "common/number_text.h"
#include "common/time_text.h"
#include "database/app_preferences.h"
#include "selling/pos_page.h"
#include "selling/pos_page_fixture.h"
#include "selling/till_fixture.h"
#include "shell/desktop_shell.h"
#include "support/database_gate.h"
#include "support/drawn_texts.h"
#include "support/in_place_edits.h"
#include "sync/sync_notices.h"
#include "sync/sync_store.h"
#include "ui/cart.h"
#include "ui/elided_label.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/inline_price_editor.h"
#include "ui/navigation.h"
#include "ui/tile_grid.h"
#include "ui/tile_name.h"

using namespace tpos;
using namespace tpos::test;


TEST_F(PosPageTest, ASaleByKeysAlone) {
    open();
    type(QStringLiteral("عصير"));
    EXPECT_EQ(till()->state().visibleIds(), (std::vector<long long>{juice, apple}));
    press(Qt::Key_Return);  // the first shown product
    EXPECT_EQ(cartIds(), std::vector<long long>{juice});
    EXPECT_EQ(till()->searchField()->text(), "");
    EXPECT_EQ(till()->state().visibleIds().size(), 4u);
    press(Qt::Key_Right);  // the next product in catalogue order
    press(Qt::Key_Return);
    EXPECT_EQ(cartIds(), (std::vector<long long>{juice, apple}));
    press(Qt::Key_Down);  // past the last row: into the invoice pane, on the selected line's editor
    ASSERT_TRUE(waitUntil([&] { return till()->isDesktopPriceEditorFocused(); }));
    EXPECT_TRUE(till()->state().cursor.invoicePane);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("desktop-price-%1").arg(apple));
    press(Qt::Key_Right);  // raises the selected line's quantity
    EXPECT_EQ(lineQuantity(*till()->state().invoices().activeCart().find(apple)), 2);
    press(Qt::Key_Tab);  // saves the invoice as a cash sale
    ASSERT_TRUE(waitUntil([&] { return count("SELECT COUNT(*) FROM sales") == 1 && !till()->state().saving; }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items WHERE product_id = " + std::to_string(apple) + " AND quantity = 2"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE payment_method = 'نقدي' AND customer_id IS NULL"), 1);
    EXPECT_EQ(setting("pos_drafts"), R"({"active":0,"drafts":[{"wholesale":false,"items":[]}]})");
    EXPECT_TRUE(cartIds().empty());
}

TEST_F(PosPageTest, SaveAndPrintWritesTheReceiptAndHeldInvoicesComeBack) {
    QTemporaryDir folder;
    const QString receipt = folder.filePath("receipt.bin");
    setSetting("printer_address", "file:" + receipt.toStdString());
    open();
    type(QStringLiteral("صابون"));
    press(Qt::Key_Return);
    ASSERT_EQ(cartIds(), std::vector<long long>{soap});
    press(Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return QFile(receipt).size() > 0 && !till()->state().saving; }));
    QFile bytes(receipt);
    ASSERT_TRUE(bytes.open(QIODevice::ReadOnly));
    EXPECT_TRUE(bytes.readAll().startsWith(QByteArray("\x1b\x40", 2)));  // an ESC/POS job
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 1);

    // Lines left unsaved come back in a new till.
    press(Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return till()->state().invoices().count() == 2; }));  // after the next frame
    type(QStringLiteral("تفاح"));
    press(Qt::Key_Return);
    EXPECT_EQ(cartIds(), std::vector<long long>{apple});
    press(Qt::Key_2, Qt::ControlModifier);  // another destination: the till is released
    ASSERT_TRUE(waitUntil([&] { return till() == nullptr; }));
    press(Qt::Key_1, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return till() != nullptr && !till()->state().products().empty(); }));
    ASSERT_TRUE(waitUntil([&] { return till()->state().invoices().count() == 2; }));
    EXPECT_EQ(till()->state().invoices().activeIndex(), 1);
    EXPECT_EQ(cartIds(), std::vector<long long>{apple});
}

// Money beyond what the books hold exactly, typed into a line's price or reached through its
// quantity, is refused at Tab as the till's other refusals are, and nothing is posted; the largest
// amount the books take is sold and stored to the cent.
TEST_F(PosPageTest, ASaleBeyondTheLargestAmountIsRefused) {
    // Keys at hand speed: nothing typed here is a scanner's burst.
    TimePoint clock = now();
    setClockForTesting([&clock] { return clock += std::chrono::milliseconds(150); });
    struct Restore {
        ~Restore() { setClockForTesting({}); }
    } restore;
    open();
    type(QStringLiteral("صابون"));
    press(Qt::Key_Return);
    ASSERT_EQ(cartIds(), std::vector<long long>{soap});
    // From the search box down into the line's price editor, its text selected, then the price
    // typed over it.
    auto typePrice = [&](const QString& price) {
        press(Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == till()->searchField(); }));
        for (int i = 0; i < 4 && !till()->isDesktopPriceEditorFocused(); ++i) press(Qt::Key_Down);
        ASSERT_TRUE(waitUntil([&] { return till()->isDesktopPriceEditorFocused(); }));
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_TRUE(waitUntil([&] { return editor->selectedText() == editor->text(); }));
        type(price);
    };
    const long long audited = count("SELECT COUNT(*) FROM audit_log");
    const QString refusal = QStringLiteral("المبلغ أكبر من المسموح");
    struct Case {
        const char* what;
        QString price;
        int quantity;
    };
    for (const Case& c : {Case{"price", QStringLiteral("99999999999999999999"), 1},
                          Case{"total through the quantity", QStringLiteral("70368744177663.99"), 2}}) {
        SCOPED_TRACE(c.what);
        typePrice(c.price);
        for (int i = 0; i < 3 && lineQuantity(*till()->state().invoices().activeCart().find(soap)) < c.quantity; ++i) {
            press(Qt::Key_Right);
        }
        ASSERT_EQ(lineQuantity(*till()->state().invoices().activeCart().find(soap)), c.quantity);
        if (auto* bar = navigator->findChild<QLabel*>(QStringLiteral("messageBar"))) bar->hide();  // the case before's
        press(Qt::Key_Tab);
        ASSERT_TRUE(waitUntil([&] { return visibleMessage(till()) == refusal && !till()->state().saving; }));
        screenshot(navigator.get(), QStringLiteral("till-refused-%1.png").arg(c.quantity));
        EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), audited);
        EXPECT_EQ(cartIds(), std::vector<long long>{soap});  // the invoice is kept as it was
    }
    press(Qt::Key_Left);  // one again: the largest amount
    ASSERT_EQ(lineQuantity(*till()->state().invoices().activeCart().find(soap)), 1);
    press(Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([&] { return count("SELECT COUNT(*) FROM sales") == 1 && !till()->state().saving; }));
    EXPECT_EQ(onDb([](Db& db) { return db.value("SELECT total FROM sales"); }), Json(70368744177663.99));
    EXPECT_EQ(onDb([](Db& db) { return db.value("SELECT paid FROM sales"); }), Json(70368744177663.99));
}

TEST_F(PosPageTest, TheCompletionDialogAsksForACustomerWhenUnpaid) {
    open();
    PosState& state = till()->state();
    state.add(*state.catalogue().find(juice));
    state.invoices().activePaidText() = "0";
    startDetached(till()->checkout());
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = navigator->findChild<QDialog*>(QStringLiteral("completionDialog"));
        return dialog != nullptr && dialog->isVisible();
    }));
    auto* label = dialog->findChild<QLabel*>(QStringLiteral("customerLabel"));
    auto* save = dialog->findChild<QPushButton*>(QStringLiteral("saveButton"));
    auto* savePrint = dialog->findChild<QPushButton*>(QStringLiteral("savePrintButton"));
    EXPECT_EQ(label->text(), "اسم العميل *");
    EXPECT_NE(dialog->findChild<QLabel*>(QStringLiteral("customerNotice")), nullptr);
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(savePrint->isEnabled());
    // Arrows and Enter of the till do nothing while the dialog is open.
    press(Qt::Key_Down);
    EXPECT_FALSE(state.cursor.invoicePane);

    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("customerField"));
    type(QStringLiteral("al"), field);
    auto* suggestions = dialog->findChild<QListWidget*>(QStringLiteral("suggestions"));
    ASSERT_EQ(suggestions->count(), 1);
    EXPECT_TRUE(save->isEnabled());
    Q_EMIT suggestions->itemClicked(suggestions->item(0));
    EXPECT_EQ(field->text(), "Ali");
    ASSERT_NE(dialog->findChild<QWidget*>(QStringLiteral("balanceBox")), nullptr);
    QStringList amounts;
    for (QLabel* amount : dialog->findChildren<QLabel*>(QStringLiteral("balanceAmount"))) amounts << amount->text();
    EXPECT_EQ(amounts, (QStringList{"2.5 $", "0 $", "2.5 $", "2.5 $"}));  // remaining, previous, invoice, new
    save->click();
    ASSERT_TRUE(waitUntil([&] { return count("SELECT COUNT(*) FROM sales") == 1 && !state.saving; }));
    const Row posted = sale(count("SELECT MAX(id) FROM sales"));
    EXPECT_EQ(jsonString(posted["customer_name"]), "Ali");
    EXPECT_EQ(jsonString(posted["payment_method"]), "آجل");
    EXPECT_EQ(jsonDouble(posted["paid"]), 0);
    ASSERT_TRUE(waitUntil([&] { return navigator->findChild<QDialog*>(QStringLiteral("saleCompleted")) != nullptr; }));
}

TEST_F(PosPageTest, ButtonsFollowTheActiveInvoice) {
    open();
    auto* close = till()->findChild<QToolButton*>(QStringLiteral("closeDraft"));
    auto* save = till()->findChild<QPushButton*>(QStringLiteral("saveButton"));
    auto* clear = till()->findChild<QToolButton*>(QStringLiteral("clearInvoice"));
    auto* pieces = till()->findChild<QLabel*>(QStringLiteral("cart-piece-count"));
    auto* total = till()->findChild<QLabel*>(QStringLiteral("cartTotal"));
    EXPECT_FALSE(close->isEnabled());  // one empty invoice
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(clear->isEnabled());
    till()->newDraft();
    EXPECT_TRUE(close->isEnabled());  // two empty invoices
    PosState& state = till()->state();
    state.add(*state.catalogue().find(juice));
    state.add(*state.catalogue().find(juice));
    state.addProductQuantity(*state.catalogue().find(banana), 0.5);
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(pieces->text(), "2.5");
    EXPECT_EQ(till()->findChild<QPushButton*>(QStringLiteral("draftTab-1"))->text(), "فاتورة 2 • 2.5");
    EXPECT_EQ(total->text(), "5.75 $");
    till()->findChild<QPushButton*>(QStringLiteral("lbpSwitch"))->click();
    EXPECT_TRUE(total->text().endsWith("ل.ل")) << total->text().toStdString();
    // The line's minus step on 0.5 removes it and clears its selection.
    auto* line = till()->findChild<QWidget*>(QStringLiteral("invoiceLine-%1").arg(banana));
    ASSERT_NE(line, nullptr);
    line->findChildren<QToolButton*>(QStringLiteral("stepButton")).front()->click();
    EXPECT_EQ(state.invoices().activeCart().ids(), std::vector<long long>{juice});
    EXPECT_FALSE(state.cursor.selection.has_value());
    clear->click();
    EXPECT_TRUE(state.invoices().activeCart().empty());
    EXPECT_FALSE(save->isEnabled());
}

// The database thread busy (a held job) while Tab saves: the clerk leaves the till before the
// sale is written. The sale is posted once and its lines leave the stored held invoices.
TEST_F(PosPageTest, LeavingTheTillWhileASaleIsSavedKeepsTheSaleAndDropsItsLines) {
    open();
    type(QStringLiteral("صابون"));
    press(Qt::Key_Return);
    ASSERT_EQ(cartIds(), std::vector<long long>{soap});
    ASSERT_TRUE(waitUntil([&] { return setting("pos_drafts").find("\"items\":[{") != std::string::npos; }));
    auto gate = std::make_shared<QSemaphore>();
    // Released below, or by this guard when an assertion ends the test early.
    struct Release {
        std::shared_ptr<QSemaphore> gate;
        ~Release() { gate->release(); }
    } release{gate};
    startDetached([](std::shared_ptr<QSemaphore> held) -> QCoro::Task<void> {
        auto job = [held](Db&) { held->acquire(); };
        co_await AppDatabase::instance().run(std::move(job));
    }(gate));
    press(Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([&] { return till()->state().saving; }));
    QPointer<PosPage> left = till();
    press(Qt::Key_2, Qt::ControlModifier);
    ASSERT_EQ(till(), nullptr);
    // A key sent straight to a widget posts its deletions at the level of no event loop: they are
    // run on request, as the program's loop runs them once the key is handled.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(left.isNull());  // the till and its state are gone
    gate->release();
    ASSERT_TRUE(waitUntil([&] { return setting("pos_drafts") == R"({"active":0,"drafts":[{"wholesale":false,"items":[]}]})"; }))
        << setting("pos_drafts");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items WHERE product_id = " + std::to_string(soap)), 1);
}

// A till command pressed on another page opens the till and acts on the held invoices it reads
// back: the soap held before stays held, in the till and in the file, with the command made on it.
TEST_F(PosPageTest, ATillCommandPressedOnAnotherPageKeepsTheHeldInvoices) {
    struct Case {
        const char* name;
        int key;
        int count;
        int active;
        bool wholesale;
    } cases[] = {
        {"Ctrl+PgDn", Qt::Key_PageDown, 1, 0, false},
        {"Ctrl+J", Qt::Key_J, 1, 0, true},
        {"Ctrl+N", Qt::Key_N, 2, 1, false},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setSetting("pos_drafts", R"({"active":0,"drafts":[{"wholesale":false,"items":[{"id":)" + std::to_string(soap) +
                                     R"(,"quantity":2.0}]}]})");
        press(Qt::Key_2, Qt::ControlModifier);
        ASSERT_EQ(till(), nullptr);
        press(c.key, Qt::ControlModifier);
        ASSERT_NE(till(), nullptr);
        ASSERT_TRUE(waitUntil([&] { return till()->state().heldInvoicesRead() && till()->state().catalogue().complete(); }));
        wait(AppDatabase::instance().run([](Db&) {}));
        const HeldInvoices& held = till()->state().invoices();
        EXPECT_EQ(held.count(), c.count);
        EXPECT_EQ(held.activeIndex(), c.active);
        EXPECT_EQ(held.wholesaleFlags[static_cast<size_t>(held.activeIndex())], c.wholesale);
        ASSERT_NE(held.carts[0].find(soap), nullptr);
        EXPECT_EQ(lineQuantity(*held.carts[0].find(soap)), 2);
        EXPECT_EQ(setting("pos_drafts"), held.storeText());
    }
}

// Ctrl+Shift+Enter pressed on another page opens the till and its completion dialog on the held
// invoice, however long the till made for it takes to read it (held here); what is typed right
// after it lands in the dialog.
TEST_F(PosPageTest, TheCompletionDialogOpensFromAnotherPageEveryTime) {
    open();
    for (const int section : {1, 3}) {  // the overview, the products
        SCOPED_TRACE(section);
        setSetting("pos_drafts", R"({"active":0,"drafts":[{"wholesale":false,"items":[{"id":)" + std::to_string(soap) +
                                     R"(,"quantity":2.0}]}]})");
        shell_->openSection(section);
        ASSERT_EQ(till(), nullptr);
        wait(AppDatabase::instance().run([](Db&) {}));  // the page has read what it shows
        QCoreApplication::processEvents();  // what the window system sent as the pages changed
        QApplication::setActiveWindow(navigator.get());
        DatabaseGate reading;
        press(Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_NE(till(), nullptr);
        typeApart(QStringLiteral("Mona"), kHandGap);
        reading.open();
        QDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            dialog = navigator->findChild<QDialog*>(QStringLiteral("completionDialog"));
            return dialog != nullptr && dialog->isVisible();
        }));
        keysLanded();
        EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("customerField"))->text(), "Mona");
        EXPECT_EQ(till()->searchField()->text(), "");
        EXPECT_EQ(cartIds(), std::vector<long long>{soap});
        dialog->reject();
        ASSERT_TRUE(waitUntil([&] { return !dialog->isVisible(); }));
    }
}

// At the wide till a credit sale is made by keys: Ctrl+Shift+Enter in the search box opens the
// completion dialog and does nothing else, the paid field takes what the customer gave, and the
// new customer owes the rest; the cash box holds only what was paid.
TEST_F(PosPageTest, ACreditSaleFromTheWideTillByKeys) {
    open();
    type(QStringLiteral("عصير"));
    press(Qt::Key_Return);
    press(Qt::Key_Return);  // the highlight stays on the juice: a second one
    PosState& state = till()->state();
    ASSERT_EQ(lineQuantity(*state.invoices().activeCart().find(juice)), 2);
    ASSERT_EQ(QApplication::focusWidget(), till()->searchField());
    press(Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = navigator->findChild<QDialog*>(QStringLiteral("completionDialog"));
        return dialog != nullptr && dialog->isVisible();
    }));
    EXPECT_EQ(lineQuantity(*state.invoices().activeCart().find(juice)), 2);
    auto* label = dialog->findChild<QLabel*>(QStringLiteral("customerLabel"));
    auto* paid = dialog->findChild<QLineEdit*>(QStringLiteral("paidField"));
    auto* save = dialog->findChild<QPushButton*>(QStringLiteral("saveButton"));
    auto remaining = [&] { return dialog->findChildren<QLabel*>(QStringLiteral("balanceAmount")).front()->text(); };
    ASSERT_NE(paid, nullptr);
    EXPECT_EQ(paid->text(), "5");  // no paid text at the wide till: the total
    EXPECT_EQ(label->text(), "اسم العميل (اختياري)");
    EXPECT_EQ(remaining(), "0 $");

    press(Qt::Key_Tab);  // from the customer field to the paid field, its text selected
    ASSERT_EQ(QApplication::focusWidget(), paid);
    type(QStringLiteral("2"));
    EXPECT_EQ(label->text(), "اسم العميل *");
    EXPECT_NE(dialog->findChild<QLabel*>(QStringLiteral("customerNotice")), nullptr);
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(remaining(), "3 $");
    press(Qt::Key_Tab, Qt::ShiftModifier);
    type(QStringLiteral("Mona"));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("customerNotice")), nullptr);
    screenshot(navigator.get(), "wide-credit-sale.png");
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), save);
    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return count("SELECT COUNT(*) FROM sales") == 1 && !state.saving; }));

    const Row posted = sale(count("SELECT MAX(id) FROM sales"));
    EXPECT_EQ(jsonString(posted["customer_name"]), "Mona");
    EXPECT_EQ(jsonString(posted["payment_method"]), "آجل");
    EXPECT_EQ(jsonDouble(posted["total"]), 5);
    EXPECT_EQ(jsonDouble(posted["paid"]), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items WHERE quantity = 2"), 1);
    const auto amount = [&](const std::string& sql) { return jsonDouble(onDb([sql](Db& db) { return db.value(sql); })); };
    const std::string mona = std::to_string(count("SELECT id FROM customers WHERE name = 'Mona'"));
    EXPECT_EQ(amount("SELECT SUM(debit) - SUM(credit) FROM customer_ledger WHERE customer_id = " + mona), 3);
    EXPECT_EQ(amount("SELECT SUM(amount) FROM cash_entries"), 2);
    EXPECT_TRUE(cartIds().empty());
}

// A count of pieces counts pieces: 6 juices, 10 apple juices and 1 carton of 12 waters sold by the
// carton are 28, on the invoice's badge and in the sale-completed dialog.
TEST_F(PosPageTest, TheCountOfPiecesCountsACartonsPieces) {
    onDb([](Db& db) {
        saveProduct(db, {.product = Json{{"name", "ماء"}, {"sale_price", 6.0}, {"cost_price", 0.25}, {"quantity", 120.0},
                                         {"sale_unit", "كرتون"}, {"sale_factor", 12.0}}});
    });
    open();
    PosState& state = till()->state();
    state.addProductQuantity(*state.catalogue().find(juice), 6);
    state.addProductQuantity(*state.catalogue().find(apple), 10);
    type(QStringLiteral("ماء"));
    press(Qt::Key_Return);
    ASSERT_EQ(state.invoices().activeCart().size(), 3u);
    EXPECT_EQ(till()->findChild<QLabel*>(QStringLiteral("cart-piece-count"))->text(), "28");
    press(Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = navigator->findChild<QDialog*>(QStringLiteral("completionDialog"));
        return dialog != nullptr && dialog->isVisible();
    }));
    dialog->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
    QDialog* done = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        done = navigator->findChild<QDialog*>(QStringLiteral("saleCompleted"));
        return done != nullptr && done->isVisible();
    }));
    const QString number = columnText(sale(count("SELECT MAX(id) FROM sales")), "invoice_no");
    EXPECT_EQ(done->findChild<QLabel*>(QStringLiteral("saleSummary"))->text(),
              number + QStringLiteral("\n28 قطعة · ") + money(51));
    // The lines as stored hold as many.
    EXPECT_EQ(count("SELECT SUM(quantity * conversion_factor) FROM sale_items"), 28);
}

// The completion dialog refuses a paid amount that is no number: it stays open and says so under
// the field, and nothing is saved until the amount is typed as money.
TEST_F(PosPageTest, TheCompletionDialogRefusesAPaidTextThatIsNoMoney) {
    open();
    type(QStringLiteral("عصير"));
    press(Qt::Key_Return);
    press(Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = navigator->findChild<QDialog*>(QStringLiteral("completionDialog"));
        return dialog != nullptr && dialog->isVisible();
    }));
    auto* paid = dialog->findChild<QLineEdit*>(QStringLiteral("paidField"));
    auto* save = dialog->findChild<QPushButton*>(QStringLiteral("saveButton"));
    type(QStringLiteral("Mona"));
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), paid);
    type(QStringLiteral("صابون"));
    QTest::mouseClick(save, Qt::LeftButton);
    auto* said = dialog->findChild<QLabel*>(QStringLiteral("fieldError"));
    ASSERT_NE(said, nullptr);
    EXPECT_TRUE(said->isVisible());
    EXPECT_EQ(said->text(), QStringLiteral("اكتب في «المبلغ المدفوع» مبلغًا بالأرقام أو اتركه فارغًا"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);

    paid->selectAll();
    type(QStringLiteral("٢"));
    EXPECT_FALSE(said->isVisible());
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return count("SELECT COUNT(*) FROM sales") == 1 && !till()->state().saving; }));
    EXPECT_EQ(jsonDouble(sale(count("SELECT MAX(id) FROM sales"))["paid"]), 2);
}

// The till takes the keyboard whenever it is shown: at start and back from a page pushed over it,
// wherever the focus was when the page was pushed.
TEST_F(PosPageTest, TheSearchBoxHasTheFocusWheneverTheTillIsShown) {
    open();  // waits for the search box's focus at start
    type(QStringLiteral("صابون"));
    press(Qt::Key_Return);
    press(Qt::Key_Down);  // into the invoice pane: the line's price editor has the focus
    ASSERT_TRUE(waitUntil([&] { return till()->isDesktopPriceEditorFocused(); }));
    press(Qt::Key_P, Qt::ControlModifier);  // the purchase editor over the till
    ASSERT_TRUE(waitUntil([&] { return navigator->pushedCount() == 1 && !till()->isVisible(); }));
    press(Qt::Key_Escape);  // closes it
    ASSERT_TRUE(waitUntil([&] { return navigator->pushedCount() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == till()->searchField(); }));
}

// A long name keeps to its place: one line ending in "…" on an invoice line, two lines on a
// compact tile, the second cut.
TEST_F(PosPageTest, LongNamesEndInAnEllipsis) {
    const QString longName = QStringLiteral("مسحوق غسيل أوتوماتيك برائحة الياسمين والليمون عبوة عائلية كبيرة");
    const long long powder = onDb([&](Db& db) {
        return saveProduct(db, {.product = Json{{"name", longName.toStdString()}, {"sale_price", 4.0}, {"quantity", 5.0}}});
    });
    open();
    PosState& state = till()->state();
    state.add(*state.catalogue().find(powder));
    auto* line = till()->findChild<QWidget*>(QStringLiteral("invoiceLine-%1").arg(powder));
    ASSERT_NE(line, nullptr);
    auto* name = dynamic_cast<ElidedLabel*>(line->findChild<QLabel*>(QStringLiteral("lineName")));
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(waitUntil([&] { return name->isVisible() && name->width() > 40; }));
    EXPECT_TRUE(name->shownText().endsWith(QChar(0x2026))) << name->shownText().toStdString();
    screenshot(navigator.get(), "wide-long-line.png");
    navigator->resize(760, 720);
    ASSERT_TRUE(waitUntil([&] { return !till()->showsWideForm(); }));
    auto* tiles = till()->findChild<QListView*>(QStringLiteral("compactCatalogue"));
    ASSERT_NE(tiles, nullptr);
    const QModelIndexList found = tiles->model()->match(tiles->model()->index(0, 0), Qt::DisplayRole, longName, 1, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    ASSERT_TRUE(waitUntil([&] { return tiles->isVisible() && tiles->visualRect(found[0]).width() > 80; }));
    EXPECT_EQ(nameOutOfPlace(tiles, found[0].row(), longName), "");
    screenshot(navigator.get(), "compact-long-name.png");

    QFont bold = till()->font();
    bold.setPixelSize(12);
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    const int width = 90;
    struct Case {
        QString name;
        int lines;
        bool cut;
    } cases[] = {
        {QStringLiteral("موز"), 1, false},
        {QStringLiteral("عصير برتقال طازج معلب"), 2, false},
        {longName, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QStringList lines = twoNameLines(c.name, bold, width);
        ASSERT_EQ(lines.size(), c.lines);
        for (const QString& text : lines) EXPECT_LE(metrics.horizontalAdvance(text), width);
        EXPECT_EQ(lines.back().endsWith(QChar(0x2026)), c.cut);
        if (!c.cut) {
            EXPECT_EQ(lines.join(u' '), c.name);
        }
    }
}

// A name is drawn on its tile as it was typed, and a currency symbol in the cart's total as it was
// set: neither is read as markup.
TEST_F(PosPageTest, TypedTextIsShownAsTyped) {
    const QString typed = QStringLiteral("<b>&amp; x");
    AppPreferences::instance().currencySymbol = "<u>";
    const long long id = onDb([&](Db& db) {
        db.exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('currency', '<u>')");
        return saveProduct(db, {.product = Json{{"name", typed.toStdString()}, {"sale_price", 4.0}, {"quantity", 5.0}}});
    });
    open();
    auto* tiles = till()->findChild<QListView*>(QStringLiteral("catalogue"));
    ASSERT_NE(tiles, nullptr);
    const QModelIndexList found =
        tiles->model()->match(tiles->model()->index(0, 0), Qt::DisplayRole, typed, 1, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    ASSERT_TRUE(waitUntil([&] { return tiles->isVisible() && tiles->visualRect(found[0]).width() > 80; }));
    QStringList drawn;
    for (const DrawnText& text : drawnTexts(tiles, found[0].row())) drawn << text.text;
    EXPECT_TRUE(drawn.contains(typed)) << drawn.join(u'|').toStdString();

    PosState& state = till()->state();
    state.add(*state.catalogue().find(id));
    auto* total = till()->findChild<QLabel*>(QStringLiteral("cartTotal"));
    ASSERT_NE(total, nullptr);
    ASSERT_TRUE(waitUntil([&] { return total->isVisible() && total->text().contains(u'4'); }));
    EXPECT_TRUE(drawnLines(total).join(u' ').contains(QStringLiteral("<u>"))) << drawnLines(total).join(u'|').toStdString();
}

// A tile's popup, opened by a right click and chosen by keys: "edit" opens the product list on
// that product, and the till reads the product again once the list closed.
TEST_F(PosPageTest, TheTileMenuEditsTheProductInTheProductList) {
    const long long tea = onDb([](Db& db) {
        return saveProduct(db, {.product = Json{{"name", "شاي"}, {"sale_price", 2.0}, {"quantity", 5.0}}});
    });
    struct EditorReset {
        ~EditorReset() { ProductsPage::editor() = nullptr; }
    } reset;
    std::vector<long long> edited;
    ProductsPage::editor() = [&edited](QWidget* list, std::optional<Row> product) -> QCoro::Task<bool> {
        screenshot(list->window(), "till-product-list.png");
        const long long id = product ? jsonInt((*product)["id"]) : 0;
        edited.push_back(id);
        co_await AppDatabase::instance().run([id](Db& db) { db.exec("UPDATE products SET sale_price = 3 WHERE id = ?", {id}); });
        co_return true;
    };
    open();
    TileGrid* grid = till()->catalogueView();
    const QModelIndexList found = grid->model()->match(grid->model()->index(0, 0), Qt::DisplayRole, QStringLiteral("شاي"), 1, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    ASSERT_TRUE(waitUntil([&] { return grid->isVisible() && grid->visualRect(found[0]).width() > 0; }));
    QTest::mouseClick(grid->viewport(), Qt::RightButton, Qt::NoModifier, grid->visualRect(found[0]).center());
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr && menu->objectName() == "productMenu";
    }));
    for (int i = 0; i < 3 && (menu->activeAction() == nullptr || menu->activeAction()->data() != "edit"); ++i) {
        QTest::keyClick(menu, Qt::Key_Down);
    }
    ASSERT_NE(menu->activeAction(), nullptr);
    ASSERT_EQ(menu->activeAction()->data(), "edit");
    screenshot(navigator.get(), "till-product-menu.png");
    QTest::keyClick(menu, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !edited.empty() && navigator->pushedCount() == 0; }));
    EXPECT_EQ(edited, std::vector<long long>{tea});
    ASSERT_TRUE(waitUntil([&] {
        const Row* row = till()->state().catalogue().find(tea);
        return row != nullptr && jsonDouble((*row)["sale_price"]) == 3;
    }));
}

TEST_F(PosPageTest, ASaleByKeysAloneWhileTheCatalogueArrives) {
    // More products than the first screenfuls read: the one sold comes with a later run.
    const long long last = onDb([](Db& db) {
        Transaction tx(db);
        for (int i = 0; i < 450; ++i) {
            db.exec("INSERT INTO products (name, barcode, sale_price, quantity, created_at) VALUES (?, ?, 1, 5, '2026-01-01')",
                    {"صنف " + std::to_string(1000 + i), std::to_string(900000 + i)});
        }
        tx.commit();
        return db.lastInsertId();
    });
    const auto stockOf = [this](long long id) {
        return count("SELECT quantity FROM products WHERE id = " + std::to_string(id));
    };
    open();
    type(QStringLiteral("صنف 1449"));
    ASSERT_TRUE(waitUntil([&] { return till()->state().visibleIds() == std::vector<long long>{last}; }));
    press(Qt::Key_Return);
    EXPECT_EQ(cartIds(), std::vector<long long>{last});
    press(Qt::Key_Tab);  // saves the invoice as a cash sale
    ASSERT_TRUE(waitUntil([&] { return count("SELECT COUNT(*) FROM sales") == 1 && !till()->state().saving; }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items WHERE product_id = " + std::to_string(last) + " AND quantity = 1"), 1);
    EXPECT_EQ(stockOf(last), 4);
    // The till shows the whole catalogue again with the stock the sale left, as a reload would.
    ASSERT_TRUE(waitUntil([&] { return till()->state().products().complete(); }));
    const PosState& state = till()->state();
    EXPECT_EQ(state.products().size(), static_cast<size_t>(count("SELECT COUNT(*) FROM products WHERE active = 1")));
    EXPECT_EQ(state.catalogue().at(*state.catalogue().positionOf(last)).quantity, 4);
    EXPECT_EQ(jsonDouble((*state.catalogue().find(last))["quantity"]), 4);
    EXPECT_EQ(till()->catalogueView()->model()->rowCount(), static_cast<int>(state.products().size()));
}

// The shop changed elsewhere while the till stays open is read when the till is shown again and
// when the synchroniser has written pulled changes (once no dialog of the till is open); each
// sale then posts the total on the screen.
TEST_F(PosPageTest, WhatChangedElsewhereShowsWhenTheTillIsShownAgainAndAfterAPull) {
    const long long supplier = onDb([](Db& db) { return saveParty(db, {.party = Json{{"name", "مورد"}}, .type = "supplier"}); });
    open();
    auto* total = till()->findChild<QLabel*>(QStringLiteral("cartTotal"));
    const auto shows = [&](const char* amount) { return waitUntil([&] { return total->text() == QString::fromUtf8(amount); }); };
    const auto lastTotal = [&] { return jsonDouble(sale(count("SELECT MAX(id) FROM sales"))["total"]); };
    type(QStringLiteral("برتقال"));
    press(Qt::Key_Return);
    ASSERT_TRUE(shows("2.5 $"));

    // A purchase saved while the purchase editor covers the till raises the juice's price.
    press(Qt::Key_P, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return navigator->pushedCount() == 1 && !till()->isVisible(); }));
    onDb([&](Db& db) {
        createPurchase(db, {.items = {Json{{"product_id", juice}, {"quantity", 5.0}, {"cost_price", 1.0}, {"sale_price", 4.0}}},
                            .supplierId = supplier});
    });
    press(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return navigator->pushedCount() == 0; }));
    ASSERT_TRUE(shows("4 $"));
    EXPECT_EQ(jsonDouble((*till()->state().catalogue().find(juice))["quantity"]), 105);
    press(Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([&] { return count("SELECT COUNT(*) FROM sales") == 1 && !till()->state().saving; }));
    EXPECT_EQ(lastTotal(), 4);

    // A price pulled from another computer, while the till is shown.
    const auto pull = [&](long long id, double price) {
        onDb([id, price](Db& db) {
            const Row row = *db.row("SELECT sync_uuid, sync_version FROM products WHERE id = ?", {id});
            db.exec("UPDATE products SET sync_state = 'synced' WHERE id = ?", {id});
            const Json change{{"sequence", 1},          {"entityType", "product"},
                              {"entityUuid", row.at("sync_uuid")}, {"version", jsonInt(row.at("sync_version")) + 1},
                              {"payload", Json{{"sale_price", price}}}, {"deletedAt", nullptr},
                              {"originDeviceId", "other"}};
            applyPulledPage(db, Json{{"items", Json::array({change})}, {"nextCursor", 1}}, 0, std::string("me"));
        });
        Q_EMIT SyncNotices::instance().pulledChangesApplied(&AppDatabase::instance());
    };
    type(QStringLiteral("صابون"));
    press(Qt::Key_Return);
    ASSERT_TRUE(shows("10 $"));
    pull(soap, 12);
    ASSERT_TRUE(shows("12 $"));
    screenshot(navigator.get(), "till-after-pull.png");
    press(Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([&] { return count("SELECT COUNT(*) FROM sales") == 2 && !till()->state().saving; }));
    EXPECT_EQ(lastTotal(), 12);

    // Pulled while the completion dialog is open: read once it has closed.
    type(QStringLiteral("تفاح"));
    press(Qt::Key_Return);
    ASSERT_TRUE(shows("3 $"));
    press(Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = navigator->findChild<QDialog*>(QStringLiteral("completionDialog"));
        return dialog != nullptr && dialog->isVisible();
    }));
    pull(apple, 3.5);
    QTest::qWait(400);
    EXPECT_EQ(total->text(), "3 $");
    press(Qt::Key_Escape);
    ASSERT_TRUE(shows("3.5 $"));
    press(Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([&] { return count("SELECT COUNT(*) FROM sales") == 3 && !till()->state().saving; }));
    EXPECT_EQ(lastTotal(), 3.5);
}

// A price changed by a writer that tells nobody: the save key is refused with the reason, the new
// total shows, and the next save posts it.
TEST_F(PosPageTest, ASaveRefusedForAChangedPriceShowsTheNewTotal) {
    open();
    auto* total = till()->findChild<QLabel*>(QStringLiteral("cartTotal"));
    type(QStringLiteral("برتقال"));
    press(Qt::Key_Return);
    onDb([&](Db& db) { db.exec("UPDATE products SET sale_price = 5 WHERE id = ?", {juice}); });
    ASSERT_EQ(total->text(), "2.5 $");
    press(Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([&] {
        return visibleMessage(till()) == QStringLiteral("تغيّرت أسعار بعض الأصناف منذ عرضها؛ راجع الفاتورة ثم احفظها من جديد");
    }));
    EXPECT_EQ(total->text(), "5 $");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);
    press(Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([&] { return count("SELECT COUNT(*) FROM sales") == 1 && !till()->state().saving; }));
    EXPECT_EQ(jsonDouble(sale(count("SELECT MAX(id) FROM sales"))["total"]), 5);
}

// A product archived on another computer while its line is held: the line leaves with a word
// naming it and its invoice; a save refused in the completion dialog for the same reason is
// followed by the same word.
TEST_F(PosPageTest, AHeldLineWhoseProductLeftIsNamedInTheMessageBar) {
    open();
    const auto heldIds = [&] {
        std::vector<long long> ids;
        const Json stored = Json::parse(setting("pos_drafts"));
        for (const Json& draft : stored["drafts"]) {
            for (const Json& item : draft["items"]) ids.push_back(jsonInt(item["id"]));
        }
        return ids;
    };
    const auto archivedElsewhere = [&](long long id) {
        onDb([id](Db& db) { archiveProduct(db, {.id = id}); });
        Q_EMIT SyncNotices::instance().pulledChangesApplied(&AppDatabase::instance());
    };
    type(QStringLiteral("صابون"));
    press(Qt::Key_Return);
    press(Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return till()->state().invoices().count() == 2; }));
    type(QStringLiteral("برتقال"));
    press(Qt::Key_Return);
    type(QStringLiteral("تفاح"));
    press(Qt::Key_Return);
    ASSERT_EQ(cartIds(), (std::vector<long long>{juice, apple}));

    archivedElsewhere(soap);
    ASSERT_TRUE(waitUntil([&] {
        return visibleMessage(till()) == QStringLiteral("أُزيل من الفواتير المعلّقة ما لم يعد يُباع: «صابون» من فاتورة 1");
    }));
    screenshot(navigator.get(), "till-held-line-left.png");
    EXPECT_EQ(till()->findChild<QPushButton*>(QStringLiteral("draftTab-0"))->text(), "فاتورة 1");
    EXPECT_TRUE(waitUntil([&] { return heldIds() == std::vector<long long>{juice, apple}; }));

    press(Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = navigator->findChild<QDialog*>(QStringLiteral("completionDialog"));
        return dialog != nullptr && dialog->isVisible();
    }));
    archivedElsewhere(apple);
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), dialog->findChild<QPushButton*>(QStringLiteral("saveButton")));
    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return visibleMessage(till()) == QStringLiteral("أحد المنتجات غير موجود أو غير فعال"); }));
    ASSERT_TRUE(waitUntil([&] {
        return visibleMessage(till()) == QStringLiteral("أُزيل من الفواتير المعلّقة ما لم يعد يُباع: «عصير تفاح» من فاتورة 2");
    }));
    screenshot(navigator.get(), "till-refused-then-line-left.png");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);
    EXPECT_EQ(cartIds(), std::vector<long long>{juice});
    EXPECT_EQ(till()->findChild<QLabel*>(QStringLiteral("cartTotal"))->text(), "2.5 $");
    EXPECT_TRUE(waitUntil([&] { return heldIds() == std::vector<long long>{juice}; }));
}

// Weighed lines: the total shown, in either form and the cart sheet, is the sum of the lines as
// they are stored (each to the cent), and it is what Tab posts and takes as paid.
TEST_F(PosPageTest, WeighedLinesShowTheTotalTheyPost) {
    onDb([](Db& db) {
        struct Weighed {
            const char* name;
            const char* barcode;
            double price;
        };
        for (const Weighed& w : {Weighed{"جبن", "7001", 2.25}, Weighed{"زيتون", "7002", 2.81}, Weighed{"لوز", "7003", 5.62}}) {
            saveProduct(db, {.product = Json{{"name", w.name}, {"barcode", w.barcode}, {"category", "بالوزن"},
                                             {"sale_price", w.price}, {"quantity", 50.0}}});
        }
    });
    open();
    struct Weighed {
        const char* code;  // typed, or read by a scanner, in the search box
        const char* kilos;
        const char* line;  // the line's amount in the cart sheet
    };
    struct Case {
        const char* what;
        std::vector<Weighed> lines;
        int width;
        const char* shown;
        double posted;
    };
    const std::vector<Case> cases = {
        {"two lines of 1.125, each up to the cent", {{"789", "0.75", "1.13"}, {"7001", "0.5", "1.13"}}, 1280, "2.26 $", 2.26},
        {"two lines of 1.124, each down to the cent", {{"7002", "0.4", "1.12"}, {"7003", "0.2", "1.12"}}, 800, "2.24 $", 2.24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool wide = c.width >= 900;
        navigator->resize(c.width, 720);
        ASSERT_TRUE(waitUntil([&] { return till()->showsWideForm() == wide; }));
        ASSERT_EQ(QApplication::focusWidget(), till()->searchField());
        for (const Weighed& line : c.lines) {
            type(QString::fromUtf8(line.code));
            press(Qt::Key_Return);
            QPointer<QDialog> dialog;
            ASSERT_TRUE(waitUntil([&] {
                for (QDialog* shown : navigator->findChildren<QDialog*>(QStringLiteral("weightDialog"))) {
                    if (shown->isVisible()) dialog = shown;  // not the last one, closed and not yet deleted
                }
                return dialog && QApplication::focusWidget() == dialog->findChild<QLineEdit*>("weightField");
            }));
            type(QString::fromUtf8(line.kilos));
            press(Qt::Key_Return);
            ASSERT_TRUE(waitUntil([&] { return (!dialog || !dialog->isVisible()) && QApplication::focusWidget() == till()->searchField(); }))
                << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
        }
        ASSERT_EQ(cartIds().size(), 2u);
        const QString shown = QString::fromUtf8(c.shown);
        if (wide) {
            EXPECT_EQ(till()->findChild<QLabel*>(QStringLiteral("cartTotal"))->text(), shown);
        } else {
            EXPECT_EQ(till()->findChild<QToolButton*>(QStringLiteral("cartButton"))->toolTip(), "السلة • " + shown);
            till()->findChild<QToolButton*>(QStringLiteral("cartButton"))->click();
            QPointer<QDialog> sheet;
            ASSERT_TRUE(waitUntil([&] {
                sheet = navigator->findChild<QDialog*>(QStringLiteral("cartSheet"));
                return sheet != nullptr && sheet->isVisible();
            }));
            EXPECT_TRUE(sheet->findChild<QLabel*>(QStringLiteral("sheetTotal"))->text().contains(shown));
            for (const QPushButton* amount : sheet->findChildren<QPushButton*>(QStringLiteral("lineTotal"))) {
                EXPECT_EQ(amount->text(), QString::fromUtf8(c.lines.front().line));
            }
            // Offscreen no window manager moves the activation between the sheet and the window.
            QApplication::setActiveWindow(sheet);
            press(Qt::Key_Escape);
            ASSERT_TRUE(waitUntil([&] { return !sheet || !sheet->isVisible(); }));
            QApplication::setActiveWindow(navigator.get());
            ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == till()->searchField(); }));
        }
        const long long before = count("SELECT COUNT(*) FROM sales");
        press(Qt::Key_Tab);
        ASSERT_TRUE(waitUntil([&] { return count("SELECT COUNT(*) FROM sales") == before + 1 && !till()->state().saving; }));
        const long long id = count("SELECT MAX(id) FROM sales");
        const Row posted = sale(id);
        EXPECT_EQ(jsonDouble(posted["total"]), c.posted);
        EXPECT_EQ(jsonDouble(posted["paid"]), c.posted);
        EXPECT_EQ(jsonString(posted["payment_method"]), "نقدي");
        EXPECT_EQ(jsonDouble(onDb([id](Db& db) { return db.value("SELECT ROUND(SUM(total), 2) FROM sale_items WHERE sale_id = ?", {id}); })),
                  c.posted);
        EXPECT_TRUE(cartIds().empty());
    }
}

// The program held still over the click on a line's price, or over Down from the search box,
// while the window system queues the keys typed after it: they land in the price editor, in
// order, over its whole text, and the line is sold at the price typed.
TEST_F(PosPageTest, KeysQueuedBehindAClickOrDownLandInThePriceEditor) {
    open();
    type(QStringLiteral("صابون"));
    press(Qt::Key_Return);
    ASSERT_EQ(cartIds(), std::vector<long long>{soap});
    ASSERT_TRUE(waitUntil([&] { return till()->priceEditorKeys().count(soap) == 1; }));
    InlinePriceEditor* editor = till()->priceEditorKeys().at(soap);
    WindowKeys keys(navigator.get());
    struct Case {
        const char* how;
        bool byDown;
        QString queued;  // typed while the program is held still
        QString after;   // typed once it runs again
        double price;
    };
    for (const Case& c : {Case{"a click, its first key queued", false, QStringLiteral("1"), QStringLiteral("2"), 12},
                          Case{"a click, every key queued", false, QStringLiteral("1234567.89"), QString(), 1234567.89},
                          Case{"a click over 12, every key queued", false, QStringLiteral("34"), QString(), 34},
                          Case{"Down, its first key queued", true, QStringLiteral("1"), QStringLiteral("2"), 12}}) {
        SCOPED_TRACE(c.how);
        press(Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == till()->searchField(); }));
        if (c.byDown) type(QStringLiteral("صابون"));  // one product shown: Down goes to its line
        const QString search = till()->searchField()->text();
        keys.queued = true;
        if (c.byDown) {
            keys.press(Qt::Key_Down);
        } else {
            queueClick(editor);
        }
        keys.type(c.queued);
        keys.queued = false;
        afterTheBusyMoment();
        keys.type(c.after);
        EXPECT_EQ(QApplication::focusWidget(), editor);
        EXPECT_EQ(editor->text(), c.queued + c.after);
        EXPECT_EQ(linePrice(*till()->state().invoices().activeCart().find(soap)), c.price);
        EXPECT_EQ(till()->searchField()->text(), search);
    }
    press(Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([&] { return count("SELECT COUNT(*) FROM sales") == 1 && !till()->state().saving; }));
    EXPECT_EQ(onDb([](Db& db) { return db.value("SELECT price FROM sale_items"); }), Json(12.0));
}

// A price shown grouped is edited as the digits it stands for: focused, the editor shows it
// without its commas, and each edit reads as it is shown; the focus gone, the grouping is back.
// Untouched, the line keeps its price exactly.
TEST_F(PosPageTest, APriceEditedInPlaceReadsAsItIsShown) {
    open();
    type(QStringLiteral("صابون"));
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return till()->priceEditorKeys().count(soap) == 1; }));
    InlinePriceEditor* editor = till()->priceEditorKeys().at(soap);
    WindowKeys keys(navigator.get());
    for (const InPlaceEdit& edit : inPlaceEdits()) {
        SCOPED_TRACE(edit.what);
        // The price 1234.5 typed over the line's, then Enter: the search box takes the keys again.
        QTest::mouseClick(editor, Qt::LeftButton);
        keys.type(QStringLiteral("1234.5"));
        press(Qt::Key_Return);
        ASSERT_EQ(editor->text(), QStringLiteral("1,234.5"));
        for (int i = 0; i < 4 && QApplication::focusWidget() != editor; ++i) press(Qt::Key_Down);
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == editor; }));
        EXPECT_EQ(editor->text(), QStringLiteral("1234.5"));
        EXPECT_EQ(editor->selectedText(), QStringLiteral("1234.5"));
        typeEdit(keys, edit);
        EXPECT_EQ(editor->text(), edit.text);
        EXPECT_EQ(linePrice(*till()->state().invoices().activeCart().find(soap)), edit.value);
        press(Qt::Key_Return);
        EXPECT_EQ(editor->text(), smartNumber(edit.value));
    }
    // A price of more than two decimals, looked at and left: it stays as it is.
    till()->state().setPrice(soap, 0.8333);
    for (int i = 0; i < 4 && QApplication::focusWidget() != editor; ++i) press(Qt::Key_Down);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == editor; }));
    EXPECT_EQ(editor->text(), QStringLiteral("0.83"));
    press(Qt::Key_Return);
    EXPECT_EQ(linePrice(*till()->state().invoices().activeCart().find(soap)), 0.8333);
}
