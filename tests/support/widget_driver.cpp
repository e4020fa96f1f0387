/*
 * Drives widgets with the events a window system would send, and waits on the event loop for
 * popups and dialogs to appear or go. WindowKeys is the core: typing and scanning break text into
 * character(), which goes through press() to send(), and send() either delivers at once or queues
 * with the window system. pause() moves the test clock before a key is sent, so gaps between keys
 * come from stamps and not from real waiting. Typing ends in keysLanded(), which waits until the
 * scan guard and the key routing hold nothing.
 */
#include "support/widget_driver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QKeyEvent>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>
#include <QtGui/private/qwindow_p.h>
#include <QtGui/qpa/qwindowsysteminterface.h>
#include <QtTest/qtestspontaneevent.h>

#include <algorithm>
#include <random>
#include <thread>

#include "support/typing_clock.h"
#include "ui/key_routing.h"
#include "ui/scan_guard.h"
#include "ui/sheet_dialog.h"

namespace tpos::test {

// The event loop runs during the wait, so a popup opened by a pending event is found. If none
// shows in time, the expectation fails and null is returned without stopping the test.
SheetDialog* openPopup(const QString& objectName) {
    SheetDialog* found = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<SheetDialog*>(top);
            if (dialog != nullptr && dialog->objectName() == objectName && dialog->isVisible()) found = dialog;
        }
        return found != nullptr;
    })) << objectName.toStdString();
    return found;
}

SheetDialog* openSheetIn(QWidget& window) {
    SheetDialog* dialog = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        // Looked up afresh each round, because the sheet may be created during the wait.
        dialog = window.findChild<SheetDialog*>();
        return dialog != nullptr && dialog->isVisible();
    }));
    return dialog;
}

// A popup that never opened counts as closed, so wait for it with openPopup first.
bool popupClosed(const QString& objectName) {
    return QTest::qWaitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == objectName && top->isVisible()) return false;
        }
        return true;
    });
}

bool confirmInFileDialog(const QString& path) {
    QFileDialog* dialog = nullptr;
    const bool opened = QTest::qWaitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* found = qobject_cast<QFileDialog*>(top);
            if (found != nullptr && found->isVisible()) dialog = found;
        }
        return dialog != nullptr;
    });
    if (!opened) return false;
    // The path as typed into the name field, then Enter.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // Posted, so this function returns before Enter is handled, and the caller must run the event
    // loop for the dialog to finish. With the field as context, the call is dropped if the field
    // is destroyed first.
    QMetaObject::invokeMethod(
        name,
        [name, path] {
            name->setText(path);
            QTest::keyClick(name, Qt::Key_Return);
        },
        Qt::QueuedConnection);
    return true;
}

void typeKeys(QWidget* widget, const QString& text) {
    WindowKeys keys = WindowKeys::into(widget);
    for (const QChar c : text) keys.press(keyOf(c), Qt::NoModifier, QString(c), WindowKeys::kHand);
    keysLanded();
}

// Sent keys can stay with the guard or the routing for a while, and a field read before both are
// empty may lack them.
void keysLanded() {
    auto landed = [] { return ScanGuard::instance().heldKeys() == 0 && !KeyRouting::instance().holdingAny(); };
    if (!landed()) {
        EXPECT_TRUE(QTest::qWaitFor(landed, 10000)) << "keys still held";
    }
}

void scanKeys(QWidget* widget, const QString& code, bool enter) {
    WindowKeys keys = WindowKeys::into(widget);
    for (const QChar c : code) keys.press(keyOf(c), Qt::NoModifier, QString(c), WindowKeys::kReader);
    if (enter) keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), WindowKeys::kReader);
}

void windowManagerCloses(QWidget* window) {
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(window->windowHandle());
}

void holdTheProgram(std::chrono::milliseconds howLong) { std::this_thread::sleep_for(howLong); }

void queueClick(QWidget* widget, std::optional<QPoint> at, const std::function<void()>& betweenPressAndRelease) {
    QWidget* top = widget->window();
    QWindow* window = top->windowHandle();
    ASSERT_NE(window, nullptr) << "no window is shown";
    const QPoint inWindow = widget->mapTo(top, at.value_or(widget->rect().center()));
    const QPoint global = top->mapToGlobal(inWindow);
    // The click shares the keys' clock: from stamp 1,000,000 the press gets 1,000,020 and the
    // release 1,000,080, while now() stands still.
    TypingClock::moveKeysOnly(std::chrono::milliseconds(20));
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        window, TypingClock::keyStamp(), inWindow, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
    // The press is only queued so far, so input the callback queues lands between it and the
    // release.
    if (betweenPressAndRelease) betweenPressAndRelease();
    TypingClock::moveKeysOnly(std::chrono::milliseconds(60));
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        window, TypingClock::keyStamp(), inWindow, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
}

void afterTheBusyMoment() {
    // Two rounds are made because handling the queued input can leave keys held, and letting those
    // go can post further events, which qWait(0) runs.
    QCoreApplication::processEvents();
    keysLanded();
    QTest::qWait(0);
    keysLanded();
}

