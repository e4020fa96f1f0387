// The wedge scanner's settings and test pages, offscreen, driven by keys on an injected clock;
// the stored record is read afterwards.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <chrono>

#include "common/async.h"
#include "common/time_text.h"
#include "selling/external_scanner_pages.h"
#include "selling/pos_page_fixture.h"
#include "support/fake_scanner_feedback.h"
#include "ui/form_parts.h"
#include "ui/scan_guard.h"

using namespace tpos;
using namespace tpos::test;

namespace {

// Plays a barcode reader and a user against the scanner's settings page and test page, then checks
// what the pages show and what they stored. SetUp puts a navigator on screen and hands the
// application the fixture's clock; push opens a page, key sends one stamped key to the focused
// widget, and burst sends a text with an exact gap between its keys. After SetUp the clock member
// stands still until burst or a test body adds to it. Loading and saving run asynchronously, so
// the tests poll with waitUntil before they read such results.
class ScannerPagesTest : public TillTest {
protected:
    void SetUp() override {
        TillTest::SetUp();
        clock = std::chrono::system_clock::now();
        // The lambda reads the member at the moment of the call, so an addition to clock is seen
        // at once. It holds the fixture's address, which is why TearDown takes it out again.
        setClockForTesting([this] { return clock; });
        QGuiApplication::setLayoutDirection(Qt::RightToLeft);
        navigator = std::make_unique<Navigator>(new QWidget());
        Navigator::setRoot(navigator.get());
        navigator->resize(900, 720);
        navigator->show();
        // Qt gives the application's focus to a widget in the active window. Without this,
        // setFocus in the tests could leave focusWidget null and key would send to the navigator
        // instead.
        QApplication::setActiveWindow(navigator.get());
    }
    void TearDown() override {
        // The pages go with the navigator first, while the guard and the test clock are still in
        // place. The global state is put back after that.
        navigator.reset();
        ScanGuard::instance().resetForTesting();
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        setClockForTesting({});
        TillTest::TearDown();
    }
    void push(QWidget* page) {
        // The page and navigator are passed as parameters, not captured: a coroutine copies its
        // parameters into its frame, while captures die with the temporary lambda and would dangle
        // after the first suspension.
        startDetached([](Navigator* nav, QWidget* p) -> QCoro::Task<void> { co_await nav->push(p); }(navigator.get(), page));
    }
    ExternalScannerSettingsPage* openSettings() {
        auto* page = new ExternalScannerSettingsPage();
        push(page);
        // Tests may touch the controls only once the stored record has been read, so a record
        // meant for the page has to be set before this call. EXPECT is used because ASSERT cannot
        // stand in a function that returns a value.
        EXPECT_TRUE(waitUntil([&] { return !page->loading; }));
        return page;
    }
    QCheckBox* box(ExternalScannerSettingsPage* page, const char* name) {
        // The cast gives null for a control that is no check box, such as "mode" or "test", and
        // the callers use the result unchecked.
        return qobject_cast<QCheckBox*>(page->control(QString::fromLatin1(name)));
    }
    // A key press and release to whatever has the focus (the window when nothing has).
    void key(int code, const QString& text = {}) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : navigator.get();
        // Stamped, as the window system stamps a key, on the test's clock.
        const auto stamp = static_cast<quint64>(clock.time_since_epoch() / std::chrono::milliseconds(1));
        QKeyEvent down(QEvent::KeyPress, code, Qt::NoModifier, text);
        down.setTimestamp(stamp);
        QApplication::sendEvent(target, &down);
        // A check box toggles when Space is released, so a press alone would change nothing. The
        // release goes to the widget that got the press, even if the press moved the focus.
        QKeyEvent up(QEvent::KeyRelease, code, Qt::NoModifier, text);
        up.setTimestamp(stamp);
        QApplication::sendEvent(target, &up);
    }
    void burst(const QString& text, long long gapMicros = 10'000) {
        for (const QChar c : text) {
            // The clock moves before the key, so the first character also stands a gap away from
            // whatever came before: "12345" at the default gap takes 50 ms in all.
            clock += std::chrono::microseconds(gapMicros);
            key(c == u' ' ? Qt::Key_Space : Qt::Key_unknown, QString(c));
        }
    }
    Json stored() { return Json::parse(setting("external_barcode_scanner_settings")); }

    TimePoint clock;
    std::unique_ptr<Navigator> navigator;
};

}  // namespace

