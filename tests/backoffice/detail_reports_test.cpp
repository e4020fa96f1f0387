// The detail reports on a fixture database: a supplier's and a customer's statement read each
// ledger by its meaning, a product's movements by type with its stock on a picked day, and the
// expense totals and rows of a range; the name picker and the range bar driven by keys and clicks.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>

#include "backoffice/backoffice_fixture.h"
#include "backoffice/detail_controls.h"
#include "backoffice/detail_reports.h"
#include "backoffice/report_period.h"
#include "business/business_service.h"
#include "common/async.h"
#include "database/app_database.h"
#include "support/fake_scanner_feedback.h"
#include "support/temp_db.h"
#include "support/typing_clock.h"
#include "support/widget_driver.h"
#include "ui/date_picker.h"
#include "ui/formatting.h"
#include "ui/form_parts.h"
#include "ui/row_list.h"
#include "ui/scan_guard.h"
#include "ui/theme.h"

using namespace tpos;
using namespace tpos::test;

namespace {

QString figureLabel(QFrame* card) { return card->findChild<QLabel*>("figureLabel")->text(); }
QString figureValue(QFrame* card) { return card->findChild<QLabel*>("figureValue")->text(); }

class DetailReportsTest : public BackofficeTest {
protected:
    void TearDown() override {
        setDatePickerForTesting({});
        ScanGuard::instance().resetForTesting();
        BackofficeTest::TearDown();
    }

    // The window's scan guard, as the shell installs it, its signals given to `feedback`.
    static void installGuard(FakeScannerFeedback& feedback) {
        ScanGuard::instance().feedback = &feedback;
        ScanGuard::instance().install();
        wait(AppDatabase::instance().run([](Db&) {}));  // the guard's settings are read
    }


    // Types into the picker and takes the first suggestion with the keyboard.
    void pickByKeys(NamePicker* picker, const QString& query) {
        window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
        picker->field()->setFocus();
        keys(picker->field(), query);
        ASSERT_TRUE(picker->listOpen());
        // Each key goes where the focus is, as a user's does.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        ASSERT_EQ(QApplication::focusWidget(), picker->suggestions());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }

    void answerDates(std::vector<std::optional<QDate>> answers) {
        setDatePickerForTesting([answers](const DateRequest&) mutable {
            std::optional<QDate> answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        });
    }

    void cashSale(long long productId, double quantity) {
        Json item = {{"product_id", productId}, {"cart_quantity", quantity}, {"price", 2.0}};
        wait(BusinessService::instance().saveSale(
            {.customerName = "عميل نقدي", .items = {item}, .paid = 2 * quantity, .paymentMethod = "نقدي", .priceMode = "retail"}));
    }
};

}  // namespace

TEST_F(DetailReportsTest, ASuppliersStatementCountsPurchasesAsBoughtAndPaymentsAsPaid) {
    const long long nour = supplier("نور");
    supplier("نادر");
    purchase(nour, 100, 30);
    wait(BusinessService::instance().supplierPayment({.amount = 50, .supplierId = nour}));
    auto* page = show(new PartyStatementPage(false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->body()->showsProgress(); }));
    EXPECT_FALSE(page->findChild<QWidget*>("entryList")->isVisibleTo(page));  // nothing before a pick

