// The till's wedge scanner, compact form and voice fill, in a real shell offscreen, driven by
// keys on an injected clock, most as the window system sends them; the database is read
// afterwards.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "account/auth_service.h"
#include "business/catalogue_rows.h"
#include "common/async.h"
#include "common/time_text.h"
#include "database/app_database.h"
#include "selling/pos_page_fixture.h"
#include "support/database_gate.h"
#include "support/fake_scanner_feedback.h"
#include "ui/barcode_scanner_page.h"
#include "ui/form_parts.h"
#include "ui/inline_price_editor.h"
#include "ui/scan_guard.h"
#include "ui/sheet_dialog.h"

using namespace tpos;
using namespace tpos::test;
using namespace std::chrono_literals;

namespace {

class PosScannerTest : public PosPageTest {
protected:
    void SetUp() override {
        PosPageTest::SetUp();
        auto product = [](Db& db, const char* name, const char* barcode, double sale, double factor) {
            return saveProduct(db, {.product = Json{{"name", name},
                                                    {"barcode", barcode},
                                                    {"category", "ألبان"},
                                                    {"sale_price", sale},
                                                    {"cost_price", 1.0},
                                                    {"sale_factor", factor},
                                                    {"quantity", 240.0}}});
        };
        onDb([&](Db& db) {
            milk = product(db, "حليب", "12345", 4, 1);
            bread = product(db, "خبز", "222", 2, 1);
            eggs = product(db, "بيض", "3030", 3, 12);
        });
    }
    // Keys as a wedge reader types them, each `gapMicros` after the previous one on the clock,
    // to whatever has the focus; then the main Enter.
    void scan(const QString& code, long long gapMicros = 10'000) {
        typeApart(code, std::chrono::microseconds(gapMicros));
        typing.advance(std::chrono::microseconds(gapMicros));
        press(Qt::Key_Return);
    }
    void unfocus() {
        if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
        ASSERT_EQ(QApplication::focusWidget(), nullptr);
    }
    // The dialog once shown, made the active window as a window manager would.
    QDialog* waitForDialog(const QString& name) {
        QDialog* found = nullptr;
        waitUntil([&] {
            found = nullptr;
            for (QDialog* dialog : navigator->findChildren<QDialog*>(name)) {
                if (dialog->isVisible()) found = dialog;  // not one closed and not yet deleted
            }
            return found != nullptr;
        });
        if (found != nullptr) activate(found);
        return found;
    }
    // Offscreen no window manager gives the focus back to a window when the one above it closes.
    void activate(QWidget* window) {
        EXPECT_TRUE(waitUntil([&] {
            if (QApplication::activeWindow() != window) QApplication::setActiveWindow(window);
            return QApplication::activeWindow() == window;
        }));
    }
    // Down until it crosses from the catalogue into the invoice lines (how many rows that takes
    // depends on the grid's width).
    void downIntoPriceEditor() {
        for (int i = 0; i < 4 && !till()->isDesktopPriceEditorFocused(); ++i) {
            press(Qt::Key_Down);
            QTest::qWait(30);
        }
        ASSERT_TRUE(till()->isDesktopPriceEditorFocused());
    }
    double quantityOf(long long id) {
        const Json* line = till()->state().invoices().activeCart().find(id);
        return line != nullptr ? lineQuantity(*line) : 0;
    }
    // The reader set so, for the till and the window's guard alike.
    void reader(ExternalScannerSettings::Changes changes) {
        till()->scannerSettings = ExternalScannerSettings{}.copyWith(changes);
        ScanGuard::instance().setSettings(till()->scannerSettings);
    }
    void focusSearchBox() {
        till()->focusSearchBox();
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == till()->searchField(); }));
    }
    // A loaf on the invoice, the checkout opened and the focus in its customer's name.
    QLineEdit* checkoutCustomerName() {
        till()->state().add(*till()->state().catalogue().find(bread));
        startDetached(till()->checkout());
        QDialog* completion = waitForDialog(QStringLiteral("completionDialog"));
        if (completion == nullptr) return nullptr;
        auto* name = completion->findChild<QLineEdit*>(QStringLiteral("customerField"));
        name->setFocus();
        return waitUntil([&] { return QApplication::focusWidget() == name; }) ? name : nullptr;
    }
    void focusPriceEditor(long long id) {
        till()->priceEditorKeys().at(id)->requestFocus();
        ASSERT_TRUE(waitUntil([&] { return till()->isDesktopPriceEditorFocused(); }));
    }

    // A product with a reader's 13-digit code, and the reader's signals faked.
    long long juiceWithCode(const QString& code) {
        ScanGuard::instance().feedback = &readFeedback;
        return onDb([&](Db& db) {
            return saveProduct(db, {.product = Json{{"name", "عصير"}, {"barcode", code.toStdString()}, {"category", "ألبان"},
                                                    {"sale_price", 2.0}, {"cost_price", 1.0}, {"quantity", 240.0}}});
        });
    }
    // Holds the database thread: what the till reads or saves next waits behind it.
    void holdTheDatabase() {
        letGo = false;
        auto gate = [this](Db&) {
            while (!letGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        startDetached([](auto job) -> QCoro::Task<void> { co_await AppDatabase::instance().run(std::move(job)); }(gate));
    }
    // Lets the database go and runs only what its jobs hand back (no timer, no input) until `done`,
    // as a program does that reads no key while it works.
    bool letTheDatabaseGoUntil(const std::function<bool()>& done) {
        letGo = true;
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < 10000) {
            QCoreApplication::sendPostedEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }

    long long milk = 0, bread = 0, eggs = 0;
    WindowKeys keys;  // to the active window
    FakeScannerFeedback readFeedback;
    std::atomic<bool> letGo = true;
};

}  // namespace