TEST_F(ScannerPagesTest, TurningTheReaderOffGreysTheOtherControlsAndKeepsThem) {
    // Two members are stored and the rest come from the defaults; the save further down writes out
    // all eight.
    setSetting("external_barcode_scanner_settings", R"({"autoAdd": false, "mode": "hid"})");
    ExternalScannerSettingsPage* page = openSettings();
    EXPECT_FALSE(box(page, "autoAdd")->isChecked());
    EXPECT_EQ(qobject_cast<QComboBox*>(page->control("mode"))->currentText(), "Bluetooth HID");
    screenshot(navigator.get(), "scanner-settings.png");
    box(page, "successSound")->setFocus();
    key(Qt::Key_Space);
    EXPECT_FALSE(page->settings.successSound);  // shown at once
    box(page, "enabled")->setFocus();
    key(Qt::Key_Space);
    EXPECT_FALSE(page->settings.enabled);
    for (const char* name : {"mode", "enterSuffix", "successSound", "successVibration", "errorFeedback", "autoAdd",
                             "incrementRepeated", "test"}) {
        EXPECT_FALSE(page->control(name)->isEnabled()) << name;
    }
    // This box also still has the focus, so the Space sent below reaches it and turns the reader
    // on again.
    EXPECT_TRUE(box(page, "enabled")->isEnabled());
    // The page's own settings change at once but the record follows later. Waiting for enabled to
    // be false makes sure the second save has landed, not just the one for successSound, before
    // the whole text is compared.
    ASSERT_TRUE(waitUntil([&] { return stored()["enabled"] == false; }));
    EXPECT_EQ(jsonText(stored()),
              R"({"enabled":false,"mode":"hid","enterSuffix":true,"successSound":false,"successVibration":true,)"
              R"("errorFeedback":true,"autoAdd":false,"incrementRepeated":true})");
    key(Qt::Key_Space);  // on again: the earlier values are back
    EXPECT_TRUE(page->control("test")->isEnabled());
    EXPECT_FALSE(box(page, "autoAdd")->isChecked());
    EXPECT_FALSE(box(page, "successSound")->isChecked());
    ASSERT_TRUE(waitUntil([&] { return stored()["enabled"] == true; }));
    EXPECT_EQ(wait(ExternalScannerSettings::load()), page->settings);
}

TEST_F(ScannerPagesTest, TheTestPageCapturesAfterTheIdleGapWithoutEnter) {
    ExternalScannerSettingsPage* page = openSettings();
    box(page, "enterSuffix")->setFocus();
    key(Qt::Key_Space);  // the reader sends no Enter
    qobject_cast<QPushButton*>(page->control("test"))->click();
    ExternalScannerTestPage* test = nullptr;
    // The click opens the page asynchronously, so it is looked up again on each poll until it
    // exists and is shown.
    ASSERT_TRUE(waitUntil([&] {
        test = navigator->findChild<ExternalScannerTestPage*>();
        return test != nullptr && test->isVisible();
    }));
    EXPECT_FALSE(test->settings.enterSuffix);
    EXPECT_EQ(test->rowValue("القيمة الخام"), "—");
    burst("12345");
    EXPECT_EQ(test->rowValue("القيمة الخام"), "12345");  // live
    EXPECT_EQ(test->rowValue("القيمة بعد التنظيف"), "—");
    EXPECT_EQ(test->rowValue("عدد الأحرف"), "5");
    const TimePoint lastKey = clock;
    // A silence of exactly 110 ms is the shortest that ends a burst. The clock is moved by hand,
    // then the wait lets the page notice it; the capture bears the time of that end, not of the
    // last key.
    clock += std::chrono::milliseconds(110);
    ASSERT_TRUE(waitUntil([&] { return test->lastCapture.has_value(); }));
    EXPECT_EQ(test->lastCapture->time, lastKey + std::chrono::milliseconds(110));
    EXPECT_EQ(test->rowValue("القيمة بعد التنظيف"), "12345");
    EXPECT_EQ(test->rowValue("وقت القراءة"),
              QString::fromStdString(localTimeText(test->lastCapture->time)).replace(u'T', u' '));
    EXPECT_EQ(test->rowValue("Enter suffix"), "لا / بانتظار");
    EXPECT_EQ(test->findChild<QLabel*>("captureHeading")->text(), "Scanner detected / تم اكتشاف القارئ");
    // The reader's Enter ends its code in this mode too.
    clock += std::chrono::milliseconds(150);
    burst("999");
    key(Qt::Key_Return);
    // Enter closes the burst inside key itself, so the buffer is already empty here and no wait is
    // needed.
    EXPECT_EQ(test->burst().length(), 0);
    EXPECT_EQ(test->rowValue("القيمة الخام"), "999");
    EXPECT_EQ(test->rowValue("Enter suffix"), "نعم");
    // Closing the page ends its capture.
    const int captures = ScanGuard::instance().captureCount();
    navigator->pop(test);
    // The popped page is deleted through a posted event. Delivering it here runs the destructor,
    // which gives up the capture before the count is read; test must not be used after this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(ScanGuard::instance().captureCount(), captures - 1);
}

