// Registration, sign-in, the cached account state, the saved session and sign-out, against the
// platform server on 127.0.0.1.
#include "account_fixture.h"

#include <QSignalSpy>

#include "common/time_text.h"
#include "database/settings_store.h"

namespace tpos::test {
namespace {

std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST_F(AccountTest, RegistrationSignsInAndKeepsTokensOnlyInTheSessionStore) {
    QSignalSpy revisions(account.get(), &AccountService::revisionChanged);
    wait(account->registerAccount("سامي", "secret1", "03 123 456", ""));

    const Json sent = lastBodyTo("/api/v2/auth/register");
    EXPECT_EQ(keysOf(sent), (std::vector<std::string>{"phone", "name", "password", "storeName", "deviceKey",
                                                      "platform", "label"}));
    EXPECT_EQ(sent["phone"], "03 123 456");
    EXPECT_EQ(sent["storeName"], "");
    EXPECT_EQ(sent["platform"], "windows");
    EXPECT_EQ(sent["deviceKey"], setting("device_key"));
    EXPECT_EQ(setting("device_key").size(), 36u);

    const auto state = account->state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->phone, "03123456");
    EXPECT_EQ(state->memberName, "سامي");
    EXPECT_TRUE(state->isOwner);
    ASSERT_EQ(state->devices.size(), 1u);
    EXPECT_TRUE(state->devices[0].isThisDevice);
    EXPECT_EQ(state->devices[0].id, state->deviceId);
    EXPECT_FALSE(state->employee());
    EXPECT_EQ(revisions.count(), 1);
    EXPECT_EQ(account->revision(), 1);
    ASSERT_TRUE(auth->currentUser());
    EXPECT_EQ(auth->currentUser()->id, 1);

    // The cached state holds the answer without its four token members.
    const Json cached = Json::parse(setting("account_state"));
    for (const char* member : {"accessToken", "refreshToken", "accessExpiresAt", "refreshExpiresAt"}) {
        EXPECT_FALSE(cached.contains(member)) << member;
    }
    EXPECT_EQ(cached["account"]["phone"], "03123456");
    ASSERT_TRUE(account->accessToken());
    EXPECT_EQ(setting("account_state").find(*account->accessToken()), std::string::npos);

