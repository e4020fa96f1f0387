#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "common/errors.h"
#include "common/json.h"
#include "common/number_text.h"
#include "common/time_text.h"

using namespace tpos;

TEST(JsonText, KeepsOrderArabicAndNumberForms) {
    Json j = Json::object();
    j["name"] = "دفتر";
    j["a"] = 20.0;
    j["n"] = 20LL;
    j["big"] = 9007199254740993LL;
    j["tiny"] = 0.1;
    j["nothing"] = nullptr;
    EXPECT_EQ(jsonText(j), R"({"name":"دفتر","a":20.0,"n":20,"big":9007199254740993,"tiny":0.1,"nothing":null})");
}

// Every device reads reals in payloads as plain decimals: never an exponent, always a point.
TEST(JsonText, RealsArePlainDecimalsThatReadBackEqual) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {{20, "20.0"},
                 {0.5, "0.5"},
                 {0.00005, "0.00005"},
                 {1e-7, "0.0000001"},
                 {1e15, "1000000000000000.0"},
                 {1e21, "1000000000000000000000.0"},
                 {123456.789, "123456.789"},
                 {-0.0, "-0.0"},
                 {0.1 + 0.2, "0.30000000000000004"},
                 {-2.5e-3, "-0.0025"}};
    for (const Case& c : cases) {
        const std::string text = jsonText(Json{{"v", c.value}});
        EXPECT_EQ(text, std::string(R"({"v":)") + c.text + "}") << c.value;
        const Json back = Json::parse(text)["v"];
        EXPECT_TRUE(back.is_number_float()) << c.text;
        EXPECT_EQ(back.get<double>(), c.value) << c.text;
        EXPECT_EQ(std::signbit(back.get<double>()), std::signbit(c.value)) << c.text;
    }
    // Inside arrays and nested objects too; a double that is not finite has no JSON number.
    EXPECT_EQ(jsonText(Json{{"a", Json::array({5e-05, 1, "x", nullptr, true})}, {"o", {{"inf", INFINITY}}}}),
              R"({"a":[0.00005,1,"x",null,true],"o":{"inf":null}})");
    EXPECT_THROW(jsonText(Json{{"bad", std::string("\xff")}}), Json::exception);
    // Member names are escaped as texts are.
    EXPECT_EQ(jsonText(Json{{"a\"b\\", 1}, {"ك\n", 2}}), R"({"a\"b\\":1,"ك\n":2})");
}

// Texts written straight from stored rows (backups) come out as the library writes them: copied
// when they are well-formed UTF-8 with nothing to escape, escaped or refused otherwise.
TEST(JsonText, StoredTextsAreWrittenAsTheLibraryWritesThem) {
    const std::string texts[] = {
        "", "plain", "عصير \"طبيعي\"", "tab\there", std::string("nul\0in", 6), "\x7f", "\x1f", "a\\b",
        "\xF0\x9F\x98\x80",  // four bytes
        "\xC0\xAF",          // overlong
        "\xED\xA0\x80",      // a surrogate
        "\xF4\x90\x80\x80",  // past U+10FFFF
        "\xE2\x82",          // cut short
        "\xD8\xB9\xD8",      // Arabic cut short
        "\x80",
    };
    for (const std::string& text : texts) {
        std::string written;
        std::string expected;
        bool refused = false;
        try {
            expected = Json(text).dump();
        } catch (const Json::exception&) {
            refused = true;
        }
        if (refused) {
            EXPECT_THROW(appendJsonString(written, text), Json::exception) << text;
        } else {
            appendJsonString(written, text);
            EXPECT_EQ(written, expected) << text;
        }
    }
}

TEST(JsonText, DigestIsOverTheExactBytes) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(TimeText, MillisecondsAndMicrosecondsOnlyWhenNotZero) {
    using namespace std::chrono;
    const TimePoint base = sys_days{2026y / 12 / 14} + 13h + 5min + 9s;
    struct Case {
        microseconds frac;
        const char* utc;
    } cases[] = {
        {microseconds(0), "2026-12-14T13:05:09.000Z"},
        {microseconds(123000), "2026-12-14T13:05:09.123Z"},
        {microseconds(123456), "2026-12-14T13:05:09.123456Z"},
        {microseconds(7), "2026-12-14T13:05:09.000007Z"},
    };
    for (const Case& c : cases) EXPECT_EQ(utcTimeText(base + c.frac), c.utc);
    EXPECT_EQ(localTimeText(base).size(), 23u);
    EXPECT_EQ(millisSinceEpoch(base + microseconds(123456)), 1797253509123LL);
}

