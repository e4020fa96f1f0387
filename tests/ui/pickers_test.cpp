// The pickers and the barcode entry page, offscreen and by keys: which rows the picking sheet
// offers and what it answers, the names remembered in the shop's lists, and the codes the barcode
// page hands on with the feedback it sends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFuture>
#include <QPromise>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include <qcoro/qcorofuture.h>

#include "common/async.h"
#include "database/app_database.h"
#include "support/fake_scanner_feedback.h"
#include "support/temp_app_database.h"
#include "support/temp_db.h"
#include "support/widget_driver.h"
#include "ui/barcode_scanner_page.h"
#include "ui/navigation.h"
#include "ui/pickers.h"
#include "ui/row_list.h"
#include "ui/sheet_dialog.h"

using namespace tpos;
using namespace tpos::test;

namespace {

// Gives each test a shown window holding a navigator. pick() opens the picking sheet and leaves it
// in `sheet` and `list` for the test to drive by keys, while a detached coroutine waits for the
// answer.
class PickersTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(900, 700);
        auto* layout = new QVBoxLayout(&window);
        navigator = new Navigator(new QWidget());
        layout->addWidget(navigator);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override {
        // Sheets are rejected first: a pending pick() writes into this fixture through a pointer,
        // so it has to end while the fixture is alive.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<SheetDialog*>(top)) dialog->reject();
        }
        navigator->popToFirst();
        // Closed sheets and pages may be waiting for deferred deletion; delivering those events
        // now destroys them before the database goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        wait(AppDatabase::instance().run([](Db&) {}));
    }

    // Opens the picker; the answer lands in `answer` once it closes.
    void pick(const QString& current, const QStringList& names, PickOptions options = {}) {
        // Cleared on each call because a test may pick twice, and a `done` left true would end the
        // next wait at once.
        done = false;
        answer.reset();
        // The names and options are copied into the coroutine's frame, as it goes on after pick()
        // has returned.
        startDetached([](PickersTest* test, QString shown, QStringList offered, PickOptions how) -> QCoro::Task<void> {
            auto task = pickFromList(&test->window, shown, offered, QStringLiteral("الوحدة"), how);
            test->answer = co_await std::move(task);
            test->done = true;
        }(this, current, names, options));
        sheet = openPopup(QStringLiteral("pickerSheet"));
        ASSERT_NE(sheet, nullptr);
        list = sheet->findChild<RowListView*>(QStringLiteral("pickerList"));
    }
    void press(QWidget* widget, Qt::Key key, int times = 1) {
        for (int i = 0; i < times; ++i) QTest::keyClick(widget, key);
    }
    std::vector<Row> rows(const std::string& sql) {
        return wait(AppDatabase::instance().run([sql](Db& db) { return db.rows(sql); }));
    }

    // Members are destroyed in reverse order, so being first keeps the database alive until the
    // window and its children are gone.
    TempAppDatabase database;
    QWidget window;
    Navigator* navigator = nullptr;
    // Set by pick() and not owned here; use them only while that sheet is open.
    SheetDialog* sheet = nullptr;
    RowListView* list = nullptr;
    // Holds no value when the sheet was dismissed and an empty text when "none" was chosen.
    std::optional<QString> answer;
    // Tells a closed sheet from an open one, which `answer` cannot do since a dismissal leaves it
    // empty.
    bool done = false;
};

}  // namespace

