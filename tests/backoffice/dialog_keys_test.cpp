// Keys a person types while the program is busy, right after the click or the key that opens a
// back-office dialog: they wait in the window system's queue while the dialog opens over the
// window they were typed into, and land in it, in order, from its first field on.
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "account/account_state.h"
#include "account/auth_service.h"
#include "backoffice/backoffice_fixture.h"
#include "backoffice/cash_page.h"
#include "backoffice/customers_page.h"
#include "backoffice/expenses_page.h"
#include "backoffice/suppliers_page.h"
#include "business/business_service.h"
#include "catalogue/purchases_page.h"
#include "common/async.h"
#include "database/app_database.h"
#include "support/typing_clock.h"
#include "support/widget_driver.h"
#include "ui/key_routing.h"
#include "ui/keyboard_commands.h"
#include "ui/formatting.h"
#include "ui/paged_loader.h"
#include "ui/sheet_dialog.h"

using namespace tpos;
using namespace tpos::test;

namespace {

class DialogKeysTest : public BackofficeTest {
protected:
    void SetUp() override {
        BackofficeTest::SetUp();
        KeyboardCommands::instance().attach();  // as the shell does at start
    }
    // The button clicked, or Space on it, while the program is held still; the keys typed after
    // it wait meanwhile.
    void openThroughABusyMoment(QWidget* button, bool byKey, const std::function<void(WindowKeys&)>& typed) {
        QApplication::setActiveWindow(&window());
        WindowKeys keys(&window());
        keys.queued = true;
        if (byKey) {
            button->setFocus();
            keys.press(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        } else {
            queueClick(button);
        }
        typed(keys);
        keys.queued = false;
        afterTheBusyMoment();
    }
    TypingClock typing;
};

}  // namespace

TEST_F(DialogKeysTest, KeysQueuedBehindWhatOpensADialogLandInIt) {
    for (const bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "by Space" : "by a click");
        auto* cash = show<CashPage>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !cash->loader().loading(); }));
        openThroughABusyMoment(cash->findChild<QPushButton*>(QStringLiteral("closeDayButton")), byKey, [](WindowKeys& keys) {
            keys.type(QStringLiteral("2.1"));
            keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return value("SELECT COUNT(*) FROM cash_closings") == 1 + int(byKey); }));
        EXPECT_EQ(value("SELECT counted_amount FROM cash_closings ORDER BY id DESC LIMIT 1"), 2.1);
        delete cash;

        auto* expenses = show<ExpensesPage>();
        settle(expenses->loader());
        openThroughABusyMoment(expenses->plus(), byKey, [](WindowKeys& keys) {
            keys.type(QStringLiteral("Fuel"));
            keys.press(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
            keys.type(QStringLiteral("5"));
            keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return value("SELECT COUNT(*) FROM expenses") == 1 + int(byKey); }));
        EXPECT_EQ(value("SELECT category FROM expenses ORDER BY id DESC LIMIT 1"), "Fuel");
        EXPECT_EQ(value("SELECT amount FROM expenses ORDER BY id DESC LIMIT 1"), 5.0);
        delete expenses;
    }
}

