// A reader's code typed into a real window (Xvfb, keys through XTest, the X server stamping them 8 ms
// apart) while the whole program, every thread of it, is held still half a gap after the code's
// fifth key, as a busy machine holds it, and let go 150 ms, 400 ms or 1 s later, the rest of the code
// waiting in the display connection meanwhile. Wherever the code is read (the till's search, a
// line's price editor, the till with nothing focused, the purchase editor's search), with Enter and
// with no ending, it is read whole: its product added once, the field as it was, no dialog, no
// refusal, no product made. The program is this test program run again on that display.
#include <gtest/gtest.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <iostream>

#include "business/business_service.h"
#include "catalogue/purchase_editor_page.h"
#include "database/app_database.h"
#include "selling/pos_page.h"
#include "support/child_test.h"
#include "support/fake_scanner_feedback.h"
#include "support/page_test.h"
#include "support/real_display.h"
#include "ui/cart.h"
#include "ui/inline_price_editor.h"
#include "ui/scan_guard.h"

#include <xcb/xcb.h>

using namespace tpos;
using namespace tpos::test;
using namespace std::chrono_literals;

namespace {

const QString kCode = QStringLiteral("6281000000014");
constexpr const char* kPlace = "TPOS_SCAN_PLACE";

// The X server's stamps of the key presses the program was sent, in ms.
class KeyStamps : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if (eventType == "xcb_generic_event_t" && (event->response_type & ~0x80) == XCB_KEY_PRESS) {
            stamps.push_back(reinterpret_cast<xcb_key_press_event_t*>(event)->time);
        }
        return false;
    }
    // The longest time from one key to the next.
    qint64 longestGap() const {
        qint64 longest = 0;
        for (size_t i = 1; i < stamps.size(); ++i) longest = std::max<qint64>(longest, stamps[i] - stamps[i - 1]);
        return longest;
    }
    std::vector<quint32> stamps;
};

// The program under test: opens the place the parent names on the display it was started on, tells
// what it holds, and tells it again once the parent has typed the code.
class StalledScanSubject : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        window().resize(1280, 760);  // the till's wide form, with its price editors
        ScanGuard::instance().feedback = &feedback;
        ScanGuard::instance().install();
        wait(AppDatabase::instance().run([](Db&) {}));  // the guard's settings are read
        scanned = wait(BusinessService::instance().saveProduct(
            {.product = Json{{"name", "صنف الماسح"}, {"barcode", kCode.toStdString()}, {"sale_price", 2.0}, {"quantity", 50.0}}}));
        bread = wait(BusinessService::instance().saveProduct(
            {.product = Json{{"name", "خبز"}, {"barcode", "1111"}, {"sale_price", 3.0}, {"quantity", 50.0}}}));
    }
    void TearDown() override {
        ScanGuard::instance().resetForTesting();
        PageTest::TearDown();
    }

    // What the parent checks, as one line of JSON.
    QString state() {
        QJsonObject state{{"products", jsonInt(value("SELECT COUNT(*) FROM products"))},
                          {"failures", static_cast<int>(std::count_if(feedback.calls.begin(), feedback.calls.end(),
                                                                      [](const ReadFeedback& f) { return !f.success; }))},
                          {"notice", message(page)},
                          {"idle", ScanGuard::instance().idle() && (till == nullptr || till->scanBurst().length() == 0)},
                          {"keys", static_cast<int>(stamps.stamps.size())},
                          {"longestGap", stamps.longestGap()}};
        QStringList dialogs;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(top) != nullptr && top->isVisible()) dialogs << top->objectName();
        }
        state["dialogs"] = dialogs.join(u',');
        if (till != nullptr) {
            const Cart& cart = till->state().invoices().activeCart();
            const Json* line = cart.find(scanned);
            state["units"] = line != nullptr ? lineQuantity(*line) : 0.0;
            state["search"] = till->searchField()->text();
            if (const Json* loaf = cart.find(bread)) {
                const std::optional<double> price = linePrice(*loaf);
                state["price"] = price ? QString::number(*price) : QStringLiteral("as listed");
            }
        } else {
            const Json* line = editor->cart.find(scanned);
            state["units"] = line != nullptr ? jsonDouble(line->value("quantity", Json())) : 0.0;
            state["search"] = editor->searchField()->text();
        }
        return QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact));
    }
    double units() { return QJsonDocument::fromJson(state().toUtf8()).object()["units"].toDouble(); }

    FakeScannerFeedback feedback;
    KeyStamps stamps;
    long long scanned = 0, bread = 0;
    QWidget* page = nullptr;
    PosPage* till = nullptr;
    PurchaseEditorPage* editor = nullptr;
};

