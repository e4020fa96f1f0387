// Registration, sign-in and the life of a session on the platform server, over real HTTP.
#include <gtest/gtest.h>

#include "common/time_text.h"
#include "server_helpers.h"
#include "support/temp_db.h"

namespace tpos::test {
namespace {

// Sends HTTP requests to a platform server and checks the status, error code and JSON of its
// answers. A test usually registers or signs in with post, takes the tokens from the answer with
// accessOf and refreshOf, and hands them to me or renew to learn whether the session still lives.
// Google Test builds the fixture anew for each TEST_F, so tests can register the same number
// without meeting each other's accounts or failure counts. Some tests also reach behind HTTP
// through platform-> to lower a limit, expire a token or read the database.
class PlatformAccountTest : public ::testing::Test {
protected:
    HttpExchange post(const QByteArray& path, const Json& body) { return httpCall(platform.baseUrl(), "POST", path, body); }
    // The probe for a session: 200 while the access token is valid, otherwise an error code that
    // tells an expired token from an ended session.
    HttpExchange me(const std::string& token) { return httpCall(platform.baseUrl(), "GET", "/api/v2/me", {}, token); }
    // The refresh token travels in the body and no access token is sent, so a renewal also works
    // once the access token has expired.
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
    // The number was sent as "03 123 456"; the account holds it without the spaces, which is the
    // form later comparisons use.
    EXPECT_EQ(r.json["account"]["phone"], "03123456");
    EXPECT_EQ(r.json["account"]["storeName"], "دكان سامي");
    EXPECT_EQ(r.json["member"]["name"], "سامي");
    EXPECT_EQ(r.json["member"]["role"], "owner");
    EXPECT_EQ(r.json["device"]["platform"], "windows");
    EXPECT_EQ(r.json["device"]["label"], "CASHIER-1");
    // Asserted rather than expected, because the next line reads element 0 and must not run on an
    // empty list.
    ASSERT_EQ(r.json["devices"].size(), 1u);
    EXPECT_EQ(r.json["devices"][0]["id"], r.json["device"]["id"]);
    ASSERT_EQ(r.json["members"].size(), 1u);
    EXPECT_EQ(r.json["members"][0]["status"], "active");

