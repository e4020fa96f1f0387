/*
 * Checks the cash box screen from the title of one entry up to whole vouchers and day closings.
 * The title cases call the formatting function directly, while the page tests post documents, open
 * the page and work its dialogs as a user would. A confirmed dialog writes and reloads
 * asynchronously, so the tests wait for the expected rows or balance together with an idle loader
 * before they read the list. What is shown is then compared with the cash tables.
 */
#include <QLabel>
#include <QToolButton>

#include "backoffice/backoffice_fixture.h"
#include "backoffice/cash_page.h"
#include "business/business_service.h"
#include "support/temp_db.h"
#include "support/widget_driver.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/paged_loader.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

using namespace tpos;
using namespace tpos::test;

// The party is appended after a dash, unless the description already names it or holds a generic
// word for customer or supplier, which the name then replaces. The name is trimmed first, and a
// blank description gives way to the category.
TEST(CashEntryTitle, PutsThePartyIn) {
    struct Case {
        const char* description;
        const char* category;
        const char* party;  // nullptr: none
        const char* title;
    } cases[] = {
        {"فاتورة بيع 12", "مبيعات", "سامر", "فاتورة بيع 12 — سامر"},
        {"فاتورة بيع 13", "مبيعات", nullptr, "فاتورة بيع 13"},
        {"دفعة من عميل", "دفعة عميل", " سامر ", "دفعة من عميل — سامر"},
        {"مبلغ على العميل", "حركة حساب عميل", "سامر", "مبلغ على سامر"},
        {"مبلغ للعميل", "حركة حساب عميل", "سامر", "مبلغ لسامر"},
        {"مبلغ على المورّد", "", "نور", "مبلغ على نور"},
        {"مبلغ للمورّد", "", "نور", "مبلغ لنور"},
        {"دفعة سامر", "دفعة عميل", "سامر", "دفعة سامر"},  // already names the party
        {"  ", "إيداع يدوي", nullptr, "إيداع يدوي"},
        {"", "دفعة عميل", "سامر", "دفعة عميل — سامر"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        Row entry = {{"description", c.description}, {"category", c.category}};
        // No party becomes a JSON null, while the last case passes an empty string: both must
        // leave the title without a dash.
        entry["party_name"] = c.party != nullptr ? Json(c.party) : Json();
        EXPECT_EQ(cashEntryTitle(entry), QString::fromUtf8(c.title)) << c.description << " / " << c.category;
    }
}

namespace {

class CashPageTest : public BackofficeTest {
protected:
    CashPage* page = nullptr;
    // Call it after the test's documents are posted, so that the page's first read includes them.
    void open() {
        page = show<CashPage>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->loader().loading(); }));
    }
};

}  // namespace