TEST_F(PosScannerTest, AScanAddsOnlyTheScannedProduct) {
    open();
    unfocus();
    press(Qt::Key_Right);  // a catalogue product is highlighted
    ASSERT_TRUE(till()->state().cursor.highlight.has_value());
    FakeScannerFeedback feedback;
    till()->scannerFeedback = &feedback;
    scan("12345");
    EXPECT_EQ(cartIds(), std::vector<long long>{milk});
    EXPECT_EQ(till()->scanBurst().length(), 0);
    EXPECT_EQ(feedback.calls, (std::vector<ReadFeedback>{{.success = true, .sound = true, .vibration = true}}));
    // Typed by hand, Enter adds the highlighted product as before.
    const long long highlighted = *till()->state().cursor.highlight;
    scan("12", 150'000);
    EXPECT_EQ(cartIds(), (std::vector<long long>{milk, highlighted}));
    press(Qt::Key_Tab);  // a cash sale
    ASSERT_TRUE(waitUntil([&] { return count("SELECT COUNT(*) FROM sales") == 1 && !till()->state().saving; }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items WHERE quantity = 1 AND product_id = " + std::to_string(milk)), 1);
}

TEST_F(PosScannerTest, AnUnknownCodeBecomesANewProductAndIsSold) {
    open();
    FakeScannerFeedback feedback;
    feedback.fails = true;  // no native handler: ignored
    till()->scannerFeedback = &feedback;
    unfocus();
    scan("55555");
    auto* dialog = waitForDialog(QStringLiteral("productNotFound"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "المنتج غير موجود");
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("notFoundCode"))->text(), "Barcode: 55555");
    EXPECT_EQ(feedback.calls, (std::vector<ReadFeedback>{{.success = false, .sound = true, .vibration = false}}));
    EXPECT_TRUE(cartIds().empty());
    press(Qt::Key_Tab);  // from Close to "إضافة منتج جديد"
    ASSERT_EQ(QApplication::focusWidget()->objectName(), "addProductButton");
    press(Qt::Key_Space);
    auto* quick = waitForDialog(QStringLiteral("quickProductDialog"));
    ASSERT_NE(quick, nullptr);
    EXPECT_EQ(quick->findChild<QLineEdit*>(QStringLiteral("nameField"))->text(), "55555");
    quick->findChild<QLineEdit*>(QStringLiteral("nameField"))->selectAll();
    type(QStringLiteral("زيت"));
    auto* price = quick->findChild<QLineEdit*>(QStringLiteral("salePriceField"));
    price->setFocus();
    type("6");
    quick->findChild<QPushButton*>(QStringLiteral("saveButton"))->setFocus();
    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return count("SELECT COUNT(*) FROM products WHERE barcode = '55555'") == 1; }));
    ASSERT_TRUE(waitUntil([&] { return cartIds().size() == 1; }));
    const long long oil = count("SELECT id FROM products WHERE barcode = '55555'");
    EXPECT_EQ(cartIds(), std::vector<long long>{oil});
    press(Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([&] { return count("SELECT COUNT(*) FROM sales") == 1 && !till()->state().saving; }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items WHERE product_id = " + std::to_string(oil)), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE name = 'زيت' AND sale_price = 6"), 1);
}

TEST_F(PosScannerTest, ARepeatedScanIsRefusedWhenSetSo) {
    setSetting("external_barcode_scanner_settings", R"({"incrementRepeated": false})");
    open();
    ASSERT_TRUE(waitUntil([&] { return !till()->scannerSettings.incrementRepeated; }));
    unfocus();
    scan("12345");
    typing.advance(std::chrono::seconds(1));
    scan("12345");
    EXPECT_EQ(quantityOf(milk), 1);
    EXPECT_EQ(visibleMessage(till()), "الصنف موجود بالفعل في الفاتورة");
    const Json drafts = Json::parse(setting("pos_drafts"));
    EXPECT_EQ(drafts["drafts"][0]["items"].size(), 1u);
    EXPECT_EQ(jsonDouble(drafts["drafts"][0]["items"][0]["quantity"]), 1);
}

// With the search box focused, where the till keeps the focus, a burst is the till's scan: what
// the clerk typed there by hand before it stays, a known code adds its product once, and an
// unknown one is offered as a new product carrying the code, so the next scan finds it.
TEST_F(PosScannerTest, AScanIntoTheSearchBoxIsTheTillsAndKeepsWhatWasTyped) {
    open();  // the search box has the focus
    type(QStringLiteral("دف"));
    typing.advance(kHandGap);
    scan("12345");
    ASSERT_TRUE(waitUntil([&] { return quantityOf(milk) == 1; }));
    EXPECT_EQ(cartIds(), std::vector<long long>{milk});
    EXPECT_EQ(till()->searchField()->text(), QStringLiteral("دف"));
    EXPECT_EQ(till()->state().query, QStringLiteral("دف"));
    EXPECT_EQ(QApplication::focusWidget(), till()->searchField());
    screenshot(navigator.get(), "scan-into-search-box.png");

    // Typed by hand, the same keys are a search and its Enter.
    typing.advance(kHandGap);
    till()->searchField()->clear();
    type("222");
    typing.advance(kHandGap);
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return quantityOf(bread) == 1; }));

    typing.advance(kHandGap);
    scan("4455667");
    auto* offer = waitForDialog(QStringLiteral("productNotFound"));
    ASSERT_NE(offer, nullptr);
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget()->objectName(), "addProductButton");
    press(Qt::Key_Space);
    auto* quick = waitForDialog(QStringLiteral("quickProductDialog"));
    ASSERT_NE(quick, nullptr);
    auto* name = quick->findChild<QLineEdit*>(QStringLiteral("nameField"));
    name->setFocus();
    name->selectAll();
    type(QStringLiteral("زيت"));
    quick->findChild<QLineEdit*>(QStringLiteral("salePriceField"))->setFocus();
    type("6");
    quick->findChild<QPushButton*>(QStringLiteral("saveButton"))->setFocus();
    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return count("SELECT COUNT(*) FROM products WHERE name = 'زيت' AND barcode = '4455667'") == 1; }));
    const long long oil = count("SELECT id FROM products WHERE barcode = '4455667'");
    ASSERT_TRUE(waitUntil([&] { return quantityOf(oil) == 1 && QApplication::focusWidget() == till()->searchField(); }));
    typing.advance(kHandGap);
    scan("4455667");
    ASSERT_TRUE(waitUntil([&] { return quantityOf(oil) == 2; }));

    // A disabled reader is read by nothing: the window's guard is off too.
    ScanGuard::instance().setSettings(till()->scannerSettings.copyWith({.enabled = false}));
    till()->scannerSettings = till()->scannerSettings.copyWith({.enabled = false});
    unfocus();
    typing.advance(kHandGap);
    scan("222");
    EXPECT_EQ(till()->scanBurst().length(), 0);
    EXPECT_EQ(quantityOf(bread), 1);
}

// Over the till, a burst into an open menu or the box that says the sale is done lands nowhere:
// no entry is chosen, the box stays, nothing is added, and the window says the scan was not
// taken there with the reader's failure signal, in the main window under the menu.
TEST_F(PosScannerTest, ABurstIntoAMenuOrTheSaleDoneBoxLandsNowhere) {
    open();
    FakeScannerFeedback feedback;
    ScanGuard::instance().feedback = &feedback;
    QMenu menu(till());
    bool chosen = false;
    QAction* entry = menu.addAction(QStringLiteral("٦٢٩"));
    QObject::connect(entry, &QAction::triggered, [&] { chosen = true; });
    menu.popup(till()->mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(waitUntil([&] { return menu.isVisible(); }));
    menu.setActiveAction(entry);
    keys.pause(WindowKeys::kHand);
    keys.scan(QStringLiteral("6291041500213"));
    keysLanded();
    EXPECT_FALSE(chosen);
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(feedback.calls.size(), 1u);
    EXPECT_EQ(visibleMessage(navigator.get()), ScanGuard::refusalText());
    screenshot(navigator.get(), "scan-refused-over-menu.png");
    menu.close();

    till()->state().add(*till()->state().catalogue().find(bread));
    till()->state().invoices().activePaidText() = "2";
    startDetached(till()->checkout());
    QDialog* completion = waitForDialog(QStringLiteral("completionDialog"));
    ASSERT_NE(completion, nullptr);
    completion->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
    QDialog* done = waitForDialog(QStringLiteral("saleCompleted"));
    ASSERT_NE(done, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !till()->state().saving; }));
    typing.advance(kHandGap);
    scan("12345");
    EXPECT_TRUE(done->isVisible());
    EXPECT_EQ(quantityOf(milk), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 1);
    EXPECT_EQ(feedback.calls.size(), 2u);
    EXPECT_EQ(visibleMessage(done), ScanGuard::refusalText());
    screenshot(navigator.get(), "scan-refused-over-sale-done.png");
}