std::vector<std::chrono::milliseconds> typistGaps(unsigned seed, int count) {
    std::mt19937 draw(seed);
    std::uniform_int_distribution<int> fast(20, 44);
    std::normal_distribution<double> usual(130.0, 25.0);
    std::bernoulli_distribution quick(0.13);
    std::bernoulli_distribution again(0.3);  // after a quick gap, another one
    std::vector<std::chrono::milliseconds> gaps;
    bool last = false;
    for (int i = 0; i < count; ++i) {
        // A quick gap follows a usual one 13% of the time and another quick one 30%, so quick gaps
        // come in small runs and make up about 16% overall (0.13 / 0.83). Usual gaps are clamped:
        // a draw of 51.7 becomes 60 ms.
        const bool now = last ? again(draw) : quick(draw);
        gaps.emplace_back(now ? fast(draw) : std::clamp(static_cast<int>(usual(draw)), 60, 250));
        last = now;
    }
    return gaps;
}

QString typistText() {
    const QString words = QStringLiteral("Chocolate bar dark, شاي اخضر ممتاز, Green tea 250g, حليب كامل الدسم, "
                                         "Basmati rice 5kg, زيت زيتون بكر, ");
    QString text;
    while (text.size() < 200) text += words;
    return text.trimmed();
}

void turnWheel(QWidget* over, QPoint at, int steps) {
    QWidget* top = over->window();
    QWindow* window = top->windowHandle();
    ASSERT_NE(window, nullptr) << "no window is shown";
    const QPoint inWindow = over->mapTo(top, at);
    // One wheel notch is 120 units, so steps = -3 gives -360. The event goes to the window, which
    // finds the widget under the position itself.
    QWheelEvent turn(inWindow, top->mapToGlobal(inWindow), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&turn);
    QCoreApplication::instance()->notify(window, &turn);
}

void screenshot(const QString& name) {
    if (!qEnvironmentVariableIsSet("TPOS_SCREENSHOTS")) return;
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QGuiApplication::primaryScreen()->grabWindow(0).save(qEnvironmentVariable("TPOS_SCREENSHOTS") + "/" + name);
}

WindowKeys::WindowKeys(QWidget* window) : window_(window) {}

// Keys then go straight to this widget instead of through a window. window_ stays unset, so queued
// sending needs an active window.
WindowKeys WindowKeys::into(QWidget* widget) {
    WindowKeys keys;
    keys.widget_ = widget;
    return keys;
}

void WindowKeys::pause(std::chrono::milliseconds by) {
    // Keys that are late or queued were pressed apart but are handled together, so only their
    // stamps may move.
    if (late || queued) {
        TypingClock::moveKeysOnly(by);
    } else {
        TypingClock::step(by);
    }
}

void WindowKeys::send(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, const QString& text, bool repeat) {
    if (queued) {
        QWidget* active = QApplication::activeWindow();
        QWidget* top = active != nullptr && active->isVisible() ? active : window_.data();
        ASSERT_NE(top, nullptr) << "no window is shown";
        QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
            top->windowHandle(), TypingClock::keyStamp(), type, key, modifiers, text, repeat);
        return;
    }
    QObject* receiver = widget_.data();
    if (receiver == nullptr) {
        // The window is chosen anew for each key, since the key before may have opened or closed a
        // dialog.
        QWidget* active = QApplication::activeWindow();
        QWidget* top = active != nullptr && active->isVisible() ? active : window_.data();
        receiver = top != nullptr ? top->windowHandle() : nullptr;
        ASSERT_NE(receiver, nullptr) << "no window is shown";
    }
    // As the window system's key reaches Qt: the shortcut map first, then the window.
    if (type == QEvent::KeyPress &&
        qt_sendShortcutOverrideEvent(receiver, TypingClock::keyStamp(), key, modifiers, text, repeat)) {
        // A taken press sends no KeyPress, but press() still sends its release.
        return;
    }
    QKeyEvent event(type, key, modifiers, text, repeat);
    event.setTimestamp(TypingClock::keyStamp());
    QSpontaneKeyEvent::setSpontaneous(&event);
    QCoreApplication::instance()->notify(receiver, &event);
}

void WindowKeys::press(int key, Qt::KeyboardModifiers modifiers, const QString& text, std::chrono::milliseconds gap) {
    pause(gap);
    if (!backToBack) {
        send(QEvent::KeyPress, key, modifiers, text);
        // X11 tells Shift+Tab's press as Backtab and its release as Tab.
        send(QEvent::KeyRelease, key == Qt::Key_Backtab ? Qt::Key_Tab : key, modifiers, text);
        return;
    }
    // The same key twice running counts as auto-repeat: "55" sends a plain press, then a release
    // and a press both marked repeat. The text is compared too, because different Arabic letters
    // share Key_unknown.
    const bool repeat = down_ && down_->key == key && down_->text == text;
    letGo(repeat);
    send(QEvent::KeyPress, key, modifiers, text, repeat);
    // The key stays down until the next press or letGo(), so a back-to-back sequence must end with
    // letGo().
    down_ = Down{key, modifiers, text};
}

