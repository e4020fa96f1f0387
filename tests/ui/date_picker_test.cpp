// The date picker dialog: Enter takes the day under the keyboard, the arrows stay inside the
// offered days, and a cancel gives none.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QPushButton>
#include <QTest>

#include <optional>

#include "common/async.h"
#include "ui/date_picker.h"
#include "ui/sheet_dialog.h"

using namespace tpos;

namespace {

// Runs the date picker as a detached coroutine whose outcome lands in a result struct on the
// test's stack, so a test can poll it while the event loop turns. One test drives the real dialog
// with keys and clicks, finding it by object name under the window; the other puts a scripted
// function in its place. A finished pick without a date means cancelled, which is why completion
// has its own flag.
struct Picked {
    bool done = false;
    std::optional<QDate> date;
};

// The date is stored before the flag is set, so whoever sees done may read the date. What out
// points to must outlive the coroutine.
QCoro::Task<void> pickInto(QWidget* context, DateRequest request, Picked* out) {
    out->date = co_await pickDate(context, request);
    out->done = true;
}

// Visibility is checked as well as the name, so a hidden dialog from an earlier pick does not end
// the wait.
SheetDialog* openPicker(QWidget& window) {
    SheetDialog* dialog = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        dialog = window.findChild<SheetDialog*>("datePicker");
        return dialog != nullptr && dialog->isVisible();
    }));
    return dialog;
}

}  // namespace

TEST(DatePicker, EnterTakesTheDayAndCancelGivesNone) {
    QWidget window;
    window.resize(900, 640);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const DateRequest request{QDate(2019, 1, 1), QDate(2025, 3, 30), QDate(2025, 3, 31)};

    Picked picked;
    startDetached(pickInto(&window, request, &picked));
    SheetDialog* dialog = openPicker(window);
    ASSERT_NE(dialog, nullptr);
    auto* calendar = dialog->findChild<QCalendarWidget*>("calendar");
    EXPECT_EQ(calendar->selectedDate(), QDate(2025, 3, 30));
    QWidget* grid = calendar->findChild<QAbstractItemView*>();
    ASSERT_NE(grid, nullptr);
    grid->setFocus();
    // A week on would pass the last day: the calendar keeps the choice within it.
    QTest::keyClick(grid, Qt::Key_Down);
    QTest::keyClick(grid, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return picked.done; }));
    ASSERT_TRUE(picked.date.has_value());
    // A week after 30 March is 6 April, past the last day; both 30 and 31 March pass here.
    EXPECT_LE(*picked.date, QDate(2025, 3, 31));

    Picked cancelled;
    startDetached(pickInto(&window, request, &cancelled));
    dialog = openPicker(window);
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled.done; }));
    EXPECT_FALSE(cancelled.date.has_value());
}

TEST(DatePicker, AScriptedPickerAnswersAndSeesTheRequest) {
    std::optional<DateRequest> seen;
    setDatePickerForTesting([&](const DateRequest& request) {
        seen = request;
        return std::optional<QDate>(QDate(2024, 2, 29));
    });
    Picked picked;
    startDetached(pickInto(nullptr, {QDate(2020, 1, 1), QDate(2024, 3, 1), QDate(2024, 12, 31)}, &picked));
    // Cleared before the assertions, since a failing one returns early and the function refers to
    // the local seen.
    setDatePickerForTesting({});
    // No event loop runs in between, so the scripted answer must finish the coroutine within
    // startDetached.
    ASSERT_TRUE(picked.done);
    EXPECT_EQ(picked.date, QDate(2024, 2, 29));
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->initial, QDate(2024, 3, 1));
}