TEST_F(PickersTest, TheCurrentNameIsCheckedOnEveryRowAndEitherRowAnswersIt) {
    pick(QStringLiteral("علبة"), {QStringLiteral("علبة"), QStringLiteral("قطعة"), QStringLiteral("علبة")});
    RowListModel* model = list->rowModel();
    ASSERT_EQ(model->rowCount(), 4);  // no "بدون": the three names and the new-name row
    // The mark goes by the name and not by the position, so both copies of the current name carry
    // it.
    EXPECT_EQ(model->lineAt(0).trailing, QStringLiteral("✓"));
    EXPECT_TRUE(model->lineAt(1).trailing.isEmpty());
    EXPECT_EQ(model->lineAt(2).trailing, QStringLiteral("✓"));
    EXPECT_EQ(model->lineAt(3).title, QStringLiteral("قيمة جديدة…"));
    // Two steps down from row 0 reach row 2, the second copy, which must answer like the first.
    press(list, Qt::Key_Down, 2);
    press(list, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }));
    EXPECT_EQ(answer, QStringLiteral("علبة"));

    // Without a choice: Escape answers nothing.
    pick(QString(), {QStringLiteral("قطعة")});
    press(list, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }));
    EXPECT_FALSE(answer.has_value());
}

TEST_F(PickersTest, NoneIsOfferedOnlyWhenAllowedAndAnswersTheEmptyText) {
    // One name, the "none" row and the new-name row make 3. The option also replaces the label of
    // the last row.
    pick(QStringLiteral("قطعة"), {QStringLiteral("قطعة")}, {.allowClear = true, .newLabel = QStringLiteral("وحدة جديدة…")});
    ASSERT_EQ(list->rowModel()->rowCount(), 3);
    EXPECT_EQ(list->rowModel()->lineAt(1).title, QStringLiteral("بدون"));
    EXPECT_EQ(list->rowModel()->lineAt(2).title, QStringLiteral("وحدة جديدة…"));
    press(list, Qt::Key_Down);
    press(list, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }));
    // An empty text, not a missing answer: the caller can tell clearing the value from leaving the
    // sheet.
    EXPECT_EQ(answer, QString(""));
}

TEST_F(PickersTest, ANewValueOfSpacesKeepsTheSheetOpenAndATypedOneIsTheAnswerTrimmed) {
    pick(QString(), {QStringLiteral("قطعة")});
    // End jumps to the last row, the one for a new name, and Return opens its dialog over the
    // sheet.
    press(list, Qt::Key_End);
    press(list, Qt::Key_Return);
    SheetDialog* dialog = openPopup(QStringLiteral("newValueDialog"));
    ASSERT_NE(dialog, nullptr);
    QLineEdit* field = dialog->findChild<QLineEdit*>(QStringLiteral("newValueField"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
    typeKeys(field, "   ");
    press(field, Qt::Key_Return);
    ASSERT_TRUE(popupClosed(QStringLiteral("newValueDialog")));
    // Leaves time for a wrong answer to arrive before checking that none did.
    QTest::qWait(20);
    EXPECT_FALSE(done);
    EXPECT_TRUE(sheet->isVisible());

    // The list is still on the new-name row, so Return alone opens the dialog again.
    press(list, Qt::Key_Return);
    dialog = openPopup(QStringLiteral("newValueDialog"));
    field = dialog->findChild<QLineEdit*>(QStringLiteral("newValueField"));
    typeKeys(field, QStringLiteral(" شوال "));
    press(field, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }));
    EXPECT_EQ(answer, QStringLiteral("شوال"));
}

TEST_F(PickersTest, RememberedNamesAreTrimmedStoredOnceAndBlankUnitsAreNotOffered) {
    wait(rememberLookup(QStringLiteral("units"), QStringLiteral("  كرتونة ")));
    // The wildcards would also match an untrimmed or repeated copy, so finding one row rules out
    // both.
    const std::vector<Row> first = rows("SELECT id, name_ar, sync_version FROM units WHERE name_ar LIKE '%كرتونة%'");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].at("name_ar"), "كرتونة");
    wait(rememberLookup(QStringLiteral("units"), QStringLiteral("كرتونة")));  // refused by the table: swallowed
    // Comparing id and sync_version as well shows that the second call neither replaced nor
    // touched the stored row.
    EXPECT_EQ(rows("SELECT id, name_ar, sync_version FROM units WHERE name_ar LIKE '%كرتونة%'"), first);
    wait(rememberLookup(QStringLiteral("warehouses"), QStringLiteral("x")));  // another table: nothing
    wait(rememberLookup(QStringLiteral("units"), QStringLiteral("   ")));

    // Written straight into the table, past rememberLookup, so shopUnits itself has to leave the
    // blank name out.
    wait(AppDatabase::instance().run([](Db& db) {
        db.exec("INSERT INTO units (name_ar, active, created_at) VALUES ('   ', 1, '2026-01-01T00:00:00')");
    }));
    const QStringList units = wait(shopUnits());
    EXPECT_TRUE(units.contains(QStringLiteral("كرتونة")));
    EXPECT_FALSE(units.contains(QStringLiteral("   ")));
    EXPECT_FALSE(units.contains(QString()));
    // This test never adds that category; it has to come with the new database.
    EXPECT_TRUE(wait(shopCategories()).contains(QStringLiteral("بالوزن")));
}

