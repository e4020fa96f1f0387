// The reports page: its period presets and range buttons against a scripted date picker and an
// injected clock, the dropping of a former period's late answer, and the figures of a fixture
// shop as the owner and a user with few rights see them.
#include <QLabel>
#include <QPushButton>
#include <QTimeZone>
#include <QToolButton>
#include <qcoro/qcorosignal.h>

#include <cstdlib>

#include "account/account_state.h"
#include "account/auth_service.h"
#include "backoffice/assistant_hook.h"
#include "backoffice/backoffice_fixture.h"
#include "backoffice/detail_reports.h"
#include "backoffice/report_parts.h"
#include "backoffice/reports_page.h"
#include "business/business_service.h"
#include "support/temp_db.h"
#include "ui/date_picker.h"
#include "ui/formatting.h"
#include "ui/navigation.h"
#include "ui/theme.h"

using namespace tpos;
using namespace tpos::test;

namespace {

// Answers each report read when the test says so, in any order, and remembers each period.
class ReportGate : public QObject {
    Q_OBJECT
public:
    // Both ends are kept as QDateTime in local time, so a test can compare them directly with a
    // plain date and time.
    struct Asked {
        QDateTime from;
        QDateTime to;
    };
    // Filled in the order the page starts its reads. The position of an entry is the index that
    // answer() takes.
    std::vector<Asked> asked;
    // Goes up when a read has been released and is about to return, so a test can also wait for an
    // answer the page is expected to ignore.
    int answered = 0;

    // The index is the number of reads so far, taken before read() adds its own entry, so the
    // first read gets 0. A QCoro task runs at once up to its first wait, so asked has already
    // grown when the page gets the task back. The function holds a pointer to the gate, which must
    // live as long as reads are made through it.
    ReportsPage::ReportReader reader() {
        return [this](TimePoint from, TimePoint to) { return read(from, to, static_cast<int>(asked.size())); };
    }
    // The report is stored before the signal goes out, because a waiting read looks it up as soon
    // as it wakes. An answer given ahead of its read is kept, and that read then returns without
    // waiting.
    void answer(int index, Json report) {
        answers_[index] = std::move(report);
        Q_EMIT released(index);
    }

Q_SIGNALS:
    void released(int index);

private:
    // The signal wakes all the waiting reads, whichever index it carries, so each one checks the
    // map again and goes back to waiting if its own answer is not there. With reads 0 and 1 open,
    // answer(1) finishes only read 1. This is what lets a test answer out of order.
    QCoro::Task<Json> read(TimePoint from, TimePoint to, int index) {
        asked.push_back({QDateTime::fromMSecsSinceEpoch(millisSinceEpoch(from)),
                         QDateTime::fromMSecsSinceEpoch(millisSinceEpoch(to))});
        while (answers_.find(index) == answers_.end()) co_await qCoro(this, &ReportGate::released);
        ++answered;
        co_return answers_[index];
    }
    // The presence of a key releases a read, not its value, so an empty report would count as an
    // answer too.
    std::map<int, Json> answers_;
};

// A single figure is enough for the tests that follow loading and periods, and it gives the cash
// tile a number by which one report can be told from another.
Json cashOnly(double cash) { return Json{{"cash", cash}}; }

// The picker, the assistant sheet, the clock, the account and the time zone are shared by the
// whole process, so what a test sets here has to be undone before the next one runs.
class ReportsPageTest : public BackofficeTest {
protected:
    // Runs also after a failed ASSERT has left the test early, which is why the resets are here
    // and not at the end of the tests.
    void TearDown() override {
        setDatePickerForTesting({});
        setAssistantSheetForTesting({});
        setClockForTesting({});
        AuthService::instance().adopt(nullptr);
        // TZ is touched only if clockAt() changed it. No saved value means the variable did not
        // exist before, and then it is removed, since an empty TZ is not the same as none.
        if (zoneChanged_) {
            if (savedZone_) {
                setenv("TZ", savedZone_->c_str(), 1);
            } else {
                unsetenv("TZ");
            }
            // The C library keeps the zone it has read, so it must be told to read TZ again after
            // the change.
            tzset();
        }
        BackofficeTest::TearDown();
    }