// Enter twice, 80 ms apart, on the completion dialog while the program is busy: the first saves
// the sale; the second, pressed before the notice that says so opened, closes that notice, and
// the till behind it gets nothing (its search would sell the product it names).
TEST_F(PosScannerTest, EnterTwiceOnTheCompletionDialogSellsOnceAndClosesTheNotice) {
    open();
    std::vector<QString> opened;
    setPopupWatcherForTesting([&](SheetDialog* popup) { opened.push_back(popup->objectName()); });
    type(QStringLiteral("12345"));
    till()->state().add(*till()->state().catalogue().find(bread));
    till()->state().invoices().activePaidText() = "2";
    startDetached(till()->checkout());
    QDialog* completion = waitForDialog(QStringLiteral("completionDialog"));
    ASSERT_NE(completion, nullptr);
    keysLanded();
    WindowKeys enterKeys(navigator.get());
    enterKeys.queued = true;
    enterKeys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    enterKeys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), 80ms);
    enterKeys.queued = false;
    afterTheBusyMoment();
    EXPECT_TRUE(waitUntil([&] { return std::count(opened.begin(), opened.end(), QStringLiteral("saleCompleted")) == 1; }));
    EXPECT_TRUE(popupClosed(QStringLiteral("saleCompleted")));
    ASSERT_TRUE(waitUntil([&] { return !till()->state().saving; }));
    keysLanded();
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 1);
    EXPECT_TRUE(cartIds().empty());
    setPopupWatcherForTesting({});
}

TEST_F(PosScannerTest, TheCompactTillSellsThroughItsCartSheet) {
    open(800);
    ASSERT_FALSE(till()->showsWideForm());
    EXPECT_TRUE(till()->findChild<QWidget*>(QStringLiteral("compactTill"))->isVisible());
    ASSERT_EQ(QApplication::focusWidget(), till()->searchField());
    type("12345");
    press(Qt::Key_Return);  // the search submission sells by barcode
    type("222");
    press(Qt::Key_Return);
    ASSERT_EQ(cartIds(), (std::vector<long long>{milk, bread}));
    screenshot(navigator.get(), "compact-till.png");
    auto* cart = till()->findChild<QToolButton*>(QStringLiteral("cartButton"));
    EXPECT_EQ(till()->findChild<QLabel*>(QStringLiteral("cartBadge"))->text(), "2");
    EXPECT_EQ(cart->toolTip(), "السلة • 6 $");
    cart->click();
    QDialog* sheetDialog = waitForDialog(QStringLiteral("cartSheet"));
    ASSERT_NE(sheetDialog, nullptr);
    CartSheet* sheet = till()->cartSheet();
    ASSERT_NE(sheet, nullptr);
    auto card = [&](long long id) { return sheet->findChild<QWidget*>(QStringLiteral("sheetLine-%1").arg(id)); };
    auto part = [&](long long id, const char* name) { return card(id)->findChild<QPushButton*>(name); };

    // The quantity dialog: a blank and 0 change nothing, 2.5 is applied.
    for (const QString& answer : {QString(), QStringLiteral("0"), QStringLiteral("2.5")}) {
        activate(sheetDialog);
        part(milk, "lineCount")->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), part(milk, "lineCount"))
            << answer.toStdString() << QApplication::focusWidget()->objectName().toStdString() << " "
            << QApplication::focusWidget()->isVisible();
        press(Qt::Key_Space);
        auto* dialog = waitForDialog(QStringLiteral("cartQuantityDialog"));
        ASSERT_NE(dialog, nullptr);
        press(Qt::Key_Backspace);  // the whole text was selected
        type(answer);
        press(Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return !dialog->isVisible(); }));
        QCoreApplication::processEvents();  // the dialog's answer is taken
        if (answer != "2.5") {
            EXPECT_EQ(quantityOf(milk), 1) << answer.toStdString();
        }
    }
    ASSERT_TRUE(waitUntil([&] { return quantityOf(milk) == 2.5; }));
    EXPECT_EQ(part(milk, "lineCount")->text(), "2.5");
    EXPECT_EQ(part(milk, "lineTotal")->text(), "10");

    activate(sheetDialog);
    sheet->paidField()->setFocus();
    type("5");
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("remainingAmount"))->text(), "المتبقي \u20667 $\u2069");
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("sheetTotal"))->text(), "\u20663.5  •  12 $\u2069");
    screenshot(navigator.get(), "compact-cart-sheet.png");
    sheet->findChild<QPushButton*>(QStringLiteral("sheetLbp"))->click();
    EXPECT_EQ(part(bread, "linePrice")->text(), "179,000");
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("remainingAmount"))->text(), "المتبقي \u2066626,500 ل.ل\u2069");
    sheet->findChild<QPushButton*>(QStringLiteral("sheetUsd"))->click();

    // A tap on the name adds one; the delete action removes the line whatever its quantity.
    part(bread, "lineName")->click();
    EXPECT_EQ(quantityOf(bread), 2);
    card(bread)->findChild<QToolButton*>(QStringLiteral("deleteLine"))->click();
    EXPECT_EQ(cartIds(), std::vector<long long>{milk});
    till()->state().add(*till()->state().catalogue().find(bread));
    ASSERT_TRUE(waitUntil([&] { return card(bread) != nullptr; }));

    sheet->findChild<QPushButton*>(QStringLiteral("sheetCheckout"))->click();
    auto* completion = waitForDialog(QStringLiteral("completionDialog"));
    ASSERT_NE(completion, nullptr);
    EXPECT_EQ(completion->findChild<QLineEdit*>(QStringLiteral("paidField"))->text(), "5");  // the sheet's
    type(QStringLiteral("al"), completion->findChild<QLineEdit*>(QStringLiteral("customerField")));
    auto* suggestions = completion->findChild<QListWidget*>(QStringLiteral("suggestions"));
    ASSERT_EQ(suggestions->count(), 1);
    Q_EMIT suggestions->itemClicked(suggestions->item(0));
    completion->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return count("SELECT COUNT(*) FROM sales") == 1 && !till()->state().saving; }));
    const Row posted = sale(count("SELECT MAX(id) FROM sales"));
    EXPECT_EQ(jsonString(posted["customer_name"]), "Ali");
    EXPECT_EQ(jsonString(posted["payment_method"]), "آجل");
    EXPECT_EQ(jsonDouble(posted["paid"]), 5);
    EXPECT_EQ(jsonDouble(posted["total"]), 12);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items WHERE quantity = 2.5 AND product_id = " + std::to_string(milk)), 1);
}

TEST_F(PosScannerTest, TheFormFollowsTheWindowWidth) {
    open(800);
    ASSERT_FALSE(till()->showsWideForm());
    type("حل");
    navigator->resize(1280, 720);
    ASSERT_TRUE(waitUntil([&] { return till()->showsWideForm(); }));
    // The same search field, its text and its focus move to the wide form.
    EXPECT_EQ(till()->searchField()->text(), "حل");
    EXPECT_EQ(QApplication::focusWidget(), till()->searchField());
    EXPECT_EQ(till()->searchField()->placeholderText(), "ابحث بالاسم أو الباركود");
    navigator->resize(899, 720);
    ASSERT_TRUE(waitUntil([&] { return !till()->showsWideForm(); }));
    EXPECT_EQ(till()->searchField()->placeholderText(), "بحث عن منتج");
}