void WindowKeys::letGo(bool repeat) {
    if (!down_) return;
    const Down up = *down_;
    down_.reset();
    send(QEvent::KeyRelease, up.key, up.modifiers, up.text, repeat);
}

int WindowKeys::hold(int key, const QString& text, std::chrono::milliseconds howLong) {
    letGo();
    send(QEvent::KeyPress, key, Qt::NoModifier, text);
    int presses = 1;
    std::chrono::milliseconds held{0};
    // The first press counts too: a hold shorter than kRepeatDelay returns 1, and one of
    // kRepeatDelay plus two kRepeatInterval returns 4.
    for (std::chrono::milliseconds next = kRepeatDelay; next <= howLong; next += kRepeatInterval, ++presses) {
        pause(next - held);
        held = next;
        send(QEvent::KeyRelease, key, Qt::NoModifier, text, true);
        send(QEvent::KeyPress, key, Qt::NoModifier, text, true);
    }
    // The remainder makes the whole hold last exactly howLong.
    pause(howLong - held);
    send(QEvent::KeyRelease, key, Qt::NoModifier, text);
    return presses;
}

void WindowKeys::click(int key, Qt::KeyboardModifiers modifiers) {
    const char ascii = QTest::keyToAscii(static_cast<Qt::Key>(key));
    press(key, modifiers, ascii != 0 ? QString(QChar::fromLatin1(ascii)) : QString(), std::chrono::milliseconds(0));
}

int keyOf(QChar c) { return c.unicode() < 0x80 ? QTest::asciiToKey(c.toLatin1()) : Qt::Key_unknown; }

void WindowKeys::character(QChar c, std::chrono::milliseconds gap) {
    const bool ascii = c.unicode() < 0x80;
    const int key = keyOf(c);
    if (!(ascii && c.isUpper())) {
        press(key, Qt::NoModifier, QString(c), gap);
        return;
    }
    // Shift goes down halfway, and the letter gets the rest, so a capital takes no longer than
    // other characters: 25 ms splits into 12 and 13.
    pause(gap / 2);
    letGo();
    send(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, {});
    press(key, Qt::ShiftModifier, QString(c), gap - gap / 2);
    send(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier, {});
}

void WindowKeys::type(const QString& text) {
    for (const QChar c : text) character(c, kHand);
    keysLanded();
}

void WindowKeys::scanThroughAStall(const QString& code, Ending ending, int before, std::chrono::milliseconds stall,
                                   std::chrono::milliseconds gap) {
    // The last key before the stall is let go as the next one goes down, queued with it.
    burst(code.left(before), Ending::None, gap);
    // From here keys wait in the window system's queue, their stamps still gap apart, while the
    // sleep blocks this thread. With before = 3, "123456" delivers 1, 2 and 3 at once and queues
    // 4, 5 and 6 for when the caller next runs the event loop.
    queued = true;
    scan(code.mid(before), ending, gap);
    queued = false;
    holdTheProgram(stall);
}

void WindowKeys::type(const QString& text, const std::vector<std::chrono::milliseconds>& gaps) {
    // Each gap comes before its character. Too few gaps make at() throw, and extra ones are
    // ignored.
    for (qsizetype i = 0; i < text.size(); ++i) character(text[i], gaps.at(static_cast<size_t>(i)));
    keysLanded();
}

void WindowKeys::typeAsAFastTypist(QLineEdit* field) {
    const QString text = typistText();
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        field->clear();
        // Sets the first key of this round apart from the last key of the round before.
        pause(kHand);
        type(text, typistGaps(seed, static_cast<int>(text.size())));
        EXPECT_EQ(field->text(), text);
    }
}

void WindowKeys::scan(const QString& code, Ending ending, std::chrono::milliseconds gap) {
    burst(code, ending, gap);
    letGo();
}

// The gap also precedes the first key and the ending, so 13 digits and Enter at 10 ms take 140 ms.
// In back-to-back mode the last key is left down, which scan() then releases.
void WindowKeys::burst(const QString& code, Ending ending, std::chrono::milliseconds gap) {
    for (const QChar c : code) character(c, gap);
    if (ending == Ending::Enter) press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), gap);
    if (ending == Ending::PadEnter) press(Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r"), gap);
    if (ending == Ending::Tab) press(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"), gap);
}

void setExposed(QWidget* window, bool exposed) {
    QWindow* handle = window->window()->windowHandle();
    ASSERT_NE(handle, nullptr);
    // As Qt's own handling of a window system's expose: the exposure first, then the event.
    qt_window_private(handle)->exposed = exposed;
    // An empty region tells the window that nothing of it is showing.
    QExposeEvent event(exposed ? QRegion(QRect(QPoint(), handle->size())) : QRegion());
    QSpontaneKeyEvent::setSpontaneous(&event);
    QCoreApplication::sendEvent(handle, &event);
}

}  // namespace tpos::test
