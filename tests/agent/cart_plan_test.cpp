// Cart plans from the model's preview, applied through the screen's callbacks, and the
// which-product dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "agent/assistant_api.h"
#include "agent/cart_plan.h"
#include "common/async.h"
#include "support/temp_db.h"
#include "support/widget_driver.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos::test {
namespace {

Json candidate(long long id, const std::string& name) { return Json{{"product_id", id}, {"name", name}}; }

Json threeLines() {
    return Json{{"mode", "sale"},
                {"party_name", " أبو علي "},
                {"price_mode", "wholesale"},
                {"lines", Json::array({Json{{"name", "شاي اخضر"}, {"spoken_name", "شاي"}, {"status", "matched"},
                                            {"quantity", 2}, {"product_id", 10.0}, {"base_quantity", 12},
                                            {"unit", "علبة"}, {"conversion", "2 علبة = 12 قطعة"}},
                                       Json{{"name", "كيس شيبس"}, {"spoken_name", "كيس شيبس"}, {"status", "new"},
                                            {"price", 1.5}, {"price_from_user", true}, {"unknown_unit", "شوال"}},
                                       Json{{"name", "سيدرز"}, {"spoken_name", "سيدرز"}, {"status", "ambiguous"},
                                            {"quantity", 3}, {"base_quantity", 30}, {"unit", "كروز"},
                                            {"unknown_unit", "شوال"}, {"known_units", Json::array({"علبة", 1})},
                                            {"candidates", Json::array({candidate(21, "سيدرز أحمر"), candidate(22, "سيدرز أزرق")})}}})},
                {"matched", 1}, {"new", 1}, {"ambiguous", 1}};
}

// No preview, an empty list and lines that are not a list all give no plan, so a plan that exists
// has at least one line. Wrong types inside a line throw instead.
TEST(CartPlan, FromPreviewAndLines) {
    EXPECT_FALSE(AssistantCartPlan::fromPreview(std::nullopt));
    EXPECT_FALSE(AssistantCartPlan::fromPreview(Json{{"lines", Json::array()}}));
    EXPECT_FALSE(AssistantCartPlan::fromPreview(Json{{"lines", "x"}}));
    const auto retail = AssistantCartPlan::fromPreview(Json{{"price_mode", "retail"}, {"lines", Json::array({Json{{"name", "سكر"}}})}});
    ASSERT_TRUE(retail);
    EXPECT_FALSE(retail->wholesale);
    EXPECT_FALSE(retail->partyName);

    // A line with just a name counts as one piece of a new product: quantity 1, status "new" and
    // no product id.
    const AssistantCartLine bare = retail->lines[0];
    EXPECT_EQ(bare.name, "سكر");
    EXPECT_EQ(bare.spokenName, "");
    EXPECT_EQ(bare.status, "new");
    EXPECT_EQ(bare.quantity, 1);
    EXPECT_FALSE(bare.productId);
    EXPECT_TRUE(bare.knownUnits.empty());
    EXPECT_TRUE(bare.candidates.empty());

    const auto plan = AssistantCartPlan::fromPreview(threeLines());
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->partyName, " أبو علي ");  // as spoken, not trimmed
    EXPECT_TRUE(plan->wholesale);
    // The id arrives as the floating-point 10.0 and must still compare as the whole number 10.
    EXPECT_EQ(plan->lines[0].productId, 10);
    EXPECT_EQ(plan->lines[0].baseQuantity, 12);
    EXPECT_TRUE(plan->lines[1].priceFromUser);
    // A number among the units is turned into text rather than rejected.
    EXPECT_EQ(plan->lines[2].knownUnits, (std::vector<std::string>{"علبة", "1"}));
    EXPECT_EQ(plan->lines[2].candidates.size(), 2u);

    // withProduct leaves the plan's own line as it was and returns a changed one: the id, name and
    // status are set and the candidates dropped, while the spoken quantity 3 is kept.
    const AssistantCartLine chosen = plan->lines[2].withProduct(22, "سيدرز أزرق");
    EXPECT_EQ(chosen.status, "matched");
    EXPECT_EQ(chosen.productId, 22);
    EXPECT_EQ(chosen.name, "سيدرز أزرق");
    EXPECT_EQ(chosen.quantity, 3);
    EXPECT_TRUE(chosen.candidates.empty());

    EXPECT_THROW(AssistantCartLine::fromJson(Json{{"quantity", "two"}}), AssistantTypeError);
    EXPECT_THROW(AssistantCartLine::fromJson(Json{{"candidates", Json::array({1})}}), AssistantTypeError);
}