namespace {

AssistantCartLine planLine(std::optional<long long> productId, double quantity) {
    AssistantCartLine line;
    line.status = productId ? "matched" : "new";
    line.productId = productId;
    line.quantity = quantity;
    line.spokenName = "شيء";
    return line;
}

}  // namespace

TEST_F(PosScannerTest, AVoicePlanIsMergedIntoTheCart) {
    open();
    AssistantCartPlan plan;
    plan.wholesale = true;
    plan.partyName = "أبو علي";
    AssistantCartLine stated = planLine(juice, 1);
    stated.price = 1.75;
    stated.priceFromUser = true;
    AssistantCartLine dozens = planLine(eggs, 2);
    dozens.baseQuantity = 24;  // two boxes of twelve
    AssistantCartLine guessed = planLine(apple, 3);
    guessed.price = 9;  // not said by the user
    AssistantCartLine ambiguous = planLine(std::nullopt, 1);
    ambiguous.status = "ambiguous";
    ambiguous.candidates = {Json{{"id", milk}, {"name", "حليب"}}};
    AssistantCartLine gone = planLine(999999, 1);  // no longer in the catalogue
    plan.lines = {stated, dozens, guessed, ambiguous, gone};
    int asked = 0;
    till()->openCartSheet = [plan](QWidget*, AssistantModule module) -> QCoro::Task<std::optional<AssistantCartPlan>> {
        EXPECT_EQ(module, AssistantModule::sales);
        co_return plan;
    };
    till()->chooseCartLine = [&asked](QWidget*, AssistantCartLine) -> QCoro::Task<std::optional<AssistantCartLine>> {
        ++asked;
        co_return std::nullopt;  // dismissed
    };
    ASSERT_FALSE(till()->state().invoices().activeWholesale());
    till()->findChild<QToolButton*>(QStringLiteral("voiceButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return !visibleMessage(till()).isEmpty(); }));
    EXPECT_EQ(asked, 1);
    PosState& state = till()->state();
    EXPECT_TRUE(state.invoices().activeWholesale());
    EXPECT_EQ(cartIds(), (std::vector<long long>{juice, eggs, apple}));
    EXPECT_EQ(quantityOf(eggs), 2);
    EXPECT_EQ(quantityOf(apple), 3);
    EXPECT_EQ(linePrice(*state.invoices().activeCart().find(juice)), 1.75);
    EXPECT_FALSE(linePrice(*state.invoices().activeCart().find(apple)).has_value());
    EXPECT_EQ(visibleMessage(till()), cartPlanSummary(plan, 3));
    EXPECT_TRUE(visibleMessage(till()).startsWith("أُضيف 3 بندًا"));
    const Json drafts = Json::parse(setting("pos_drafts"));
    EXPECT_EQ(drafts["drafts"][0]["wholesale"], true);
    EXPECT_EQ(drafts["drafts"][0]["items"].size(), 3u);
    ASSERT_TRUE(waitUntil([&] { return visibleMessage(till()).startsWith("قال المستخدم"); }));
    EXPECT_EQ(visibleMessage(till()), "قال المستخدم: أبو علي. اختر العميل عند الدفع.");
}

// A price the user stated is of the unit they said: two cartons of milk at 30 come in as 24
// pieces at 2.5, six eggs at 0.5 as half a box of twelve at 6; each line comes to what was said.
TEST_F(PosScannerTest, AStatedPriceIsOfTheUnitSaid) {
    open();
    auto stated = [](long long product, double quantity, std::optional<double> base, double price) {
        AssistantCartLine line = planLine(product, quantity);
        line.baseQuantity = base;
        line.price = price;
        line.priceFromUser = true;
        return line;
    };
    AssistantCartPlan plan;
    plan.lines = {stated(milk, 2, 24, 30), stated(eggs, 6, 6, 0.5), stated(bread, 3, std::nullopt, 2.25)};
    till()->openCartSheet = [&plan](QWidget*, AssistantModule) -> QCoro::Task<std::optional<AssistantCartPlan>> {
        co_return plan;
    };
    startDetached(till()->fillCartByVoice());
    ASSERT_TRUE(waitUntil([&] { return cartIds().size() == 3; }));
    const Cart& cart = till()->state().invoices().activeCart();
    const struct {
        long long product;
        double quantity;
        double price;
        double amount;
    } want[] = {{milk, 24, 2.5, 60}, {eggs, 0.5, 6, 3}, {bread, 3, 2.25, 6.75}};
    for (const auto& w : want) {
        SCOPED_TRACE(w.product);
        ASSERT_NE(cart.find(w.product), nullptr);
        EXPECT_EQ(quantityOf(w.product), w.quantity);
        EXPECT_EQ(linePrice(*cart.find(w.product)), w.price);
        EXPECT_EQ(lineTotal(*cart.find(w.product), false), w.amount);
    }
    EXPECT_EQ(cartTotal(cart, false), 69.75);
}

TEST_F(PosScannerTest, ADismissedLineAddsNothingAndAStatedPriceNeedsTheRight) {
    open();
    AssistantCartPlan plan;
    AssistantCartLine ambiguous = planLine(std::nullopt, 1);
    ambiguous.status = "ambiguous";
    ambiguous.candidates = {Json{{"id", milk}}};
    plan.lines = {ambiguous};
    till()->openCartSheet = [&plan](QWidget*, AssistantModule) -> QCoro::Task<std::optional<AssistantCartPlan>> {
        co_return plan;
    };
    till()->chooseCartLine = [](QWidget*, AssistantCartLine) -> QCoro::Task<std::optional<AssistantCartLine>> {
        co_return std::nullopt;
    };
    startDetached(till()->fillCartByVoice());
    QCoreApplication::processEvents();
    EXPECT_TRUE(cartIds().empty());
    EXPECT_TRUE(visibleMessage(till()).isEmpty());

    AssistantCartLine stated = planLine(juice, 2);
    stated.price = 1.75;
    stated.priceFromUser = true;
    plan.lines = {stated};
    AuthService::instance().adopt(nullptr);  // nobody holds change_price
    startDetached(till()->fillCartByVoice());
    ASSERT_TRUE(waitUntil([&] { return !cartIds().empty(); }));
    EXPECT_EQ(quantityOf(juice), 2);
    EXPECT_FALSE(linePrice(*till()->state().invoices().activeCart().find(juice)).has_value());
    EXPECT_FALSE(till()->state().invoices().activeWholesale());
    EXPECT_EQ(visibleMessage(till()), "أُضيف 1 بندًا إلى السلة.");
}

TEST_F(PosScannerTest, ThePurchaseChipOpensTheEditorAndTheTillReloadsAfterIt) {
    open();
    auto* chip = till()->findChild<QPushButton*>(QStringLiteral("purchaseChip"));
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->text(), "فاتورة شراء");
    chip->click();
    QWidget* editor = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        editor = navigator->top();
        return editor != nullptr && editor != navigator->home();
    }));
    // Meanwhile a product arrives and a purchase is held.
    const long long rice = onDb([](Db& db) {
        return saveProduct(db, {.product = Json{{"name", "أرز"}, {"barcode", "8080"}, {"sale_price", 5.0}}});
    });
    setSetting("purchase_draft", R"({"supplier":"","items":[]})");
    navigator->pop(editor);  // closed without saving
    ASSERT_TRUE(waitUntil([&] { return till()->state().catalogue().find(rice) != nullptr; }));
    EXPECT_TRUE(till()->state().purchaseDraftHeld);
    ASSERT_TRUE(waitUntil([&] {
        auto* again = till()->findChild<QPushButton*>(QStringLiteral("purchaseChip"));
        return again != nullptr && again->text() == "فاتورة شراء معلّقة";
    }));
}

