// A reader's code sent as X11 sends a reader's keys: each key let go in the millisecond the next
// goes down, so the second of two equal keys comes marked as an automatic repeat; at full speed, as
// a usual reader and as a slow one (35 ms a key). Wherever a page reads a reader (the till's search
// and the till with nothing focused, the purchase editor's supplier field) the code is added once,
// whatever ends it; wherever none is taken (a payment's amount, a stocktake count, the lock code) it
// is refused whole, nothing typed, nothing written. The back office's product history picks the
// product a code names; its customer statement and a payment's edit refuse codes. A key held down
// stays typing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <chrono>
#include <functional>
#include <optional>

#include "backoffice/customers_page.h"
#include "backoffice/detail_controls.h"
#include "backoffice/detail_reports.h"
#include "business/business_service.h"
#include "catalogue/purchase_editor_page.h"
#include "catalogue/stocktake_page.h"
#include "common/async.h"
#include "database/app_database.h"
#include "selling/pos_page.h"
#include "selling/pos_state.h"
#include "selling/sale_edit_page.h"
#include "shell/lock_screen.h"
#include "support/fake_scanner_feedback.h"
#include "support/page_test.h"
#include "support/typing_clock.h"
#include "ui/cart.h"
#include "ui/row_list.h"
#include "ui/scan_guard.h"
#include "ui/sheet_dialog.h"

using namespace tpos;
using namespace tpos::test;
using namespace std::chrono_literals;

namespace {

class ReaderKeysTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        ScanGuard::instance().feedback = &feedback;
        ScanGuard::instance().install();
        wait(AppDatabase::instance().run([](Db&) {}));  // the guard's settings are read
        for (const Code& code : kCodes) {
            products.push_back(wait(BusinessService::instance().saveProduct(
                {.product = Json{{"name", "صنف " + code.text.toStdString()}, {"barcode", code.text.toStdString()},
                                 {"sale_price", 2.0}, {"cost_price", 1.0}, {"quantity", 50.0}}})));
        }
        keys.backToBack = true;
    }
    void TearDown() override {
        ScanGuard::instance().resetForTesting();
        PageTest::TearDown();
    }

    PosPage* openTill() {
        auto* till = push<PosPage>([] {});
        EXPECT_TRUE(until([&] { return !till->state().products().empty(); }));
        till->scannerFeedback = &feedback;
        return till;
    }
    static double tillUnits(PosPage* till, long long id) {
        const Json* line = till->state().invoices().activeCart().find(id);
        return line != nullptr ? lineQuantity(*line) : 0;
    }
    bool focus(QWidget* widget) {
        widget->setFocus();
        return until([&] { return QApplication::focusWidget() == widget; });
    }

    struct Code {
        QString text;
        std::chrono::milliseconds gap;  // from one key to the next
    };
    // At full speed, as a usual reader, and a slow reader's run of equal keys.
    inline static const Code kCodes[] = {{QStringLiteral("6281000000106"), 1ms},
                                         {QStringLiteral("62200033"), WindowKeys::kReader},
                                         {QStringLiteral("000000"), 35ms}};

    TypingClock typing;  // now() moves with the keys' stamps
    FakeScannerFeedback feedback;
    WindowKeys keys;
    std::vector<long long> products;
};

// Where a reader's code goes: the page opened, the focus put in its field. `units` tells how many
// units of a product the page holds, for a page that takes codes; a page that takes none refuses.
struct Place {
    const char* name;
    QWidget* page = nullptr;
    QLineEdit* field = nullptr;  // none: nothing has the focus
    std::function<double(long long)> units;
};