TEST_F(StalledScanSubject, DISABLED_ReadsOneCode) {
    const QString place = qEnvironmentVariable(kPlace);
    if (place == QLatin1String("purchase")) {
        editor = push<PurchaseEditorPage>();
        ASSERT_TRUE(until([&] { return !editor->products.empty(); }));
        page = editor;
        editor->searchField()->setFocus();
    } else {
        till = push<PosPage>([] {});
        ASSERT_TRUE(until([&] { return !till->state().products().empty(); }));
        till->scannerFeedback = &feedback;
        page = till;
        if (place == QLatin1String("price")) {
            till->state().add(*till->state().catalogue().find(bread));
            ASSERT_TRUE(until([&] { return till->priceEditorKeys().count(bread) == 1; }));
            till->priceEditorKeys().at(bread)->requestFocus();
            ASSERT_TRUE(until([&] { return till->isDesktopPriceEditorFocused(); }));
        } else if (place == QLatin1String("search")) {
            till->focusSearchBox();
            ASSERT_TRUE(until([&] { return QApplication::focusWidget() == till->searchField(); }));
        } else {
            ASSERT_EQ(place, QLatin1String("none"));
            ASSERT_TRUE(until([&] {
                if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
                return QApplication::focusWidget() == nullptr;
            }));
        }
    }
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    QCoreApplication::instance()->installNativeEventFilter(&stamps);
    const double before = units();
    tellParent(state());
    ASSERT_TRUE(heardFromParent(30s)) << "the parent typed nothing";
    // The keys are in the display connection: the code is read once they are, and ends at its
    // Enter or once the idle gap passed (a cut code adds nothing: the state tells); then a moment
    // for what a cut code would open.
    static_cast<void>(QTest::qWaitFor([&] { return units() > before && ScanGuard::instance().idle(); }, 2000));
    QTest::qWait(250);
    tellParent(state());
    QCoreApplication::instance()->removeNativeEventFilter(&stamps);
}

QJsonObject parsed(const std::optional<QString>& line) {
    return line ? QJsonDocument::fromJson(line->toUtf8()).object() : QJsonObject();
}

}  // namespace

TEST(StalledScanTest, AProgramHeldStillInsideACodeReadsItWhole) {
    Xvfb xvfb;
    if (!xvfb.running()) GTEST_SKIP() << "no X display can start here";
    XTestKeys keys(xvfb.display());
    ASSERT_TRUE(keys.ready());
    const char* places[] = {"search", "price", "none", "purchase"};
    constexpr auto kKeyGap = 8ms;
    // Half a gap after the fifth key.
    constexpr auto kStop = 4 * kKeyGap + kKeyGap / 2;
    constexpr auto kScannerGap = std::chrono::duration_cast<std::chrono::milliseconds>(ExternalBarcodeBuffer::scannerGap);
    for (const char* place : places) {
        for (const bool enter : {true, false}) {
            for (const std::chrono::milliseconds stall : {150ms, 400ms, 1000ms}) {
                SCOPED_TRACE(testing::Message() << place << (enter ? ", Enter" : ", no ending") << ", held "
                                                << stall.count() << " ms");
                QJsonObject before, after;
                // The keys as a reader sends them, the X server stamping them 8 ms apart: a try in which
                // the machine itself sent them past the scanner gap tells nothing and is made again.
                for (int attempt = 0; attempt < 3; ++attempt) {
                    QProcessEnvironment environment;
                    environment.insert(QStringLiteral("DISPLAY"), xvfb.display());
                    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
                    environment.insert(QLatin1String(kPlace), QLatin1String(place));
                    ChildTest child(QStringLiteral("StalledScanSubject.DISABLED_ReadsOneCode"), environment);
                    before = parsed(child.heard(60s));
                    ASSERT_FALSE(before.isEmpty()) << child.rest().toStdString();
                    Timeline timeline;
                    for (int i = 0; i < kCode.size(); ++i) {
                        const std::string key(1, kCode[i].toLatin1());
                        timeline.at(i * kKeyGap, [&keys, key] { keys.tap(key.c_str()); });
                    }
                    if (enter) timeline.at(kCode.size() * kKeyGap, [&keys] { keys.tap("Return"); });
                    timeline.at(kStop, [&child] { child.stop(); });
                    timeline.at(kStop + stall, [&child] { child.resume(); });
                    timeline.run();
                    keys.sync();
                    child.tell(QStringLiteral("typed"));
                    after = parsed(child.heard(60s));
                    ASSERT_FALSE(after.isEmpty()) << child.rest().toStdString();
                    ASSERT_EQ(after["keys"].toInt(), kCode.size() + (enter ? 1 : 0));
                    if (after["longestGap"].toInteger() <= kScannerGap.count()) break;
                    std::cout << "keys stamped " << after["longestGap"].toInteger() << " ms apart: typed again\n";
                }
                EXPECT_EQ(after["units"].toDouble(), before["units"].toDouble() + 1);
                EXPECT_EQ(after["search"].toString(), before["search"].toString());
                EXPECT_EQ(after["price"].toString(), before["price"].toString());
                EXPECT_EQ(after["dialogs"].toString().toStdString(), "");
                EXPECT_EQ(after["failures"].toInt(), 0);
                EXPECT_EQ(after["notice"].toString(), before["notice"].toString());
                EXPECT_EQ(after["products"].toInt(), before["products"].toInt());
                EXPECT_TRUE(after["idle"].toBool());
            }
        }
    }
}
