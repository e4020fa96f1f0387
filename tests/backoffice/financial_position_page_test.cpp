// The financial position page on a fixture database: a reconciliation after a count is stored
// and raises the net position by its difference; an empty target stores nothing.
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "backoffice/backoffice_fixture.h"
#include "backoffice/financial_position_page.h"
#include "backoffice/report_parts.h"
#include "support/temp_db.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/row_list.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

using namespace tpos;
using namespace tpos::test;

namespace {

// Takes the net position the page shows as a baseline, enters a counted target in the reconcile
// dialog and follows the difference into the table, the figures and the movement list. The
// adjustment stored is the target minus the position shown, so the checks are written relative to
// that baseline and don't depend on what the fixture starts with. Figures and movements arrive
// after the click, so each is waited for before it is read.
class FinancialPositionTest : public BackofficeTest {
protected:
    // Waits for the figures because netAssets() reads through the optional and needs it filled.
    // The check is an EXPECT since an ASSERT can't be used in a function that returns a value.
    FinancialPositionPage* open() {
        auto* page = show<FinancialPositionPage>();
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->figures().has_value(); }));
        return page;
    }
    double netAssets(FinancialPositionPage* page) { return jsonDouble(page->figures()->at("netAssets")); }

    // Opens the dialog from the page's button, replaces the target and saves.
    void reconcileTo(FinancialPositionPage* page, const QString& target, const QString& note = {}) {
        QTest::mouseClick(page->findChild<QPushButton*>("reconcileButton"), Qt::LeftButton);
        SheetDialog* dialog = popup("reconcileDialog");
        // A failed ASSERT leaves only this helper; the calling test carries on with its next line.
        ASSERT_NE(dialog, nullptr);
        // An empty target is typed too, which clears the amount the dialog filled in beforehand.
        type(field(dialog, "targetField"), target);
        if (!note.isEmpty()) keys(field(dialog, "noteField"), note);
        clickButton(dialog, "confirmButton");
    }
};

}  // namespace

TEST_F(FinancialPositionTest, AReconciliationAboveTheShownPositionIsStoredAndAddedToIt) {
    const long long samer = customer("سامر");
    // A sale of 100 with 40 paid leaves 60 owed, the receivables figure expected below.
    creditSale(samer, 100, 40);
    FinancialPositionPage* page = open();
    EXPECT_FALSE(page->body()->showsProgress());
    const double shown = netAssets(page);
    EXPECT_EQ(page->figureText("netAssets"), money(shown));
    EXPECT_EQ(page->figureText("receivables"), money(60));
    EXPECT_FALSE(page->showsReconciliationsLine());
    EXPECT_FALSE(page->movementList()->isVisibleTo(page));

    QTest::mouseClick(page->findChild<QPushButton*>("reconcileButton"), Qt::LeftButton);
    SheetDialog* dialog = popup("reconcileDialog");
    // The dialog starts from the position shown, as a plain number with two decimals, so
    // confirming it unchanged would mean no difference.
    EXPECT_EQ(field(dialog, "targetField")->text(), QString::number(shown, 'f', 2));
    clickButton(dialog, "cancelButton");
    closed("reconcileDialog");
    EXPECT_EQ(value("SELECT COUNT(*) FROM financial_reconciliations"), 0);

    reconcileTo(page, QString::number(shown + 100, 'f', 2));
    // The line appears once the page has read its figures again, so the texts checked below are
    // the new ones.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->showsReconciliationsLine(); }));
    EXPECT_EQ(value("SELECT adjustment_amount FROM financial_reconciliations"), 100.0);
    // No note was given, so an empty text is stored and the movement takes the general title
    // checked below.
    EXPECT_EQ(value("SELECT note FROM financial_reconciliations"), "");
    EXPECT_EQ(page->figureText("reconciliations"), money(100));
    EXPECT_EQ(page->figureText("netAssets"), money(shown + 100));
    // The movement list fills on its own, so the refreshed figures don't guarantee its row.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->movementList()->rowModel()->rowsShown() == 1; }));
    const ListLine line = page->movementList()->rowModel()->lineAt(0);
    EXPECT_EQ(line.title, QStringLiteral("تسوية بعد جرد"));
    EXPECT_EQ(line.trailing, money(100));
    EXPECT_EQ(line.trailingColor, theme::blue);
    EXPECT_EQ(visibleMessage(page), QStringLiteral("تم حفظ تسوية الجرد"));

    // A count below: a negative adjustment in red; the two cancel out and the line goes.
    reconcileTo(page, QString::number(shown, 'f', 2), QStringLiteral(" جرد آخر الشهر "));
    // The position now stands at shown + 100, so a target of shown stores -100. The sum 100 - 100
    // is 0 and hides the line, yet both movements stay listed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->showsReconciliationsLine(); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->movementList()->rowModel()->rowsShown() == 2; }));
    // The newest movement comes first, and its trimmed note serves as the title.
    const ListLine down = page->movementList()->rowModel()->lineAt(0);
    EXPECT_EQ(down.title, QStringLiteral("جرد آخر الشهر"));
    EXPECT_EQ(down.trailingColor, theme::red);
    EXPECT_EQ(down.icon, AppIcon::ArrowIn);
}

TEST_F(FinancialPositionTest, AnEmptyTargetIsRefusedAndStoresNothing) {
    FinancialPositionPage* page = open();
    EXPECT_EQ(page->figureText("profit"), money(0));
    reconcileTo(page, QString());
    // The refusal is waited for before counting, so the zero is read after the attempt.
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleMessage(page) == QStringLiteral("قيمة التسوية غير صالحة"); }));
    EXPECT_EQ(value("SELECT COUNT(*) FROM financial_reconciliations"), 0);
    EXPECT_FALSE(page->showsReconciliationsLine());
}