    pickByKeys(page->picker(), QStringLiteral("نور"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->statement().has_value(); }));
    EXPECT_EQ(page->picker()->field()->text(), QStringLiteral("نور"));
    EXPECT_FALSE(page->picker()->listOpen());
    EXPECT_EQ(figureLabel(page->figureAt(0)), QStringLiteral("اشتريت منه"));
    EXPECT_EQ(figureValue(page->figureAt(0)), money(100));
    EXPECT_EQ(figureLabel(page->figureAt(1)), QStringLiteral("سدّد"));
    EXPECT_EQ(figureValue(page->figureAt(1)), money(80));
    EXPECT_EQ(figureValue(page->figureAt(2)), "2");
    RowListModel* lines = page->list()->rowModel();
    ASSERT_EQ(lines->rowsShown(), 2);
    EXPECT_TRUE(lines->lineAt(0).title.startsWith("SP-"));  // the payment, newest first
    EXPECT_EQ(lines->lineAt(0).trailing, money(50));
    EXPECT_EQ(lines->lineAt(0).trailingColor, theme::blue);
    EXPECT_EQ(lines->lineAt(1).trailing, money(100));
    EXPECT_EQ(lines->lineAt(1).trailingColor, theme::red);
    EXPECT_TRUE(lines->lineAt(1).trailingLeftToRight);

    // A start picked alone covers that one day: yesterday held nothing.
    answerDates({localNow().date().addDays(-1)});
    QTest::mouseClick(page->rangeBar()->startButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return jsonInt(page->statement()->at("count")) == 0; }));
    EXPECT_EQ(page->rangeBar()->endButton()->text(), dayText(localNow().date().addDays(-1)));
    EXPECT_FALSE(page->rangeBar()->allChip()->isChecked());
    EXPECT_TRUE(page->findChild<QLabel*>("noEntries")->isVisibleTo(page));
    EXPECT_EQ(figureValue(page->figureAt(0)), money(0));

    QTest::mouseClick(page->rangeBar()->allChip(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return jsonInt(page->statement()->at("count")) == 2; }));
    EXPECT_TRUE(page->rangeBar()->allChip()->isChecked());
    EXPECT_EQ(page->rangeBar()->startButton()->text(), QStringLiteral("من تاريخ"));
}

TEST_F(DetailReportsTest, ACustomersStatementCountsSalesAsBoughtAndPaymentsAsPaid) {
    const long long samer = customer("سامر", "70 123 456");
    customer("سليم");
    creditSale(samer, 100, 30);
    wait(BusinessService::instance().customerPayment({.amount = 50, .customerId = samer}));
    auto* page = show(new PartyStatementPage(true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->body()->showsProgress(); }));
    pickByKeys(page->picker(), "123");  // by phone
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->statement().has_value(); }));
    EXPECT_EQ(page->picker()->field()->text(), QStringLiteral("سامر"));
    EXPECT_EQ(figureLabel(page->figureAt(0)), QStringLiteral("اشترى"));
    EXPECT_EQ(figureValue(page->figureAt(0)), money(100));
    EXPECT_EQ(figureValue(page->figureAt(1)), money(80));
    EXPECT_EQ(figureValue(page->figureAt(2)), "2");
    RowListModel* lines = page->list()->rowModel();
    ASSERT_EQ(lines->rowsShown(), 2);
    EXPECT_EQ(lines->lineAt(0).trailing, money(50));
    EXPECT_EQ(lines->lineAt(0).trailingColor, theme::blue);
    EXPECT_EQ(lines->lineAt(1).trailing, money(100));
    EXPECT_EQ(lines->lineAt(1).trailingColor, theme::red);
}

TEST_F(DetailReportsTest, TheNamePickerOpensOnATapAndItsClearButtonKeepsThePagesChoice) {
    std::vector<Row> items;
    for (int i = 0; i < 20; ++i) items.push_back({{"name", "صنف " + std::to_string(i)}, {"id", i}});
    std::vector<Row> picked;
    auto* picker = show(new NamePicker(QStringLiteral("ابحث"), items, std::nullopt,
                                        [&](const Row& row) { picked.push_back(row); }));
    auto* clear = picker->findChild<QAction*>("clearName");
    EXPECT_FALSE(clear->isVisible());
    keys(picker->field(), "zz");
    EXPECT_TRUE(picker->findChild<QLabel*>("noMatch")->isVisibleTo(picker));
    EXPECT_EQ(picker->findChild<QLabel*>("noMatch")->text(), QStringLiteral("لا يوجد ما يطابق هذا الاسم"));
    type(picker->field(), "1");
    ASSERT_EQ(picker->suggestions()->model()->rowCount(), 8);
    picker->pick(2);  // "صنف 11"
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0]["id"], 11);
    EXPECT_EQ(picker->query(), QString());
    // A tap opens the list on the first 8, the query having been emptied.
    QTest::mouseClick(picker->field(), Qt::LeftButton);
    EXPECT_TRUE(picker->listOpen());
    EXPECT_EQ(picker->suggestions()->model()->index(0, 0).data().toString(), QStringLiteral("صنف 0"));
    EXPECT_TRUE(clear->isVisible());
    clear->trigger();
    EXPECT_FALSE(picker->listOpen());
    EXPECT_EQ(picker->field()->text(), QString());
    EXPECT_EQ(picked.size(), 1u);
}

