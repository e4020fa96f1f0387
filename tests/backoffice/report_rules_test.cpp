// The plain rules under the report pages: who sees which blocks of the period report, the
// periods of its presets (also across a change of clock), the name search of the detail
// reports and the filling of a range's empty end.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <cstdlib>
#include <ctime>

#include "account/auth_service.h"
#include "backoffice/detail_controls.h"
#include "backoffice/report_period.h"
#include "backoffice/report_visibility.h"

using namespace tpos;

namespace {

// Checks rules that need neither a page nor a database, mostly as tables of cases where each row
// gives an input and its whole expected result. For visibility, the helpers reduce tiles and
// sections to their labels in order, so one comparison covers what is shown, what is hidden and
// how it is arranged. The period rules read the current moment and the local zone, both
// process-wide, so their tests share a fixture that sets and restores them. Name search and range
// filling work only on the values passed in.
std::vector<std::vector<QString>> tileLabels(const ReportVisibility& visibility) {
    std::vector<std::vector<QString>> rows;
    for (const auto& row : visibility.tileRows()) {
        rows.emplace_back();
        for (const ReportTile& tile : row) rows.back().push_back(tile.label);
    }
    return rows;
}

std::vector<QString> sectionTitles(const ReportVisibility& visibility) {
    std::vector<QString> titles;
    for (const ReportSection& section : visibility.sections()) titles.push_back(section.title);
    return titles;
}

// The role is not admin, so what this user sees follows from the rights listed.
AppUser employee(std::initializer_list<const char*> rights) {
    AppUser user{.id = 2, .name = "رامي", .role = "tolvane", .permissions = {}};
    for (const char* right : rights) user.permissions.insert(right);
    return user;
}

}  // namespace

// The right "reports" alone opens every block, but next to a finer right such as "report_debts" it
// adds nothing and only the finer blocks remain. The cash balance tile is there in every case,
// even with no user. A row left without tiles is dropped rather than kept empty: inventory alone
// gives two rows, not five. Sales without profit hides both the sale profit and the net after
// expenses.
TEST(ReportVisibility, ShowsTheBlocksOfTheRightsHeld) {
    const std::vector<std::vector<QString>> everyTile = {
        {"رصيد الصندوق", "صافي المبيعات", "ربح البيع"},
        {"المصروفات", "الصافي بعد المصروفات", "عدد الفواتير"},
        {"صافي المشتريات", "قيمة المخزون"},
        {"ذمم العملاء", "ذمم الموردين"},
        {"مرتجعات البيع", "مرتجعات الشراء"},
    };
    const std::vector<QString> everySection = {"الأكثر مبيعاً", "ربح كل فاتورة", "الأصناف بطيئة الحركة",
                                               "المخزون المنخفض"};
    const AppUser owner{.id = 1, .name = "سامي", .role = "admin", .permissions = {}};
    struct Case {
        const char* who;
        std::optional<AppUser> user;
        std::vector<std::vector<QString>> tiles;
        std::vector<QString> sections;
    } cases[] = {
        {"owner", owner, everyTile, everySection},
        {"reports alone", employee({"reports"}), everyTile, everySection},
        {"reports and debts", employee({"reports", "report_debts"}),
         {{"رصيد الصندوق"}, {"ذمم العملاء", "ذمم الموردين"}}, {}},
        {"profit alone", employee({"report_profit"}), {{"رصيد الصندوق", "ربح البيع"}}, {"ربح كل فاتورة"}},
        {"sales without profit", employee({"report_sales"}),
         {{"رصيد الصندوق", "صافي المبيعات"}, {"المصروفات", "عدد الفواتير"}, {"مرتجعات البيع", "مرتجعات الشراء"}},
         {"الأكثر مبيعاً"}},
        {"inventory without sales", employee({"report_inventory"}),
         {{"رصيد الصندوق"}, {"قيمة المخزون"}}, {"الأصناف بطيئة الحركة", "المخزون المنخفض"}},
        {"no report right", employee({"treasury"}), {{"رصيد الصندوق"}}, {}},
        {"nobody", std::nullopt, {{"رصيد الصندوق"}}, {}},
    };
    for (const Case& c : cases) {
        // A missing user is passed as a null pointer. Otherwise the pointer leads into the case
        // table, which outlives the visibility object.
        const ReportVisibility visibility(c.user ? &*c.user : nullptr);
        EXPECT_EQ(tileLabels(visibility), c.tiles) << c.who;
        EXPECT_EQ(sectionTitles(visibility), c.sections) << c.who;
    }
}

