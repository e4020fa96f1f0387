// Registration, sign-in and the life of a session on the platform server, over real HTTP.
#include <gtest/gtest.h>

#include "server_helpers.h"

namespace tpos::test {
namespace {

class PlatformAccountTest : public ::testing::Test {
protected:
    HttpExchange post(const QByteArray& path, const Json& body) { return httpCall(platform.baseUrl(), "POST", path, body); }
    HttpExchange me(const std::string& token) { return httpCall(platform.baseUrl(), "GET", "/api/v2/me", {}, token); }
    HttpExchange renew(const std::string& refresh) {
        return post("/api/v2/auth/refresh", Json{{"refreshToken", refresh}});
    }
    LocalPlatform platform;
};

TEST_F(PlatformAccountTest, RegistrationAnswersTheAccountWithTokens) {
    const HttpExchange r = post("/api/v2/auth/register", registration());
    ASSERT_EQ(r.status, 201) << r.body.toStdString();
    EXPECT_EQ(accessOf(r).size(), 43u);
    EXPECT_EQ(refreshOf(r).size(), 43u);
    EXPECT_NE(accessOf(r), refreshOf(r));
    EXPECT_EQ(r.json["account"]["phone"], "03123456");
    EXPECT_EQ(r.json["account"]["storeName"], "دكان سامي");
    EXPECT_EQ(r.json["member"]["name"], "سامي");
    EXPECT_EQ(r.json["member"]["role"], "owner");
    EXPECT_EQ(r.json["device"]["platform"], "windows");
    EXPECT_EQ(r.json["device"]["label"], "CASHIER-1");
    ASSERT_EQ(r.json["devices"].size(), 1u);
    EXPECT_EQ(r.json["devices"][0]["id"], r.json["device"]["id"]);
    ASSERT_EQ(r.json["members"].size(), 1u);
    EXPECT_EQ(r.json["members"][0]["status"], "active");

    const HttpExchange m = me(accessOf(r));
    ASSERT_EQ(m.status, 200);
    EXPECT_FALSE(m.json.contains("accessToken"));
    EXPECT_EQ(m.json["account"], r.json["account"]);
    EXPECT_EQ(m.json["member"], r.json["member"]);
}

TEST_F(PlatformAccountTest, RegistrationRefusals) {
    ASSERT_EQ(post("/api/v2/auth/register", registration()).status, 201);
    struct Case {
        Json body;
        int status;
        const char* code;
    };
    Json noName = registration("70 111 222");
    noName["name"] = "   ";
    Json noDevice = registration("70 111 223");
    noDevice.erase("deviceKey");
    const Case cases[] = {
        {registration("03-123-456"), 409, "PHONE_ALREADY_REGISTERED"},  // the same number written otherwise
        {registration("+961 3 123 456"), 201, nullptr},
        {registration("١٢٣٤٥٦٧"), 201, nullptr},                         // Arabic-Indic digits
        {registration("12345"), 400, "INVALID_PHONE"},
        {registration("03 123 abc"), 400, "INVALID_PHONE"},
        {registration(""), 400, "INVALID_PHONE"},
        {registration("71 000 000", "12345"), 400, "PASSWORD_TOO_SHORT"},
        {registration("71 000 001", "سرسرسر"), 201, nullptr},           // six letters, twelve bytes
        {noName, 400, "INVALID_NAME"},
        {noDevice, 400, "INVALID_DEVICE"},
        {Json::object(), 400, "INVALID_PHONE"},
    };
    for (const Case& c : cases) {
        const HttpExchange r = post("/api/v2/auth/register", c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump();
        if (c.code != nullptr) {
            EXPECT_EQ(r.error(), c.code) << c.body.dump();
        }
    }
    const HttpExchange garbage = httpCall(platform.baseUrl(), "POST", "/api/v2/auth/register", Json::array());
    EXPECT_EQ(garbage.error(), "INVALID_REQUEST");
}

TEST_F(PlatformAccountTest, SignInChecksPhonePasswordAndDevice) {
    const HttpExchange reg = post("/api/v2/auth/register", registration());
    ASSERT_EQ(reg.status, 201);

    const HttpExchange wrong = post("/api/v2/auth/login", signInBody("03123456", "secret2", "owner-pc"));
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.error(), "INVALID_CREDENTIALS");
    EXPECT_EQ(post("/api/v2/auth/login", signInBody("03 999 999", "secret1", "owner-pc")).error(),
              "INVALID_CREDENTIALS");
    EXPECT_EQ(post("/api/v2/auth/login", signInBody("03", "secret1", "owner-pc")).error(), "INVALID_PHONE");

    // The same device key is the same device; the earlier session of that device ends.
    const HttpExchange again = post("/api/v2/auth/login", signInBody("03 123 456", "secret1", "owner-pc"));
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.json["device"]["id"], reg.json["device"]["id"]);
    EXPECT_EQ(again.json["devices"].size(), 1u);
    EXPECT_EQ(me(accessOf(reg)).error(), "SESSION_EXPIRED");
    EXPECT_EQ(me(accessOf(again)).status, 200);