// The customers page's payment dialogs open from a sheet or a list that closes first, and read the
// customer's sales before they show: keys typed right after what asks for one (a click, or the key
// on it) wait all the same and land in it, in order. A new payment: its amount, Enter. A payment's
// edit, from its line among her movements: the amount in place of the one shown, Tab, the note,
// Enter.
TEST_F(DialogKeysTest, KeysQueuedBehindWhatOpensAPaymentDialogLandInIt) {
    const long long samer = customer("سامر");
    creditSale(samer, 40, 0);
    wait(BusinessService::instance().customerPayment({.amount = 10, .customerId = samer}));
    auto* page = show<CustomersPage>();
    settle(page->loader());
    int amount = 6;
    for (const bool edit : {false, true}) {
        for (const bool byKey : {false, true}) {
            SCOPED_TRACE(testing::Message() << (edit ? "a payment's edit" : "a new payment") << (byKey ? " by key" : " by a click"));
            clickRow(page->list(), 0);
            SheetDialog* sheet = popup(QStringLiteral("customerSheet"));
            ASSERT_NE(sheet, nullptr);
            QWidget* opener = sheet->findChild<QPushButton*>(QStringLiteral("recordPayment"));
            std::optional<QPoint> at;
            if (edit) {
                clickButton(sheet, QStringLiteral("movementsSection"));
                SheetDialog* movements = popup(QStringLiteral("customerMovements"));
                ASSERT_NE(movements, nullptr);
                auto* list = movements->findChild<RowListView*>(QStringLiteral("movementsList"));
                list->setCurrentIndex(list->model()->index(0, 0));
                opener = list->viewport();
                at = list->partRect(0, RowListView::Part::Line).center();
            }
            ++amount;
            WindowKeys keys(&window());
            keys.queued = true;
            if (byKey) {
                opener->setFocus();
                keys.press(edit ? Qt::Key_Return : Qt::Key_Space, Qt::NoModifier, edit ? QStringLiteral("\r") : QStringLiteral(" "));
            } else {
                queueClick(opener, at);
            }
            keys.type(QString::number(amount));
            if (edit) {
                keys.press(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
                keys.type(QStringLiteral("تصحيح"));
            }
            keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
            keys.queued = false;
            afterTheBusyMoment();
            EXPECT_TRUE(QTest::qWaitFor([&] {
                return value("SELECT COUNT(*) FROM customer_ledger WHERE entry_type = 'payment' AND credit = ? AND "
                             "COALESCE(note, '') = ?",
                             {amount, edit ? "تصحيح" : ""}) == 1;
            }));
            ASSERT_TRUE(popupClosed(edit ? QStringLiteral("editPaymentDialog") : QStringLiteral("paymentDialog")));
            settle(page->loader());
        }
    }
}

// Each choice of the supplier's sheet closes it and opens a dialog: «125» and Enter typed right
// after the click or the key that chose, while the program is busy, land in that dialog. A new
// payment and a movement take the amount; the edit takes it in place of the name shown, and a
// payment's line in place of the amount shown. So does the deletion chosen in a purchase's menu,
// which closes its invoice sheet to ask: Tab to its confirming button and Enter delete it.
TEST_F(DialogKeysTest, KeysQueuedBehindASheetsChoiceLandInTheDialogItOpens) {
    const long long nour = supplier("نور");
    for (const double paid : {10.0, 20.0}) wait(BusinessService::instance().supplierPayment({.amount = paid, .supplierId = nour}));
    auto* page = show<SuppliersPage>();
    settle(page->loader());
    struct Choice {
        const char* name;
        const char* opener;   // the sheet's button; none: a payment's line
        double linePaid = 0;  // the payment whose line is clicked
        std::function<Json()> recorded;
        Json expected;
    };
    auto count = [this](const std::string& where) {
        return [this, where] { return value("SELECT COUNT(*) FROM supplier_ledger WHERE " + where); };
    };
    const Choice choices[] = {
        {"a payment's line", nullptr, 10, count("entry_type = 'payment' AND debit = 125"), 1},
        {"a payment's line", nullptr, 20, count("entry_type = 'payment' AND debit = 125"), 2},
        {"a new payment", "recordPayment", 0, count("entry_type = 'payment' AND debit = 125"), 3},
        {"a new payment", "recordPayment", 0, count("entry_type = 'payment' AND debit = 125"), 4},
        {"a movement", "addMovement", 0, count("entry_type = 'manual' AND credit = 125"), 1},
        {"a movement", "addMovement", 0, count("entry_type = 'manual' AND credit = 125"), 2},
        {"the edit", "editSupplier", 0, [this] { return value("SELECT name FROM suppliers"); }, "125"},
        {"the edit", "editSupplier", 0, [this] { return value("SELECT name FROM suppliers"); }, "125"},
    };
    bool byKey = false;
    for (const Choice& choice : choices) {
        byKey = !byKey;
        SCOPED_TRACE(testing::Message() << choice.name << (byKey ? " by key" : " by a click"));
        if (choice.expected == "125") {
            wait(BusinessService::instance().saveParty({.party = Json{{"name", "نور"}}, .type = "supplier", .id = nour}));
            wait(page->load(true));
        }
        clickRow(page->list(), 0);
        SheetDialog* sheet = popup(QStringLiteral("supplierSheet"));
        ASSERT_NE(sheet, nullptr);
        QWidget* opener = nullptr;
        std::optional<QPoint> at;
        if (choice.opener != nullptr) {
            opener = sheet->findChild<QPushButton*>(QString::fromLatin1(choice.opener));
        } else {
            auto* list = sheet->findChild<RowListView*>(QStringLiteral("ledgerList"));
            int row = 0;
            while (!list->rowModel()->lineAt(row).subtitle.endsWith(QStringLiteral("عليه ") + money(choice.linePaid))) ++row;
            list->setCurrentIndex(list->model()->index(row, 0));
            opener = list->viewport();
            at = list->partRect(row, RowListView::Part::Line).center();
        }
        ASSERT_NE(opener, nullptr);
        WindowKeys keys(&window());
        keys.queued = true;
        if (byKey) {
            opener->setFocus();
            keys.press(choice.opener != nullptr ? Qt::Key_Space : Qt::Key_Return, Qt::NoModifier,
                       choice.opener != nullptr ? QStringLiteral(" ") : QStringLiteral("\r"));
        } else {
            queueClick(opener, at);
        }
        keys.type(QStringLiteral("125"));
        keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        keys.queued = false;
        afterTheBusyMoment();
        EXPECT_TRUE(QTest::qWaitFor([&] { return choice.recorded() == choice.expected; })) << choice.recorded();
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<SheetDialog*>(top); dialog != nullptr && dialog->isVisible()) dialog->reject();
        }
        settle(page->loader());
    }
    delete page;

    AccountState owner;  // a purchase's deletion is the owner's
    owner.isOwner = true;
    AuthService::instance().adopt(&owner);
    for (const bool click : {true, false}) {
        SCOPED_TRACE(click ? "a purchase's deletion by a click" : "a purchase's deletion by key");
        const long long bought = purchase(nour, 40, 0);
        auto* purchases = show<PurchasesPage>();
        settle(purchases->loader());
        clickRow(purchases->list(), 0);
        SheetDialog* sheet = popup(QStringLiteral("invoiceSheet"));
        ASSERT_NE(sheet, nullptr);
        clickButton(sheet, QStringLiteral("invoiceMenuButton"));
        ASSERT_TRUE(QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QAction* deletion = menu->actions().constLast();
        ASSERT_EQ(deletion->text(), QStringLiteral("حذف"));
        WindowKeys keys(&window());
        keys.queued = true;
        if (click) {
            queueClick(menu, menu->actionGeometry(deletion).center());
        } else {
            menu->setActiveAction(deletion);
            keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        }
        keys.press(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
        keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        keys.queued = false;
        afterTheBusyMoment();
        EXPECT_TRUE(QTest::qWaitFor([&] { return value("SELECT COUNT(*) FROM purchases WHERE id = ?", {bought}) == 0; }));
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<SheetDialog*>(top); dialog != nullptr && dialog->isVisible()) dialog->reject();
        }
        delete purchases;
    }
    AuthService::instance().adopt(nullptr);
}