// Only a time a shop's clock can hold is an order time: none before 1970 or from 2200 on, which a
// time point could not hold past 2262.
TEST(TimeText, OrderAndReceiptTimesWithinTheYearsAClockHolds) {
    using namespace std::chrono;
    struct Case {
        const char* text;
        bool order;    // an order time
        bool receipt;  // a UTC time of the platform's
    } cases[] = {
        {"2026-03-14T09:00:00.500000Z", true, true},
        {"2026-03-14T09:00:00.5Z", false, true},
        {"2026-03-14T09:00:00Z", false, true},
        {"1970-01-01T00:00:00.000000Z", true, true},
        {"1969-12-31T23:59:59.999999Z", false, false},
        {"2199-12-31T23:59:59.999999Z", true, true},
        {"2200-01-01T00:00:00.000000Z", false, false},
        {"2300-01-01T00:00:00.000000Z", false, false},
        {"9999-12-31T23:59:59.999999Z", false, false},
        {"2026-02-30T09:00:00.000000Z", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseOrderTimeText(c.text).has_value(), c.order);
        EXPECT_EQ(parseUtcTimeText(c.text).has_value(), c.receipt);
    }
    EXPECT_FALSE(orderTimeOfLocalText("9999-12-31T00:00:00.000").has_value());
    const TimePoint t = sys_days{2026y / 12 / 16} + 0h + 51min + 8s;
    EXPECT_EQ(httpDateText(t + 900ms), "Wed, 16 Dec 2026 00:51:08 GMT");
    EXPECT_EQ(parseHttpDate("Wed, 16 Dec 2026 00:51:08 GMT"), t);
    EXPECT_FALSE(parseHttpDate("Wed, 16 Dec 2026 00:51:08 UTC").has_value());
    EXPECT_FALSE(parseHttpDate("Wed, 16 Dez 2026 00:51:08 GMT").has_value());
    // Read at its one length and no further: a longer text, a field out of its range, a year no
    // clock holds or bytes of no text are no reading of the platform's clock.
    const std::string hostile[] = {
        std::string("Wed, 16 Dec 2026 00:51:08 GMT") + std::string(1 << 20, ' '),
        "Wed, 16 Dec 2026 24:00:00 GMT",
        "Mon, 30 Feb 2026 00:00:00 GMT",
        "Wed,  6 Dec 2026 00:51:08 GMT",
        "Wed, 01 Jan 2200 00:00:00 GMT",
        "Wed, 31 Dec 1969 23:59:59 GMT",
        std::string(29, '\0'),
        "",
    };
    for (const std::string& text : hostile) EXPECT_FALSE(parseHttpDate(text).has_value()) << text.substr(0, 40);
}

// The platform's own time header: a UTC time with 0 to 6 digits of fraction, whose precision is
// what its digits give. Read in time bounded by its fixed form, whatever its length, and only
// within the years an order time holds, so no answer sets a clock where no order time can follow.
TEST(TimeText, PlatformTimeIsReadToItsDigitsAndNoFurther) {
    using namespace std::chrono;
    const TimePoint t = sys_days{2026y / 12 / 16} + 0h + 51min + 8s;
    EXPECT_EQ(platformTimeText(t + 123456us), "2026-12-16T00:51:08.123Z");
    const std::pair<const char*, std::optional<std::pair<TimePoint, microseconds>>> cases[] = {
        {"2026-12-16T00:51:08.123Z", std::pair(t + 123ms, microseconds(1ms))},
        {"2026-12-16T00:51:08Z", std::pair(t, microseconds(1s))},
        {"2026-12-16T00:51:08.1Z", std::pair(t + 100ms, microseconds(100ms))},
        {"2026-12-16T00:51:08.123456Z", std::pair(t + 123456us, microseconds(1))},
        {"2026-12-16T00:51:08.1234567Z", std::nullopt},
        {"2026-12-16T00:51:08.Z", std::nullopt},
        {"2026-12-16T00:51:08.123+03:00", std::nullopt},
        {"2026-12-16T00:51:08.123z", std::nullopt},
        {"2026-12-16T24:00:00.000Z", std::nullopt},
        {"2200-01-01T00:00:00.000Z", std::nullopt},
        {"1969-12-31T23:59:59.999Z", std::nullopt},
        {"-026-12-16T00:51:08.123Z", std::nullopt},
        {"Wed, 16 Dec 2026 00:51:08 GMT", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, read] : cases) EXPECT_EQ(parsePlatformTime(text), read) << text;
    const std::string hostile[] = {
        "2026-12-16T00:51:08.123Z" + std::string(1 << 20, ' '),
        std::string(1 << 20, '9') + "Z",
        std::string("2026-12-16T00:51:08.123\0Z", 25),
        std::string(24, '\0'),
    };
    for (const std::string& text : hostile) EXPECT_FALSE(parsePlatformTime(text).has_value()) << text.substr(0, 30);
}

TEST(Errors, PrefixesAndMessages) {
    EXPECT_STREQ(InvalidArgument("خطأ").what(), "Invalid argument(s): خطأ");
    EXPECT_STREQ(BadState("خطأ").what(), "Bad state: خطأ");
    EXPECT_EQ(BadState("خطأ").message(), "خطأ");
}

TEST(PlainDecimal, ReadsOnlyPlainFiniteDecimals) {
    struct Case {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"12.5", 12.5}, {" 7 ", 7},      {"1e3", 1000},        {"-3", -3},           {"+4.", 4},
        {".5", 0.5},    {"2E-2", 0.02},  {"\t50.0\n", 50},     {"١٥", std::nullopt}, {"1,500", std::nullopt},
        {"inf", std::nullopt},           {"nan", std::nullopt}, {"Infinity", std::nullopt},
        {"1e999", std::nullopt},         {"", std::nullopt},    {"   ", std::nullopt}, {".", std::nullopt},
        {"1.2.3", std::nullopt},         {"12a", std::nullopt}, {"0x10", std::nullopt}, {"١٫٥", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(plainDecimal(QString::fromUtf8(c.text)), c.value) << c.text;
}