TEST_F(PosScannerTest, WithoutAutomaticAddAScanShowsItsProductInTheSearch) {
    setSetting("external_barcode_scanner_settings", R"({"autoAdd": false})");
    open();
    ASSERT_TRUE(waitUntil([&] { return !till()->scannerSettings.autoAdd; }));
    unfocus();
    press(Qt::Key_Right);
    const std::optional<long long> highlighted = till()->state().cursor.highlight;
    ASSERT_TRUE(highlighted.has_value());
    scan("222");
    EXPECT_TRUE(cartIds().empty());
    EXPECT_EQ(till()->searchField()->text(), "222");
    EXPECT_EQ(till()->state().query, "222");
    EXPECT_EQ(till()->state().visibleIds(), std::vector<long long>{bread});
    EXPECT_EQ(till()->state().cursor.highlight, highlighted);
    EXPECT_EQ(visibleMessage(till()), "تم العثور على خبز");
}

TEST_F(PosScannerTest, TheBarcodePageAddsOnePiecePerKnownCode) {
    open();
    FakeScannerFeedback feedback;
    till()->scannerFeedback = &feedback;
    type(QStringLiteral("خب"));  // a search typed before
    till()->findChild<QAction*>(QStringLiteral("barcodeAction"))->trigger();
    BarcodeScannerPage* page = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        page = qobject_cast<BarcodeScannerPage*>(navigator->top());
        return page != nullptr && QApplication::focusWidget() == page->codeField();
    }));
    EXPECT_TRUE(page->continuous());
    for (int i = 0; i < 2; ++i) {
        type("12345");
        press(Qt::Key_Return);
        EXPECT_TRUE(page->lastFound());
    }
    EXPECT_EQ(page->addedCount(), 2);
    EXPECT_EQ(quantityOf(milk), 2);
    EXPECT_EQ(till()->searchField()->text(), "");
    EXPECT_EQ(till()->state().query, "");
    type("00000");
    press(Qt::Key_Return);  // looked for among what changed too before the answer
    ASSERT_TRUE(waitUntil([&] { return !page->lastFound(); }));
    EXPECT_EQ(cartIds(), std::vector<long long>{milk});
    EXPECT_EQ(quantityOf(milk), 2);
    navigator->pop(page);
    ASSERT_TRUE(waitUntil([&] { return navigator->top() == navigator->home(); }));
    const Json drafts = Json::parse(setting("pos_drafts"));
    EXPECT_EQ(jsonDouble(drafts["drafts"][0]["items"][0]["quantity"]), 2);
}

// The till puts the focus in a line's price editor itself: a scan arriving there adds its product
// and leaves the line's price as it was; a price typed at hand speed stays a price, and in HID
// mode (where any typed text counts as a scan) a price editor keeps what is typed into it.
TEST_F(PosScannerTest, AScanIntoAFocusedPriceEditorAddsItsProductAndKeepsThePrice) {
    open();
    type(QStringLiteral("خبز"));
    press(Qt::Key_Return);
    downIntoPriceEditor();  // the till puts the focus in the bread's price editor
    scan("12345");
    ASSERT_TRUE(waitUntil([&] { return quantityOf(milk) == 1; }));
    EXPECT_EQ(cartIds(), (std::vector<long long>{bread, milk}));
    const Cart& cart = till()->state().invoices().activeCart();
    EXPECT_FALSE(linePrice(*cart.find(bread)).has_value());
    EXPECT_EQ(till()->state().total(), 6);
    EXPECT_EQ(QApplication::focusWidget(), till()->searchField());
    EXPECT_FALSE(till()->state().cursor.invoicePane);
    screenshot(navigator.get(), "till-scan-into-price-editor.png");
    const Json stored = Json::parse(setting("pos_drafts"));
    EXPECT_FALSE(stored["drafts"][0]["items"][0].contains("price"));

    // A price typed by hand into the editor, then a scan into it: the typed price stays.
    till()->priceEditorKeys().at(bread)->requestFocus();
    ASSERT_TRUE(waitUntil([&] { return till()->isDesktopPriceEditorFocused(); }));
    QApplication::focusWidget()->setProperty("text", QString());
    typing.advance(std::chrono::seconds(1));
    type("1");
    typing.advance(std::chrono::milliseconds(200));
    type("5");
    typing.advance(std::chrono::seconds(1));
    scan("3030");
    ASSERT_TRUE(waitUntil([&] { return quantityOf(eggs) == 1; }));
    EXPECT_EQ(linePrice(*till()->state().invoices().activeCart().find(bread)), 15);
    EXPECT_EQ(quantityOf(bread), 1);
    press(Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([&] { return count("SELECT COUNT(*) FROM sales") == 1 && !till()->state().saving; }));
    EXPECT_EQ(jsonDouble(sale(count("SELECT MAX(id) FROM sales"))["total"]), 15 + 4 + 3);

    // HID mode: the editor keeps a price typed in it, Enter included.
    till()->scannerSettings = till()->scannerSettings.copyWith({.mode = QStringLiteral("hid")});
    type(QStringLiteral("خبز"));
    press(Qt::Key_Return);
    InlinePriceEditor* editor = till()->priceEditorKeys().at(bread);
    editor->requestFocus();
    ASSERT_TRUE(waitUntil([&] { return editor->hasFocus() && editor->hasSelectedText(); }));
    type("7");
    press(Qt::Key_Return);
    EXPECT_EQ(linePrice(*till()->state().invoices().activeCart().find(bread)), 7);
    EXPECT_EQ(cartIds(), std::vector<long long>{bread});
}

// Typing goes on in the search box after a price editor: after Enter in it, and after Ctrl+N
// takes its line off the screen.
TEST_F(PosScannerTest, KeysAfterAPriceEditorGoToTheSearchBox) {
    open();
    type(QStringLiteral("خبز"));
    press(Qt::Key_Return);
    downIntoPriceEditor();
    typing.advance(std::chrono::seconds(1));
    type("3");
    press(Qt::Key_Return);  // the price is in
    EXPECT_EQ(QApplication::focusWidget(), till()->searchField());
    EXPECT_FALSE(till()->state().cursor.invoicePane);
    type(QStringLiteral("حليب"));
    press(Qt::Key_Return);
    EXPECT_EQ(cartIds(), (std::vector<long long>{bread, milk}));
    EXPECT_EQ(linePrice(*till()->state().invoices().activeCart().find(bread)), 3);

    till()->priceEditorKeys().at(milk)->requestFocus();
    ASSERT_TRUE(waitUntil([&] { return till()->isDesktopPriceEditorFocused(); }));
    press(Qt::Key_N, Qt::ControlModifier);  // a new held invoice: the line leaves the screen
    ASSERT_TRUE(waitUntil([&] { return till()->state().invoices().count() == 2; }));
    EXPECT_EQ(QApplication::focusWidget(), till()->searchField());
    type(QStringLiteral("بيض"));
    press(Qt::Key_Return);
    EXPECT_EQ(cartIds(), std::vector<long long>{eggs});
}

