// Keys X11 addresses to a window that a modal popup blocks go to that popup; keys for the popup
// itself, for a list open inside it, or for a window it does not block keep their address, and
// nothing is moved while no popup stands open. A key for a window the program has deleted since
// (a sheet that closed before the keys typed into it were read) goes where a key typed now goes.
// The X11 key events are made here, as the window system's connection hands them to the program.
// And a key Qt delivers to a window the open popup blocks (on X11, Qt's focus window until the
// window manager's focus change is read) lands in the popup, in order, with its stamp; and a sheet
// closing with the X11 focus hands it to the window under it, on a virtual X display.
#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>
#include <QWidget>
#include <QWindow>

#include <qpa/qwindowsysteminterface.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

#include "ui/blocked_window_keys.h"
#include "ui/key_routing.h"

using namespace tpos;

namespace {

// A key press (or release) for that window, re-addressed as the filter does; the window it went to.
xcb_window_t sentTo(xcb_window_t window, uint8_t type = XCB_KEY_PRESS) {
    xcb_key_press_event_t key{};
    key.response_type = type;
    key.detail = 10;  // the 1 of the main row
    key.event = window;
    BlockedWindowKeys filter;
    EXPECT_FALSE(filter.nativeEventFilter(QByteArrayLiteral("xcb_generic_event_t"), &key, nullptr));
    return key.event;
}

xcb_window_t id(QWidget* widget) { return static_cast<xcb_window_t>(widget->windowHandle()->winId()); }

// The stamps and repeat marks of the keys a field receives.
struct Stamps : QObject {
    std::vector<std::pair<quint64, bool>> keys;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            keys.emplace_back(key->timestamp(), key->isAutoRepeat());
        }
        return false;
    }
};

// A key press and its release as the window system queues them for that window.
void queueKey(QWidget* window, ulong time, char character, bool repeat = false) {
    const int key = character;
    const QString text(QLatin1Char{character});
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
            window->windowHandle(), time, type, key, Qt::NoModifier, text, repeat);
    }
}

}  // namespace

TEST(BlockedWindowKeys, AKeyForAWindowTheOpenPopupBlocksGoesToThePopup) {
    QWidget window;
    window.resize(600, 400);
    QWidget other;  // a window of its own, which a popup of `window` does not block
    other.resize(200, 100);
    auto* closed = new QDialog(&window);  // a sheet just closed under the popup
    window.show();
    other.show();
    closed->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const xcb_window_t closedId = id(closed);
    closed->hide();
    auto* deleted = new QDialog(&window);  // a sheet deleted as it closed, keys typed into it unread
    deleted->show();
    const xcb_window_t goneId = id(deleted);
    delete deleted;
    // No popup open: a key keeps its address; one for a window gone goes to the focused window if
    // shown, else to the window the program shows.
    EXPECT_EQ(sentTo(id(&window)), id(&window));
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_EQ(sentTo(goneId), id(&other));
    other.hide();  // Qt leaves the focus on it till another window takes it
    EXPECT_EQ(sentTo(goneId), id(&window));
    EXPECT_EQ(sentTo(goneId, XCB_KEY_RELEASE), id(&window));

    auto* popup = new QDialog(&window);
    popup->open();  // modal for its window
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    auto* menu = new QMenu(popup);
    menu->addAction(QStringLiteral("1"));
    menu->popup(popup->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    const struct {
        const char* name;
        xcb_window_t addressed;
        xcb_window_t goesTo;
    } cases[] = {
        {"the window under the popup", id(&window), id(popup)},
        {"the sheet closed under it", closedId, id(popup)},
        {"the popup", id(popup), id(popup)},
        {"a list open in the popup", id(menu), id(menu)},
        {"another window", id(&other), id(&other)},
        {"a sheet deleted since", goneId, id(popup)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sentTo(c.addressed), c.goesTo);
        EXPECT_EQ(sentTo(c.addressed, XCB_KEY_RELEASE | 0x80), c.goesTo);  // sent by another client, too
    }
    xcb_button_press_event_t click{};
    click.response_type = XCB_BUTTON_PRESS;
    click.event = id(&window);
    BlockedWindowKeys filter;
    filter.nativeEventFilter(QByteArrayLiteral("xcb_generic_event_t"), &click, nullptr);
    EXPECT_EQ(click.event, id(&window));  // only keys are moved
    menu->hide();
    popup->reject();
}

TEST(BlockedWindowKeys, AKeyQtDeliversToAWindowThePopupBlocksLandsInThePopup) {
    BlockedWindowKeys::deliverBlockedKeysToThePopup();
    QWidget window;
    window.resize(600, 400);
    auto* behind = new QLineEdit(&window);
    QWidget other;  // a window of its own, which the popup does not block
    other.resize(200, 100);
    auto* otherField = new QLineEdit(&other);
    auto* closed = new QDialog(&window);  // the sheet whose choice opened the popup
    auto* sheetField = new QLineEdit(closed);
    window.show();
    other.show();
    behind->setFocus();
    otherField->setFocus();
    closed->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(closed));
    closed->hide();
    auto* popup = new QDialog(&window);
    auto* field = new QLineEdit(popup);
    popup->open();  // modal for its window
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    field->setFocus();
    Stamps stamps;
    field->installEventFilter(&stamps);

    // Typed into the window under the popup, the sheet closed under it, the popup, another window.
    queueKey(&window, 101, '1');
    queueKey(closed, 102, '2');
    queueKey(&window, 103, '2', true);
    queueKey(popup, 104, '5');
    queueKey(&other, 105, 'x');
    QCoreApplication::processEvents();
    EXPECT_EQ(field->text(), QStringLiteral("1225"));
    const std::vector<std::pair<quint64, bool>> expected = {
        {101, false}, {101, false}, {102, false}, {102, false}, {103, true}, {103, true}, {104, false}, {104, false}};
    EXPECT_EQ(stamps.keys, expected);
    EXPECT_EQ(otherField->text(), QStringLiteral("x"));
    EXPECT_TRUE(behind->text().isEmpty());
    EXPECT_TRUE(sheetField->text().isEmpty());

    // With the popup closed, the window takes its keys again.
    popup->reject();
    queueKey(&window, 106, '7');
    QCoreApplication::processEvents();
    EXPECT_EQ(behind->text(), QStringLiteral("7"));
    EXPECT_EQ(field->text(), QStringLiteral("1225"));
}