TEST_F(DetailReportsTest, AProductsMovementsByTypeAndItsStockOnAPickedDay) {
    const long long nour = supplier("نور");
    purchase(nour, 12, 12);  // one piece of product 2 in
    cashSale(2, 3);          // three out, no customer
    auto* page = show(new ProductHistoryPage());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->body()->showsProgress(); }));
    EXPECT_FALSE(page->productPart()->isVisibleTo(page));
    pickByKeys(page->picker(), QStringLiteral("قلم"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->movements().size() == 1; }));
    EXPECT_EQ(figureValue(page->stockNow()), "38");
    EXPECT_EQ(figureLabel(page->stockThen()), QStringLiteral("الرصيد بتاريخ"));
    EXPECT_EQ(figureValue(page->stockThen()), QStringLiteral("—"));
    RowListModel* lines = page->list()->rowModel();
    const QString invoice = QString::fromStdString(jsonString(page->movements()[0]["reference_no"]));
    EXPECT_EQ(lines->lineAt(0).title, invoice);  // a sale without a customer: its number
    EXPECT_EQ(lines->lineAt(0).trailing, QString(QChar(0x2212)) + "3");
    EXPECT_EQ(lines->lineAt(0).trailingColor, theme::red);
    EXPECT_TRUE(lines->lineAt(0).subtitle.endsWith(QStringLiteral("  •  الرصيد بعدها 38")));

    // Every type: the pen's 40 of the new file, which no movement brought, open its history.
    QTest::mouseClick(page->types()->button(2), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->movements().size() == 3; }));
    EXPECT_EQ(lines->lineAt(1).title, QStringLiteral("نور"));
    EXPECT_EQ(lines->lineAt(1).trailing, "+1");
    EXPECT_EQ(lines->lineAt(1).trailingColor, theme::blue);
    EXPECT_TRUE(lines->lineAt(1).subtitle.endsWith(QStringLiteral("  •  الرصيد بعدها 41")));
    EXPECT_EQ(lines->lineAt(2).title, QStringLiteral("رصيد افتتاحي"));
    EXPECT_EQ(lines->lineAt(2).trailing, "+40");
    EXPECT_TRUE(lines->lineAt(2).subtitle.endsWith(QStringLiteral("  •  الرصيد بعدها 40")));

    const QDate today = localNow().date();
    answerDates({today});
    QTest::mouseClick(page->findChild<QPushButton*>("stockDateButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->stockOnDate().has_value(); }));
    EXPECT_EQ(figureLabel(page->stockThen()), QStringLiteral("بتاريخ ") + dateAfterWords(dayText(today)));
    EXPECT_EQ(figureValue(page->stockThen()), "38");
    answerDates({today.addDays(-1)});
    QTest::mouseClick(page->findChild<QPushButton*>("stockDateButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->stockOnDate() == 0.0; }));  // before any movement
    EXPECT_EQ(figureValue(page->stockThen()), "0");
}

// A reader's code in the product history's picker picks the product whose barcode it is (stored
// in Arabic digits too), however the reader ends it; a code no product has gives the failure
// signal and leaves the field and the choice. The customer statement's picker refuses a scan.
// Enter typed in either picker's field picks the highlighted suggestion, and nothing without one.
TEST_F(DetailReportsTest, TheProductHistoryPickerTakesAScanAndBothPickersTakeEnter) {
    TypingClock typing;
    FakeScannerFeedback feedback;
    installGuard(feedback);
    auto product = [](const char* name, const char* barcode) {
        return wait(BusinessService::instance().saveProduct(
            {.product = Json{{"name", name}, {"barcode", barcode}, {"sale_price", 2.0}, {"quantity", 5.0}}}));
    };
    const long long tea = product("شاي", "6281000000106");
    const long long rice = product("أرز", "٦٢٢٠٠٠٣٣");
    customer("سامر");
    auto* history = show(new ProductHistoryPage());
    auto* statement = show(new PartyStatementPage(true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !history->body()->showsProgress() && !statement->body()->showsProgress(); }));
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    WindowKeys keys(&window());
    auto focus = [](QLineEdit* field) {
        field->setFocus();
        return QTest::qWaitFor([&] { return QApplication::focusWidget() == field; });
    };
    auto chosen = [&] { return history->chosen() ? jsonInt(history->chosen()->value("id", Json())) : 0; };
    QLineEdit* field = history->picker()->field();

    keys.backToBack = true;
    using Ending = WindowKeys::Ending;
    for (const Ending ending : {Ending::Enter, Ending::PadEnter, Ending::Tab, Ending::None}) {
        for (const auto& [code, id, name] : {std::tuple{"6281000000106", tea, "شاي"}, std::tuple{"62200033", rice, "أرز"}}) {
            SCOPED_TRACE(testing::Message() << code << ", ending " << static_cast<int>(ending));
            ASSERT_TRUE(focus(field));
            const size_t signals = feedback.calls.size();
            keys.pause(WindowKeys::kHand);
            keys.scan(QString::fromLatin1(code), ending);
            ASSERT_TRUE(QTest::qWaitFor([&] { return chosen() == id && feedback.calls.size() > signals; }));
            EXPECT_EQ(field->text(), QString::fromUtf8(name));
            EXPECT_TRUE(feedback.calls.back().success);
            EXPECT_FALSE(history->picker()->listOpen());
        }
    }
    ASSERT_TRUE(focus(field));
    size_t signals = feedback.calls.size();
    keys.pause(WindowKeys::kHand);
    keys.scan(QStringLiteral("999000"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return feedback.calls.size() > signals; }));
    EXPECT_FALSE(feedback.calls.back().success);
    EXPECT_EQ(field->text(), QStringLiteral("أرز"));
    EXPECT_EQ(chosen(), rice);

    QLineEdit* party = statement->picker()->field();
    ASSERT_TRUE(focus(party));
    signals = feedback.calls.size();
    keys.pause(WindowKeys::kHand);
    keys.scan(QStringLiteral("6281000000106"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return feedback.calls.size() > signals; }));
    EXPECT_FALSE(feedback.calls.back().success);
    EXPECT_EQ(party->text(), "");
    EXPECT_FALSE(statement->statement().has_value());
    keys.backToBack = false;

    // By hand: Enter with no suggestion does nothing; with one, it picks the highlighted one.
    ASSERT_TRUE(focus(field));
    field->selectAll();
    keys.type(QStringLiteral("zz"));
    keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    EXPECT_EQ(chosen(), rice);
    EXPECT_EQ(field->text(), "zz");
    field->selectAll();
    keys.type(QStringLiteral("قل"));
    ASSERT_FALSE(history->picker()->matches().empty());
    const Row highlighted = history->picker()->matches().front();
    keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen() == jsonInt(highlighted.value("id", Json())); }));
    EXPECT_EQ(field->text(), QString::fromStdString(jsonString(highlighted.value("name", Json()))));
    ASSERT_TRUE(focus(party));
    keys.type(QStringLiteral("سا"));
    keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return statement->statement().has_value(); }));
    EXPECT_EQ(party->text(), QStringLiteral("سامر"));
    EXPECT_EQ(signals + 1, feedback.calls.size());  // no key typed by hand was a scan
}

