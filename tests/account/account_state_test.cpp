// Reading an account answer into the account state, and the Arabic sentences of the codes.
#include <gtest/gtest.h>

#include "account/account_errors.h"
#include "account/account_state.h"

namespace tpos {
namespace {

Json answerWith(Json devices, Json members) {
    return Json{{"account", {{"phone", "03123456"}, {"storeName", "دكان"}}},
                {"member", {{"name", "سامي"}, {"role", "owner"}}},
                {"device", {{"id", "d1"}}},
                {"devices", std::move(devices)},
                {"members", std::move(members)},
                {"extra", "kept but not read"}};
}

TEST(AccountStateTest, DevicesAndMembersOfAnAnswer) {
    const Json devices = Json::array({
        Json{{"id", "d1"}, {"platform", "windows"}, {"label", "CASHIER"}, {"lastSeenAt", "2026-03-01T14:05:00.000Z"}},
        Json{{"id", "d2"}},
        Json{{"id", "d3"}, {"platform", nullptr}, {"label", nullptr}, {"lastSeenAt", ""}},
    });
    const Json members = Json::array({
        Json{{"id", 1}, {"name", "سامي"}, {"role", "owner"}, {"status", "active"}},
        Json{{"id", "m2"}, {"name", "رامي"}, {"role", "employee"}, {"status", "disabled"}},
        Json{{"id", "m3"}, {"name", "هادي"}, {"role", "employee"}, {"status", "away"}},
    });
    const AccountState s = AccountState::fromAnswer(answerWith(devices, members));
    EXPECT_EQ(s.phone, "03123456");
    EXPECT_EQ(s.storeName, "دكان");
    EXPECT_TRUE(s.isOwner);
    EXPECT_EQ(s.deviceId, "d1");
    ASSERT_EQ(s.devices.size(), 3u);
    EXPECT_TRUE(s.devices[0].isThisDevice);
    EXPECT_FALSE(s.devices[1].isThisDevice);
    EXPECT_EQ(s.devices[0].lastSeenAt, parseIsoTime("2026-03-01T14:05:00Z"));
    for (int i : {1, 2}) {
        EXPECT_EQ(s.devices[i].platform, "android");
        EXPECT_EQ(s.devices[i].label, "");
        EXPECT_FALSE(s.devices[i].lastSeenAt);
    }
    ASSERT_EQ(s.members.size(), 3u);
    EXPECT_EQ(s.members[0].id, "1");
    EXPECT_TRUE(s.members[0].isActive);
    EXPECT_FALSE(s.members[1].isActive);
    EXPECT_FALSE(s.members[2].isActive);
    EXPECT_EQ(s.employee()->name, "رامي");

    const AccountState bare = AccountState::fromAnswer(answerWith(nullptr, nullptr));
    EXPECT_TRUE(bare.devices.empty());
    EXPECT_FALSE(bare.employee());
}

TEST(AccountStateTest, MalformedAnswersFailWhole) {
    Json noDevice = answerWith(Json::array(), Json::array());
    noDevice["device"] = "d1";
    Json noMember = answerWith(Json::array(), Json::array());
    noMember.erase("member");
    const Json cases[] = {
        noDevice,
        noMember,
        answerWith(Json::array({"d1"}), Json::array()),
        answerWith(Json::array(), Json::array({5})),
        answerWith(Json::array({Json{{"id", "d1"}, {"lastSeenAt", "yesterday"}}}), Json::array()),
        answerWith(Json::object(), Json::array()),
    };
    for (const Json& answer : cases) {
        try {
            AccountState::fromAnswer(answer);
            ADD_FAILURE() << "read: " << answer.dump();
        } catch (const std::exception& e) {
            EXPECT_EQ(accountFailureKind(e), AccountFailureKind::MalformedAnswer) << answer.dump();
        }
    }
}

TEST(AccountStateTest, TimesAsThePlatformWritesThem) {
    const auto t = parseIsoTime("2026-03-01T14:05:00.123Z");
    ASSERT_TRUE(t);
    EXPECT_EQ(parseIsoTime("2026-03-01T14:05:00.123456Z"), t);  // microseconds beyond the milliseconds
    EXPECT_EQ(parseIsoTime("2026-03-01T17:05:00.123+03:00"), t);
    EXPECT_FALSE(parseIsoTime(""));
    EXPECT_FALSE(parseIsoTime("2026-13-01T00:00:00Z"));
}

TEST(AccountErrorsTest, MessagesOfTheCodes) {
    EXPECT_EQ(accountErrorMessage("INVALID_PHONE"), "رقم الهاتف غير صحيح");
    EXPECT_EQ(accountErrorMessage("UNAUTHORIZED"), accountErrorMessage("SESSION_EXPIRED"));
    EXPECT_EQ(accountErrorMessage("FORBIDDEN"), "هذه العملية لصاحب المحل فقط");
    EXPECT_EQ(accountErrorMessage("NEW_CODE"), "تعذّر إتمام العملية (NEW_CODE)");
    EXPECT_EQ(accountErrorMessage("invalid_phone"), "تعذّر إتمام العملية (invalid_phone)");
    const AccountException e("RATE_LIMITED");
    EXPECT_EQ(e.error(), "RATE_LIMITED");
    EXPECT_EQ(e.toString(), "محاولات كثيرة. انتظر قليلاً ثم أعد المحاولة.");
    EXPECT_EQ(accountFailureKind(std::make_exception_ptr(e)), AccountFailureKind::Platform);
    EXPECT_EQ(accountFailureKind(std::make_exception_ptr(std::runtime_error("disk"))), AccountFailureKind::Other);
}

}  // namespace
}  // namespace tpos
