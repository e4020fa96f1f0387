// Pushed pages and their results, and pages and sheets opened by name.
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

// A page asked for by name is made with the asker's arguments, pushed, and hands back its result;
// an unknown name, or a context without a navigator, opens nothing and makes nothing.
TEST(NavigatorTest, PagesByNameAreMadeWithTheirArgumentsAndGiveTheirResult) {
    QWidget window;
    auto* navigator = new Navigator(new QWidget(), &window);
    window.show();
    int made = 0;
    Json madeWith;
    int changes = 0;
    setPageMaker(QStringLiteral("test_page"), [&](const PageArguments& arguments) {
        ++made;
        madeWith = arguments.values;
        if (arguments.onChanged) arguments.onChanged();
        return new QWidget();
    });
    std::optional<bool> result;
    startDetached([](Navigator* on, std::optional<bool>& out, int& changed) -> QCoro::Task<void> {
        PageArguments arguments;
        arguments.values["id"] = 7;
        arguments.onChanged = [&changed] { ++changed; };
        out = co_await openPage(on, QStringLiteral("test_page"), std::move(arguments));
    }(navigator, result, changes));
    ASSERT_EQ(navigator->pushedCount(), 1);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(madeWith, Json({{"id", 7}}));
    EXPECT_EQ(changes, 1);
    navigator->pop(navigator->top(), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);

    // Without arguments: no values, and a page closed without a result.
    result.reset();
    startDetached([](Navigator* on, std::optional<bool>& out) -> QCoro::Task<void> {
        out = co_await openPage(on, QStringLiteral("test_page"));
    }(navigator, result));
    ASSERT_EQ(navigator->pushedCount(), 1);
    EXPECT_TRUE(madeWith.is_null());
    QTimer::singleShot(0, navigator, [navigator] { navigator->pop(navigator->top()); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    EXPECT_EQ(made, 2);

    for (QWidget* context : {static_cast<QWidget*>(navigator), static_cast<QWidget*>(nullptr)}) {
        const QString name = context == nullptr ? QStringLiteral("test_page") : QStringLiteral("no_such_page");
        result.reset();
        Navigator::setRoot(nullptr);
        startDetached([](QWidget* over, QString asked, std::optional<bool>& out) -> QCoro::Task<void> {
            out = co_await openPage(over, asked);
        }(context, name, result));
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }));
        EXPECT_FALSE(*result);
        EXPECT_EQ(navigator->pushedCount(), 0);
        EXPECT_EQ(made, 2);
    }
    setPageMaker(QStringLiteral("test_page"), nullptr);
}

// A sheet asked for by name gets the request and its answer comes back as its type; an unknown
// sheet answers nothing.
TEST(NavigatorTest, SheetsByNameAnswerTheirCaller) {
    setSheetOpener(QStringLiteral("test_sheet"), [](QWidget*, std::any request) -> QCoro::Task<std::any> {
        co_return std::optional<int>(std::any_cast<int>(request) * 2);
    });
    std::optional<std::optional<int>> answer;
    startDetached([](std::optional<std::optional<int>>& out) -> QCoro::Task<void> {
        out = co_await askSheet<std::optional<int>>(nullptr, QStringLiteral("test_sheet"), 21);
    }(answer));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::optional<int>(42));

    setSheetOpener(QStringLiteral("test_sheet"), nullptr);
    std::optional<bool> confirmed;
    startDetached([](std::optional<bool>& out) -> QCoro::Task<void> {
        out = co_await askSheet<bool>(nullptr, QStringLiteral("test_sheet"), 21);
    }(confirmed));
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirmed.has_value(); }));
    EXPECT_FALSE(*confirmed);
}

}  // namespace
}  // namespace tpos::test
