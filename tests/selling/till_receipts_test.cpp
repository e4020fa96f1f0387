// The till's receipt queue on its own: the outcomes of a rush and where they are told.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "common/errors.h"
#include "selling/till_receipts.h"
#include "ui/form_parts.h"
#include "ui/sheet_dialog.h"

using namespace tpos;

namespace {

// Receipts that end at once, each printing or failing with its text.
void queueReceipts(const std::vector<std::pair<QString, const char*>>& receipts) {
    for (const auto& [number, failure] : receipts) {
        TillReceipts::Print print = [failure]() -> QCoro::Task<void> {
            if (failure != nullptr) throw BadState(failure);
            co_return;
        };
        TillReceipts::instance().queue(number, std::move(print));
    }
    ASSERT_TRUE(QTest::qWaitFor([] { return TillReceipts::instance().waiting().isEmpty(); }, 5000));
}

// What the window's message bar shows, one message after another until it is empty.
QStringList barMessages(QWidget& window) {
    QStringList shown;
    auto* timer = window.findChild<QTimer*>(QStringLiteral("messageTimer"));
    for (int turn = 0; turn < 10 && timer != nullptr && !visibleMessage(&window).isEmpty(); ++turn) {
        shown << visibleMessage(&window);
        timer->start(0);
        if (!QTest::qWaitFor([&] { return visibleMessage(&window) != shown.last(); })) break;
    }
    return shown;
}

// Printed receipts whose notice would still wait its turn are told in one notice; a receipt not
// printed is told on its own, in its place. Without a main window they are kept for the next.
TEST(TillReceipts, ARushIsToldInOneNoticeAFailureApartAndNothingIsLostWithoutAWindow) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));  // seen: a notice's time runs
    TillReceipts::instance().tellIn(&window);
    showNotice(&window, QStringLiteral("قبل"));  // the bar is busy
    queueReceipts({{"1", nullptr}, {"2", nullptr}, {"3", nullptr}, {"4", "لا ورق"}, {"5", nullptr}, {"6", nullptr}});
    EXPECT_EQ(barMessages(window), (QStringList{"قبل", "تم حفظ 1، 2، 3 وطباعتها", "حُفظت 4 ولم تُطبع: لا ورق",
                                                "تم حفظ 5، 6 وطباعتها"}));

    // The window goes (the screen locked): what ends meanwhile waits for the next one.
    TillReceipts::instance().tellIn(nullptr);
    queueReceipts({{"7", "لا ورق"}, {"8", nullptr}, {"9", nullptr}});
    EXPECT_TRUE(visibleMessage(&window).isEmpty());
    QWidget next;
    next.resize(800, 600);
    next.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&next));
    TillReceipts::instance().tellIn(&next);
    EXPECT_EQ(barMessages(next), (QStringList{"حُفظت 7 ولم تُطبع: لا ورق", "تم حفظ 8، 9 وطباعتها"}));
}

// A receipt that fails while a sheet stands over the main window, the sheet kept open past the
// bar's time: its notice is not spent under the sheet but shows for its whole time once the sheet
// closed, and it never takes the focus.
TEST(TillReceipts, ANoticeIsNotSpentUnderASheet) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    QApplication::setActiveWindow(&window);
    TillReceipts::instance().tellIn(&window);
    auto* sheet = new SheetDialog(&window);
    auto* field = new QLineEdit();
    (new QVBoxLayout(sheet->panel()))->addWidget(field);
    sheet->show();
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible() && field->hasFocus(); }));

    queueReceipts({{"31", "لا ورق"}});
    const QString notice = "حُفظت 31 ولم تُطبع: لا ورق";
    auto* timer = window.findChild<QTimer*>(QStringLiteral("messageTimer"));
    ASSERT_NE(timer, nullptr);
    for (int passed = 0; passed < 3; ++passed) {  // the bar's time, and more, while the sheet is open
        timer->start(0);
        QTest::qWait(20);
    }
    EXPECT_TRUE(field->hasFocus());
    sheet->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isVisible(); }));
    QTest::qWait(20);
    EXPECT_EQ(visibleMessage(&window), notice);
    EXPECT_TRUE(timer->isActive());
    EXPECT_GT(timer->remainingTime(), 3000);
    EXPECT_EQ(barMessages(window), QStringList{notice});
    TillReceipts::instance().resetForTesting();
}

}  // namespace