    // Freezes the clock at a wall time in the given zone and makes that zone the local one. Call
    // it before the page is built, and once per test: a second call would save the test's own zone
    // as the one to restore.
    void clockAt(const char* zone, QDate day, QTime time) {
        // Copied into a string at once, because the pointer from getenv may no longer hold the old
        // value after setenv.
        if (const char* saved = std::getenv("TZ")) savedZone_ = saved;
        zoneChanged_ = true;
        setenv("TZ", zone, 1);
        tzset();
        // The zone is named here, so the instant does not depend on local time. For Beirut, 09:30
        // on 12 June 2025 is 06:30 UTC.
        const qint64 ms = QDateTime(day, time, QTimeZone(zone)).toMSecsSinceEpoch();
        setClockForTesting([ms] { return TimePoint(std::chrono::milliseconds(ms)); });
    }

    void signInOwner() {
        AccountState owner;
        owner.isOwner = true;
        owner.memberName = "سامي";
        AuthService::instance().adopt(&owner);
    }

    // The layout gives the page to the fixture's window. The wait uses EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    ReportsPage* open(ReportGate& gate) {
        auto* page = new ReportsPage(gate.reader());
        window().layout()->addWidget(page);
        window().show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window()));
        return page;
    }

    // Picks with the scripted picker: each request is recorded and answered from the queue.
    void script(std::vector<std::optional<QDate>> answers) {
        // A new script replaces what was left of the former one and forgets its requests, so
        // requests[0] is the first picker opened after the latest script() call.
        answers_ = std::move(answers);
        requests.clear();
        setDatePickerForTesting([this](const DateRequest& request) {
            requests.push_back(request);
            std::optional<QDate> answer;
            // With the queue used up the picker answers nothing, as if cancelled. An unexpected
            // extra request then shows up in requests instead of reading from an empty list.
            if (!answers_.empty()) {
                answer = answers_.front();
                answers_.erase(answers_.begin());
            }
            return answer;
        });
    }

    std::vector<DateRequest> requests;

private:
    std::vector<std::optional<QDate>> answers_;
    std::optional<std::string> savedZone_;
    bool zoneChanged_ = false;
};

}  // namespace