    const HttpExchange m = me(accessOf(r));
    ASSERT_EQ(m.status, 200);
    // Tokens are handed out by registration, sign-in and renewal; reading the account repeats the
    // same account and member without them.
    EXPECT_FALSE(m.json.contains("accessToken"));
    EXPECT_EQ(m.json["account"], r.json["account"]);
    EXPECT_EQ(m.json["member"], r.json["member"]);
}

// The rows run in order against one server. The first row is a duplicate only because of the
// registration just below, and each accepted row takes its number for the rows after it.
TEST_F(PlatformAccountTest, RegistrationRefusals) {
    ASSERT_EQ(post("/api/v2/auth/register", registration()).status, 201);
    struct Case {
        Json body;
        int status;
        // Null for a row that is accepted, where there is no error code to compare.
        const char* code;
    };
    // Numbers not used by another row, so that a refusal comes from the missing field and not from
    // a phone that is already registered.
    Json noName = registration("70 111 222");
    // A name of blanks alone counts as no name.
    noName["name"] = "   ";
    Json noDevice = registration("70 111 223");
    noDevice.erase("deviceKey");
    // The empty object lacks every field and still answers INVALID_PHONE, which pins that the
    // phone is checked ahead of the name and the device. A client that shows one error at a time
    // depends on that order.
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
    // An array is valid JSON but not an object, so it is refused as a request before any field is
    // looked at; the empty object above gets as far as the phone check.
    const HttpExchange garbage = httpCall(platform.baseUrl(), "POST", "/api/v2/auth/register", Json::array());
    EXPECT_EQ(garbage.error(), "INVALID_REQUEST");
}

TEST_F(PlatformAccountTest, FieldsAndBodiesAreBounded) {
    // The letter takes two bytes in UTF-8, so it is appended as a string; the fill constructor of
    // std::string repeats a single char. Accepting 200 letters in 400 bytes shows that the limit
    // counts characters, not bytes.
    const std::string letters200 = [] {
        std::string t;
        for (int i = 0; i < 200; ++i) t += "ب";
        return t;
    }();
    struct Case {
        const char* member;
        Json value;
        int status;
        const char* code;
    };
    // Limits are tested on both sides: 200 letters pass and 201 fail, 1024 password characters
    // pass and 1025 fail. The \x escapes stand at the end of their strings because a hex escape
    // takes in every hex digit that follows, so a "c" behind one would become part of it.
    const Case cases[] = {
        {"name", letters200, 201, nullptr},  // 200 letters, 400 bytes
        {"name", letters200 + "ب", 400, "INVALID_NAME"},
        {"storeName", letters200 + "ب", 400, "INVALID_STORE_NAME"},
        {"label", letters200 + "ب", 400, "INVALID_DEVICE"},
        {"deviceKey", letters200 + "ب", 400, "INVALID_DEVICE"},
        {"deviceKey", "pc\x01", 400, "INVALID_DEVICE"},  // control characters: C0, DEL and C1
        {"deviceKey", "p\tc", 400, "INVALID_DEVICE"},
        {"deviceKey", "pc\x7f", 400, "INVALID_DEVICE"},
        {"deviceKey", "p\u0085c", 400, "INVALID_DEVICE"},
        {"deviceKey", "جهاز ١", 201, nullptr},
        {"platform", letters200 + "ب", 400, "INVALID_DEVICE"},
        {"password", std::string(1024, 'p'), 201, nullptr},
        {"password", std::string(1025, 'p'), 400, "PASSWORD_TOO_LONG"},
        {"phone", std::string(27, ' ') + "70 123", 400, "INVALID_PHONE"},  // 33 characters
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each row gets its own number, from "71 000 100" for the first to "71 000 113" for the
        // fourteenth, so an accepted row cannot make a later one a duplicate. Starting at 100
        // keeps the last group at three digits.
        Json body = registration("71 000 " + std::to_string(100 + n++));
        // Replaces one field of an otherwise valid body, so the expected code can be put down to
        // that field; the phone row overwrites the number made above.
        body[c.member] = c.value;
        const HttpExchange r = post("/api/v2/auth/register", body);
        EXPECT_EQ(r.status, c.status) << c.member;
        if (c.code != nullptr) {
            EXPECT_EQ(r.error(), c.code) << c.member;
        }
    }

    // A body beyond what the route takes is refused on its head, unread; the server answers on.
    Json huge = registration("72 000 000");
    huge["name"] = std::string(7 * 1024 * 1024, 'x');
    RawClient client(platform->port());
    const QByteArray text = QByteArray::fromStdString(jsonText(huge));
    // The head announces the full length, over seven million bytes, but only 1000 bytes of body
    // follow. A server that waited for the whole body would not answer here, so the 413 has to
    // come from the head.
    client.send("POST /api/v2/auth/register HTTP/1.1\r\nContent-Length: " + QByteArray::number(text.size()) +
                "\r\n\r\n" + text.left(1000));
    // Waits for the close before the answer is read, so that received holds all the server sent.
    ASSERT_TRUE(client.waitForClose());
    EXPECT_TRUE(client.received.startsWith("HTTP/1.1 413 ")) << client.received.toStdString();
    // The refused request left no account behind: the same number can still be registered.
    EXPECT_EQ(post("/api/v2/auth/register", registration("72 000 000")).status, 201);
    const HttpExchange account = me(accessOf(post("/api/v2/auth/login", signInBody("72000000", "secret1", "pc"))));
    EXPECT_LT(account.body.size(), 4000);
}

TEST_F(PlatformAccountTest, SignInChecksPhonePasswordAndDevice) {
    const HttpExchange reg = post("/api/v2/auth/register", registration());
    ASSERT_EQ(reg.status, 201);

    const HttpExchange wrong = post("/api/v2/auth/login", signInBody("03123456", "secret2", "owner-pc"));
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.error(), "INVALID_CREDENTIALS");
    // An unknown number gets the same code as a wrong password, so the answer does not say whether
    // the number has an account.
    EXPECT_EQ(post("/api/v2/auth/login", signInBody("03 999 999", "secret1", "owner-pc")).error(),
              "INVALID_CREDENTIALS");
    // A number that cannot be valid is refused for its form, before any credentials are compared.
    EXPECT_EQ(post("/api/v2/auth/login", signInBody("03", "secret1", "owner-pc")).error(), "INVALID_PHONE");

