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
#include <QtTest/qtestspontaneevent.h>

#include "support/typing_clock.h"
#include "ui/scan_guard.h"
#include "ui/sheet_dialog.h"

namespace tpos::test {

SheetDialog* openPopup(const QString& objectName) {
    SheetDialog* found = nullptr;
    QTest::qWaitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<SheetDialog*>(top);
            if (dialog != nullptr && dialog->objectName() == objectName && dialog->isVisible()) found = dialog;
        }
        return found != nullptr;
    });
    return found;
}

SheetDialog* openSheetIn(QWidget& window) {
    SheetDialog* dialog = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        dialog = window.findChild<SheetDialog*>();
        return dialog != nullptr && dialog->isVisible();
    }));
    return dialog;
}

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
    QMetaObject::invokeMethod(
        name,
        [name, path] {
            name->setText(path);
            QTest::keyClick(name, Qt::Key_Return);
        },
        Qt::QueuedConnection);
    return true;
}

namespace {

void typeCharacters(QWidget* widget, const QString& text, std::chrono::microseconds gap) {
    for (const QChar c : text) {
        TypingClock::step(gap);
        if (c.unicode() < 0x80) {
            QTest::keyClick(widget, c.toLatin1());
        } else {
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

}  // namespace

void typeKeys(QWidget* widget, const QString& text) {
    typeCharacters(widget, text, kHandGap);
    keysLanded();
}

void keysLanded() {
    if (ScanGuard::instance().heldKeys() > 0) QTest::qWaitFor([] { return ScanGuard::instance().heldKeys() == 0; }, 10000);
}

void scanKeys(QWidget* widget, const QString& code, bool enter) {
    typeCharacters(widget, code, kReaderGap);
    if (!enter) return;
    TypingClock::step(kReaderGap);
    QTest::keyClick(widget, Qt::Key_Return);
}

void turnWheel(QWidget* over, QPoint at, int steps) {
    QWidget* top = over->window();
    QWindow* window = top->windowHandle();
    ASSERT_NE(window, nullptr) << "no window is shown";
    const QPoint inWindow = over->mapTo(top, at);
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

namespace {

// The keys' clock, one for every test of the program: stamps only go forward.
quint64 keyStamp = 1'000'000;

}  // namespace

WindowKeys::WindowKeys(QWidget* window) : window_(window) {}

void WindowKeys::pause(std::chrono::milliseconds by) {
    keyStamp += static_cast<quint64>(by.count());
    if (!late) TypingClock::step(by);
}

void WindowKeys::send(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    QWidget* active = QApplication::activeWindow();
    QWidget* top = active != nullptr && active->isVisible() ? active : window_.data();
    QWindow* window = top != nullptr ? top->windowHandle() : nullptr;
    ASSERT_NE(window, nullptr) << "no window is shown";
    // As the window system's key reaches Qt: the shortcut map first, then the window.
    if (type == QEvent::KeyPress && qt_sendShortcutOverrideEvent(window, keyStamp, key, modifiers, text)) return;
    QKeyEvent event(type, key, modifiers, text);
    event.setTimestamp(keyStamp);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QCoreApplication::instance()->notify(window, &event);
}

void WindowKeys::press(int key, Qt::KeyboardModifiers modifiers, const QString& text, std::chrono::milliseconds gap) {
    pause(gap);
    send(QEvent::KeyPress, key, modifiers, text);
    send(QEvent::KeyRelease, key, modifiers, text);
}

void WindowKeys::character(QChar c, std::chrono::milliseconds gap) {
    const bool ascii = c.unicode() < 0x80;
    const int key = ascii ? QTest::asciiToKey(c.toLatin1()) : Qt::Key_unknown;
    if (!(ascii && c.isUpper())) {
        press(key, Qt::NoModifier, QString(c), gap);
        return;
    }
    pause(gap / 2);
    send(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, {});
    press(key, Qt::ShiftModifier, QString(c), gap - gap / 2);
    send(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier, {});
}

void WindowKeys::type(const QString& text) {
    for (const QChar c : text) character(c, kHand);
    keysLanded();
}

void WindowKeys::scan(const QString& code, Ending ending) {
    for (const QChar c : code) character(c, kReader);
    if (ending == Ending::Enter) press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), kReader);
    if (ending == Ending::Tab) press(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"), kReader);
}

}  // namespace tpos::test
