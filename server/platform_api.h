#pragma once
// The platform's account routes: registration, sign-in, token renewal and sign-out, the account
// answer, members and devices. Each request is answered as a status and a JSON object; a refusal
// names its code in "error".
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/json.h"
#include "database/sql.h"
#include "server/http_message.h"
#include "server/secrets.h"

namespace tpos::platform {

struct PlatformOptions {
    HashCost hashCost = HashCost::interactive();
    std::chrono::seconds accessLifetime{15 * 60};
    std::chrono::seconds refreshLifetime{30 * 24 * 3600};
    // A renewal hands out a new refresh token and spends the old one. A spent token presented
    // again means two holders of one session, and ends that session.
    bool rotateRefreshTokens = true;
    // Failed sign-ins per phone number within the window before further tries are refused.
    int signInFailureLimit = 10;
    std::chrono::seconds signInFailureWindow{15 * 60};
};

struct ApiAnswer {
    int status = 200;
    Json body = Json::object();
};

// The signed-in device behind a bearer token.
struct Caller {
    long long sessionId = 0;
    std::string accountId;
    std::string memberId;
    std::string deviceId;
    bool isOwner = false;
};

class PlatformApi {
public:
    PlatformApi(Db& db, PlatformOptions& options);

    ApiAnswer handle(const HttpRequest& request);

    // Checks an "authorization" header; on refusal returns none and sets the code.
    std::optional<Caller> authenticate(const QByteArray& authorization, std::string& code);

    // Test knobs: make the sessions of a device expire now.
    void expireAccessToken(const std::string& deviceId);
    void expireRefreshToken(const std::string& deviceId);

private:
    ApiAnswer route(const HttpRequest& request);
    ApiAnswer signIn(const Json& body);
    ApiAnswer registerAccount(const Json& body);
    ApiAnswer renew(const Json& body);
    ApiAnswer signOut(const Caller& caller);
    ApiAnswer me(const Caller& caller);
    ApiAnswer addMember(const Caller& caller, const Json& body);
    ApiAnswer changeMember(const Caller& caller, const std::string& memberId, const Json& body);
    ApiAnswer removeMember(const Caller& caller, const std::string& memberId);
    ApiAnswer releaseDevice(const Caller& caller, const std::string& deviceId);

    Caller requireCaller(const HttpRequest& request);
    Row employeeOf(const Caller& caller, const std::string& memberId);
    std::string upsertDevice(const std::string& accountId, const Json& body);
    Json issueSession(const std::string& deviceId, const std::string& memberId);
    Json accountAnswer(const std::string& accountId, const std::string& memberId, const std::string& deviceId);
    void touchDevice(const std::string& deviceId);

    bool signInLimited(const std::string& phone);
    void recordSignInFailure(const std::string& phone);

    Db& db_;
    PlatformOptions& options_;
    std::unordered_map<std::string, std::deque<long long>> signInFailures_;
};

// The digits of a phone number as typed ("03 123 456", "+961-3-123456", Arabic-Indic digits),
// or none when it is no phone number.
std::optional<std::string> normalisePhone(const std::string& typed);

}  // namespace tpos::platform