// Keys a person types while the program is busy land, in order, where they were typed for, in
// the two pickers side by side: the first ones in the product's field, a click moves the rest to
// the customer's, Down to its suggestions and Enter there picks the highlighted one; back in the
// product's field by a click, the rest of the name and Enter in the field pick it.
TEST_F(DetailReportsTest, KeysQueuedBehindAClickOrADownLandWhereTheyWereTypedFor) {
    TypingClock typing;
    FakeScannerFeedback feedback;
    installGuard(feedback);
    for (const char* name : {"شاي أخضر", "قهوة عربية"}) {
        wait(BusinessService::instance().saveProduct({.product = Json{{"name", name}, {"sale_price", 2.0}}}));
    }
    customer("سامر");
    customer("ليلى");
    auto* history = show(new ProductHistoryPage());
    auto* statement = show(new PartyStatementPage(true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !history->body()->showsProgress() && !statement->body()->showsProgress(); }));
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    QLineEdit* product = history->picker()->field();
    QLineEdit* party = statement->picker()->field();
    product->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == product; }));

    WindowKeys keys(&window());
    keys.queued = true;
    keys.type(QStringLiteral("قه"));
    queueClick(party);
    keys.type(QStringLiteral("لي"));
    keys.press(Qt::Key_Down);
    keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    keys.queued = false;
    afterTheBusyMoment();
    ASSERT_TRUE(QTest::qWaitFor([&] { return statement->statement().has_value(); }));
    EXPECT_EQ(party->text(), QStringLiteral("ليلى"));
    EXPECT_EQ(statement->picker()->query(), QString());
    EXPECT_EQ(product->text(), QStringLiteral("قه"));
    EXPECT_EQ(history->picker()->query(), QStringLiteral("قه"));
    EXPECT_FALSE(history->chosen().has_value());

    keys.queued = true;
    queueClick(product);
    keys.type(QStringLiteral("وة"));
    keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    keys.queued = false;
    afterTheBusyMoment();
    ASSERT_TRUE(QTest::qWaitFor([&] { return history->chosen().has_value(); }));
    EXPECT_EQ(jsonString(history->chosen()->value("name", Json())), "قهوة عربية");
    EXPECT_EQ(product->text(), QStringLiteral("قهوة عربية"));
    EXPECT_EQ(party->text(), QStringLiteral("ليلى"));
    EXPECT_TRUE(feedback.calls.empty());
}