// A window manager that raises a window on a click passes the click on only once it has done so,
// after keys typed behind it: they wait for it (queued behind the key, or still on its way), so the
// click acts first, in the order of the stamps.
TEST(BlockedWindowKeys, AKeyThatOvertookTheClickBeforeItWaitsForTheClick) {
    BlockedWindowKeys::deliverBlockedKeysToThePopup();
    KeyRouting::instance().install();
    QWidget window;
    window.resize(600, 400);
    auto* behind = new QLineEdit(&window);
    auto* opener = new QPushButton(QStringLiteral("open"), &window);
    opener->setGeometry(300, 200, 100, 40);
    QLineEdit* field = nullptr;
    QObject::connect(opener, &QPushButton::clicked, &window, [&] {
        auto* popup = new QDialog(&window);
        field = new QLineEdit(popup);
        popup->open();
        field->setFocus();
    });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    behind->setFocus();
    const auto mouse = [&](ulong time, QEvent::Type type) {
        const QPointF at = opener->geometry().center();
        QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
            window.windowHandle(), time, at, window.mapToGlobal(at),
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::LeftButton, type);
    };
    // Read in this order, stamped: 7 at 100, the pointer moved at 120 (after the key: the 7 is not kept).
    queueKey(&window, 100, '7');
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        window.windowHandle(), 120, QPointF(5, 5), window.mapToGlobal(QPointF(5, 5)), Qt::NoButton, Qt::NoButton,
        QEvent::MouseMove);
    QCoreApplication::processEvents();
    EXPECT_EQ(behind->text(), QStringLiteral("7"));
    // Read in this order: 1 at 300, the click on the opener at 250-260, 2 at 310.
    queueKey(&window, 300, '1');
    mouse(250, QEvent::MouseButtonPress);
    mouse(260, QEvent::MouseButtonRelease);
    queueKey(&window, 310, '2');
    QCoreApplication::processEvents();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QStringLiteral("12"));
    EXPECT_EQ(behind->text(), QStringLiteral("7"));

    // Read before the click reached the program at all, the window system having taken its press
    // in one of the program's windows at 390: 3 at 400 waits; then the click at 390-395 comes.
    static_cast<QDialog*>(field->window())->reject();
    KeyRouting::instance().pressTaken(390);
    queueKey(&window, 400, '3');
    QCoreApplication::processEvents();
    EXPECT_EQ(behind->text(), QStringLiteral("7"));
    mouse(390, QEvent::MouseButtonPress);
    mouse(395, QEvent::MouseButtonRelease);
    QCoreApplication::processEvents();
    EXPECT_EQ(field->text(), QStringLiteral("3"));
    EXPECT_EQ(behind->text(), QStringLiteral("7"));

    // A key stamped before such a press goes at once, however late it is read: 5 at 480 lands
    // where it was typed; the press at 500 then comes and opens the popup.
    static_cast<QDialog*>(field->window())->reject();
    behind->setFocus();
    KeyRouting::instance().pressTaken(500);
    queueKey(&window, 480, '5');
    QCoreApplication::processEvents();
    EXPECT_EQ(behind->text(), QStringLiteral("75"));
    mouse(500, QEvent::MouseButtonPress);
    mouse(505, QEvent::MouseButtonRelease);
    queueKey(&window, 510, '6');
    QCoreApplication::processEvents();
    EXPECT_EQ(field->text(), QStringLiteral("6"));
    EXPECT_EQ(behind->text(), QStringLiteral("75"));

    // A window manager busy for most of a second before it passes the press on (reloading its
    // keymap): the key typed after the press waits its whole bound from when it is read, not what
    // is left of one since the press.
    static_cast<QDialog*>(field->window())->reject();
    behind->setFocus();
    KeyRouting::instance().pressTaken(600);
    QTest::qWait(800);
    queueKey(&window, 610, '8');
    QCoreApplication::processEvents();
    QTest::qWait(400);
    EXPECT_EQ(behind->text(), QStringLiteral("75"));
    mouse(600, QEvent::MouseButtonPress);
    mouse(605, QEvent::MouseButtonRelease);
    QCoreApplication::processEvents();
    EXPECT_EQ(field->text(), QStringLiteral("8"));
    EXPECT_EQ(behind->text(), QStringLiteral("75"));
    // A press taken that never reaches the program (the window manager kept it: a drag of the
    // window) keeps a key typed more than a bound later waiting not at all.
    static_cast<QDialog*>(field->window())->reject();
    behind->setFocus();
    KeyRouting::instance().pressTaken(700);
    QTest::qWait(static_cast<int>(KeyRouting::kBound.count()) + 100);
    queueKey(&window, 710, '9');
    QCoreApplication::processEvents();
    EXPECT_EQ(behind->text(), QStringLiteral("759"));
}