// However the reader ends its code (Enter, numeric-pad Enter, Tab or falling quiet), with the
// Enter-suffix setting on or off, and wherever the till has the focus (its search box, a line's
// price editor, nothing), a scan adds one unit of its product and nothing else: its Tab saves no
// sale, and its keys stay out of the search box and the line's price. A Tab pressed after the gap
// saves the sale as ever.
TEST_F(PosScannerTest, EveryEndingOfAScanAddsOneUnitAndSellsNothing) {
    const long long scanned = onDb([](Db& db) {
        return saveProduct(db, {.product = Json{{"name", "عصير"}, {"barcode", "62810019"}, {"category", "ألبان"},
                                                {"sale_price", 2.0}, {"cost_price", 1.0}, {"quantity", 240.0}}});
    });
    open();
    till()->state().add(*till()->state().catalogue().find(bread));
    ASSERT_TRUE(waitUntil([&] { return till()->priceEditorKeys().count(bread) == 1; }));
    using Ending = WindowKeys::Ending;
    enum class Place { SearchBox, PriceEditor, Nothing };
    double units = 0;
    for (const bool suffix : {true, false}) {
        reader({.enterSuffix = suffix});
        for (const Place place : {Place::SearchBox, Place::PriceEditor, Place::Nothing}) {
            for (const Ending ending : {Ending::Enter, Ending::PadEnter, Ending::Tab, Ending::None}) {
                SCOPED_TRACE(testing::Message() << "suffix " << suffix << ", place " << static_cast<int>(place)
                                                << ", ending " << static_cast<int>(ending));
                if (place == Place::SearchBox) focusSearchBox();
                if (place == Place::PriceEditor) focusPriceEditor(bread);
                if (place == Place::Nothing) unfocus();
                keys.pause(WindowKeys::kHand);
                keys.scan(QStringLiteral("62810019"), ending);
                ++units;
                ASSERT_TRUE(waitUntil([&] { return quantityOf(scanned) == units; }));
                keysLanded();
                EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);
                EXPECT_EQ(till()->searchField()->text(), "");
                EXPECT_FALSE(linePrice(*till()->state().invoices().activeCart().find(bread)).has_value());
                EXPECT_EQ(quantityOf(bread), 1);
            }
        }
    }
    focusSearchBox();
    keys.press(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
    ASSERT_TRUE(waitUntil([&] { return count("SELECT COUNT(*) FROM sales") == 1 && !till()->state().saving; }));
    EXPECT_EQ(count("SELECT SUM(quantity) FROM sale_items WHERE product_id = " + std::to_string(scanned)), 24);
}

// A fast typist's keys are typing, whole and in order: in the search box and in the checkout's
// customer name, with the typist's gaps (typistGaps: about 115 ms, about one in seven 20-44 ms,
// now and then two of those in a row) and "dar" 30 ms apart. No key is refused or lost.
TEST_F(PosScannerTest, AFastTypistsKeysLandAsTyped) {
    open();
    FakeScannerFeedback feedback;
    ScanGuard::instance().feedback = &feedback;
    till()->scannerFeedback = &feedback;
    const QString chocolate = QStringLiteral("Chocolate bar dark");
    std::vector<std::chrono::milliseconds> chocolateGaps(static_cast<size_t>(chocolate.size()), 130ms);
    chocolateGaps[15] = chocolateGaps[16] = 30ms;  // d-a-r
    auto typeAll = [&](QLineEdit* field) {
        keys.typeAsAFastTypist(field);
        field->clear();
        keys.pause(WindowKeys::kHand);
        keys.type(chocolate, chocolateGaps);
        EXPECT_EQ(field->text(), chocolate);
    };
    focusSearchBox();
    typeAll(till()->searchField());
    EXPECT_TRUE(navigator->findChildren<QDialog*>(QStringLiteral("productNotFound")).isEmpty());

    till()->searchField()->clear();
    QLineEdit* name = checkoutCustomerName();
    ASSERT_NE(name, nullptr);
    typeAll(name);
    EXPECT_TRUE(feedback.calls.empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);
}

// A busy moment inside a scan never cuts it, wherever the till has the focus: held still after
// the first or second key while the gap's timer is due, or after the fifth for longer than the
// idle gap, the scan adds one unit, the line's price stays, no product is made, no dialog opens
// and nothing is left in the search box.
TEST_F(PosScannerTest, ABusyMomentInsideAScanNeverCutsIt) {
    const long long scanned = onDb([](Db& db) {
        return saveProduct(db, {.product = Json{{"name", "عصير"}, {"barcode", "6281000000019"}, {"category", "ألبان"},
                                                {"sale_price", 2.0}, {"cost_price", 1.0}, {"quantity", 240.0}}});
    });
    open();
    FakeScannerFeedback feedback;
    ScanGuard::instance().feedback = &feedback;
    till()->scannerFeedback = &feedback;
    till()->state().add(*till()->state().catalogue().find(bread));
    ASSERT_TRUE(waitUntil([&] { return till()->priceEditorKeys().count(bread) == 1; }));
    const long long products = count("SELECT COUNT(*) FROM products");
    using Ending = WindowKeys::Ending;
    enum class Place { SearchBox, PriceEditor, Nothing };
    struct Stall {
        int before;
        int ms;
    };
    double units = 0;
    for (const Place place : {Place::SearchBox, Place::PriceEditor, Place::Nothing}) {
        for (const Stall stall : {Stall{1, 80}, Stall{2, 80}, Stall{5, 150}, Stall{5, 400}}) {
            for (const Ending ending : {Ending::Enter, Ending::None}) {
                SCOPED_TRACE(testing::Message() << "place " << static_cast<int>(place) << ", after " << stall.before
                                                << " keys for " << stall.ms << " ms, ending " << static_cast<int>(ending));
                if (place == Place::SearchBox) focusSearchBox();
                if (place == Place::PriceEditor) focusPriceEditor(bread);
                if (place == Place::Nothing) unfocus();
                keys.pause(WindowKeys::kHand);
                keys.scanThroughAStall(QStringLiteral("6281000000019"), ending, stall.before,
                                       std::chrono::milliseconds(stall.ms));
                ++units;
                ASSERT_TRUE(waitUntil([&] { return quantityOf(scanned) == units; }));
                ASSERT_TRUE(waitUntil([&] { return ScanGuard::instance().idle() && till()->scanBurst().length() == 0; }));
                EXPECT_EQ(quantityOf(scanned), units);
                EXPECT_EQ(till()->searchField()->text(), "");
                EXPECT_FALSE(linePrice(*till()->state().invoices().activeCart().find(bread)).has_value());
                EXPECT_EQ(quantityOf(bread), 1);
                EXPECT_TRUE(navigator->findChildren<QDialog*>(QStringLiteral("productNotFound")).isEmpty());
                EXPECT_EQ(count("SELECT COUNT(*) FROM products"), products);
                EXPECT_TRUE(std::all_of(feedback.calls.begin(), feedback.calls.end(),
                                        [](const ReadFeedback& f) { return f.success; }));
            }
        }
    }
}