// Follows the balance through the steps: the sale's 30 and a receipt of 75 make 105, and editing
// the receipt to 80 makes 110.
TEST_F(CashPageTest, VouchersAreListedAndOnlyManualOnesEditedKeepingTheirType) {
    const long long samer = customer("سامر");
    creditSale(samer, 30, 30);  // a sale paid at once: a receipt of category "مبيعات"
    open();
    // The log of closings stays hidden while there is none.
    EXPECT_EQ(page->findChild<QWidget*>("closingsToggle")->isVisibleTo(page), false);
    EXPECT_EQ(page->loader().rows().size(), 1u);

    clickButton(page, "receiptButton");
    SheetDialog* dialog = popup("voucherDialog");
    EXPECT_EQ(dialog->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("سند قبض"));
    keys(field(dialog, "amountField"), "75");
    keys(field(dialog, "descriptionField"), QStringLiteral("رأس مال"));
    clickButton(dialog, "confirmButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->loader().rows().size() == 2 && !page->loader().loading(); }));
    EXPECT_EQ(rows("SELECT type, category, amount, description FROM cash_entries ORDER BY id DESC LIMIT 1").at(0),
              (Row{{"type", "قبض"}, {"category", "إيداع يدوي"}, {"amount", 75.0}, {"description", "رأس مال"}}));
    EXPECT_EQ(page->findChild<QLabel*>("cashBalance")->text(), money(105));

    RowListModel* model = page->entryList()->rowModel();
    const ListLine voucher = model->lineAt(0);
    EXPECT_EQ(voucher.title, QStringLiteral("رأس مال"));
    EXPECT_EQ(voucher.trailing, QStringLiteral("+ ") + money(75));
    EXPECT_EQ(voucher.trailingColor, theme::blue);
    EXPECT_EQ(voucher.action, QStringLiteral("تعديل السند"));
    EXPECT_TRUE(model->lineAt(1).action.isEmpty());  // the sale's receipt
    // Seven characters are the space, the dash, the space and the four letters of the name; the
    // sale's own text before them is left open.
    EXPECT_EQ(model->lineAt(1).title.right(7), QStringLiteral(" — سامر"));

    clickRow(page->entryList(), 0, RowListView::Part::Action);
    dialog = popup("voucherDialog");
    EXPECT_EQ(dialog->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("تعديل سند قبض"));
    EXPECT_EQ(field(dialog, "amountField")->text(), "75.0");
    // Replaces the prefilled "75.0"; keys() would add to it.
    type(field(dialog, "amountField"), "80");
    clickButton(dialog, "confirmButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->balance() == 110.0 && !page->loader().loading(); }));
    // The edit dialog was given an amount only, so the receipt must not have turned into a
    // payment.
    EXPECT_EQ(value("SELECT type FROM cash_entries WHERE category = 'إيداع يدوي'"), "قبض");

    // A payment voucher: the minus sign, in red.
    clickButton(page, "paymentButton");
    dialog = popup("voucherDialog");
    keys(field(dialog, "amountField"), "1,500");  // no plain number: refused
    clickButton(dialog, "confirmButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleMessage(page) == QStringLiteral("بيانات حركة الصندوق غير صالحة"); }));
    // Still the sale's receipt and the edited voucher.
    EXPECT_EQ(value("SELECT COUNT(*) FROM cash_entries"), 2);
}

// Purchase 1 and sale 1 share the reference "1": each entry is titled only by a party of its own kind.
TEST_F(CashPageTest, EachEntryIsTitledByItsOwnParty) {
    purchase(supplier("شركة المشروبات"), 20, 20);
    Json item = {{"product_id", 1}, {"cart_quantity", 1}, {"price", 15}};
    // A sale without a customer: matched by reference alone, it would take the supplier of
    // purchase 1 as its party.
    wait(BusinessService::instance().saveSale({.items = {item}, .paid = 15, .paymentMethod = "نقدي"}));
    creditSale(customer("سامر"), 30, 10);
    open();
    QStringList titles;
    for (int row = 0; row < page->entryList()->rowModel()->rowsShown(); ++row) {
        titles << page->entryList()->rowModel()->lineAt(row).title;
    }
    // Newest first, so the reverse of the order in which they were posted.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("فاتورة بيع 2 — سامر"), QStringLiteral("فاتورة بيع 1"),
                                   QStringLiteral("فاتورة شراء 1 — شركة المشروبات")}));
    screenshot(QStringLiteral("cash-box.png"));
}

TEST_F(CashPageTest, AClosingWithAnEmptiedCountIsRefusedAndThePrefilledOneBalances) {
    customer("سامر");
    // The first customer of a new database has id 1.
    creditSale(1, 125.5, 125.5);
    open();
    clickButton(page, "closeDayButton");
    SheetDialog* dialog = popup("closeDayDialog");
    // The sale was paid in full, so the box is expected to hold its 125.5, and the count starts
    // from that amount.
    EXPECT_EQ(dialog->findChild<QLabel*>("expectedLine")->text(), QStringLiteral("الرصيد المتوقع: ") + money(125.5));
    EXPECT_EQ(field(dialog, "countedField")->text(), "125.50");
    type(field(dialog, "countedField"), "");
    clickButton(dialog, "confirmButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleMessage(page) == QStringLiteral("المبلغ المعدود غير صالح"); }));
    EXPECT_EQ(value("SELECT COUNT(*) FROM cash_closings"), 0);

    // Two closings in a row, each with the prefilled count left alone. The second is accepted as
    // well, and counted minus expected is 0 because no cash moved in between.
    for (int i = 0; i < 2; ++i) {
        clickButton(page, "closeDayButton");
        dialog = popup("closeDayDialog");
        keys(field(dialog, "noteField"), QStringLiteral("مساء"));
        clickButton(dialog, "confirmButton");
        // Waits for i + 1 closings, so the second round cannot pass on the first one's result.
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->closings().size() == static_cast<size_t>(i + 1) && !page->loader().loading(); }));
    }
    EXPECT_EQ(rows("SELECT counted_amount, difference FROM cash_closings").size(), 2u);
    EXPECT_EQ(value("SELECT difference FROM cash_closings LIMIT 1"), 0.0);
    auto* toggle = page->findChild<QToolButton*>("closingsToggle");
    EXPECT_TRUE(toggle->isVisibleTo(page));
    EXPECT_EQ(toggle->text(), QStringLiteral("سجل الإقفالات اليومية\n2 إقفال"));
    auto* closings = page->findChild<RowListView*>("closingsList");
    // With closings stored the toggle appears, but the list stays folded until it is clicked.
    EXPECT_FALSE(closings->isVisibleTo(page));
    click(toggle);
    EXPECT_TRUE(closings->isVisibleTo(page));
    const ListLine line = closings->rowModel()->lineAt(0);
    EXPECT_EQ(line.trailing, QStringLiteral("الفرق ") + money(0));
    EXPECT_EQ(line.trailingColor, theme::blue);
    EXPECT_EQ(line.subtitle, QStringLiteral("مساء"));
}
