// Keys and clicks on a real window (Xvfb, keys and the mouse through XTest, the X server stamping
// them), the program under test being this test program run again on that display:
// - a key typed just before a click, read only once the button is already down (the whole program
//   held still across the press), lands before the click acts: the expense saves 125, not 12;
// - keys typed while another program's window holds a mouse button down are not held for it;
// - keys typed after a click whose handler starts a printing command that never ends, and opens
//   no popup, land at once;
// - a key typed after a click another client grabbed (a window manager's Alt and a click) lands at
//   once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <csignal>
#include <algorithm>
#include <functional>
#include <optional>

#include "backoffice/expenses_page.h"
#include "business/business_service.h"
#include "database/app_database.h"
#include "printing/escpos_receipt.h"
#include "selling/pos_page.h"
#include "support/child_test.h"
#include "support/page_test.h"
#include "support/real_display.h"
#include "ui/keyboard_commands.h"
#include "ui/sheet_dialog.h"

using namespace tpos;
using namespace tpos::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPlace = "TPOS_CLICK_PLACE";
constexpr const char* kBarcode = "7777";

QJsonObject parsed(const std::optional<QString>& line) {
    return line ? QJsonDocument::fromJson(line->toUtf8()).object() : QJsonObject();
}

QString compact(const QJsonObject& object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

QJsonObject centreOf(QWidget* widget) {
    const QPoint centre = widget->mapToGlobal(widget->rect().center());
    return {{"x", centre.x()}, {"y", centre.y()}};
}

// The program under test: opens the place the parent names, tells where to click, then tells
// what it shows each time that changes, until the parent says it is done.
class ClickSubject : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        KeyboardCommands::instance().attach();  // as the shell does at start
    }

    // Tells the parent `ready`, then `state()` whenever it changes, until the parent speaks.
    void report(const QJsonObject& ready, const std::function<QJsonObject()>& state) {
        ASSERT_NE(QApplication::activeWindow(), nullptr);
        tellParent(compact(ready));
        QString last;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const QString now = compact(state());
            if (now != last) tellParent(last = now);
        });
        watch.start(2);
        ASSERT_TRUE(heardFromParent(60s)) << "the parent never finished";
    }
};