TEST_F(ReaderKeysTest, ACodeWithEqualKeysBackToBackIsReadWholeEverywhere) {
    wait(BusinessService::instance().saveParty({.party = Json{{"name", "نور"}}, .type = "supplier"}));
    const long long samer =
        wait(BusinessService::instance().saveParty({.party = Json{{"name", "سامر"}}, .type = "customer"}));
    const std::function<Place()> places[] = {
        [&] {
            PosPage* till = openTill();
            till->focusSearchBox();
            return Place{"the till's search", till, till->searchField(),
                         [till](long long id) { return tillUnits(till, id); }};
        },
        [&] {
            PosPage* till = openTill();
            return Place{"the till with nothing focused", till, nullptr,
                         [till](long long id) { return tillUnits(till, id); }};
        },
        [&] {
            auto* editor = push<PurchaseEditorPage>();
            EXPECT_TRUE(until([&] { return !editor->products.empty(); }));
            editor->supplierText()->setText(QStringLiteral("نور"));
            return Place{"the purchase editor's supplier", editor, editor->supplierText(), [editor](long long id) {
                             const Json* line = editor->cart.find(id);
                             return line != nullptr ? jsonDouble(line->value("quantity", Json())) : 0.0;
                         }};
        },
        [&] {
            auto* customers = push<CustomersPage>();
            startDetached(customers->payment(rows("SELECT * FROM customers WHERE id = ?", {samer}).at(0)));
            SheetDialog* dialog = openPopup(QStringLiteral("paymentDialog"));
            EXPECT_NE(dialog, nullptr);
            auto* amount = field(dialog, QStringLiteral("amountField"));
            amount->setText(QStringLiteral("5"));
            return Place{"a payment's amount", customers, amount, {}};
        },
        [&] {
            auto* stocktake = push<StocktakePage>();
            EXPECT_TRUE(until([&] {
                return !stocktake->loading() && QApplication::focusWidget() != nullptr &&
                       QApplication::focusWidget()->objectName() == "stocktakeCell";
            }));
            return Place{"a stocktake count", stocktake, qobject_cast<QLineEdit*>(QApplication::focusWidget()), {}};
        },
        [&] {
            auto* lock = push<LockScreen>();
            lock->codeField()->setText(QStringLiteral("12"));
            return Place{"the lock code", lock, lock->codeField(), {}};
        },
    };
    using Ending = WindowKeys::Ending;
    for (const auto& open : places) {
        const Place place = open();
        SCOPED_TRACE(place.name);
        ASSERT_NE(place.page, nullptr);
        const QPointer<QLineEdit> field = place.field;
        const long long productCount = jsonInt(value("SELECT COUNT(*) FROM products"));
        for (size_t i = 0; i < std::size(kCodes); ++i) {
            const Code& code = kCodes[i];
            for (const Ending ending : {Ending::Enter, Ending::PadEnter, Ending::Tab, Ending::None}) {
                SCOPED_TRACE(testing::Message() << code.text.toStdString() << ", ending " << static_cast<int>(ending));
                if (place.field != nullptr) {
                    ASSERT_NE(field, nullptr) << "the field went with its dialog";
                    ASSERT_TRUE(focus(field));
                } else if (QWidget* focused = QApplication::focusWidget()) {
                    focused->clearFocus();
                }
                const QString text = field != nullptr ? field->text() : QString();
                const double units = place.units ? place.units(products[i]) : 0;
                const std::string before = place.units ? std::string() : dump();
                const size_t signals = feedback.calls.size();
                keys.pause(WindowKeys::kHand);
                keys.scan(code.text, ending, code.gap);
                if (place.units) {
                    EXPECT_TRUE(until([&] { return place.units(products[i]) > units; }));
                } else {
                    EXPECT_TRUE(until([&] { return feedback.calls.size() > signals; }));
                }
                EXPECT_TRUE(until([] { return ScanGuard::instance().idle(); }));
                QCoreApplication::processEvents();
                if (field != nullptr) {
                    EXPECT_EQ(field->text(), text);
                }
                if (place.units) {
                    EXPECT_EQ(place.units(products[i]), units + 1);
                    EXPECT_TRUE(std::all_of(feedback.calls.begin() + static_cast<std::ptrdiff_t>(signals),
                                            feedback.calls.end(), [](const ReadFeedback& f) { return f.success; }));
                } else {
                    EXPECT_EQ(feedback.calls.size(), signals + 1);
                    EXPECT_FALSE(feedback.calls.back().success);
                    EXPECT_EQ(dump(), before);
                }
            }
        }
        EXPECT_EQ(jsonInt(value("SELECT COUNT(*) FROM products")), productCount);
        EXPECT_TRUE(navigator().findChildren<QDialog*>(QStringLiteral("productNotFound")).isEmpty());
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<SheetDialog*>(top); dialog != nullptr && dialog->isVisible()) dialog->reject();
        }
        navigator().pop(place.page);
        ASSERT_TRUE(until([&] { return navigator().pushedCount() == 0; }));
    }
}

