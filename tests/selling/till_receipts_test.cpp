// The till's receipt queue on its own: the outcomes of a rush and where they are told.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <QWidget>

#include "common/errors.h"
#include "selling/till_receipts.h"
#include "ui/form_parts.h"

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
    TillReceipts::instance().tellIn(&window);
    showNotice(&window, QStringLiteral("قبل"));  // the bar is busy
    queueReceipts({{"1", nullptr}, {"2", nullptr}, {"3", nullptr}, {"4", "لا ورق"}, {"5", nullptr}, {"6", nullptr}});
    EXPECT_EQ(barMessages(window), (QStringList{"قبل", "تم حفظ 1، 2، 3 وطباعتها", "حُفظت 4 ولم تُطبع: Bad state: لا ورق",
                                                "تم حفظ 5، 6 وطباعتها"}));

    // The window goes (the screen locked): what ends meanwhile waits for the next one.
    TillReceipts::instance().tellIn(nullptr);
    queueReceipts({{"7", "لا ورق"}, {"8", nullptr}, {"9", nullptr}});
    EXPECT_TRUE(visibleMessage(&window).isEmpty());
    QWidget next;
    next.resize(800, 600);
    next.show();
    TillReceipts::instance().tellIn(&next);
    EXPECT_EQ(barMessages(next), (QStringList{"حُفظت 7 ولم تُطبع: Bad state: لا ورق", "تم حفظ 8، 9 وطباعتها"}));
}

}  // namespace