TEST_F(ClickSubject, DISABLED_ReportsWhatItShows) {
    const QString place = qEnvironmentVariable(kPlace);
    if (place == QLatin1String("till")) {
        const long long product = wait(BusinessService::instance().saveProduct(
            {.product = Json{{"name", "صنف"}, {"barcode", kBarcode}, {"sale_price", 2.0}, {"quantity", 50.0}}}));
        // The receipt's fonts read once before, as a till that has printed before has them.
        buildEscposReceiptNow(QStringLiteral("C\tصنف"), 576, 0);
        auto* till = push<PosPage>([] {});
        ASSERT_TRUE(until([&] { return !till->state().products().empty(); }));
        till->state().add(*till->state().catalogue().find(product));
        till->focusSearchBox();
        auto* print = till->findChild<QPushButton*>(QStringLiteral("printButton"));
        ASSERT_TRUE(until([&] { return print->isEnabled(); }));
        report({{"click", centreOf(print)}}, [&] {
            const Json* line = till->state().invoices().activeCart().find(product);
            return QJsonObject{{"units", line != nullptr ? lineQuantity(*line) : 0.0},
                               {"sales", jsonInt(value("SELECT COUNT(*) FROM sales"))}};
        });
        return;
    }
    auto* expenses = push<ExpensesPage>();
    QTest::mouseClick(expenses->plus(), Qt::LeftButton);
    SheetDialog* dialog = openPopup(QStringLiteral("expenseDialog"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    QLineEdit* category = field(dialog, QStringLiteral("categoryField"));
    QLineEdit* amount = field(dialog, QStringLiteral("amountField"));
    (place == QLatin1String("expense") ? category : amount)->setFocus();
    QPointer<SheetDialog> open(dialog);
    report({{"click", centreOf(dialog->findChild<QPushButton*>(QStringLiteral("confirmButton")))}}, [&] {
        QJsonObject state{{"open", !open.isNull() && open->isVisible()}};
        if (open) state["amount"] = amount->text();
        // Read once the dialog closed: a read each turn would keep the database busy.
        if (!open) state["saved"] = QString::fromStdString(jsonString(value(
                       "SELECT COALESCE((SELECT category || '|' || amount FROM expenses ORDER BY id DESC LIMIT 1), '')")));
        return state;
    });
}

// The parent's side: a display, the program on it, and what it tells.
class ClicksAndKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfb.running()) GTEST_SKIP() << "no X display can start here";
        keys.emplace(xvfb.display());
        ASSERT_TRUE(keys->ready());
    }
    // Starts the program at that place; where it says to click.
    QPoint start(const char* place, QProcessEnvironment environment = {}) {
        environment.insert(QStringLiteral("DISPLAY"), xvfb.display());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QLatin1String(kPlace), QLatin1String(place));
        child.emplace(QStringLiteral("ClickSubject.DISABLED_ReportsWhatItShows"), environment);
        const QJsonObject ready = parsed(child->heard(60s));
        EXPECT_FALSE(ready.isEmpty()) << child->rest().toStdString();
        const QJsonObject at = ready["click"].toObject();
        return {at["x"].toInt(), at["y"].toInt()};
    }
    // The child's reports until one passes the test, within the timeout; that one.
    QJsonObject until(const std::function<bool(const QJsonObject&)>& test, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            const QJsonObject state = parsed(child->heard(left));
            if (state.isEmpty()) return {};
            last = state;
            if (test(state)) return state;
        }
    }

    // Types 1, 2 and 5 into the field, a key each 300 ms after `before` ran, each waited for; the
    // times from sending each key to its landing, in ms, sorted.
    std::vector<long long> landingTimes(const std::function<void()>& before, const std::function<void()>& after) {
        std::vector<long long> took;
        QString typed;
        for (const char* key : {"1", "2", "5"}) {
            typed += QLatin1String(key);
            QTest::qWait(300);
            before();
            const auto sent = std::chrono::steady_clock::now();
            keys->tap(key);
            keys->sync();
            const QJsonObject landed = until([&](const QJsonObject& s) { return s["amount"] == typed; }, 5s);
            EXPECT_FALSE(landed.isEmpty()) << compact(last).toStdString();
            if (landed.isEmpty()) break;
            took.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count());
            after();
        }
        std::sort(took.begin(), took.end());
        return took;
    }

    Xvfb xvfb;
    std::optional<XTestKeys> keys;
    std::optional<ChildTest> child;
    QJsonObject last;
};

}  // namespace

TEST_F(ClicksAndKeysTest, AKeyTypedBeforeAClickLandsBeforeTheClickActsHoweverLateItIsRead) {
    const QPoint save = start("expense");
    keys->move(save.x(), save.y());
    for (const char* key : {"f", "u", "e", "l", "Tab", "1", "2"}) {
        keys->tap(key);
        keys->sync();
        QTest::qWait(100);
    }
    ASSERT_FALSE(until([](const QJsonObject& s) { return s["amount"] == "12"; }, 10s).isEmpty()) << compact(last).toStdString();
    // The program held still: the «5» and then the click on «حفظ» wait in the display connection;
    // it runs again while the button is still down, and reads the «5» before the click.
    Timeline timeline;
    timeline.at(0ms, [&] { child->stop(); });
    timeline.at(20ms, [&] { keys->tap("5"); });
    timeline.at(320ms, [&] { keys->button(true); });
    timeline.at(370ms, [&] { child->resume(); });
    timeline.at(450ms, [&] { keys->button(false); });
    timeline.run();
    keys->sync();
    until([](const QJsonObject& s) { return !s["saved"].toString().isEmpty(); }, 10s);
    EXPECT_EQ(last["saved"].toString().toStdString(), "fuel|125.0") << compact(last).toStdString();
    child->tell(QStringLiteral("done"));
}

