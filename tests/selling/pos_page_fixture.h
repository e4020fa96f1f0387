#pragma once
// The till page in a real shell, offscreen: opened by the shell as destination 0 and driven by
// key events sent to whatever has the focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <functional>
#include <memory>

#include "selling/pos_page.h"
#include "selling/till_fixture.h"
#include "shell/desktop_shell.h"
#include "support/typing_clock.h"
#include "support/widget_driver.h"
#include "ui/navigation.h"
#include "ui/scan_guard.h"

namespace tpos::test {

// Runs the event loop until the condition holds (at most ten seconds of events).
inline bool waitUntil(const std::function<bool()>& condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > 10000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// With TPOS_SCREENSHOTS set (a folder), saves the screen as that name there, for a look at a
// real window under Xvfb.
inline void screenshot(QWidget* window, const QString& name) {
    if (!qEnvironmentVariableIsSet("TPOS_SCREENSHOTS")) return;
    QTest::qWait(300);
    window->screen()->grabWindow(0).save(qEnvironmentVariable("TPOS_SCREENSHOTS") + "/" + name);
}

class PosPageTest : public TillTest {
protected:
    void TearDown() override {
        navigator.reset();
        ScanGuard::instance().resetForTesting();
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        TillTest::TearDown();
    }
    void open(int width = 1280) {
        QGuiApplication::setLayoutDirection(Qt::RightToLeft);  // as the root sets it for Arabic
        auto* shell = new DesktopShell();
        shell_ = shell;
        navigator = std::make_unique<Navigator>(shell);
        Navigator::setRoot(navigator.get());
        navigator->resize(width, 720);
        navigator->show();
        QApplication::setActiveWindow(navigator.get());
        ASSERT_TRUE(waitUntil([&] { return till() != nullptr && !till()->state().products().empty(); }));
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == till()->searchField(); }));
    }
    PosPage* till() { return shell_ ? qobject_cast<PosPage*>(shell_->page()) : nullptr; }
    void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : navigator.get();
        WindowKeys::into(target).click(key, mods);
    }
    // Types text as key events (QTest's typing knows only ASCII), as a person does: 150 ms apart
    // on the typing clock.
    void type(const QString& text, QWidget* into = nullptr) {
        typeApart(text, kHandGap, into);
        keysLanded();
    }
    // Keys `gap` apart on the keys' clock, stamped as the window system stamps them.
    void typeApart(const QString& text, std::chrono::microseconds gap, QWidget* into = nullptr) {
        for (const QChar c : text) {
            QWidget* target = into != nullptr ? into : QApplication::focusWidget();
            if (target == nullptr) target = navigator.get();
            WindowKeys::into(target).press(Qt::Key_unknown, Qt::NoModifier, QString(c),
                                           std::chrono::duration_cast<std::chrono::milliseconds>(gap));
        }
    }
    std::vector<long long> cartIds() { return till()->state().invoices().activeCart().ids(); }

    TypingClock typing;  // now() stands still between keys: only the keys move it on
    std::unique_ptr<Navigator> navigator;
    QPointer<DesktopShell> shell_;
};

}  // namespace tpos::test
