// The platform requests: how answers are read, how failures are told apart, and how expired
// tokens are renewed, against the platform server on 127.0.0.1.
#include "account_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTimer>

#include "common/time_text.h"

namespace tpos::test {
namespace {

using platform::ScriptedAnswer;

ScriptedAnswer answer(int status, QByteArray body) {
    ScriptedAnswer a;
    a.status = status;
    a.body = std::move(body);
    return a;
}

// The failure of a request: its kind and, for a refusal, the code.
struct Outcome {
    bool ok = false;
    Json answer;
    AccountFailureKind kind = AccountFailureKind::Other;
    std::string code;
};

Outcome outcomeOf(QCoro::Task<Json>&& task) {
    Outcome o;
    try {
        o.answer = wait(std::move(task));
        o.ok = true;
    } catch (const AccountException& e) {
        o.kind = AccountFailureKind::Platform;
        o.code = e.error();
    } catch (const std::exception& e) {
        o.kind = accountFailureKind(e);
    }
    return o;
}

// Runs the event loop until the condition holds (the bound only keeps a broken test from hanging).
void runUntil(const std::function<bool()>& condition) {
    const QDeadlineTimer bound(std::chrono::seconds(30));
    QTimer wake;  // so that the wait for events comes back to look at the bound
    wake.start(std::chrono::milliseconds(20));
    while (!condition() && !bound.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ASSERT_TRUE(condition());
}

TEST_F(AccountTest, AnswersAreDecodedBeforeTheStatusIsLookedAt) {
    using K = AccountFailureKind;
    struct Case {
        int status;
        QByteArray body;
        bool ok;
        K kind;
        const char* code;
    };
    const Case cases[] = {
        {200, R"({"a":1})", true, K::Other, nullptr},
        {399, R"({"a":1})", true, K::Other, nullptr},
        {200, "", true, K::Other, nullptr},
        {204, " \r\n\t", true, K::Other, nullptr},
        {400, R"({"error":"NEW_CODE"})", false, K::Platform, "NEW_CODE"},
        {502, "", false, K::Platform, "HTTP_502"},
        {407, "", false, K::Platform, "HTTP_407"},  // from the platform itself, not a proxy on the way
        {400, R"({"error":null})", false, K::Platform, "HTTP_400"},
        {409, R"({"error":5})", false, K::Platform, "5"},
        {502, "<html><body>Bad gateway</body></html>", false, K::MalformedAnswer, nullptr},
        {200, "[]", false, K::MalformedAnswer, nullptr},
        {200, "\"text\"", false, K::MalformedAnswer, nullptr},
        {200, "{\"a\":\"\xff\"}", false, K::MalformedAnswer, nullptr},
        {500, "\xed\xa0\x80", false, K::MalformedAnswer, nullptr},  // a UTF-16 surrogate written as UTF-8
    };
    for (const Case& c : cases) {
        platform->scriptNext("/api/v2/probe", answer(c.status, c.body));
        const Outcome o = outcomeOf(account->authed("GET", "/api/v2/probe"));
        EXPECT_EQ(o.ok, c.ok) << c.status << " " << c.body.toStdString();
        if (c.ok) {
            EXPECT_EQ(o.answer, c.body.trimmed().isEmpty() ? Json::object() : Json::parse(c.body.toStdString()));
        } else {
            EXPECT_EQ(o.kind, c.kind) << c.status << " " << c.body.toStdString();
            if (c.code != nullptr) {
                EXPECT_EQ(o.code, c.code);
            }
        }
    }
    // Neither token is held: every request went out once, without authorization.
    EXPECT_EQ(requestsTo("/api/v2/probe"), std::size(cases));
    for (const auto& r : platform->requests()) {
        EXPECT_FALSE(r.hasHeader("authorization"));
        EXPECT_EQ(r.header("accept"), "application/json");
    }
}

TEST_F(AccountTest, RequestBodyAndRedirects) {
    ScriptedAnswer redirect = answer(302, R"({"moved":true})");
    platform->scriptNext("/api/v2/probe", redirect);
    AuthedOptions options;
    options.body = Json{{"b", 2}, {"a", "ع"}};
    const Outcome o = outcomeOf(account->authed("POST", "/api/v2/probe", options));
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.answer["moved"], true);
    ASSERT_EQ(requestsTo("/api/v2/probe"), 1u);
    const auto& sent = platform->requests().back();
    EXPECT_EQ(sent.body, QByteArray(R"({"b":2,"a":"ع"})"));
    EXPECT_EQ(sent.header("content-type"), "application/json; charset=utf-8");
}

TEST_F(AccountTest, TransportFailuresAreToldApart) {
    ScriptedAnswer cut = answer(200, R"({"items":[1,2,3,4,5,6,7,8]})");
    cut.closeMidBody = true;
    platform->scriptNext("/api/v2/probe", cut);
    EXPECT_EQ(outcomeOf(account->authed("GET", "/api/v2/probe")).kind, AccountFailureKind::Other);

    // Closed before any answer: lost like a connection never made (Qt sends the request once more first).
    ScriptedAnswer closed;
    closed.closeUnanswered = true;
    platform->scriptNext("/api/v2/probe", closed);
    platform->scriptNext("/api/v2/probe", closed);
    EXPECT_EQ(outcomeOf(account->authed("GET", "/api/v2/probe")).kind, AccountFailureKind::NoConnection);

    ScriptedAnswer silent;
    silent.neverAnswer = true;
    platform->scriptNext("/api/v2/probe", silent);
    AuthedOptions shortWait;
    shortWait.timeout = std::chrono::milliseconds(200);
    EXPECT_EQ(outcomeOf(account->authed("GET", "/api/v2/probe", shortWait)).kind, AccountFailureKind::TimeOut);

    // Refused on its head while megabytes of it are still on the way: the refusal, not a reset.
    AuthedOptions huge;
    huge.body = Json{{"name", std::string(7 * 1024 * 1024, 'x')}};
    EXPECT_EQ(outcomeOf(account->authed("POST", "/api/v2/auth/register", huge)).code, "PAYLOAD_TOO_LARGE");

    platform->stopListening();
    EXPECT_EQ(outcomeOf(account->authed("GET", "/api/v2/probe")).kind, AccountFailureKind::NoConnection);
    ASSERT_TRUE(platform->listenAgain());
    // Answered again (unauthorised, and without a refresh token the session is over).
    EXPECT_EQ(outcomeOf(account->authed("GET", "/api/v2/me")).code, "SESSION_EXPIRED");

    // An address that would carry tokens in the clear is refused before anything is sent.
    qputenv("TPOS_PLATFORM_URL", "http://192.0.2.1:8640");
    const size_t before = platform->requests().size();
    EXPECT_EQ(outcomeOf(account->authed("GET", "/api/v2/me")).kind, AccountFailureKind::Other);
    EXPECT_EQ(platform->requests().size(), before);
}

TEST_F(AccountTest, AnExpiredAccessTokenIsRenewedOnceBeforeTheRequest) {
    registerOwner();
    const std::string before = *account->accessToken();
    const int writes = store->writes();
    const TimePoint expiry = *account->accessExpiresAt();

    // Expiring exactly now is not expired yet.
    setClockForTesting([expiry] { return expiry; });
    EXPECT_TRUE(outcomeOf(account->authed("GET", "/api/v2/me")).ok);
    EXPECT_EQ(requestsTo("/api/v2/auth/refresh"), 0u);

    setClockForTesting([expiry] { return expiry + std::chrono::milliseconds(1); });
    platform->clearRequests();
    EXPECT_TRUE(outcomeOf(account->authed("GET", "/api/v2/me")).ok);
    ASSERT_EQ(platform->requests().size(), 2u);
    EXPECT_EQ(platform->requests()[0].path(), "/api/v2/auth/refresh");
    EXPECT_FALSE(platform->requests()[0].hasHeader("authorization"));
    EXPECT_EQ(platform->requests()[1].path(), "/api/v2/me");
    EXPECT_NE(*account->accessToken(), before);
    EXPECT_EQ(platform->requests()[1].header("authorization").toStdString(), "Bearer " + *account->accessToken());
    EXPECT_EQ(store->writes(), writes + 1);  // the renewed tokens were saved
    EXPECT_EQ(Json::parse(*store->text())["access_token"], *account->accessToken());
}

TEST_F(AccountTest, AnUnauthorizedAnswerRenewsAndRepeatsOnce) {
    registerOwner();
    // The platform ends the access token early: one renewal, one repetition, success.
    platform->expireAccessToken(account->state()->deviceId);
    platform->clearRequests();
    EXPECT_TRUE(outcomeOf(account->authed("GET", "/api/v2/me")).ok);
    EXPECT_EQ(requestsTo("/api/v2/me"), 2u);
    EXPECT_EQ(requestsTo("/api/v2/auth/refresh"), 1u);

    // Refused twice: exactly two requests and one renewal, and the second refusal is the result.
    platform->clearRequests();
    platform->scriptNext("/api/v2/me", answer(401, R"({"error":"UNAUTHORIZED"})"));
    platform->scriptNext("/api/v2/me", answer(401, R"({"error":"UNAUTHORIZED"})"));
    const Outcome o = outcomeOf(account->authed("GET", "/api/v2/me"));
    EXPECT_EQ(o.code, "UNAUTHORIZED");
    EXPECT_EQ(requestsTo("/api/v2/me"), 2u);
    EXPECT_EQ(requestsTo("/api/v2/auth/refresh"), 1u);
    EXPECT_TRUE(account->signedIn());  // authed never signs out
}

TEST_F(AccountTest, WithoutARefreshTokenNoRenewalIsAttempted) {
    registerOwner();
    restart(std::nullopt);  // the cached state, but no saved session
    wait(account->load());
    ASSERT_TRUE(account->signedIn());
    platform->clearRequests();
    const Outcome o = outcomeOf(account->authed("GET", "/api/v2/me"));
    EXPECT_EQ(o.code, "SESSION_EXPIRED");
    ASSERT_EQ(platform->requests().size(), 1u);
    EXPECT_FALSE(platform->requests()[0].hasHeader("authorization"));

    // refresh() sends nothing in this state and the computer stays signed in.
    wait(account->refresh(RefreshOptions{.quiet = false}));
    EXPECT_EQ(platform->requests().size(), 1u);
    EXPECT_TRUE(account->signedIn());
}

TEST_F(AccountTest, RefreshOnAnExpiredSessionSignsOut) {
    registerOwner();
    const std::string key = setting("device_key");
    for (const bool quiet : {true, false}) {
        if (!quiet) wait(account->signIn("03 123 456", "secret1"));
        ASSERT_TRUE(account->signedIn());
        QSignalSpy revisions(account.get(), &AccountService::revisionChanged);
        // The renewal that the refused request starts is refused too.
        platform->expireAccessToken(account->state()->deviceId);
        platform->expireRefreshToken(account->state()->deviceId);
        std::string code;
        try {
            wait(account->refresh(RefreshOptions{.quiet = quiet}));
        } catch (const AccountException& e) {
            code = e.error();
            EXPECT_FALSE(account->signedIn()) << "signed out before the failure is passed on";
        }
        EXPECT_EQ(code, quiet ? "" : "SESSION_EXPIRED");
        EXPECT_FALSE(account->signedIn());
        EXPECT_FALSE(account->hasRefreshToken());
        EXPECT_FALSE(auth->currentUser());
        EXPECT_EQ(revisions.count(), 1);
        EXPECT_EQ(setting("account_state"), "");
        EXPECT_FALSE(store->text());
        EXPECT_EQ(setting("device_key"), key);
    }
}

TEST_F(AccountTest, RefreshWithoutANetworkChangesNothing) {
    registerOwner();
    const auto state = account->state();
    const int revision = account->revision();
    platform->stopListening();
    wait(account->refresh(RefreshOptions{.quiet = false}));
    EXPECT_EQ(account->state(), state);
    EXPECT_EQ(account->revision(), revision);
    ASSERT_TRUE(platform->listenAgain());
    wait(account->refresh());
    EXPECT_NE(account->state(), state);
    EXPECT_EQ(account->revision(), revision + 1);
}

TEST_F(AccountTest, RequestsThatFindTheTokenExpiredShareOneRenewal) {
    registerOwner();  // the platform rotates refresh tokens and ends a session whose spent token returns
    const TimePoint later = *account->accessExpiresAt() + std::chrono::minutes(1);
    setClockForTesting([later] { return later; });
    platform->clearRequests();

    const auto three = [&]() -> QCoro::Task<std::vector<Json>> {
        auto a = account->authed("GET", "/api/v2/me");
        auto b = account->authed("GET", "/api/v2/me");
        auto c = account->authed("GET", "/api/v2/me");
        std::vector<Json> answers;
        answers.push_back(co_await std::move(a));
        answers.push_back(co_await std::move(b));
        answers.push_back(co_await std::move(c));
        co_return answers;
    };
    const std::vector<Json> answers = wait(three());
    EXPECT_EQ(requestsTo("/api/v2/auth/refresh"), 1u);
    EXPECT_EQ(requestsTo("/api/v2/me"), 3u);
    for (const Json& a : answers) EXPECT_EQ(a["member"]["name"], "سامي");
    EXPECT_TRUE(account->signedIn());

    // A failed renewal reaches every request that waited for it, and the tokens stay as they were.
    const TimePoint later2 = *account->accessExpiresAt() + std::chrono::minutes(1);
    setClockForTesting([later2] { return later2; });
    const std::string token = *account->accessToken();
    platform->scriptNext("/api/v2/auth/refresh", answer(503, ""));
    const auto two = [&]() -> QCoro::Task<int> {
        auto a = account->authed("GET", "/api/v2/me");
        auto b = account->authed("GET", "/api/v2/me");
        int failed = 0;
        for (auto* t : {&a, &b}) {
            try {
                co_await std::move(*t);
            } catch (const AccountException& e) {
                failed += e.error() == "HTTP_503";
            }
        }
        co_return failed;
    };
    EXPECT_EQ(wait(two()), 2);
    EXPECT_EQ(requestsTo("/api/v2/auth/refresh"), 2u);
    EXPECT_EQ(account->accessToken(), token);
}

TEST_F(AccountTest, ARefusalThatArrivesAfterAnotherRenewalRepeatsWithTheNewToken) {
    registerOwner();
    // The platform ends the access token before the expiry this computer knows: both requests
    // below are refused once. The second one's refusal arrives only after the first has renewed.
    platform->expireAccessToken(account->state()->deviceId);
    ScriptedAnswer held;
    held.hold = true;
    platform->scriptNext("/api/v2/members", held);
    platform->scriptNext("/api/v2/me", ScriptedAnswer{});
    platform->scriptNext("/api/v2/me", held);  // the first one's repetition waits
    platform->clearRequests();

    auto refreshing = account->refresh(RefreshOptions{.quiet = false});
    auto adding = account->authed("POST", "/api/v2/members", {.body = Json{{"name", "رامي"}, {"password", "worker1"}}});
    runUntil([&] { return platform->heldCount("/api/v2/members") == 1 && platform->heldCount("/api/v2/me") == 1; });
    ASSERT_TRUE(platform->releaseHeld("/api/v2/members"));
    EXPECT_NO_THROW(wait(std::move(adding)));
    ASSERT_TRUE(platform->releaseHeld("/api/v2/me"));
    EXPECT_NO_THROW(wait(std::move(refreshing)));

    // One renewal served both; a second would have ended the token the repetition carried.
    EXPECT_EQ(requestsTo("/api/v2/auth/refresh"), 1u);
    EXPECT_TRUE(account->signedIn());
    EXPECT_EQ(account->state()->members.size(), 2u);
}

}  // namespace
}  // namespace tpos::test