// In the completion dialog a scan, however it ends, types nothing into the customer's name,
// moves no focus and saves nothing.
TEST_F(PosScannerTest, AScanInTheCompletionDialogTypesAndSavesNothing) {
    open();
    FakeScannerFeedback feedback;
    ScanGuard::instance().feedback = &feedback;
    till()->state().invoices().activePaidText() = "2";  // paid: Enter would save
    QLineEdit* name = checkoutCustomerName();
    ASSERT_NE(name, nullptr);
    using Ending = WindowKeys::Ending;
    for (const bool suffix : {true, false}) {
        reader({.enterSuffix = suffix});
        for (const Ending ending : {Ending::Enter, Ending::Tab, Ending::None}) {
            SCOPED_TRACE(testing::Message() << "suffix " << suffix << ", ending " << static_cast<int>(ending));
            const size_t refused = feedback.calls.size();
            keys.pause(WindowKeys::kHand);
            keys.scan(QStringLiteral("6291041500213"), ending);
            ASSERT_TRUE(waitUntil([&] { return feedback.calls.size() == refused + 1; }));
            keysLanded();
            EXPECT_EQ(name->text(), "");
            EXPECT_EQ(QApplication::focusWidget(), name);
            EXPECT_TRUE(name->window()->isVisible());
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);
    EXPECT_EQ(quantityOf(bread), 1);
}

// A reader types a capital as Shift and the letter: codes with capitals arrive whole, at the
// till's search box and with nothing focused.
TEST_F(PosScannerTest, CodesWithCapitalsArriveWhole) {
    const auto [upper, mixed] = onDb([](Db& db) {
        auto product = [&db](const char* name, const char* code) {
            return saveProduct(db, {.product = Json{{"name", name}, {"barcode", code}, {"sale_price", 1.0}}});
        };
        return std::pair{product("شاي", "AB-1234"), product("قهوة", "ab12CD")};
    });
    open();
    const long long products = count("SELECT COUNT(*) FROM products");
    for (const bool searchBox : {true, false}) {
        SCOPED_TRACE(searchBox ? "search box" : "nothing focused");
        if (searchBox) {
            focusSearchBox();
        } else {
            unfocus();
        }
        keys.pause(WindowKeys::kHand);
        keys.scan(QStringLiteral("AB-1234"));
        keys.pause(WindowKeys::kHand);
        keys.scan(QStringLiteral("ab12CD"));
        const double units = searchBox ? 1 : 2;
        ASSERT_TRUE(waitUntil([&] { return quantityOf(upper) == units && quantityOf(mixed) == units; }));
        keysLanded();
        EXPECT_EQ(till()->searchField()->text(), "");
        EXPECT_EQ(cartIds(), (std::vector<long long>{upper, mixed}));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM products"), products);  // no cut code became a product
}

// Keys a person typed while the till was busy come all at once: stamped 150 ms apart, they are a
// search and its Enter, not a scan of an unknown code.
TEST_F(PosScannerTest, KeysThatWaitedWhileTheTillWasBusyAreASearch) {
    open();
    FakeScannerFeedback feedback;
    till()->scannerFeedback = &feedback;
    keys.late = true;
    for (const QChar c : QStringLiteral("خبز")) keys.press(Qt::Key_unknown, Qt::NoModifier, QString(c));
    keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    ASSERT_TRUE(waitUntil([&] { return quantityOf(bread) == 1; }));
    keysLanded();
    EXPECT_EQ(cartIds(), std::vector<long long>{bread});
    EXPECT_TRUE(feedback.calls.empty());
    EXPECT_TRUE(navigator->findChildren<QDialog*>(QStringLiteral("productNotFound")).isEmpty());
}

// An arrow within the gap after a key held back steps once: the held key lands before it, and the
// arrow is not run again for it.
TEST_F(PosScannerTest, AnArrowAfterAHeldKeyStepsOnce) {
    onDb([](Db& db) {
        for (const char* name : {"أرز أبيض", "أرز بني", "أرز بسمتي", "أرز مصري"}) {
            saveProduct(db, {.product = Json{{"name", name}, {"sale_price", 1.0}}});
        }
    });
    open();
    auto stepAfter = [&](std::chrono::milliseconds gap) {
        till()->searchField()->clear();
        till()->state().setQuery(QString());
        keys.press(Qt::Key_unknown, Qt::NoModifier, QStringLiteral("أ"));
        keys.press(Qt::Key_unknown, Qt::NoModifier, QStringLiteral("ر"), gap);  // held back when quick
        keys.press(Qt::Key_Right, Qt::NoModifier, {}, gap);
        keysLanded();
        EXPECT_EQ(till()->searchField()->text(), QStringLiteral("أر"));
        const std::vector<long long> shown = till()->state().visibleIds();
        EXPECT_EQ(shown.size(), 4u);
        const auto at = std::find(shown.begin(), shown.end(), till()->state().cursor.highlight.value_or(-1));
        return at - shown.begin();
    };
    const auto byHand = stepAfter(WindowKeys::kHand);
    EXPECT_EQ(stepAfter(std::chrono::milliseconds(30)), byHand);
}

// One Enter with no field focused adds the highlighted product once, reader on or off: the till's
// command sends the focus to the search box, and the Enter does not go on there to add it again.
TEST_F(PosScannerTest, OneEnterWithNothingFocusedAddsOneUnit) {
    open();
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "reader on" : "reader off");
        reader({.enabled = on});
        unfocus();
        keys.press(Qt::Key_Right);
        ASSERT_TRUE(till()->state().cursor.highlight.has_value());
        const long long highlighted = *till()->state().cursor.highlight;
        const double before = quantityOf(highlighted);
        keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        keysLanded();
        QCoreApplication::processEvents();
        EXPECT_EQ(quantityOf(highlighted), before + 1);
        EXPECT_EQ(QApplication::focusWidget(), till()->searchField());
    }
}

// A reader gone wrong at the till, where the till reads the keys itself: a burst far longer than
// any code is no scan. The till holds no more of it than the longest code, adds nothing, asks to
// create nothing, and its Enter adds no highlighted product.
TEST_F(PosScannerTest, AnEndlessBurstAtTheTillIsNoScanAndHoldsNoMoreThanTheLongestCode) {
    open();
    unfocus();
    keys.press(Qt::Key_Right);
    ASSERT_TRUE(till()->state().cursor.highlight.has_value());
    QString endless;
    for (int i = 0; i < 20'000; ++i) endless += QChar('0' + i % 10);
    int longest = 0;
    for (const QChar c : endless) {
        keys.scan(QString(c), WindowKeys::Ending::None);
        longest = std::max(longest, till()->scanBurst().length());
    }
    keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), WindowKeys::kReader);
    keysLanded();
    QCoreApplication::processEvents();
    EXPECT_LE(longest, ScanGuard::kLongestBurst);
    EXPECT_TRUE(till()->state().invoices().activeCart().empty());
    EXPECT_TRUE(navigator->findChildren<QDialog*>(QStringLiteral("productNotFound")).isEmpty());
    // A code read whole afterwards is a scan again.
    keys.pause(WindowKeys::kHand);
    keys.scan(QStringLiteral("12345"));
    ASSERT_TRUE(waitUntil([&] { return quantityOf(milk) == 1; }));
    screenshot(navigator.get(), "endless-burst-then-a-scan.png");
}