// However long the program's own threads keep each other from the processor, a key that waits for
// a press the window system took and never passed on lands within the ceiling on the clock.
TEST(BlockedWindowKeys, AKeyWaitingForAPressThatNeverComesLandsWithinTheCeiling) {
    KeyRouting::instance().install();
    QWidget window;
    auto* field = new QLineEdit(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    field->setFocus();
    // Three threads of its own spin on the one processor its event loop runs on.
    cpu_set_t before;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof before, &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
    std::atomic<bool> spinning = true;
    std::vector<std::thread> spinners;
    for (int i = 0; i < 3; ++i) {
        spinners.emplace_back([&spinning, one] {
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            while (spinning) {
            }
        });
    }
    KeyRouting::instance().pressTaken(5000);
    queueKey(&window, 5010, '4');
    const auto typed = std::chrono::steady_clock::now();
    (void)QTest::qWaitFor([&] { return field->text() == QStringLiteral("4"); },
                    static_cast<int>((KeyRouting::kCeiling + std::chrono::seconds(3)).count()));
    const auto waited = std::chrono::steady_clock::now() - typed;
    spinning = false;
    for (std::thread& spinner : spinners) spinner.join();
    pthread_setaffinity_np(pthread_self(), sizeof before, &before);
    EXPECT_EQ(field->text(), QStringLiteral("4"));
    EXPECT_LT(waited, KeyRouting::kCeiling + std::chrono::seconds(1));
}

namespace {

// Run on Qt's X11 platform with no window manager, where a closing window's focus goes back to its
// parent, the root window: no window of the program takes the keys typed then.
void sheetClosesOnX11() {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    BlockedWindowKeys::install();
    xcb_connection_t* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    const auto focus = [connection] {
        xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
        const xcb_window_t window = reply != nullptr ? reply->focus : 0;
        free(reply);
        return window;
    };
    const auto focusReaches = [&focus](xcb_window_t window) {
        for (int i = 0; i < 100 && focus() != window; ++i) QTest::qWait(20);
        return focus() == window;
    };
    QWidget window;
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(focusReaches(id(&window)));
    for (bool modal : {true, false}) {
        SCOPED_TRACE(modal ? "a sheet" : "a dialog that blocks nothing");
        auto* sheet = new QDialog(&window);
        modal ? sheet->open() : sheet->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        sheet->activateWindow();
        ASSERT_TRUE(focusReaches(id(sheet)));
        sheet->hide();
        EXPECT_EQ(focus(), id(&window));  // a round trip: the X server has done the hiding
        delete sheet;
        window.activateWindow();
        ASSERT_TRUE(focusReaches(id(&window)));
    }
}

}  // namespace

TEST(BlockedWindowKeys, ASheetClosingWithTheX11FocusHandsItToTheWindowUnderIt) {
    if (qEnvironmentVariableIsSet("TPOS_ON_X11")) {
        sheetClosesOnX11();
        return;
    }
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfbRun.isEmpty()) GTEST_SKIP() << "no xvfb-run";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("TPOS_ON_X11"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QString test = QStringLiteral("--gtest_filter=BlockedWindowKeys.ASheetClosingWithTheX11FocusHandsItToTheWindowUnderIt");
    child.start(xvfbRun, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 800x600x24"),
                          QCoreApplication::applicationFilePath(), test});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}
