// The activity log's sentences and page, and the error log page with its report and clearing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "database/app_database.h"
#include "database/error_log.h"
#include "support/fake_link_opener.h"
#include "support/temp_app_database.h"
#include "support/temp_db.h"
#include "support/widget_driver.h"
#include "system/support_links.h"
#include "ui/audit_log_page.h"
#include "ui/error_log_page.h"
#include "ui/form_parts.h"
#include "ui/row_list.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

using namespace tpos;

// Each row runs one action and reference through sentence(). The number is added only when the
// trimmed reference is ASCII digits and not too long: "12345678" is kept, while nine digits,
// "S-12" and Arabic digits are dropped. Payments and the cashbox closing leave it out even when it
// is a plain "15". An action without a sentence is shown by its raw name.
TEST(AuditLog, SentencesWhoAndIcons) {
    struct Case {
        const char* action;  // nullptr: missing
        // Json rather than text, so that a row can carry a string, the number 77 or, from nullptr,
        // a JSON null.
        Json reference;
        const char* sentence;
    } cases[] = {
        {"create_sale", "000123", "فاتورة بيع رقم 000123"},
        {"create_sale", " 42 ", "فاتورة بيع رقم 42"},
        {"create_sale", "12345678", "فاتورة بيع رقم 12345678"},
        {"create_sale", "123456789", "فاتورة بيع"},
        {"create_sale", "S-12", "فاتورة بيع"},
        {"create_sale", "١٢", "فاتورة بيع"},
        {"create_sale", nullptr, "فاتورة بيع"},
        {"return_purchase", 77, "مرتجع شراء رقم 77"},
        {"delete_purchase", "9", "حذف فاتورة شراء رقم 9"},
        {"customer_payment", "15", "دفعة من عميل"},
        {"edit_supplier_payment", "15", "تعديل دفعة مورّد"},
        {"close_cashbox", "", "إغلاق الصندوق اليومي"},
        {"cash_deposit", "3", "cash_deposit"},
        {"edit_sale", "3", "edit_sale"},
        {"", "3", "عملية"},
        {nullptr, "3", "عملية"},
    };
    for (const Case& c : cases) {
        Row row = {{"reference", c.reference}};
        // A null action leaves the key out of the row altogether, a separate case from the empty
        // string above it, though both expect the same general word.
        if (c.action != nullptr) row["action"] = c.action;
        EXPECT_EQ(AuditLogPage::sentence(row), QString::fromUtf8(c.sentence)) << (c.action ? c.action : "-");
    }

    // The name is trimmed and the time cut to minutes, so 14:05:09.123 becomes 14:05 and the T a
    // space.
    EXPECT_EQ(AuditLogPage::who({{"user_name", " سامي "}, {"created_at", "2025-03-07T14:05:09.123"}}),
              QStringLiteral("سامي • 2025-03-07 14:05"));
    // A blank name takes its bullet with it, and a date without a time, as in the next check,
    // stays a bare date.
    EXPECT_EQ(AuditLogPage::who({{"user_name", "  "}, {"created_at", "2025-03-07T14:05"}}), "2025-03-07 14:05");
    EXPECT_EQ(AuditLogPage::who({{"user_name", "سامي"}, {"created_at", "2025-03-07"}}), QStringLiteral("سامي • 2025-03-07"));

    // An action that has no sentence still gets an icon, the blue History one.
    EXPECT_EQ(AuditLogPage::icon("cash_deposit").icon, AppIcon::History);
    EXPECT_EQ(AuditLogPage::icon("cash_deposit").color, theme::blue);
    EXPECT_EQ(AuditLogPage::icon("create_sale").icon, AppIcon::Till);
    EXPECT_EQ(AuditLogPage::icon("delete_sale").icon, AppIcon::Bin);
    EXPECT_NE(AuditLogPage::icon("delete_sale").color, theme::blue);
    // Icon and colour vary separately: this action shares the History icon with cash_deposit but
    // must not share its blue.
    EXPECT_NE(AuditLogPage::icon("edit_cash_adjustment").color, theme::blue);
    EXPECT_EQ(AuditLogPage::icon("edit_cash_adjustment").icon, AppIcon::History);
    EXPECT_EQ(AuditLogPage::icon("edit_product").icon, AppIcon::Tag);
}