    // The same device key is the same device; the earlier session of that device ends.
    const HttpExchange again = post("/api/v2/auth/login", signInBody("03 123 456", "secret1", "owner-pc"));
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.json["device"]["id"], reg.json["device"]["id"]);
    EXPECT_EQ(again.json["devices"].size(), 1u);
    // The token from registration belonged to the session this sign-in replaced. It reads as an
    // ended session, which a client cannot renew, and not as an expired token.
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
    // Lowered on the running server; the new limit applies from the next request on. Three
    // failures then fill the count.
    platform->options().limits.signInFailureLimit = 3;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(post("/api/v2/auth/login", signInBody("03123456", "wrong!", "pc")).error(), "INVALID_CREDENTIALS");
    }
    // The password is right this time and is still refused, so the limit is checked before the
    // password can help.
    const HttpExchange limited = post("/api/v2/auth/login", signInBody("03123456", "secret1", "pc"));
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.error(), "RATE_LIMITED");
    // Other numbers are not affected.
    ASSERT_EQ(post("/api/v2/auth/register", registration("70 123 456")).status, 201);
    // Same client address and device key as the blocked tries, so the count that was filled
    // belongs to the number.
    EXPECT_EQ(post("/api/v2/auth/login", signInBody("70123456", "secret1", "pc")).status, 200);
}

// Runs on the default limits. It relies on ten failures filling one member's count, while the
// count for the client address still has room for all the failures made here.
TEST_F(PlatformAccountTest, SignInLimitsCountEachMemberApart) {
    ASSERT_EQ(post("/api/v2/auth/register", registration()).status, 201);
    ASSERT_EQ(httpCall(platform.baseUrl(), "POST", "/api/v2/members", Json{{"name", "رامي"}, {"password", "worker1"}},
                       accessOf(post("/api/v2/auth/login", signInBody("03123456", "secret1", "pc"))))
                  .status,
              201);
    // Ten made-up member names, then ten wrong passwords of the employee: neither locks the owner out.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(post("/api/v2/auth/login", signInBody("03123456", "secret1", "pc", "ghost " + std::to_string(i))).error(),
                  "INVALID_CREDENTIALS");
        EXPECT_EQ(post("/api/v2/auth/login", signInBody("03123456", "wrong!", "till", "رامي")).error(),
                  "INVALID_CREDENTIALS");
    }
    // The right password of the employee, refused because the ten wrong ones filled that member's
    // count.
    EXPECT_EQ(post("/api/v2/auth/login", signInBody("03123456", "worker1", "till", "رامي")).error(), "RATE_LIMITED");
    // The made-up names and the employee's failures were counted under their own keys, so the
    // owner's count still has room.
    EXPECT_EQ(post("/api/v2/auth/login", signInBody("03123456", "secret1", "pc")).status, 200);
    // The owner named by its name is the same member as the owner without a name.
    for (int i = 0; i < 10; ++i) post("/api/v2/auth/login", signInBody("03123456", "wrong!", "pc"));
    // The ten failures above gave no member name, yet they block a sign-in that names the owner.
    // The name must therefore be resolved to the member before the count is looked up.
    EXPECT_EQ(post("/api/v2/auth/login", signInBody("03123456", "secret1", "pc", "سامي")).error(), "RATE_LIMITED");

    // Wrong passwords for a known member and tries for an unknown phone or member each cost one
    // password check, so the time of the answer does not tell which phones have accounts.
    platform::HashPool& pool = platform->hashPool();
    for (const Json& body : {signInBody("70 999 999", "secret1", "pc"), signInBody("03123456", "x", "pc", "nobody"),
                             signInBody("03123456", "wrong!", "pc", "nobody 2")}) {
        // Read just before each try, so the comparison below finds a skipped password check as
        // well as a doubled one. The body with the one-letter password costs a check too; sign-in
        // does not turn it away early for its length.
        const long long before = pool.completed();
        EXPECT_EQ(post("/api/v2/auth/login", body).error(), "INVALID_CREDENTIALS");
        EXPECT_EQ(pool.completed(), before + 1);
    }
}

