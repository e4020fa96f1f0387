#include <gtest/gtest.h>

#include <chrono>

#include "common/errors.h"
#include "common/json.h"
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

TEST(Errors, PrefixesAndMessages) {
    EXPECT_STREQ(InvalidArgument("خطأ").what(), "Invalid argument(s): خطأ");
    EXPECT_STREQ(BadState("خطأ").what(), "Bad state: خطأ");
    EXPECT_EQ(BadState("خطأ").message(), "خطأ");
}