// Records which lines applyCartPlan hands to which callback. Both callbacks hold a pointer to this
// object, so it has to outlive the walk; the tests ensure that by waiting for the walk to finish.
struct Handed {
    std::vector<std::string> matched;
    std::vector<std::string> unknown;
    // Writes a line as name#id. The id is read unchecked, so a line may only arrive here with a
    // product, either from the preview or from the user's choice.
    CartLineCallback onMatched() {
        return [this](AssistantCartLine line) -> QCoro::Task<void> {
            matched.push_back(line.name + "#" + std::to_string(*line.productId));
            co_return;
        };
    }
    // Writes a line as spoken name, x and quantity, such as كيس شيبسx1. The suffix "+base" would
    // reveal a base quantity on a line that has no product.
    CartLineCallback onUnknown() {
        return [this](AssistantCartLine line) -> QCoro::Task<void> {
            unknown.push_back(line.spokenName + "x" + std::to_string(static_cast<int>(line.quantity)) +
                              (line.baseQuantity ? "+base" : ""));
            co_return;
        };
    }
};

// Wraps a plain function as the coroutine that applyCartPlan expects in place of the dialog. A
// coroutine lambda reads its captures from the lambda object, so the chooser must live until its
// task is done; the line is a by-value parameter and lives in the coroutine itself.
CartLineChooser choosing(std::function<std::optional<AssistantCartLine>(const AssistantCartLine&)> pick) {
    return [pick](QWidget*, AssistantCartLine line) -> QCoro::Task<std::optional<AssistantCartLine>> {
        co_return pick(line);
    };
}

TEST(CartPlan, ApplyAsksAboutAmbiguousLinesOnly) {
    QWidget screen;
    const AssistantCartPlan plan = *AssistantCartPlan::fromPreview(threeLines());
    const struct {
        const char* what;
        std::function<std::optional<AssistantCartLine>(const AssistantCartLine&)> pick;
        // Counts the lines handed to either callback. Of the three, the matched and the new one
        // always go through, so dismissing the question leaves 2 and answering it gives 3.
        int count;
        std::vector<std::string> matched;
        std::vector<std::string> unknown;
    } cases[] = {
        {"dismissed", [](const AssistantCartLine&) { return std::nullopt; }, 2, {"شاي اخضر#10"}, {"كيس شيبسx1"}},
        {"a candidate", [](const AssistantCartLine& l) { return l.withProduct(21, "سيدرز أحمر"); }, 3,
         {"شاي اخضر#10", "سيدرز أحمر#21"}, {"كيس شيبسx1"}},
        {"a new product", [](const AssistantCartLine& l) {
             // A fresh line carries over only the spoken name and quantity. The base quantity 30
             // stays behind, which is why the expected entry is سيدرزx3 without the suffix.
             AssistantCartLine created;
             created.name = created.spokenName = l.spokenName;
             created.quantity = l.quantity;
             return std::optional<AssistantCartLine>(created);
         }, 3, {"شاي اخضر#10"}, {"كيس شيبسx1", "سيدرزx3"}},
    };
    for (const auto& c : cases) {
        Handed handed;
        int asked = 0;
        auto pick = c.pick;
        const int count = wait(applyCartPlan(&screen, plan, handed.onMatched(), handed.onUnknown(),
                                             choosing([&](const AssistantCartLine& l) { ++asked; return pick(l); })));
        EXPECT_EQ(count, c.count) << c.what;
        // Just the third line is ambiguous, so one question is asked whatever the answer.
        EXPECT_EQ(asked, 1) << c.what;
        EXPECT_EQ(handed.matched, c.matched) << c.what;
        EXPECT_EQ(handed.unknown, c.unknown) << c.what;
    }

    // Ambiguous without candidates goes straight to onUnknown; a screen gone stops the walk.
    AssistantCartPlan lone;
    lone.lines.push_back(AssistantCartLine::fromJson(Json{{"spoken_name", "غرض"}, {"status", "ambiguous"}}));
    Handed handed;
    // The chooser wraps an empty function, and calling that would throw std::bad_function_call, so
    // this also proves that nobody is asked when there is nothing to choose from.
    EXPECT_EQ(wait(applyCartPlan(&screen, lone, handed.onMatched(), handed.onUnknown(), choosing({}))), 1);
    // A raw pointer without a parent, because the callback below deletes the widget in the middle
    // of the walk.
    auto* gone = new QWidget();
    Handed none;
    const CartLineCallback closing = [gone](AssistantCartLine) -> QCoro::Task<void> {
        delete gone;
        co_return;
    };
    // The first line is handed over and counted before the screen disappears, hence 1. The walk
    // has to check the screen again after each awaited callback; going on would use a deleted
    // widget and hand the new line to onUnknown.
    EXPECT_EQ(wait(applyCartPlan(gone, plan, closing, none.onUnknown(), choosing({}))), 1);
    EXPECT_TRUE(none.unknown.empty());
}

TEST(CartPlan, Summary) {
    const AssistantCartPlan plan = *AssistantCartPlan::fromPreview(threeLines());
    // The 2 is the count passed in, not the number of lines in the plan. The 1 comes from the
    // single line with a conversion, and شوال is named once though two lines carry it.
    EXPECT_EQ(cartPlanSummary(plan, 2),
              QStringLiteral("أُضيف 2 بندًا إلى السلة. حُوّل 1 منها من وحدة التغليف. وحدة شوال غير معروفة — راجع الكمية."));
    AssistantCartPlan plain;
    plain.lines.push_back(AssistantCartLine::fromJson(Json{{"name", "سكر"}}));
    // The sentences on conversions and unknown units are left out when no line calls for them.
    EXPECT_EQ(cartPlanSummary(plain, 1), QStringLiteral("أُضيف 1 بندًا إلى السلة."));
}