// The back office's history pickers and a payment's edit. A reader's code into the product
// history's picker picks the product that carries it, whole, with the success signal; into the
// customer statement's picker (its list open on a name typed by hand) or a field of the payment's
// edit it lands nowhere: the failure signal, the field, its list, the focus, the dialog and the
// database as they were. Each key acts once: one signal a code, none of its keys typed, its Enter
// or Tab run nothing. Codes with doubled characters back to back at full speed and slow, capitals
// typed with Shift, every ending; then the program held still inside a code (after its first key
// while the gap's timer is due, and between the equal keys of 00 for longer than the idle gap),
// and a fast typist's keys, kept whole in each field that takes text.
TEST_F(ReaderKeysTest, ACodeInTheHistoryPickersAndAPaymentsEditIsWholeOrNowhere) {
    const long long capitals = wait(BusinessService::instance().saveProduct(
        {.product = Json{{"name", "صنف AB-1200"}, {"barcode", "AB-1200"}, {"sale_price", 2.0}, {"quantity", 5.0}}}));
    const long long samer =
        wait(BusinessService::instance().saveParty({.party = Json{{"name", "سامر"}}, .type = "customer"}));
    wait(BusinessService::instance().customerPayment({.amount = 10, .customerId = samer}));
    struct Field {
        QPointer<QLineEdit> field;
        std::function<long long()> chosen;  // the product the page holds; none: the field takes no code
        std::function<bool()> untouched;
        bool stalls = false;  // codes also held still
        bool typist = false;  // a fast typist's keys too
    };
    struct PickerPlace {
        const char* name;
        QWidget* page;
        std::vector<Field> fields;
    };
    const std::function<PickerPlace()> places[] = {
        [&] {
            auto* history = push<ProductHistoryPage>();
            EXPECT_TRUE(until([&] { return !history->body()->showsProgress(); }));
            auto chosen = [history] { return history->chosen() ? jsonInt(history->chosen()->value("id", Json())) : 0; };
            return PickerPlace{"the product history's picker", history,
                         {{history->picker()->field(), chosen, [history] { return !history->picker()->listOpen(); }, true, true}}};
        },
        [&] {
            auto* statement = push<PartyStatementPage>(true);
            EXPECT_TRUE(until([&] { return !statement->body()->showsProgress(); }));
            QLineEdit* name = statement->picker()->field();
            EXPECT_TRUE(focus(name));
            keys.type(QStringLiteral("سا"));
            EXPECT_TRUE(statement->picker()->listOpen());
            return PickerPlace{"the customer statement's picker", statement,
                         {{name, {}, [statement] { return statement->picker()->listOpen() && !statement->statement(); }}}};
        },
        [&] {
            auto* customers = push<CustomersPage>();
            startDetached(customers->editPayment(rows("SELECT * FROM customers WHERE id = ?", {samer}).at(0),
                                                 rows("SELECT * FROM customer_ledger WHERE entry_type = 'payment'").at(0)));
            SheetDialog* dialog = openPopup(QStringLiteral("editPaymentDialog"));
            EXPECT_NE(dialog, nullptr);
            auto open = [dialog = QPointer<SheetDialog>(dialog)] { return dialog && dialog->isVisible(); };
            return PickerPlace{"a payment's edit", customers,
                         {{field(dialog, QStringLiteral("amountField")), {}, open, true},
                          {field(dialog, QStringLiteral("noteField")), {}, open, false, true}}};
        },
    };
    struct Scan {
        QString code;
        std::chrono::milliseconds gap;
        long long product;
    };
    const Scan scans[] = {{QStringLiteral("6281000000106"), 1ms, products[0]},
                          {QStringLiteral("000000"), 35ms, products[2]},
                          {QStringLiteral("AB-1200"), 1ms, capitals}};
    // Held still after the first key, and between the zeros of 6281000000106 (or of 000000).
    const struct {
        int before;
        std::chrono::milliseconds howLong;
    } stalls[] = {{1, 80ms}, {5, 150ms}};
    using Ending = WindowKeys::Ending;
    int stalled = 0;
    for (const auto& open : places) {
        const PickerPlace place = open();
        SCOPED_TRACE(place.name);
        for (const Field& at : place.fields) {
            ASSERT_NE(at.field, nullptr);
            SCOPED_TRACE(at.field->objectName().toStdString());
            // One code into the field: taken whole, or refused whole.
            auto read = [&](const Scan& scan, const std::function<void()>& send) {
                ASSERT_TRUE(focus(at.field));
                const QString text = at.field->text();
                const std::string before = dump();
                const size_t signals = feedback.calls.size();
                keys.pause(WindowKeys::kHand);
                send();
                if (at.chosen) {
                    ASSERT_TRUE(until([&] { return at.chosen() == scan.product && feedback.calls.size() > signals; }));
                } else {
                    ASSERT_TRUE(until([&] { return feedback.calls.size() > signals; }));
                }
                ASSERT_TRUE(until([] { return ScanGuard::instance().idle(); }));
                QCoreApplication::processEvents();
                ASSERT_EQ(feedback.calls.size(), signals + 1);
                EXPECT_EQ(feedback.calls.back().success, static_cast<bool>(at.chosen));
                if (at.chosen) {
                    EXPECT_EQ(at.field->text().toStdString(),
                              jsonString(value("SELECT name FROM products WHERE id = ?", {scan.product})));
                } else {
                    EXPECT_EQ(at.field->text(), text);
                    EXPECT_EQ(QApplication::focusWidget(), at.field.data());
                    EXPECT_EQ(dump(), before);
                }
                EXPECT_TRUE(at.untouched());
            };
            for (const Ending ending : {Ending::Enter, Ending::PadEnter, Ending::Tab, Ending::None}) {
                for (const Scan& scan : scans) {
                    SCOPED_TRACE(testing::Message() << scan.code.toStdString() << ", ending " << static_cast<int>(ending));
                    read(scan, [&] { keys.scan(scan.code, ending, scan.gap); });
                }
            }
            for (const auto& stall : stalls) {
                if (!at.stalls) break;
                for (const Ending ending : {Ending::Enter, Ending::None}) {
                    const Scan& scan = scans[stalled++ % 2];
                    SCOPED_TRACE(testing::Message() << scan.code.toStdString() << " held still after " << stall.before
                                                    << " keys, ending " << static_cast<int>(ending));
                    read(scan, [&] { keys.scanThroughAStall(scan.code, ending, stall.before, stall.howLong); });
                }
            }
            if (at.typist) {
                keys.backToBack = false;
                const size_t signals = feedback.calls.size();
                ASSERT_TRUE(focus(at.field));
                keys.typeAsAFastTypist(at.field);
                EXPECT_EQ(feedback.calls.size(), signals);
                keys.backToBack = true;
            }
        }
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<SheetDialog*>(top); dialog != nullptr && dialog->isVisible()) dialog->reject();
        }
        navigator().pop(place.page);
        ASSERT_TRUE(until([&] { return navigator().pushedCount() == 0; }));
    }
}