TEST_F(PlatformAccountTest, SignInFailuresPerClientAreBoundedAndKept) {
    platform->options().limits.signInAddressFailureLimit = 5;
    ASSERT_EQ(post("/api/v2/auth/register", registration()).status, 201);
    // Five different numbers, "70 000 000" to "70 000 004", with one failure each: no single
    // number comes near its own limit, while the shared address reaches 5.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(post("/api/v2/auth/login", signInBody("70 000 00" + std::to_string(i), "x", "pc")).error(),
                  "INVALID_CREDENTIALS");
    }
    // This client has used its tries, also for a right password; another address has not.
    EXPECT_EQ(post("/api/v2/auth/login", signInBody("03123456", "secret1", "pc")).error(), "RATE_LIMITED");
    auto fromOtherAddress = [&](const Json& body) {
        RawClient other(platform->port(), QHostAddress("127.0.0.2"));
        const QByteArray text = QByteArray::fromStdString(jsonText(body));
        other.send("POST /api/v2/auth/login HTTP/1.1\r\nContent-Length: " + QByteArray::number(text.size()) +
                   "\r\n\r\n" + text);
        other.waitForAnswers(1);
        return other.received;
    };
    EXPECT_TRUE(fromOtherAddress(signInBody("03123456", "secret1", "pc")).startsWith("HTTP/1.1 200 "));

    // Past the table's size the rows that changed longest ago are forgotten.
    platform->options().limits.signInTableRows = 3;
    // The failure that makes the server write to the table again, now under the lowered row limit.
    EXPECT_TRUE(fromOtherAddress(signInBody("70 000 009", "x", "pc")).startsWith("HTTP/1.1 401 "));
    // Builds the key with the server's own function, from the phone without spaces and an empty
    // member name, as these bodies carry none. The query gives the number 1 only when the row
    // exists.
    auto kept = [&](const std::string& phone, const char* client) {
        const auto keys = platform::SignInLimits::keysFor(phone, "", client);
        return platform->database().value("SELECT 1 FROM sign_in_failures WHERE key = ?", {keys.member}).is_number();
    };
    EXPECT_EQ(jsonInt(platform->database().value("SELECT COUNT(*) FROM sign_in_failures")), 3);
    // The newest failure stays and the very first one is gone, so rows are dropped by age and not
    // at random.
    EXPECT_TRUE(kept("70000009", "127.0.0.2"));
    EXPECT_FALSE(kept("70000000", "127.0.0.1"));
}

// The server may let go of a try some time after its answer is out (the object travels between
// threads); the next try, coming before that, must count the ended one's failure only once.
TEST_F(PlatformAccountTest, AnEndedTryStopsCountingWhileItIsStillHeld) {
    // Uses SignInLimits directly instead of HTTP, so that the test decides how long each try is
    // held. The variables keep every try alive to the end, which is the state the server can be in
    // between threads.
    platform::ServerLimits limits;
    limits.signInFailureLimit = 2;
    platform::SignInLimits signIns(platform->database(), limits);
    const auto keys = platform::SignInLimits::keysFor("03123456", "سامي", "127.0.0.1");
    const auto first = signIns.begin(keys);
    ASSERT_TRUE(first);
    first->failed();
    const auto second = signIns.begin(keys);
    ASSERT_TRUE(second);
    // One recorded failure plus one try in flight makes 2, the limit. Counting open tries stops
    // parallel guesses from slipping past it.
    const auto third = signIns.begin(keys);  // while the second is in flight
    EXPECT_FALSE(third);
    // Success clears the failure of the first try, so the count is back at 0 although all the try
    // objects still exist.
    second->succeeded();
    const auto fourth = signIns.begin(keys);
    ASSERT_TRUE(fourth);
    fourth->failed();
    fourth->failed();  // an ended try counts once
    // Allowed because the count is 1 and below the limit of 2. Had the second failed() counted
    // again, or the success left the first failure standing, it would be 2 and this try refused.
    EXPECT_TRUE(signIns.begin(keys));
}

TEST(PlatformSignInLimits, SurviveARestart) {
    // Declared first and so destroyed last: the folder has to outlast both servers that use the
    // file in it.
    TempFolder folder;
    const std::string path = folder.file("platform.db");
    {
        // The inner block ends this server's life before the second one opens the same file.
        LocalPlatform platform(path);
        platform->options().limits.signInFailureLimit = 3;
        ASSERT_EQ(httpCall(platform.baseUrl(), "POST", "/api/v2/auth/register", registration()).status, 201);
        for (int i = 0; i < 3; ++i) {
            httpCall(platform.baseUrl(), "POST", "/api/v2/auth/login", signInBody("03123456", "wrong!", "pc"));
        }
    }
    LocalPlatform again(path);
    // The limit is an option of the running server and is not kept in the file. Without this line
    // the default would apply, and three failures would not reach it.
    again->options().limits.signInFailureLimit = 3;
    EXPECT_EQ(httpCall(again.baseUrl(), "POST", "/api/v2/auth/login", signInBody("03123456", "secret1", "pc")).error(),
              "RATE_LIMITED");
}