// A click that opens a popup while the database is busy: what its handler awaits first (the
// customer's sales, read before her payment dialog is built) comes late, and the keys typed
// behind the click wait for the popup and land in it, in order, whatever it awaited: the handler
// marks the popup ahead, and a program starved of the processor keeps the keys for it.
TEST_F(DialogKeysTest, KeysQueuedBehindAClickLandInThePopupWhateverItsHandlerAwaitsFirst) {
    const long long samer = customer("سامر");
    creditSale(samer, 40, 0);
    supplier("نور");
    struct Place {
        const char* name;
        std::function<QWidget*()> opener;  // the page shown, the button to click
        QString typed;                     // Tab between fields, Enter at the end
        const char* recorded;              // a count that the save makes one more
        bool readsFirst = false;           // its handler reads before it opens the popup
    };
    QPointer<QWidget> page;
    auto sheetButton = [&](auto* shown, const char* sheetName) -> QWidget* {
        page = shown;
        settle(shown->loader());
        clickRow(shown->list(), 0);
        SheetDialog* sheet = popup(QString::fromLatin1(sheetName));
        return sheet != nullptr ? sheet->findChild<QPushButton*>(QStringLiteral("recordPayment")) : nullptr;
    };
    const Place places[] = {
        {"the customer's «تسجيل دفعة»", [&] { return sheetButton(show<CustomersPage>(), "customerSheet"); },
         QStringLiteral("125"), "SELECT COUNT(*) FROM customer_ledger WHERE entry_type = 'payment' AND credit = 125",
         true},
        {"the supplier's «تسجيل دفعة»", [&] { return sheetButton(show<SuppliersPage>(), "supplierSheet"); },
         QStringLiteral("125"), "SELECT COUNT(*) FROM supplier_ledger WHERE entry_type = 'payment' AND debit = 125"},
        {"the cash box's «+ قبض»",
         [&]() -> QWidget* {
             auto* cash = show<CashPage>();
             page = cash;
             EXPECT_TRUE(QTest::qWaitFor([&] { return !cash->loader().loading(); }));
             return cash->findChild<QPushButton*>(QStringLiteral("receiptButton"));
         },
         QStringLiteral("40\tcash"), "SELECT COUNT(*) FROM cash_entries WHERE amount = 40 AND description = 'cash'"},
        {"the expenses' «+»",
         [&]() -> QWidget* {
             auto* expenses = show<ExpensesPage>();
             page = expenses;
             settle(expenses->loader());
             return expenses->plus();
         },
         QStringLiteral("Fuel\t75"), "SELECT COUNT(*) FROM expenses WHERE category = 'Fuel' AND amount = 75"},
    };
    // How the program reads it: at once; with its results handed over late, past a second (a
    // database thread starved of the processor is slow to hand each one over after the job has
    // ended; it matters where the handler reads first); with the loop turning between the click's
    // press and its release (a starved program reads them apart; the button acts on the release).
    struct Reading {
        const char* name;
        std::chrono::milliseconds handOver{0};
        bool releaseApart = false;
    };
    const Reading readings[] = {
        {"read at once"}, {"results handed over late", std::chrono::milliseconds(1100)}, {"the release read apart", {}, true}};
    for (const Reading& reading : readings)
    for (const Place& place : places) {
        if (reading.handOver.count() > 0 && !place.readsFirst) continue;
        SCOPED_TRACE(place.name);
        SCOPED_TRACE(reading.name);
        const int before = static_cast<int>(value(place.recorded));
        QWidget* opener = place.opener();
        ASSERT_NE(opener, nullptr);
        AppDatabase::instance().setHandOverPauseForTesting(reading.handOver);
        // A thread that hands its result over late is one starved of the processor: the program
        // stands ready to run all that while, and has not waited.
        if (reading.handOver.count() > 0) {
            KeyRouting::setStarvedTimeForTesting([] {
                return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
            });
        }
        struct Reset {
            ~Reset() {
                AppDatabase::instance().setHandOverPauseForTesting({});
                KeyRouting::setStarvedTimeForTesting(nullptr);
            }
        } reset;
        // The database thread busy when the click comes: a read the handler awaits waits behind it.
        auto busy = [](Db&) { std::this_thread::sleep_for(std::chrono::milliseconds(150)); };
        startDetached([](auto job) -> QCoro::Task<void> { co_await AppDatabase::instance().run(std::move(job)); }(busy));
        WindowKeys keys(&window());
        keys.queued = true;
        queueClick(opener, std::nullopt, reading.releaseApart ? [] {
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
        } : std::function<void()>());
        const QStringList parts = place.typed.split(u'\t');
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (i > 0) keys.press(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
            keys.type(parts[i]);
        }
        keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        keys.queued = false;
        afterTheBusyMoment();
        EXPECT_TRUE(QTest::qWaitFor([&] { return value(place.recorded) == before + 1; })) << value(place.recorded);
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<SheetDialog*>(top); dialog != nullptr && dialog->isVisible()) dialog->reject();
        }
        delete page.data();
    }
}