// Follows one page through four reads: today, yesterday, a range with only its start chosen, and
// the full range. Each expected period depends on the one before it, so the steps cannot be
// reordered.
TEST_F(ReportsPageTest, OpensOnTodayThenYesterdayAndARangeOfTodayReturnsToToday) {
    clockAt("Asia/Beirut", QDate(2025, 6, 12), QTime(9, 30));
    ReportGate gate;
    ReportsPage* page = open(gate);
    ASSERT_EQ(gate.asked.size(), 1u);
    EXPECT_EQ(gate.asked[0].from, QDateTime(QDate(2025, 6, 12), QTime(0, 0)));
    // The clock stands still at 09:30, so the end of today's period equals the present moment
    // exactly.
    EXPECT_EQ(gate.asked[0].to, localNow());
    EXPECT_TRUE(page->body()->showsProgress());
    EXPECT_FALSE(page->printButton()->isEnabled());  // nothing to print while the report loads
    gate.answer(0, cashOnly(40));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->report().has_value(); }));
    EXPECT_FALSE(page->body()->showsProgress());
    EXPECT_TRUE(page->printButton()->isEnabled());
    EXPECT_EQ(page->presets()->current(), static_cast<int>(PeriodPreset::Today));
    EXPECT_FALSE(page->dateButtons()->isVisibleTo(page));
    EXPECT_EQ(page->tileValue("cash"), money(40));

    QTest::mouseClick(page->presets()->button(1), Qt::LeftButton);
    ASSERT_EQ(gate.asked.size(), 2u);
    // Yesterday runs from 00:00 to 23:59 of 11 June, while today ends at the current time.
    EXPECT_EQ(gate.asked[1].from, QDateTime(QDate(2025, 6, 11), QTime(0, 0)));
    EXPECT_EQ(gate.asked[1].to, QDateTime(QDate(2025, 6, 11), QTime(23, 59)));
    // The former report is gone as soon as the new period is asked for, so its figures are not
    // shown under the new dates.
    EXPECT_FALSE(page->report().has_value());
    EXPECT_TRUE(page->body()->showsProgress());
    gate.answer(1, cashOnly(40));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->report().has_value(); }));
    EXPECT_EQ(page->presets()->current(), static_cast<int>(PeriodPreset::Yesterday));
    // Pressing the shown choice reads nothing.
    QTest::mouseClick(page->presets()->button(1), Qt::LeftButton);
    EXPECT_EQ(gate.asked.size(), 2u);

    // A range: the start, its report, then the end.
    script({QDate(2025, 6, 12), QDate(2025, 6, 12)});
    QTest::mouseClick(page->presets()->button(2), Qt::LeftButton);
    ASSERT_EQ(requests.size(), 1u);
    // The start picker opens on the start of the period shown, 11 June, and allows days from 2020
    // up to today.
    EXPECT_EQ(requests[0].first, QDate(2020, 1, 1));
    EXPECT_EQ(requests[0].initial, QDate(2025, 6, 11));
    EXPECT_EQ(requests[0].last, QDate(2025, 6, 12));
    // Choosing the start already triggers a read, with the end still that of yesterday. For this
    // moment the period runs backwards, from 12 June 00:00 to 11 June 23:59.
    ASSERT_EQ(gate.asked.size(), 3u);
    EXPECT_EQ(gate.asked[2].from, QDateTime(QDate(2025, 6, 12), QTime(0, 0)));
    EXPECT_EQ(gate.asked[2].to, QDateTime(QDate(2025, 6, 11), QTime(23, 59)));
    EXPECT_EQ(page->presets()->current(), static_cast<int>(PeriodPreset::Today));  // today's start, an end within a day
    gate.answer(2, cashOnly(40));
    // The end is asked for only after the report for the new start has come, so answer(2) has to
    // precede this wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.asked.size() == 4; }));
    EXPECT_EQ(requests[1].initial, QDate(2025, 6, 11));
    // A picked end is midnight at the start of that day, not 23:59. Start and end are then the
    // same instant, and the period still counts as today.
    EXPECT_EQ(gate.asked[3].to, QDateTime(QDate(2025, 6, 12), QTime(0, 0)));
    gate.answer(3, cashOnly(40));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->report().has_value(); }));
    EXPECT_EQ(page->presets()->current(), static_cast<int>(PeriodPreset::Today));
    EXPECT_FALSE(page->dateButtons()->isVisibleTo(page));
}

// Covers three ways to leave part of a range unchanged: both pickers cancelled, only the end
// cancelled, and one end changed by its own button.
TEST_F(ReportsPageTest, CancelledRangePickersKeepThePeriodAndTheDateButtonsPickOneEnd) {
    clockAt("Asia/Beirut", QDate(2025, 6, 12), QTime(9, 30));
    ReportGate gate;
    ReportsPage* page = open(gate);
    gate.answer(0, cashOnly(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->report().has_value(); }));

    script({std::nullopt, std::nullopt});
    QTest::mouseClick(page->presets()->button(2), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests.size() == 2; }));  // the end is asked for all the same
    // Two cancelled pickers change no date, so there is no second read and today's report stays in
    // place.
    EXPECT_EQ(gate.asked.size(), 1u);
    EXPECT_TRUE(page->report().has_value());
    EXPECT_EQ(page->presets()->current(), static_cast<int>(PeriodPreset::Today));

    script({QDate(2025, 6, 1), std::nullopt});
    QTest::mouseClick(page->presets()->button(2), Qt::LeftButton);
    // The chosen start is read before the end picker appears. Cancelling that picker keeps the end
    // at today, which gives 1 to 12 June, shown as a range.
    ASSERT_EQ(gate.asked.size(), 2u);
    gate.answer(1, cashOnly(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests.size() == 2; }));
    EXPECT_EQ(page->presets()->current(), static_cast<int>(PeriodPreset::Range));
    auto* fromButton = page->findChild<QPushButton*>("fromButton");
    auto* toButton = page->findChild<QPushButton*>("toButton");
    // The left-to-right mark before the date keeps its digits and dashes in order inside the
    // Arabic text.
    EXPECT_EQ(fromButton->text(), QStringLiteral("من \u200E2025-06-01"));
    EXPECT_EQ(toButton->text(), QStringLiteral("إلى \u200E2025-06-12"));

    // The end button alone: the start stays.
    script({QDate(2025, 6, 5)});
    QTest::mouseClick(toButton, Qt::LeftButton);
    ASSERT_EQ(gate.asked.size(), 3u);
    // The end picker opens on the present end, 12 June. Only the end moves, to 5 June at 00:00,
    // and the start stays on 1 June.
    EXPECT_EQ(requests[0].initial, QDate(2025, 6, 12));
    EXPECT_EQ(gate.asked[2].from, QDateTime(QDate(2025, 6, 1), QTime(0, 0)));
    EXPECT_EQ(gate.asked[2].to, QDateTime(QDate(2025, 6, 5), QTime(0, 0)));
    gate.answer(2, cashOnly(3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->report().has_value(); }));
    EXPECT_EQ(toButton->text(), QStringLiteral("إلى \u200E2025-06-05"));
}