    // A second computer is a second device.
    const HttpExchange other = post("/api/v2/auth/login", signInBody("03123456", "secret1", "back-office"));
    ASSERT_EQ(other.status, 200);
    EXPECT_NE(other.json["device"]["id"], reg.json["device"]["id"]);
    EXPECT_EQ(other.json["devices"].size(), 2u);
}

TEST_F(PlatformAccountTest, RepeatedFailuresAreRateLimited) {
    ASSERT_EQ(post("/api/v2/auth/register", registration()).status, 201);
    platform->options().signInFailureLimit = 3;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(post("/api/v2/auth/login", signInBody("03123456", "wrong!", "pc")).error(), "INVALID_CREDENTIALS");
    }
    const HttpExchange limited = post("/api/v2/auth/login", signInBody("03123456", "secret1", "pc"));
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.error(), "RATE_LIMITED");
    // Other numbers are not affected.
    ASSERT_EQ(post("/api/v2/auth/register", registration("70 123 456")).status, 201);
    EXPECT_EQ(post("/api/v2/auth/login", signInBody("70123456", "secret1", "pc")).status, 200);
}

TEST_F(PlatformAccountTest, AccessTokensAreCheckedAndRenewed) {
    const HttpExchange reg = post("/api/v2/auth/register", registration());
    const std::string device = reg.json["device"]["id"];

    EXPECT_EQ(httpCall(platform.baseUrl(), "GET", "/api/v2/me").error(), "UNAUTHORIZED");
    EXPECT_EQ(me("not-a-token").error(), "SESSION_EXPIRED");

    platform->expireAccessToken(device);
    const HttpExchange expired = me(accessOf(reg));
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(expired.error(), "UNAUTHORIZED");

    const HttpExchange renewed = renew(refreshOf(reg));
    ASSERT_EQ(renewed.status, 200) << renewed.body.toStdString();
    EXPECT_EQ(renewed.json["member"]["role"], "owner");
    EXPECT_EQ(renewed.json["device"]["id"], device);
    EXPECT_NE(refreshOf(renewed), refreshOf(reg));  // rotated
    EXPECT_EQ(me(accessOf(renewed)).status, 200);
    EXPECT_EQ(me(accessOf(reg)).error(), "SESSION_EXPIRED");

    // Presenting the spent refresh token again ends the session for every holder.
    EXPECT_EQ(renew(refreshOf(reg)).error(), "SESSION_EXPIRED");
    EXPECT_EQ(me(accessOf(renewed)).error(), "SESSION_EXPIRED");
    EXPECT_EQ(renew(refreshOf(renewed)).error(), "SESSION_EXPIRED");

    EXPECT_EQ(renew("").error(), "SESSION_EXPIRED");
    EXPECT_EQ(renew("unknown").error(), "SESSION_EXPIRED");
}

TEST_F(PlatformAccountTest, WithoutRotationTheRefreshTokenStaysUntilItExpires) {
    platform->setRotateRefreshTokens(false);
    const HttpExchange reg = post("/api/v2/auth/register", registration());
    const HttpExchange first = renew(refreshOf(reg));
    const HttpExchange second = renew(refreshOf(reg));
    ASSERT_EQ(second.status, 200);
    EXPECT_EQ(refreshOf(first), refreshOf(reg));
    EXPECT_EQ(second.json["refreshExpiresAt"], reg.json["refreshExpiresAt"]);
    EXPECT_EQ(me(accessOf(first)).error(), "SESSION_EXPIRED");  // replaced by the second renewal
    EXPECT_EQ(me(accessOf(second)).status, 200);

    platform->expireRefreshToken(reg.json["device"]["id"]);
    EXPECT_EQ(renew(refreshOf(reg)).error(), "SESSION_EXPIRED");
    EXPECT_EQ(me(accessOf(second)).error(), "SESSION_EXPIRED");  // the expired session is gone
}

TEST_F(PlatformAccountTest, SignOutEndsTheSession) {
    const HttpExchange reg = post("/api/v2/auth/register", registration());
    EXPECT_EQ(httpCall(platform.baseUrl(), "POST", "/api/v2/auth/logout", {}, accessOf(reg)).status, 200);
    EXPECT_EQ(me(accessOf(reg)).error(), "SESSION_EXPIRED");
    EXPECT_EQ(renew(refreshOf(reg)).error(), "SESSION_EXPIRED");
}

TEST_F(PlatformAccountTest, UnknownRoutesAndMethods) {
    EXPECT_EQ(httpCall(platform.baseUrl(), "GET", "/api/v2/nothing").status, 404);
    EXPECT_EQ(httpCall(platform.baseUrl(), "GET", "/").status, 404);
    const HttpExchange wrongMethod = httpCall(platform.baseUrl(), "GET", "/api/v2/auth/login");
    EXPECT_EQ(wrongMethod.status, 405);
    EXPECT_EQ(wrongMethod.error(), "METHOD_NOT_ALLOWED");
}

}  // namespace
}  // namespace tpos::test