TEST_F(ClicksAndKeysTest, AButtonHeldDownOnAnotherProgramsWindowHoldsNoKeys) {
    start("field");
    OtherClientWindow other(xvfb.display(), 1300, 100, 200, 200);
    ASSERT_TRUE(other.shown());
    keys->move(1400, 200);
    keys->button(true);
    keys->sync();
    const std::vector<long long> took = landingTimes([] {}, [&] { other.drain(); });
    keys->button(false);
    keys->sync();
    ASSERT_EQ(took.size(), 3u);
    EXPECT_LT(took[1], 200) << took[0] << " " << took[1] << " " << took[2] << " ms";  // the middle one: a hiccup is not the rule
    child->tell(QStringLiteral("done"));
}

TEST_F(ClicksAndKeysTest, KeysAfterAClickWhoseHandlerPrintsAndOpensNothingLandAtOnce) {
    // A printing system whose default printer takes the job and never answers.
    TempFolder bin;
    const QString pids = QString::fromStdString(bin.file("pids"));
    const std::pair<const char*, QByteArray> commands[] = {
        {"lpstat", "#!/bin/sh\necho 'system default destination: Receipt'\n"},
        {"lp", "#!/bin/sh\necho $$ >> '" + pids.toUtf8() + "'\nexec sleep 600\n"},
    };
    for (const auto& [name, text] : commands) {
        QFile script(QString::fromStdString(bin.file(name)));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(text);
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QString::fromStdString(bin.path()) + u':' + qEnvironmentVariable("PATH"));
    // The receipt's job folder, left as the child is ended, goes with the test's own folder.
    environment.insert(QStringLiteral("TMPDIR"), QString::fromStdString(bin.path()));
    const QPoint print = start("till", environment);
    keys->move(print.x(), print.y());
    keys->sync();
    QTest::qWait(200);
    // Two customers in a row: each sale printed by a click, the next one's code read 150 ms after it
    // (a reader's, 10 ms a key, and its Enter) and sold by the next click.
    for (int sale = 1; sale <= 2; ++sale) {
        SCOPED_TRACE(sale);
        keys->button(true);
        QTest::qWait(80);
        keys->button(false);
        keys->sync();
        const auto clicked = std::chrono::steady_clock::now();
        QTest::qWait(150);
        for (const char c : std::string(kBarcode)) {
            keys->tap(std::string(1, c).c_str());
            QTest::qWait(10);
        }
        keys->tap("Return");
        keys->sync();
        const QJsonObject next = until(
            [sale](const QJsonObject& s) { return s["sales"].toInt() == sale && s["units"].toDouble() == 1; }, 15s);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked);
        ASSERT_FALSE(next.isEmpty()) << compact(last).toStdString();
        EXPECT_LT(took.count(), 1000);
    }
    child->tell(QStringLiteral("done"));
    QFile written(pids);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    for (const QByteArray& pid : written.readAll().split('\n')) {
        if (!pid.isEmpty()) ::kill(static_cast<pid_t>(pid.toLongLong()), SIGKILL);
    }
}

// A window manager takes Alt and a click to move the window under the pointer: the program never
// gets that click, and the key typed next waits for nothing.
TEST_F(ClicksAndKeysTest, AKeyAfterAClickAnotherClientGrabbedLandsAtOnce) {
    const QPoint save = start("field");
    AltClickGrab grab(xvfb.display());
    ASSERT_TRUE(grab.ready());
    keys->move(save.x(), save.y());
    keys->sync();
    const std::vector<long long> took = landingTimes(
        [&] {
            keys->key("Alt_L", true);
            keys->button(true);
            keys->button(false);
            keys->key("Alt_L", false);
            keys->sync();
        },
        [&] { grab.drain(); });
    ASSERT_EQ(took.size(), 3u);
    EXPECT_LT(took[1], 200) << took[0] << " " << took[1] << " " << took[2] << " ms";  // the middle one
    EXPECT_TRUE(last["open"].toBool()) << "a grabbed click reached the program";
    child->tell(QStringLiteral("done"));
}