TEST_F(DetailReportsTest, TheExpenseReportSumsTheRangeApartFromTodayAndTheMonth) {
    const QString today = QString::fromStdString(localTimeText(now()));
    // A minute inside the week: the page takes its own "now" later, and may take it a second later.
    const QString weekAgo =
        QString::fromStdString(localTimeText(now() - std::chrono::hours(24 * 7) + std::chrono::minutes(1)));
    const QString longAgo = QString::fromStdString(localTimeText(now() - std::chrono::hours(24 * 40)));
    rows("INSERT INTO expenses (category, amount, note, expense_date, created_at) VALUES "
         "('', 5, NULL, ?1, ?1), ('كهرباء', 7, 'أيار', ?1, ?1), ('ماء', 11, '', ?2, ?2), ('إيجار', 100, '', ?3, ?3)",
         {today.toStdString(), weekAgo.toStdString(), longAgo.toStdString()});
    auto* page = show(new ExpenseReportPage());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->body()->showsProgress(); }));
    EXPECT_EQ(page->start(), page->end().addSecs(-604800));
    EXPECT_EQ(figureValue(page->figureAt(0)), money(12));
    EXPECT_EQ(figureValue(page->figureAt(1)), money(0));
    EXPECT_EQ(page->rangeTotal(), money(23));  // the same weekday a week ago through today
    RowListModel* lines = page->list()->rowModel();
    ASSERT_EQ(lines->rowsShown(), 3);
    EXPECT_EQ(lines->lineAt(1).title, QStringLiteral("كهرباء"));
    EXPECT_TRUE(lines->lineAt(1).subtitle.endsWith(QStringLiteral("  •  أيار")));
    EXPECT_EQ(lines->lineAt(2).title, QStringLiteral("مصروف"));  // an empty category
    EXPECT_FALSE(lines->lineAt(2).subtitle.contains(u'•'));     // and no note
    EXPECT_FALSE(lines->lineAt(0).subtitle.contains(u'•'));     // an empty note
    EXPECT_EQ(page->rangeBar()->allChip(), nullptr);

    answerDates({localNow().date().addDays(-5)});
    QTest::mouseClick(page->rangeBar()->startButton(), Qt::LeftButton);
    answerDates({localNow().date().addDays(-3)});  // five to three days ago: nothing
    QTest::mouseClick(page->rangeBar()->endButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->rangeTotal() == money(0); }));
    EXPECT_TRUE(page->findChild<QLabel*>("noExpenses")->isVisibleTo(page));
    EXPECT_EQ(figureValue(page->figureAt(0)), money(12));  // today's total does not follow the range
}