TEST_F(PlatformAccountTest, LastSeenIsWrittenAtMostOnceAMinute) {
    const TimePoint start = now();
    TimePoint clock = start;
    // The hook refers to the local variable, so moving clock moves the server's time. It has to be
    // removed before this function returns and the variable is gone.
    setClockForTesting([&] { return clock; });
    const HttpExchange reg = post("/api/v2/auth/register", registration());
    const Json first = reg.json["device"]["lastSeenAt"];
    // 59 seconds after registration is inside the minute, so the stored time stays; at 61 seconds
    // the next request writes a new one.
    clock = start + std::chrono::seconds(59);
    EXPECT_EQ(me(accessOf(reg)).json["device"]["lastSeenAt"], first);
    clock = start + std::chrono::seconds(61);
    const HttpExchange later = me(accessOf(reg));
    setClockForTesting({});
    EXPECT_EQ(later.json["device"]["lastSeenAt"], utcTimeText(start + std::chrono::seconds(61)));
}

TEST_F(PlatformAccountTest, AccessTokensAreCheckedAndRenewed) {
    const HttpExchange reg = post("/api/v2/auth/register", registration());
    // The handle by which the server's test calls find the session to expire.
    const std::string device = reg.json["device"]["id"];

    // The two codes mean different things to a client: UNAUTHORIZED for a missing or expired
    // token, SESSION_EXPIRED for one that matches no live session, where only a new sign-in helps.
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
    // The newer tokens were valid a moment ago. The server cannot tell which holder of a reused
    // refresh token is the rightful one, so it ends the session for both.
    EXPECT_EQ(me(accessOf(renewed)).error(), "SESSION_EXPIRED");
    EXPECT_EQ(renew(refreshOf(renewed)).error(), "SESSION_EXPIRED");

    EXPECT_EQ(renew("").error(), "SESSION_EXPIRED");
    EXPECT_EQ(renew("unknown").error(), "SESSION_EXPIRED");
}

TEST_F(PlatformAccountTest, WithoutRotationTheRefreshTokenStaysUntilItExpires) {
    // Switched off before registering, so the whole life of this session runs without rotation.
    platform->setRotateRefreshTokens(false);
    const HttpExchange reg = post("/api/v2/auth/register", registration());
    const HttpExchange first = renew(refreshOf(reg));
    const HttpExchange second = renew(refreshOf(reg));
    ASSERT_EQ(second.status, 200);
    EXPECT_EQ(refreshOf(first), refreshOf(reg));
    // The expiry stays the one set at registration; renewing does not push it further out.
    EXPECT_EQ(second.json["refreshExpiresAt"], reg.json["refreshExpiresAt"]);
    EXPECT_EQ(me(accessOf(first)).error(), "SESSION_EXPIRED");  // replaced by the second renewal
    EXPECT_EQ(me(accessOf(second)).status, 200);

    platform->expireRefreshToken(reg.json["device"]["id"]);
    EXPECT_EQ(renew(refreshOf(reg)).error(), "SESSION_EXPIRED");
    // This access token had not expired itself. The renewal tried with the expired refresh token
    // is what took the session away.
    EXPECT_EQ(me(accessOf(second)).error(), "SESSION_EXPIRED");  // the expired session is gone
}

TEST_F(PlatformAccountTest, SignOutEndsTheSession) {
    const HttpExchange reg = post("/api/v2/auth/register", registration());
    // Sign-out names its session by the access token alone and ends the refresh token with it, as
    // the renewal below shows.
    EXPECT_EQ(httpCall(platform.baseUrl(), "POST", "/api/v2/auth/logout", {}, accessOf(reg)).status, 200);
    EXPECT_EQ(me(accessOf(reg)).error(), "SESSION_EXPIRED");
    EXPECT_EQ(renew(refreshOf(reg)).error(), "SESSION_EXPIRED");
}

TEST_F(PlatformAccountTest, UnknownRoutesAndMethods) {
    // Sent without a token and answered 404, not 401: whether a route exists is settled before
    // sign-in is asked for.
    EXPECT_EQ(httpCall(platform.baseUrl(), "GET", "/api/v2/nothing").status, 404);
    EXPECT_EQ(httpCall(platform.baseUrl(), "GET", "/").status, 404);
    const HttpExchange wrongMethod = httpCall(platform.baseUrl(), "GET", "/api/v2/auth/login");
    // The path exists for POST, so the answer is 405 and not the 404 of an unknown path.
    EXPECT_EQ(wrongMethod.status, 405);
    EXPECT_EQ(wrongMethod.error(), "METHOD_NOT_ALLOWED");
}

}  // namespace
}  // namespace tpos::test