TEST_F(ScannerPagesTest, TheTestPageBuffersSpacesAndIgnoresSlowTyping) {
    push(new ExternalScannerTestPage(ExternalScannerSettings{}));  // Enter suffix on, auto mode
    ExternalScannerTestPage* test = navigator->findChild<ExternalScannerTestPage*>();
    ASSERT_NE(test, nullptr);
    // At 150 ms apart no gap is fast, so the Enter finds no scan and the rows keep their dash.
    burst("12", 150'000);  // by hand
    key(Qt::Key_Return);
    EXPECT_FALSE(test->lastCapture.has_value());
    EXPECT_EQ(test->rowValue("القيمة الخام"), "—");
    // The raw value keeps the space and the code drops it, while the character count follows the
    // raw text: 5, not 4.
    burst("12 34");
    key(Qt::Key_Return);
    ASSERT_TRUE(test->lastCapture.has_value());
    EXPECT_EQ(test->rowValue("القيمة الخام"), "12 34");
    EXPECT_EQ(test->rowValue("القيمة بعد التنظيف"), "1234");
    EXPECT_EQ(test->rowValue("عدد الأحرف"), "5");
    EXPECT_EQ(test->rowValue("Enter suffix"), "نعم");
    screenshot(navigator.get(), "scanner-test-page.png");
    clock += std::chrono::milliseconds(150);
    burst("77");  // after a capture the rows keep describing it
    EXPECT_EQ(test->liveText, "77");
    EXPECT_EQ(test->rowValue("القيمة الخام"), "12 34");
}

// A reader that ends its codes with Tab: the page shows the scan, and the Tab goes nowhere else.
// Without any ending, a code of six characters or more is shown once the reader falls quiet, with
// the Enter suffix on too.
TEST_F(ScannerPagesTest, TheTestPageShowsAScanEndedByTabOrByNothing) {
    push(new ExternalScannerTestPage(ExternalScannerSettings{}));
    ExternalScannerTestPage* test = navigator->findChild<ExternalScannerTestPage*>();
    ASSERT_NE(test, nullptr);
    ASSERT_TRUE(waitUntil([&] { return test->isVisible(); }));
    // Tab normally moves the focus on. Finding the same widget focused after the scan shows that
    // the page kept the Tab to itself.
    QWidget* focus = QApplication::focusWidget();
    WindowKeys keys(navigator.get());
    keys.scan(QStringLiteral("5566"), WindowKeys::Ending::Tab);
    ASSERT_TRUE(test->lastCapture.has_value());
    EXPECT_EQ(test->rowValue("القيمة الخام"), "5566");
    EXPECT_EQ(test->rowValue("Enter suffix"), "لا / بانتظار");
    EXPECT_EQ(QApplication::focusWidget(), focus);
    screenshot(navigator.get(), "scanner-test-page-tab.png");
    keys.pause(WindowKeys::kHand);
    keys.scan(QStringLiteral("AB-12cd"), WindowKeys::Ending::None);
    // lastCapture still holds "5566" at first, so the wait has to look at the text; has_value
    // would be true at once.
    ASSERT_TRUE(waitUntil([&] { return test->lastCapture->raw == "AB-12cd"; }));
    EXPECT_EQ(test->rowValue("القيمة بعد التنظيف"), "AB-12cd");
}

// With the mode list open a reader's burst changes nothing in it: the mode and the stored record
// stay, the guard stays on, and the notice shows in the window under the list.
TEST_F(ScannerPagesTest, AScanChangesNothingInTheOpenModeList) {
    ScanGuard::instance().install();
    FakeScannerFeedback feedback;
    ScanGuard::instance().feedback = &feedback;
    ExternalScannerSettingsPage* page = openSettings();
    auto* mode = qobject_cast<QComboBox*>(page->control("mode"));
    mode->setFocus();
    mode->showPopup();
    QAbstractItemView* list = mode->view();
    ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }));
    // Only the highlight moves; the box keeps index 0 until a row is chosen. An Enter leaking from
    // the scan would pick this row and switch the mode, which the checks below would show.
    list->setCurrentIndex(list->model()->index(1, 0));  // «Bluetooth HID» highlighted
    WindowKeys keys(navigator.get());
    keys.pause(WindowKeys::kHand);
    keys.scan(QStringLiteral("6291041500213"));
    keysLanded();
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->currentIndex().row(), 1);
    EXPECT_EQ(mode->currentIndex(), 0);
    EXPECT_FALSE(page->settings.isHidMode());
    EXPECT_TRUE(ScanGuard::instance().active());
    EXPECT_EQ(setting("external_barcode_scanner_settings"), "");
    // Thirteen digits and their ending give one refusal for the whole scan, not one for each key.
    EXPECT_EQ(feedback.calls.size(), 1u);
    EXPECT_EQ(visibleMessage(page), ScanGuard::refusalText());
    screenshot(navigator.get(), "scan-refused-under-mode-list.png");
    mode->hidePopup();
}