TEST(ReportVisibility, TheInvoiceCountIsTheOnlyPlainCount) {
    const AppUser owner{.id = 1, .name = "سامي", .role = "admin", .permissions = {}};
    for (const auto& row : ReportVisibility(&owner).tileRows()) {
        // Tested in both directions: the invoices tile must be a count, and no other tile may be
        // one.
        for (const ReportTile& tile : row) EXPECT_EQ(tile.count, std::string(tile.key) == "invoices") << tile.key;
    }
}

namespace {

// Runs the rules at a fixed local moment of a zone, and gives the zone back afterwards.
class PeriodTest : public ::testing::Test {
protected:
    void TearDown() override {
        setClockForTesting({});
        if (savedZone_) {
            setenv("TZ", savedZone_->c_str(), 1);
        } else {
            // No saved value means TZ was not set when at() ran. The variable is then removed,
            // because an empty TZ is not the same as none.
            unsetenv("TZ");
        }
        // The C library takes up a changed TZ only reliably after tzset(), so it follows the
        // restore here and the change in at().
        tzset();
    }
    // Call it once per test: a second call would save the test's own zone as the one to restore.
    // Code that builds local times must come after it.
    void at(const char* zone, QDateTime local) {
        // The value is copied into a string before setenv, which may invalidate the pointer getenv
        // returned.
        if (const char* saved = std::getenv("TZ")) savedZone_ = saved;
        setenv("TZ", zone, 1);
        tzset();
        // Only the date and time of the argument are used. The caller built it before the zone
        // changed, so its own instant belongs to the old zone.
        const QDateTime moment(local.date(), local.time(), QTimeZone(zone));
        setClockForTesting([ms = moment.toMSecsSinceEpoch()] { return TimePoint(std::chrono::milliseconds(ms)); });
    }
    // QDateTime compares instants, so a UTC value written with Z can be checked directly against a
    // local one.
    static QDateTime utc(const char* text) { return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate); }

private:
    std::optional<std::string> savedZone_;
};

}  // namespace

TEST_F(PeriodTest, YesterdayAfterATwentyThreeHourDayIsTheWholeDayBefore) {
    // 30 March 2025 lost an hour in Berlin; midnight minus 86,400 seconds would fall on the 29th.
    at("Europe/Berlin", QDateTime(QDate(2025, 3, 31), QTime(10, 15)));
    // The period runs from 23:00 UTC to 21:59 UTC the next day, 22 hours and 59 minutes, where an
    // ordinary day would give 23 hours and 59 minutes.
    const ReportPeriod yesterday = yesterdayPeriod();
    EXPECT_EQ(yesterday.from, utc("2025-03-29T23:00:00Z"));  // 30 March 00:00 in winter time
    EXPECT_EQ(yesterday.to, utc("2025-03-30T21:59:00Z"));    // 30 March 23:59 in summer time
    // The local date is the 30th although the same instant is on the 29th in UTC, so the period
    // must carry local time.
    EXPECT_EQ(yesterday.from.date(), QDate(2025, 3, 30));
    EXPECT_TRUE(isYesterday(yesterday));
    EXPECT_FALSE(isToday(yesterday));
    EXPECT_EQ(presetOf(yesterday), PeriodPreset::Yesterday);
    EXPECT_EQ(localTimeText(timePointOf(yesterday.from)), "2025-03-30T00:00:00.000");

    const ReportPeriod today = todayPeriod();
    // 31 March 00:00 is already summer time, two hours ahead of UTC, hence 22:00 on the 30th.
    EXPECT_EQ(today.from, utc("2025-03-30T22:00:00Z"));
    EXPECT_EQ(presetOf(today), PeriodPreset::Today);
}

