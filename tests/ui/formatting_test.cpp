/*
 * Checks how typed and stored text becomes numbers, and how numbers, money and dates become the
 * text shown, mostly through tables of an input and its expected result. The money and language
 * tests change the one AppPreferences instance that the whole process shares, so each holds a
 * PrefsGuard while it runs. Rows that belong together differ in one detail, so a failing row
 * points at the rule that changed.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "database/app_preferences.h"
#include "ui/formatting.h"

using namespace tpos;

namespace {

// Resetting on entry gives a test the default preferences whatever ran before it. Resetting in the
// destructor covers a test that an ASSERT leaves early.
struct PrefsGuard {
    PrefsGuard() { AppPreferences::instance().resetForTesting(); }
    ~PrefsGuard() { AppPreferences::instance().resetForTesting(); }
};

}  // namespace

// A comma groups only when one to three digits stand before it and exactly three after each comma:
// "1,500" is 1500. Otherwise a single comma is the decimal point, so "1,5000" is 1.5 and
// "1000,000" is 1000.
TEST(ParseNumber, ReadsTypedAndStoredNumbers) {
    struct Case {
        QString text;
        std::optional<double> expected;
    } cases[] = {
        {"1,234.5", 1234.5},
        {"1,234,567", 1234567},
        {"-1,000", -1000},
        {"1,500", 1500},
        {"1,5", 1.5},
        {"12,5", 12.5},
        {"1,23", 1.23},
        {"1,5000", 1.5},
        {"1000,000", 1000},
        {"1.234,5", std::nullopt},
        {QStringLiteral("١٢٣٫٥"), 123.5},
        {QStringLiteral("١٬٢٣٤"), 1234},
        {QStringLiteral("١٬٥٠٠٫٧٥"), 1500.75},
        {QStringLiteral("۱۲"), std::nullopt},  // extended Arabic-Indic digits are not read
        {"  1 000  ", 1000},
        {"\t42\n", 42},
        {"+3", 3},
        {"3.", 3},
        {".5", 0.5},
        {"1e3", 1000},
        {"-2.5E-1", -0.25},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"1-2", std::nullopt},
        {"0x10", std::nullopt},
        {"inf", std::nullopt},
        {"1 2", 12},  // spaces are removed before reading
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto got = parseNumber(c.text);
        // Stops before the values are compared, since only one side might hold a number.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.expected);
        }
    }
    // NaN equals nothing, itself included, so it cannot be a row of the table above.
    EXPECT_TRUE(std::isnan(*parseNumber("NaN")));
    EXPECT_EQ(*parseNumber("-Infinity"), -INFINITY);
}

// The value a double really holds decides the rounding, not the decimal written here. 0.125 is an
// exact half and goes up to 0.13, but 1.005 is held slightly below the half and gives 1, while
// 999.995 is held slightly above and gives 1,000.
TEST(SmartNumber, GroupsAndRoundsHalvesAwayFromZero) {
    struct Case {
        double number;
        const char* text;
    } cases[] = {
        {1234.5, "1,234.5"},   {1234.567, "1,234.57"}, {2.0, "2"},          {0.1, "0.1"},
        {-1500, "-1,500"},     {-0.001, "0"},          {-0.004, "0"},       {0, "0"},
        {-0.0, "0"},           {0.125, "0.13"},        {-0.125, "-0.13"},   {2.375, "2.38"},
        {0.625, "0.63"},       {1.005, "1"},           {2.675, "2.67"},     {0.995, "0.99"},
        {999.995, "1,000"},    {100, "100"},           {1000, "1,000"},     {1234567.891, "1,234,567.89"},
        {0.01, "0.01"},        {-0.005, "-0.01"},      {12.10, "12.1"},     {9.999, "10"},
        // Halves held exactly by large values: whole cents overflow a double's precision there.
        {1e14 + 0.125, "100,000,000,000,000.13"}, {-(0x1p49 + 0.375), "-562,949,953,421,312.38"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(smartNumber(c.number).toStdString(), c.text);
    }
}

TEST(Money, UsesTheCurrencyAndTheRate) {
    PrefsGuard guard;
    EXPECT_EQ(money(1234.5), QStringLiteral("1,234.5 $"));
    EXPECT_EQ(money(0), QStringLiteral("0 $"));
    EXPECT_EQ(money(-0.004), QStringLiteral("0 $"));
    // The default rate is 89,500 to the dollar: 2 × 89,500 = 179,000.
    EXPECT_EQ(lbpMoney(2), QStringLiteral("179,000 ل.ل"));
    // Both fields are read at each call, so a change shows in the next text with no reload.
    AppPreferences::instance().currencySymbol = "€";
    AppPreferences::instance().lbpPerUsd = 1500;
    EXPECT_EQ(money(3), QStringLiteral("3 €"));
    EXPECT_EQ(lbpMoney(0.5), QStringLiteral("750 ل.ل"));
}

// The offset row is 01:30 on 8 March in UTC. February 2025 has 28 days, so its day 30 becomes 2
// March. Text that is not an ISO date is not reordered: the slashed date keeps 03 before 07.
TEST(ShortDate, DayAndMonthOfIsoTexts) {
    struct Case {
        std::optional<QString> value;
        const char* text;
    } cases[] = {
        {std::nullopt, ""},
        {"2025-03-07T14:05:09", "07/03"},
        {"2025-12-31", "31/12"},
        {"2025-03-07T14:05:09.123456", "07/03"},
        {"2025-03-07 14:05", "07/03"},
        {"2025-03-07T23:30:00-02:00", "08/03"},  // an offset moves the moment to UTC
        {"2025-02-30", "02/03"},                   // out-of-range days roll over
        {"31/12", "31/12"},
        {"", ""},
        {"2025/03/07 14:05", "03/07"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("<none>").toStdString());
        EXPECT_EQ(shortDate(c.value).toStdString(), c.text);
    }
    EXPECT_EQ(shortDate(Json(nullptr)), QString());
    EXPECT_EQ(shortDate(Json("2025-12-31T10:00:00.000")), QStringLiteral("31/12"));
}

// Only the exact text "en" selects English. Other values, even "EN", give the Arabic text and the
// right-to-left direction.
TEST(Tr, FollowsTheLanguage) {
    PrefsGuard guard;
    struct Case {
        std::string language;
        const char* expected;
        Qt::LayoutDirection direction;
    } cases[] = {
        {"en", "Close", Qt::LeftToRight},
        {"ar", "إغلاق", Qt::RightToLeft},
        {"EN", "إغلاق", Qt::RightToLeft},
        {"fr", "إغلاق", Qt::RightToLeft},
    };
    for (const Case& c : cases) {
        AppPreferences::instance().language = c.language;
        EXPECT_EQ(tpos::tr(QStringLiteral("إغلاق"), "Close"), QString::fromUtf8(c.expected)) << c.language;
        EXPECT_EQ(appTextDirection(), c.direction) << c.language;
    }
}