namespace {

// gtest builds a new fixture for each test, so each starts on its own database. The pages are
// locals of the test body and are gone before TearDown; the database member goes after it.
struct LogPagesTest : ::testing::Test {
    test::TempAppDatabase database;
    void exec(const std::string& sql, const std::vector<Json>& params = {}) {
        // The text and parameters are copied into the job, and waiting for it means the rows are
        // stored before the test opens a page that reads them.
        test::wait(AppDatabase::instance().run([sql, params](Db& db) { db.exec(sql, Params(params.begin(), params.end())); }));
    }
    long long count(const std::string& table) {
        // A table name cannot be a bound parameter, so it is joined into the SQL text; pass
        // literal names.
        return jsonInt(test::wait(AppDatabase::instance().run([table](Db& db) { return db.value("SELECT COUNT(*) FROM " + table); })));
    }
    void TearDown() override {
        // A test stopped by a failed ASSERT can leave its question open, so what remains is
        // rejected here.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<SheetDialog*>(top)) dialog->reject();
        }
        // Widgets given to deleteLater() go only when their event is delivered; sending those
        // events now destroys them while the database still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    template <class Page>
    std::unique_ptr<Page> show() {
        auto page = std::make_unique<Page>();
        page->resize(700, 600);
        page->show();
        // EXPECT, because ASSERT returns without a value and cannot be used in a function that
        // returns the page.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        return page;
    }
    SheetDialog* question() {
        SheetDialog* found = nullptr;
        // The sheet may appear some time after the click, so it is polled for. Hidden sheets are
        // passed over, since one already answered can still be among the top-level widgets. On a
        // timeout the result is null, which callers must check.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<SheetDialog*>(top);
                if (dialog != nullptr && dialog->isVisible()) found = dialog;
            }
            return found != nullptr;
        }));
        return found;
    }
};

}  // namespace

TEST_F(LogPagesTest, TheActivityLogListsNewestFirstOrSaysItIsEmpty) {
    auto empty = show<AuditLogPage>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return empty->shown(); }));
    // isVisibleTo asks whether the widget would show along with its page, whatever the state of
    // the window itself.
    EXPECT_TRUE(empty->findChild<EmptyState*>()->isVisibleTo(empty.get()));
    EXPECT_EQ(empty->findChild<EmptyState*>()->message(), QStringLiteral("لا توجد عمليات مسجلة"));

    // The audit row below refers to user_id 1, so this has to be the first user in the database.
    exec("INSERT INTO users (username, display_name, pin_hash, role, created_at) VALUES ('s', 'سامي', '', 'admin', '2025')");
    exec("INSERT INTO audit_log (user_id, action, entity_type, reference, created_at) VALUES "
         "(1, 'create_sale', 'sale', '000123', '2025-03-07T14:05:09'), "
         "(NULL, 'cash_deposit', 'cash', '5', '2025-03-08T09:00:00')");
    auto page = show<AuditLogPage>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->shown(); }));
    RowListModel* model = page->list()->rowModel();
    ASSERT_EQ(model->rowsShown(), 2);
    EXPECT_EQ(model->lineAt(0).title, "cash_deposit");
    // An entry without a user is credited to the system. The characters U+2066 and U+2069 isolate
    // the date as left-to-right, so that the Arabic around it cannot reorder its parts.
    EXPECT_EQ(model->lineAt(0).subtitle, QStringLiteral("النظام • \u20662025-03-08 09:00\u2069"));
    EXPECT_EQ(model->lineAt(1).title, QStringLiteral("فاتورة بيع رقم 000123"));
    EXPECT_EQ(model->lineAt(1).subtitle, QStringLiteral("سامي • \u20662025-03-07 14:05\u2069"));
    EXPECT_TRUE(model->lineAt(1).titleBold);
    test::screenshot(QStringLiteral("activity-log.png"));
}