TEST_F(PickersTest, APickerFieldShowsItsPlaceholderForABlankValueAndOpensOnEnter) {
    int taps = 0;
    // A value of spaces counts as no value, so the field shows its placeholder.
    auto* picker = new PickerField(QStringLiteral("الفئة"), QStringLiteral("  "), [&] { ++taps; });
    window.layout()->addWidget(picker);
    EXPECT_EQ(picker->shownText(), QStringLiteral("اختر"));
    picker->setValue(QStringLiteral("قرطاسية"));
    EXPECT_EQ(picker->shownText(), QStringLiteral("قرطاسية"));
    picker->box()->setFocus();
    press(picker->box(), Qt::Key_Return);
    press(picker->box(), Qt::Key_Space);
    // Return and Space have each called the callback once.
    EXPECT_EQ(taps, 2);
}

TEST_F(PickersTest, ContinuousCodesAreNormalisedCountedAndAnsweredWithSoundWithoutVibration) {
    FakeScannerFeedback feedback;
    feedback.fails = true;  // a failing feedback changes nothing on the page
    QStringList seen;
    auto* page = new BarcodeScannerPage(
        true,
        [&](const QString& code) -> QCoro::Task<bool> {
            // Records the code as the page hands it over, already normalised, and reports only 123
            // as found.
            seen << code;
            co_return code == QStringLiteral("123");
        },
        feedback);
    startDetached([](Navigator* into, QWidget* pushed) -> QCoro::Task<void> { co_await into->push(pushed); }(
        navigator, page));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->codeField()->hasFocus(); }));
    QLineEdit* field = page->codeField();
    press(field, Qt::Key_Return);  // empty: nothing at all
    typeKeys(field, "   ");
    press(field, Qt::Key_Return);
    // Spaces alone count as empty: no callback, no feedback.
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_TRUE(feedback.calls.empty());

    field->clear();
    // The right-to-left mark is removed and the Arabic digits become ASCII, so the callback gets
    // "123".
    typeKeys(field, QStringLiteral("\u200F١٢٣"));
    press(field, Qt::Key_Return);
    typeKeys(field, "999");
    press(field, Qt::Key_Return);
    EXPECT_EQ(page->message(), QStringLiteral("لم يتم العثور على هذا الباركود"));
    EXPECT_FALSE(page->lastFound());
    // Inner spaces are dropped too, which makes this the same code as the first.
    typeKeys(field, "1 2 3");
    press(field, Qt::Key_Return);
    EXPECT_EQ(seen, (QStringList{"123", "999", "123"}));
    // Only found codes are counted: the two entries of 123 make 2, and 999 adds nothing. A
    // repeated code counts again.
    EXPECT_EQ(page->message(), QStringLiteral("تمت إضافة المنتج • 2"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("scanMessage"))->text(), page->message());
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(page->findChild<QPushButton*>(QStringLiteral("submitButton"))->text(), QStringLiteral("إضافة"));
    ASSERT_EQ(feedback.calls.size(), 3u);
    // One call for each code handed on, in order, with `success` following the callback's answer.
    EXPECT_EQ(feedback.calls[0], (ReadFeedback{.success = true, .sound = true, .vibration = false}));
    EXPECT_EQ(feedback.calls[1], (ReadFeedback{.success = false, .sound = true, .vibration = false}));
    EXPECT_EQ(feedback.calls[2], (ReadFeedback{.success = true, .sound = true, .vibration = false}));

    // Without a callback every code is unknown.
    FakeScannerFeedback quiet;
    // `quiet` is declared first because the page is handed it and must be destroyed before it.
    BarcodeScannerPage lonely(true, {}, quiet);
    lonely.submitManual(QStringLiteral("123"));
    EXPECT_EQ(lonely.message(), QStringLiteral("لم يتم العثور على هذا الباركود"));
    EXPECT_EQ(lonely.addedCount(), 0);
    ASSERT_EQ(quiet.calls.size(), 1u);
    EXPECT_FALSE(quiet.calls[0].success);
}