TEST_F(PeriodTest, PresetsOfPeriods) {
    at("Asia/Beirut", QDateTime(QDate(2025, 6, 12), QTime(9, 30)));
    // A QDateTime without a zone is read as local time, so this has to follow at().
    const QDateTime midnight(QDate(2025, 6, 12), QTime(0, 0));
    // The start picks the day and the end may still turn it into a range. With now at 12 June
    // 09:30, an end at 11 June 09:30 is a full day off and gives Range, while one at 13 June 09:29
    // still counts as Today. A start yesterday with an end at 21:00 the same day is Yesterday, but
    // with an end at today's midnight it is Range.
    struct Case {
        const char* what;
        QDateTime from;
        QDateTime to;
        PeriodPreset preset;
    } cases[] = {
        {"today to now", midnight, localNow(), PeriodPreset::Today},
        {"today picked as both ends", midnight, midnight, PeriodPreset::Today},
        {"a page opened yesterday evening", midnight.addDays(-1), QDateTime(QDate(2025, 6, 11), QTime(21, 0)),
         PeriodPreset::Yesterday},
        {"yesterday to today", midnight.addDays(-1), midnight, PeriodPreset::Range},
        {"today's start, an end a day ago", midnight, localNow().addSecs(-24 * 3600), PeriodPreset::Range},
        {"today's start, an end 23 hours ahead", midnight, localNow().addSecs(23 * 3600 + 59 * 60),
         PeriodPreset::Today},
        {"a start after the end", midnight.addDays(-3), midnight.addDays(-5), PeriodPreset::Range},
    };
    for (const Case& c : cases) EXPECT_EQ(presetOf({c.from, c.to}), c.preset) << c.what;
}

TEST(NameMatches, ByNameWithoutCaseAndByBarcodeOrPhoneAsStored) {
    // Each row covers one rule: a null barcode must do no harm, barcodes differ only in case, a
    // phone stands in for a barcode, and a barcode stored as a number is searched as text.
    std::vector<Row> items = {
        {{"name", "Abc"}, {"barcode", nullptr}},
        {{"name", "xyz"}, {"barcode", "00ab11"}},
        {{"name", "qrs"}, {"barcode", "00AB11"}},
        {{"name", "سامر"}, {"phone", "70 123 456"}},
        {{"name", "tuv"}, {"barcode", 4401}},
    };
    auto names = [&](const char* query) {
        std::vector<std::string> found;
        for (const Row& row : nameMatches(items, QString::fromUtf8(query))) found.push_back(row["name"].get<std::string>());
        return found;
    };
    // The query is trimmed and lowered to "ab". It finds Abc because names ignore case, and xyz
    // through the barcode 00ab11, but not qrs, whose 00AB11 is compared as stored.
    EXPECT_EQ(names(" AB "), (std::vector<std::string>{"Abc", "xyz"}));
    EXPECT_EQ(names("123"), (std::vector<std::string>{"سامر"}));
    EXPECT_EQ(names("سام"), (std::vector<std::string>{"سامر"}));
    EXPECT_EQ(names("440"), (std::vector<std::string>{"tuv"}));
    EXPECT_TRUE(names("nothing").empty());

    std::vector<Row> many;
    for (int i = 0; i < 20; ++i) many.push_back({{"name", "item " + std::to_string(i)}});
    // A query of spaces is empty once trimmed and matches everything, so the result is the first 8
    // of the 20 rows, items 0 to 7.
    const std::vector<Row> first = nameMatches(many, QStringLiteral("   "));
    ASSERT_EQ(first.size(), 8u);
    EXPECT_EQ(first.front()["name"], "item 0");
    EXPECT_EQ(first.back()["name"], "item 7");
    EXPECT_EQ(nameMatches(many, QStringLiteral("1")).size(), 8u);  // 1, 10 ... 16: the first 8 in list order
}

TEST(RangeBarEnds, AnEmptyOtherEndTakesThePickedDay) {
    const QDate march5(2025, 3, 5);
    const QDate march1(2025, 3, 1);
    const QDate march9(2025, 3, 9);
    struct Case {
        std::optional<QDate> from;
        std::optional<QDate> to;
        // Tells which end was picked: true for the start, false for the end.
        bool start;
        QDate chosen;
        QDate wantFrom;
        QDate wantTo;
    } cases[] = {
        {std::nullopt, std::nullopt, true, march5, march5, march5},
        {std::nullopt, std::nullopt, false, march5, march5, march5},
        {march1, std::nullopt, false, march9, march1, march9},
        {std::nullopt, march9, true, march1, march1, march9},
        {march1, march9, true, march5, march5, march9},
        {march5, std::nullopt, false, march1, march5, march1},  // an end before the start stays
    };
    for (const Case& c : cases) {
        // The picked day replaces its own end, and the other end changes only if it was empty.
        // Picking 5 March as the start of 1 to 9 March gives 5 to 9 March; with both ends empty it
        // gives 5 March twice.
        const auto [from, to] = RangeBar::filled(c.from, c.to, c.start, c.chosen);
        EXPECT_EQ(from, c.wantFrom);
        EXPECT_EQ(to, c.wantTo);
    }
}