TEST_F(LogPagesTest, TheErrorLogIsSentToSupportAndClearedOnlyWhenConfirmed) {
    // Declared before the pages so that it outlives them; it records the links asked for.
    test::FakeLinkOpener opener;
    auto empty = show<ErrorLogPage>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !empty->loading(); }));
    // With nothing logged there is nothing to send or clear, so both buttons stay hidden.
    EXPECT_FALSE(empty->findChild<QToolButton*>("deleteButton")->isVisibleTo(empty.get()));
    EXPECT_FALSE(empty->findChild<QPushButton*>("sendButton")->isVisibleTo(empty.get()));
    EXPECT_EQ(empty->findChild<EmptyState*>()->message(), QStringLiteral("لا توجد أخطاء مسجّلة على هذا الجهاز"));

    exec("INSERT INTO error_log (at, message, detail, app_version) VALUES "
         "('2025-03-07T14:05:09.5', 'قسمة على صفر', 'at line 1\nat line 2', '3.4.0+53'), ('2025-03-07', 'x', '', NULL)");
    auto page = show<ErrorLogPage>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->loading(); }));
    ASSERT_EQ(page->rows().size(), 2u);
    // The entry inserted last comes first, so index 1 is the one with a version. Its fraction of a
    // second is dropped; the other entry, with a NULL version, shows its date alone.
    EXPECT_EQ(ErrorLogPage::subtitle(page->rows()[1]), QStringLiteral("2025-03-07 14:05:09  •  3.4.0+53"));
    EXPECT_EQ(ErrorLogPage::subtitle(page->rows()[0]), "2025-03-07");
    // Only the row with a detail opens onto it.
    EXPECT_EQ(page->findChildren<QLabel*>("errorDetail").size(), 1);
    auto* detail = page->findChildren<QLabel*>("errorDetail").at(0);
    EXPECT_FALSE(detail->isVisibleTo(page.get()));
    // The detail label exists from the start but is hidden until its head is clicked. Head 1
    // belongs to rows()[1], the entry with the detail.
    QTest::mouseClick(page->findChildren<QToolButton*>("errorHead").at(1), Qt::LeftButton);
    EXPECT_TRUE(detail->isVisibleTo(page.get()));
    EXPECT_EQ(detail->layoutDirection(), Qt::LeftToRight);

    // Sending: the report on the clipboard and in the chat link.
    QTest::mouseClick(page->findChild<QPushButton*>("sendButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !visibleMessage(page.get()).isEmpty(); }));
    EXPECT_EQ(visibleMessage(page.get()), QStringLiteral("تم نسخ التقرير وفتح واتساب. اضغط إرسال داخل المحادثة."));
    // Read only once the message shows, as sending finishes later than the click. Building the
    // expected link from this same text proves that clipboard and chat carry one report.
    const QString report = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(report.contains(QStringLiteral("قسمة على صفر")));
    ASSERT_EQ(opener.links.size(), 1);
    EXPECT_EQ(opener.links[0], whatsAppLink(supportNumber(), report));

    // Cancelling the clear keeps the rows; confirming it removes them.
    QTest::mouseClick(page->findChild<QToolButton*>("deleteButton"), Qt::LeftButton);
    SheetDialog* dialog = question();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    // Gives the page a turn of the event loop to receive the cancelled answer before the rows are
    // counted.
    QTest::qWait(0);
    EXPECT_EQ(count("error_log"), 2);
    EXPECT_EQ(page->rows().size(), 2u);
    QTest::mouseClick(page->findChild<QToolButton*>("deleteButton"), Qt::LeftButton);
    dialog = question();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton*>("continueButton"), Qt::LeftButton);
    // Both sides are checked: the page's own rows empty first, then the table is counted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->rows().empty(); }));
    EXPECT_EQ(count("error_log"), 0);
    EXPECT_FALSE(page->findChild<QPushButton*>("sendButton")->isVisibleTo(page.get()));
}

TEST_F(LogPagesTest, ASendWhoseChatCannotOpenSaysSo) {
    test::FakeLinkOpener opener;
    // Makes opening the link fail, while the report must still reach the clipboard.
    opener.fail = true;
    exec("INSERT INTO error_log (at, message) VALUES ('2025-03-07T14:05:09', 'x')");
    auto page = show<ErrorLogPage>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->loading(); }));
    // Awaiting send() directly means its message is already set on the next line, with no polling.
    test::wait(page->send());
    EXPECT_EQ(visibleMessage(page.get()), QStringLiteral("تم نسخ التقرير، وتعذر فتح واتساب. ألصقه في محادثة الدعم."));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains("x"));
}
