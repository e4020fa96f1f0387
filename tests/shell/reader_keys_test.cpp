// A reader's code sent as X11 sends a reader's keys: each key let go in the millisecond the next
// goes down, so the second of two equal keys comes marked as an automatic repeat; at full speed, as
// a usual reader and as a slow one (35 ms a key). Wherever a page reads a reader (the till's search
// and the till with nothing focused, the purchase editor's supplier field) the code is added once,
// whatever ends it; wherever none is taken (a payment's amount, a stocktake count, the lock code) it
// is refused whole, nothing typed, nothing written. A key held down stays typing.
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
#include "business/business_service.h"
#include "catalogue/purchase_editor_page.h"
#include "catalogue/stocktake_page.h"
#include "common/async.h"
#include "database/app_database.h"
#include "selling/pos_page.h"
#include "selling/pos_state.h"
#include "shell/lock_screen.h"
#include "support/fake_scanner_feedback.h"
#include "support/page_test.h"
#include "support/typing_clock.h"
#include "ui/cart.h"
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