    ASSERT_TRUE(store->text());
    const Json session = Json::parse(*store->text());
    EXPECT_EQ(keysOf(session), (std::vector<std::string>{"access_token", "refresh_token", "access_expires_at",
                                                         "refresh_expires_at"}));
    EXPECT_EQ(session["access_token"], *account->accessToken());
    EXPECT_TRUE(session["refresh_expires_at"].get<std::string>().ends_with("Z"));
}

TEST_F(AccountTest, EmployeeSignsInWithATrimmedNameAndABlankNameIsNotSent) {
    const HttpExchange owner = httpCall(platform.baseUrl(), "POST", "/api/v2/auth/register",
                                        Json{{"phone", "03 123 456"}, {"name", "سامي"}, {"password", "secret1"},
                                             {"storeName", "دكان"}, {"deviceKey", "owner-pc"}});
    ASSERT_EQ(owner.status, 201);
    ASSERT_EQ(httpCall(platform.baseUrl(), "POST", "/api/v2/members", Json{{"name", "رامي"}, {"password", "worker1"}},
                       owner.json["accessToken"])
                  .status,
              201);

    wait(account->signIn("03 123 456", "worker1", "  رامي "));
    const Json sent = lastBodyTo("/api/v2/auth/login");
    EXPECT_EQ(keysOf(sent), (std::vector<std::string>{"phone", "password", "memberName", "deviceKey", "platform",
                                                      "label"}));
    EXPECT_EQ(sent["memberName"], "رامي");
    EXPECT_EQ(sent["label"], account->deviceLabel());
    ASSERT_TRUE(account->state());
    EXPECT_FALSE(account->state()->isOwner);
    EXPECT_EQ(account->state()->memberName, "رامي");
    EXPECT_EQ(account->state()->employee()->name, "رامي");
    EXPECT_EQ(auth->currentUser()->id, 2);

    wait(account->signIn("03 123 456", "secret1", "   "));
    EXPECT_FALSE(lastBodyTo("/api/v2/auth/login").contains("memberName"));
    EXPECT_TRUE(account->state()->isOwner);
    EXPECT_EQ(auth->currentUser()->id, 1);
}

TEST_F(AccountTest, RefusedSignInChangesNothing) {
    try {
        wait(account->signIn("03 123 456", "secret1"));
        FAIL() << "signed in to an account that does not exist";
    } catch (const AccountException& e) {
        EXPECT_EQ(e.error(), "INVALID_CREDENTIALS");
        EXPECT_STREQ(e.what(), "رقم الهاتف أو كلمة السر غير صحيحة");
    }
    EXPECT_FALSE(account->signedIn());
    EXPECT_EQ(account->revision(), 0);
    EXPECT_EQ(setting("account_state"), "");
    EXPECT_FALSE(store->text());
}

TEST_F(AccountTest, RestartRestoresTheSignedInStateWithoutThePlatform) {
    registerOwner();
    const std::string token = *account->accessToken();
    const std::string deviceId = account->state()->deviceId;
    const std::optional<std::string> session = store->text();
    platform->stopListening();
    const size_t requests = platform->requests().size();

    restart(session);
    wait(account->load());
    ASSERT_TRUE(account->signedIn());
    EXPECT_EQ(account->state()->deviceId, deviceId);
    EXPECT_EQ(account->state()->storeName, "دكان سامي");
    EXPECT_EQ(account->accessToken(), token);
    EXPECT_TRUE(account->hasRefreshToken());
    EXPECT_EQ(account->revision(), 1);
    EXPECT_EQ(auth->currentUser()->name, "سامي");
    EXPECT_EQ(platform->requests().size(), requests);
}

TEST_F(AccountTest, SavedSessionAtStart) {
    const TimePoint t = std::chrono::time_point_cast<std::chrono::milliseconds>(now());
    const auto session = [&](std::chrono::seconds refreshIn, bool withAccess) {
        Json s = Json::object();
        if (withAccess) s["access_token"] = "access-token-value";
        s["refresh_token"] = "refresh-token-value";
        s["access_expires_at"] = utcTimeText(t - std::chrono::seconds(60));
        s["refresh_expires_at"] = utcTimeText(t + refreshIn);
        return jsonText(s);
    };
    setClockForTesting([t] { return t; });

    // A refresh token one second past its expiry: the session is deleted, no token restored.
    restart(session(std::chrono::seconds(-1), true));
    wait(account->load());
    EXPECT_FALSE(account->accessToken());
    EXPECT_FALSE(account->hasRefreshToken());
    EXPECT_FALSE(store->text());

    // One second before it: restored, even though the access token has expired.
    restart(session(std::chrono::seconds(1), true));
    wait(account->load());
    EXPECT_EQ(account->accessToken(), "access-token-value");
    EXPECT_TRUE(account->hasRefreshToken());
    EXPECT_EQ(account->accessExpiresAt(), t - std::chrono::seconds(60));

    // Without an access token the refresh token still comes back.
    restart(session(std::chrono::seconds(100), false));
    wait(account->load());
    EXPECT_FALSE(account->accessToken());
    EXPECT_TRUE(account->hasRefreshToken());

    // Text that is not JSON leaves every token empty and the session in place.
    restart(std::string("not json"));
    wait(account->load());
    EXPECT_FALSE(account->hasRefreshToken());
    EXPECT_EQ(store->text(), "not json");
}

TEST_F(AccountTest, UnreadableCachedStateIsIgnoredAndKept) {
    for (const std::string cached : {"{}", "[]", "not json", R"({"account":{},"member":{},"device":[]})"}) {
        setSetting("account_state", cached);
        restart(std::nullopt);
        wait(account->load());
        EXPECT_FALSE(account->signedIn()) << cached;
        EXPECT_EQ(account->revision(), 1);
        EXPECT_FALSE(auth->currentUser());
        EXPECT_EQ(setting("account_state"), cached);
    }
}

TEST_F(AccountTest, SignOutForgetsTheAccountButKeepsTheDeviceKey) {
    registerOwner();
    const std::string key = setting("device_key");
    const std::string token = *account->accessToken();
    wait(account->signOut());
    EXPECT_EQ(requestsTo("/api/v2/auth/logout"), 1u);
    EXPECT_FALSE(account->signedIn());
    EXPECT_FALSE(account->accessToken());
    EXPECT_FALSE(auth->currentUser());
    EXPECT_EQ(setting("account_state"), "");
    EXPECT_EQ(setting("device_key"), key);
    EXPECT_FALSE(store->text());
    EXPECT_EQ(httpCall(platform.baseUrl(), "GET", "/api/v2/me", {}, token).error(), "SESSION_EXPIRED");

    // Without a network the computer signs out all the same.
    wait(account->signIn("03 123 456", "secret1"));
    platform->stopListening();
    wait(account->signOut());
    EXPECT_FALSE(account->signedIn());
    EXPECT_EQ(setting("account_state"), "");
}

}  // namespace
}  // namespace tpos::test
