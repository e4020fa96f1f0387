// Pushed pages and their results.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <optional>

#include "common/async.h"
#include "ui/navigation.h"

namespace tpos::test {
namespace {

// A page that closes itself from within the event loop (after a save, a reply or a timer) hands
// its result to whoever pushed it.
TEST(NavigatorTest, APagePoppedFromTheEventLoopGivesItsResult) {
    QWidget window;
    auto* navigator = new Navigator(new QWidget(), &window);
    window.show();
    for (const bool withResult : {true, false}) {
        std::optional<bool> result;
        auto* page = new QWidget();
        startDetached([](Navigator* on, QWidget* shown, std::optional<bool>& out) -> QCoro::Task<void> {
            out = co_await on->push(shown);
        }(navigator, page, result));
        EXPECT_EQ(navigator->top(), page);
        QTimer::singleShot(0, page, [navigator, page, withResult] { navigator->pop(page, withResult); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }));
        EXPECT_EQ(*result, withResult);
        EXPECT_EQ(navigator->pushedCount(), 0);
    }
}

}  // namespace
}  // namespace tpos::test