// Opens the real dialog once for each way of leaving it and checks the line that comes back. The
// ambiguous line has two candidates, and the row for a new product is separate from them.
TEST(WhichProduct, CandidatesANewProductOrNothing) {
    theme::apply(*qApp);
    QWidget window;
    window.setLayoutDirection(Qt::RightToLeft);
    window.resize(900, 640);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const AssistantCartLine line = AssistantCartPlan::fromPreview(threeLines())->lines[2];

    enum class Choice { Second, New, Ignore, Escape };
    for (const Choice choice : {Choice::Second, Choice::New, Choice::Ignore, Choice::Escape}) {
        // The outer optional tells whether the dialog has finished, the inner one what was chosen.
        // A single optional could not tell a dismissed dialog from one still open.
        std::optional<std::optional<AssistantCartLine>> result;
        // The lambda is a temporary that is gone after this statement while the coroutine is still
        // suspended, so everything is passed as a parameter rather than captured. The result is
        // passed by reference and must stay in scope until the coroutine has written it.
        startDetached([](QWidget* context, AssistantCartLine l, auto& out) -> QCoro::Task<void> {
            out = co_await askWhichProduct(context, l);
        }(&window, line, result));
        SheetDialog* dialog = test::openSheetIn(window);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("أي صنف تقصد بـ «سيدرز»؟"));
        const QList<QPushButton*> rows = dialog->findChildren<QPushButton*>("candidateRow");
        // Stops the test before rows[1] is read from a shorter list.
        ASSERT_EQ(rows.size(), 2);
        EXPECT_EQ(rows[1]->accessibleName(), QStringLiteral("سيدرز أزرق"));
        auto* fresh = dialog->findChild<QPushButton*>("newProductRow");
        EXPECT_EQ(fresh->accessibleName(), QStringLiteral("صنف جديد باسم «سيدرز»"));
        EXPECT_EQ(dialog->findChild<QPushButton*>("ignoreButton")->text(), QStringLiteral("تجاهل هذا البند"));
        // Saves a picture only on request, once, into the folder named by the variable.
        if (qEnvironmentVariableIsSet("TPOS_SCREENSHOTS") && choice == Choice::Second) {
            QTest::qWait(200);
            window.screen()->grabWindow(0).save(qEnvironmentVariable("TPOS_SCREENSHOTS") + "/which-product.png");
        }
        switch (choice) {
            case Choice::Second: QTest::mouseClick(rows[1], Qt::LeftButton); break;
            case Choice::New:
                // This choice is made by keyboard, so the row has to work as a focused button and
                // not just under the mouse.
                fresh->setFocus();
                QTest::keyClick(fresh, Qt::Key_Space);
                break;
            case Choice::Ignore: QTest::mouseClick(dialog->findChild<QPushButton*>("ignoreButton"), Qt::LeftButton); break;
            case Choice::Escape: QTest::keyClick(dialog, Qt::Key_Escape); break;
        }
        // The answer arrives through the event loop, so the test keeps it running until the
        // coroutine has stored its result.
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }));
        // Widgets released with deleteLater go now, so the next round cannot find the rows of the
        // closed dialog.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const std::optional<AssistantCartLine>& chosen = *result;
        switch (choice) {
            case Choice::Second:
                ASSERT_TRUE(chosen);
                EXPECT_EQ(chosen->productId, 22);
                EXPECT_EQ(chosen->name, "سيدرز أزرق");
                EXPECT_EQ(chosen->status, "matched");
                // Choosing a candidate keeps the base quantity of the preview.
                EXPECT_EQ(chosen->baseQuantity, 30);
                break;
            case Choice::New:
                ASSERT_TRUE(chosen);
                EXPECT_EQ(chosen->name, "سيدرز");
                EXPECT_EQ(chosen->status, "new");
                EXPECT_EQ(chosen->quantity, 3);
                // The spoken quantity and unit survive, but the base quantity, the unknown unit
                // and the list of known units are cleared, as no existing product stands behind
                // the line any more.
                EXPECT_EQ(chosen->unit, "كروز");
                EXPECT_FALSE(chosen->productId);
                EXPECT_FALSE(chosen->baseQuantity);
                EXPECT_FALSE(chosen->unknownUnit);
                EXPECT_TRUE(chosen->knownUnits.empty());
                break;
            case Choice::Ignore:
            // Ignoring the line and pressing Escape mean the same to the caller: finished, with no
            // line.
            case Choice::Escape: EXPECT_FALSE(chosen); break;
        }
    }
}

}  // namespace
}  // namespace tpos::test