// In Berlin the clocks went forward on 30 March 2025, so that day had 23 hours. Going back 24
// hours from 31 March 00:00 would land on 29 March at 23:00, so yesterday has to be found by
// calendar day.
TEST_F(ReportsPageTest, YesterdayAfterTheClockChangeCoversTheThirtiethOfMarch) {
    clockAt("Europe/Berlin", QDate(2025, 3, 31), QTime(8, 0));
    ReportGate gate;
    ReportsPage* page = open(gate);
    gate.answer(0, cashOnly(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->report().has_value(); }));
    QTest::mouseClick(page->presets()->button(1), Qt::LeftButton);
    ASSERT_EQ(gate.asked.size(), 2u);
    // Compared as local text, so the wall-clock time of each end is checked and not just the
    // distance between them.
    EXPECT_EQ(localTimeText(timePointOf(gate.asked[1].from)), "2025-03-30T00:00:00.000");
    EXPECT_EQ(localTimeText(timePointOf(gate.asked[1].to)), "2025-03-30T23:59:00.000");
    gate.answer(1, cashOnly(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->report().has_value(); }));
    // The page must also recognise this short day as yesterday, or the wrong preset would be lit.
    EXPECT_TRUE(page->isYesterday());
    EXPECT_EQ(page->presets()->current(), static_cast<int>(PeriodPreset::Yesterday));
}

// Leaves two reads open at once and answers them in reverse. The 999 belongs to the abandoned
// period and must never reach the tile, which keeps the 20 of yesterday.
TEST_F(ReportsPageTest, ALateAnswerOfTheFormerPeriodIsDropped) {
    clockAt("Asia/Beirut", QDate(2025, 6, 12), QTime(9, 30));
    ReportGate gate;
    ReportsPage* page = open(gate);
    QTest::mouseClick(page->presets()->button(1), Qt::LeftButton);  // before today's report came
    ASSERT_EQ(gate.asked.size(), 2u);
    gate.answer(1, cashOnly(20));  // yesterday's answer first
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->report().has_value(); }));
    gate.answer(0, cashOnly(999));  // then today's, late
    // Waits on the gate and not on the page, because a dropped answer changes nothing on the page
    // to wait for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.answered == 2; }));
    // Gives the page's own continuation a chance to run. Without it the check below could pass
    // before the late answer had been handled.
    QCoreApplication::processEvents();
    EXPECT_EQ(page->tileValue("cash"), money(20));
    EXPECT_TRUE(page->isYesterday());
}

TEST_F(ReportsPageTest, TheMicrophoneAsksTheAssistantWithoutReadingTheReportAgain) {
    std::vector<AssistantModule> opened;
    // Stands in for the assistant sheet: it notes the module asked for and finishes at once with
    // true.
    setAssistantSheetForTesting([&opened](QWidget*, AssistantModule module) -> QCoro::Task<bool> {
        opened.push_back(module);
        co_return true;
    });
    ReportGate gate;
    ReportsPage* page = open(gate);  // nobody signed in: the microphone is open to everyone
    gate.answer(0, cashOnly(5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->report().has_value(); }));
    ASSERT_TRUE(page->microphone()->isEnabled());
    QTest::mouseClick(page->microphone(), Qt::LeftButton);
    ASSERT_EQ(opened, std::vector<AssistantModule>{AssistantModule::reports});
    // The sheet reported true and the page still made no second read, so the one from opening is
    // the only one.
    EXPECT_EQ(gate.asked.size(), 1u);
    EXPECT_TRUE(page->report().has_value());
}