// A reader's code typed right after a click on «حفظ», while the sale is still being saved, goes
// whole into the next sale: the click leaves the focus where it was (the search box after a scan,
// the page after a tile), and the save gives the search box the focus between two of the code's
// keys (after the 1st, 2nd, 5th or 12th; its work done before the next key is read, as when the
// keys queue while the program saves). No dialog opens, nothing is left in the search box.
TEST_F(PosScannerTest, ACodeScannedRightAfterAClickOnSaveLandsWholeInTheNextSale) {
    const QString code = QStringLiteral("6281000000304");
    const long long scanned = juiceWithCode(code);
    open();
    till()->scannerFeedback = &readFeedback;
    auto* save = till()->findChild<QPushButton*>(QStringLiteral("saveButton"));
    long long sales = 0;
    for (const bool fromSearch : {true, false}) {
        for (const int moveAt : {1, 2, 5, 12}) {
            SCOPED_TRACE(testing::Message() << (fromSearch ? "the search box" : "the page") << " focused, the save ends after "
                                            << moveAt << " keys");
            till()->state().add(*till()->state().catalogue().find(bread));
            ASSERT_TRUE(waitUntil([&] { return save->isEnabled(); }));
            if (fromSearch) {
                focusSearchBox();
            } else {
                till()->setFocus();
                ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == till(); }));
            }
            QWidget* focused = QApplication::focusWidget();
            holdTheDatabase();  // the sale waits
            keys.pause(WindowKeys::kHand);
            queueClick(save);
            QCoreApplication::processEvents();
            ASSERT_TRUE(till()->state().saving);
            EXPECT_EQ(QApplication::focusWidget(), focused);
            for (int i = 0; i < code.size(); ++i) {
                if (i == moveAt) {
                    ASSERT_TRUE(letTheDatabaseGoUntil([&] { return !till()->state().saving; }));
                    ASSERT_EQ(QApplication::focusWidget(), till()->searchField());
                }
                keys.press(keyOf(code[i]), Qt::NoModifier, QString(code[i]), std::chrono::milliseconds(8));
            }
            keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), std::chrono::milliseconds(8));
            ASSERT_TRUE(waitUntil([&] { return quantityOf(scanned) == 1; }));
            keysLanded();
            EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), ++sales);
            EXPECT_EQ(cartIds(), std::vector<long long>{scanned});
            EXPECT_EQ(till()->searchField()->text(), "");
            EXPECT_TRUE(navigator->findChildren<QDialog*>(QStringLiteral("productNotFound")).isEmpty());
            EXPECT_TRUE(std::all_of(readFeedback.calls.begin(), readFeedback.calls.end(), [](const ReadFeedback& f) { return f.success; }));
            till()->state().clearCart();
        }
    }
}

// A code typed by hand for a product added elsewhere since the till read its catalogue, and a
// reader's code read while the till still looks the first one up: the look-up's end clears the
// search box between two of the reader's keys. Both products are on the invoice, and the box stays
// cleared: what it held before the reader's code is not put back over the search's own clearing.
TEST_F(PosScannerTest, ACodeReadWhileASearchIsLookedUpLeavesTheSearchBoxAsTheSearchLeftIt) {
    const QString code = QStringLiteral("6281000000304");
    const long long scanned = juiceWithCode(code);
    open();
    till()->scannerFeedback = &readFeedback;
    const long long tea = onDb([](Db& db) {
        return saveProduct(db, {.product = Json{{"name", "شاي"}, {"barcode", "5550"}, {"category", "ألبان"},
                                                {"sale_price", 5.0}, {"cost_price", 1.0}, {"quantity", 240.0}}});
    });
    focusSearchBox();
    type(QStringLiteral("5550"));
    holdTheDatabase();
    keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    for (int i = 0; i < code.size(); ++i) {
        if (i == 5) { ASSERT_TRUE(letTheDatabaseGoUntil([&] { return quantityOf(tea) == 1; })); }
        keys.press(keyOf(code[i]), Qt::NoModifier, QString(code[i]), std::chrono::milliseconds(8));
    }
    keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), std::chrono::milliseconds(8));
    ASSERT_TRUE(waitUntil([&] { return quantityOf(scanned) == 1; }));
    keysLanded();
    EXPECT_EQ(cartIds(), (std::vector<long long>{tea, scanned}));
    EXPECT_EQ(till()->searchField()->text(), "");
    EXPECT_TRUE(navigator->findChildren<QDialog*>(QStringLiteral("productNotFound")).isEmpty());
}

// The overview's scan opens a till for its product. What is typed right after the scan, while that
// till still reads (its read held here), comes after the scanned unit: a till command closes that
// till with the unit held, and a second code joins the invoice behind it.
TEST_F(PosScannerTest, WhatIsTypedRightAfterTheOverviewsScanComesAfterItsUnit) {
    open();
    const long long coded = juiceWithCode(QStringLiteral("6291041500213"));
    // The stored held invoices: the active one, then each one's lines (id x quantity) in order.
    auto held = [&] {
        const Json drafts = Json::parse(setting("pos_drafts"), nullptr, false);
        if (!drafts.is_object()) return std::string("none");
        std::string text = "active " + std::to_string(jsonInt(drafts["active"]));
        for (const Json& draft : drafts["drafts"]) {
            text += " |";
            for (const Json& item : draft["items"]) {
                text += " " + std::to_string(jsonInt(item["id"])) + "x" + std::to_string(jsonInt(item["quantity"]));
            }
        }
        return text;
    };
    const std::string unit = std::to_string(coded) + "x1";
    WindowKeys typed(navigator.get());
    struct Case {
        const char* name;
        std::function<void()> typed;
        std::string stored;
        bool tillShown;  // the shell's till, the one opened over the overview closed
    } cases[] = {
        {"Ctrl+N", [&] { typed.press(Qt::Key_N, Qt::ControlModifier); }, "active 1 | " + unit + " |", true},
        {"a second code", [&] { typed.scan(QStringLiteral("12345")); },
         "active 0 | " + unit + " " + std::to_string(milk) + "x1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setSetting("pos_drafts", "");
        navigator->popToFirst();
        shell_->openSection(1);
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == shell_->page(); }));
        wait(AppDatabase::instance().run([](Db&) {}));  // the overview has read what it shows
        QCoreApplication::processEvents();  // what the window system sent as the pages changed
        activate(navigator.get());
        DatabaseGate reading;
        typed.pause(std::chrono::seconds(1));  // no repeat of the last case's code
        typed.scan(QStringLiteral("6291041500213"));
        ASSERT_EQ(navigator->pushedCount(), 1);
        c.typed();
        reading.open();
        ASSERT_TRUE(waitUntil([&] { return held() == c.stored; })) << held();
        keysLanded();
        wait(AppDatabase::instance().run([](Db&) {}));
        EXPECT_EQ(held(), c.stored);
        EXPECT_EQ(navigator->pushedCount(), c.tillShown ? 0 : 1);
        EXPECT_EQ(shell_->index(), c.tillShown ? 0 : 1);
    }
    EXPECT_TRUE(readFeedback.calls.empty());  // refused nowhere
}