// The caller may answer later (its products still being read): the field is free for the next
// code at once, and the outcome shows when the answer comes.
TEST_F(PickersTest, AContinuousCodeAnsweredLaterShowsItsOutcomeThen) {
    FakeScannerFeedback feedback;
    QPromise<bool> callersAnswer;
    // The promise is started but left unfinished, so the page's callback stays suspended until the
    // test answers.
    callersAnswer.start();
    const QFuture<bool> later = callersAnswer.future();
    BarcodeScannerPage page(
        true,
        [later](const QString&) -> QCoro::Task<bool> {
            co_await qCoro(later).waitForFinished();
            co_return later.result();
        },
        feedback);
    typeKeys(page.codeField(), "123");
    page.submitManual(page.codeField()->text());
    // The field empties at submission, while message and feedback wait for the answer.
    EXPECT_TRUE(page.codeField()->text().isEmpty());
    EXPECT_EQ(page.message(), "");
    EXPECT_TRUE(feedback.calls.empty());
    // The result goes in before finish(), since the callback reads it as soon as the future is
    // finished.
    callersAnswer.addResult(true);
    callersAnswer.finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.message().isEmpty(); }));
    EXPECT_EQ(page.message(), QStringLiteral("تمت إضافة المنتج • 1"));
    ASSERT_EQ(feedback.calls.size(), 1u);
    EXPECT_TRUE(feedback.calls[0].success);
}

TEST_F(PickersTest, ASingleCodeClosesThePageWithItAndTheBackButtonWithNone) {
    // readCode() is given the plain window, and the page is then looked for on this navigator, so
    // it has to be the root.
    Navigator::setRoot(navigator);
    // The outer optional is empty while the page is open; the inner one is empty when the page
    // closed without a code.
    std::optional<std::optional<QString>> read;
    auto start = [&] {
        read.reset();
        startDetached([](QWidget* context, std::optional<std::optional<QString>>* answered) -> QCoro::Task<void> {
            auto task = BarcodeScannerPage::readCode(context);
            *answered = co_await std::move(task);
        }(&window, &read));
    };
    start();
    auto* page = qobject_cast<BarcodeScannerPage*>(navigator->top());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->findChild<QPushButton*>(QStringLiteral("submitButton"))->text(), QStringLiteral("اعتماد"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->codeField()->hasFocus(); }));
    // The code is handled as text, so the leading zero survives: three Arabic digits, a space and
    // 7 give "0427".
    typeKeys(page->codeField(), QStringLiteral("٠٤٢ 7"));
    QTest::keyClick(page->codeField(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return read.has_value(); }));
    EXPECT_EQ(*read, QStringLiteral("0427"));

    start();
    page = qobject_cast<BarcodeScannerPage*>(navigator->top());
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("backButton")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return read.has_value(); }));
    // The call has ended, as the outer value is set, but it holds no code.
    EXPECT_FALSE(read->has_value());
    // The root is shared by all navigators, so it is cleared before this test's window is
    // destroyed.
    Navigator::setRoot(nullptr);
}