// Uses the page's own reader on the fixture database, so the figures come from real sales and not
// from a gate.
TEST_F(ReportsPageTest, TheOwnerSeesTheShopsFiguresAndAUserWithoutRightsOnlyTheCash) {
    const long long samer = customer("سامر");
    // The numbers are the total and the amount paid. The sales come to 100 + 50 = 150, the cash to
    // 40 + 50 = 90, and 60 of the first sale is still owed.
    creditSale(samer, 100, 40);
    creditSale(samer, 50, 50);
    signInOwner();
    auto* page = show<ReportsPage>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->report().has_value(); }));
    EXPECT_EQ(page->tileValue("invoices"), "2");  // a count, without currency
    EXPECT_EQ(page->tileValue("sales"), money(150));
    EXPECT_EQ(page->tileValue("receivables"), money(60));
    auto* best = page->findChild<QWidget*>("section_best");
    ASSERT_NE(best, nullptr);
    // The two sales make one row among the best sellers but two rows of invoice profits, so the
    // two counts cannot be confused.
    EXPECT_EQ(best->findChild<QLabel*>("sectionCount")->text(), QStringLiteral("1 سطراً"));
    auto* profits = page->findChild<QWidget*>("section_invoiceProfits");
    EXPECT_EQ(profits->findChild<QLabel*>("sectionCount")->text(), QStringLiteral("2 سطراً"));
    // A section opens on a click on its header.
    auto* list = best->findChild<RowListView*>();
    EXPECT_FALSE(list->isVisibleTo(page));
    QTest::mouseClick(best->findChild<QPushButton*>("sectionHeader"), Qt::LeftButton);
    EXPECT_TRUE(list->isVisibleTo(page));

    // With nobody signed in the new page has no rights to the shop's figures. The sales tile has
    // no text and the best sellers section is not built at all, while the cash of 90 still shows.
    AuthService::instance().adopt(nullptr);
    auto* plain = show<ReportsPage>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return plain->report().has_value(); }));
    EXPECT_EQ(plain->tileValue("cash"), money(90));
    EXPECT_EQ(plain->tileValue("sales"), QString());
    EXPECT_EQ(plain->findChild<QWidget*>("section_best"), nullptr);
}

TEST_F(ReportsPageTest, AChipPushesItsDetailReport) {
    auto* home = new QWidget();  // the navigator takes it
    Navigator navigator(home);
    // This reader answers without waiting, because the test is about navigation and needs only a
    // page that has finished loading.
    auto* page = new ReportsPage([](TimePoint, TimePoint) -> QCoro::Task<Json> { co_return Json{{"cash", 0.0}}; });
    auto* layout = new QVBoxLayout(home);
    layout->addWidget(page);
    navigator.resize(900, 700);
    navigator.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->report().has_value(); }));
    QPushButton* chip = nullptr;
    // The chips are told apart by their text. The search stays inside the chips container, so a
    // button elsewhere on the page with the same words is not taken.
    for (auto* button : page->findChild<QWidget*>("chips")->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("كشف مورّد")) chip = button;
    }
    ASSERT_NE(chip, nullptr);
    QTest::mouseClick(chip, Qt::LeftButton);
    auto* statement = qobject_cast<PartyStatementPage*>(navigator.top());
    ASSERT_NE(statement, nullptr);
    // One page class serves both kinds of party, so the flag is what shows that this chip opened
    // the supplier side.
    EXPECT_FALSE(statement->customer());
    // Waits for the statement's own read to end before going back, so the page is not left in the
    // middle of loading.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !statement->body()->showsProgress(); }));  // its suppliers read
    auto* back = statement->findChild<QToolButton*>("backButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return back->isVisible(); }));
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(navigator.top(), home);
    EXPECT_FALSE(page->findChild<QToolButton*>("backButton")->isVisibleTo(page));  // the page itself is not pushed
}

#include "reports_page_test.moc"