// A key held down for a second in the till's search: its repeats, marked so by the window system,
// are typing, one character each, and no scan.
TEST_F(ReaderKeysTest, AKeyHeldDownIsTypingAndNoScan) {
    PosPage* till = openTill();
    till->focusSearchBox();
    ASSERT_TRUE(focus(till->searchField()));
    keys.pause(WindowKeys::kHand);
    const int presses = keys.hold(Qt::Key_7, QStringLiteral("7"), 1000ms);
    keysLanded();
    ASSERT_TRUE(until([&] { return ScanGuard::instance().idle() && till->scanBurst().length() == 0; }));
    QCoreApplication::processEvents();
    ASSERT_GT(presses, 10);
    EXPECT_EQ(till->searchField()->text(), QString(presses, u'7'));
    EXPECT_TRUE(till->state().invoices().activeCart().empty());
    EXPECT_TRUE(feedback.calls.empty());
    EXPECT_TRUE(navigator().findChildren<QDialog*>(QStringLiteral("productNotFound")).isEmpty());
}

}  // namespace

// The fields that take each key at once (the till's search, the sale edit page's, the purchase
// editor's product search) show a scan's first key while the rest wait. Held busy after that key
// while the window system queues the rest of a 13-digit code at 1 ms a key: for 44-51 ms (the
// gap's timer falls due as the program runs again, on time), 150 and 300 ms (late), and busy again
// past the gap after a late firing before any queued key is read; and, for a code with no ending,
// about the idle gap, after the first key or the seventh. The code is read whole, once: one more
// unit of its product, the field as before, no dialog and no product made.
TEST_F(ReaderKeysTest, AScanIntoAFieldThatTakesKeysAtOnceIsReadWholeHoweverBusyTheProgram) {
    const long long sold = jsonInt(wait(BusinessService::instance().saveSale(
        {.items = {Json{{"product_id", products[1]}, {"quantity", 1.0}}}, .paid = 2, .priceMode = "retail"}))["id"]);
    struct Field {
        const char* name;
        std::function<QWidget*()> open;
        std::function<QLineEdit*(QWidget*)> field;
        std::function<double(QWidget*, long long)> units;
    };
    const Field fields[] = {
        {"the till's search", [&] { return static_cast<QWidget*>(openTill()); },
         [](QWidget* page) { return static_cast<PosPage*>(page)->searchField(); },
         [](QWidget* page, long long id) { return tillUnits(static_cast<PosPage*>(page), id); }},
        {"the sale edit page's search",
         [&] {
             auto* edit = push<SaleEditPage>(rows("SELECT * FROM sales WHERE id = ?", {sold}).at(0));
             EXPECT_TRUE(until([&] { return edit->loaded(); }));
             return static_cast<QWidget*>(edit);
         },
         [](QWidget* page) { return static_cast<SaleEditPage*>(page)->searchField(); },
         [](QWidget* page, long long id) {
             const Json* line = static_cast<SaleEditPage*>(page)->editor().firstLineOf(id);
             return line != nullptr ? lineQuantity(*line) : 0.0;
         }},
        {"the purchase editor's search",
         [&] {
             auto* editor = push<PurchaseEditorPage>();
             EXPECT_TRUE(until([&] { return !editor->products.empty(); }));
             return static_cast<QWidget*>(editor);
         },
         [](QWidget* page) { return static_cast<PurchaseEditorPage*>(page)->searchField(); },
         [](QWidget* page, long long id) {
             const Json* line = static_cast<PurchaseEditorPage*>(page)->cart.find(id);
             return line != nullptr ? jsonDouble(line->value("quantity", Json())) : 0.0;
         }},
    };
    using Ending = WindowKeys::Ending;
    struct Busy {
        Ending ending;
        int before;                          // keys read before the program is held
        std::chrono::milliseconds howLong;   // held after them
        std::chrono::milliseconds again{0};  // held again once the timers fired, before any key is read
    };
    std::vector<Busy> cases;
    for (int ms = 44; ms <= 51; ++ms) cases.push_back({Ending::Enter, 1, std::chrono::milliseconds(ms)});
    for (const Busy busy : {Busy{Ending::Enter, 1, 150ms}, Busy{Ending::Enter, 1, 300ms}, Busy{Ending::Enter, 1, 150ms, 60ms},
                            Busy{Ending::None, 1, 110ms}, Busy{Ending::None, 1, 114ms}, Busy{Ending::None, 7, 112ms},
                            Busy{Ending::None, 7, 150ms, 120ms}}) {
        cases.push_back(busy);
    }
    const Code& code = kCodes[0];
    const long long productCount = jsonInt(value("SELECT COUNT(*) FROM products"));
    for (const Field& at : fields) {
        SCOPED_TRACE(at.name);
        QWidget* page = at.open();
        ASSERT_NE(page, nullptr);
        QLineEdit* field = at.field(page);
        for (const Busy& busy : cases) {
            SCOPED_TRACE(testing::Message() << "held " << busy.howLong.count() << " ms after " << busy.before
                                            << " keys, again " << busy.again.count() << " ms, ending "
                                            << static_cast<int>(busy.ending));
            ASSERT_TRUE(focus(field));
            const double units = at.units(page, products[0]);
            const size_t signals = feedback.calls.size();
            keys.pause(WindowKeys::kHand);
            keys.scanThroughAStall(code.text, busy.ending, busy.before, busy.howLong, code.gap);
            if (busy.again.count() > 0) {
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);  // the timers fire
                holdTheProgram(busy.again);
            }
            ASSERT_TRUE(until([&] { return at.units(page, products[0]) > units; }));
            ASSERT_TRUE(until([] { return ScanGuard::instance().idle(); }));
            QCoreApplication::processEvents();
            EXPECT_EQ(at.units(page, products[0]), units + 1);
            EXPECT_EQ(field->text(), "");
            EXPECT_TRUE(std::all_of(feedback.calls.begin() + static_cast<std::ptrdiff_t>(signals), feedback.calls.end(),
                                    [](const ReadFeedback& f) { return f.success; }));
            for (QWidget* top : QApplication::topLevelWidgets()) {
                EXPECT_FALSE(qobject_cast<QDialog*>(top) != nullptr && top->isVisible()) << top->objectName().toStdString();
            }
        }
        EXPECT_EQ(jsonInt(value("SELECT COUNT(*) FROM products")), productCount);
        navigator().pop(page);
        ASSERT_TRUE(until([&] { return navigator().pushedCount() == 0; }));
    }
}
