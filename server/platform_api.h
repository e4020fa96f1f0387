#pragma once
// The platform's account routes: registration, sign-in, token renewal and sign-out, the account
// answer, members and devices. Each request is answered as a status and a JSON object; a refusal
// names its code in "error".
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "database/sql.h"
#include "server/http_message.h"
#include "server/route_table.h"
#include "server/secrets.h"
#include "server/server_limits.h"
#include "server/sign_in_limits.h"

namespace tpos::platform {

struct PlatformOptions {
    HashCost hashCost = HashCost::interactive();
    std::chrono::seconds accessLifetime{15 * 60};
    std::chrono::seconds refreshLifetime{30 * 24 * 3600};
    // A renewal hands out a new refresh token and spends the old one. A spent token presented
    // again means two holders of one session, and ends that session.
    bool rotateRefreshTokens = true;
    // An existing data file of 0 bytes becomes a new platform only when this is set.
    bool createEmptyFile = false;
    // Answered model requests a shop may make in one month (UTC).
    int assistantMonthlyLimit = 500;
    ServerLimits limits;
};

class PlatformApi {
public:
    PlatformApi(Db& db, PlatformOptions& options);

    // Every route of the platform; other parts of the server add theirs here.
    RouteTable& routes() { return routes_; }

    // What a request head was admitted to.
    struct Admission {
        RouteTable::Match match;
        std::optional<Caller> caller;
        qint64 bodyLimit = 0;
    };
    // Matches the head to its route and checks its token; throws Refusal.
    Admission admit(const HttpRequest& head);
    // Answers a complete request that was admitted; a refusal becomes its answer.
    Reply run(const Admission& admission, const HttpRequest& request);
    // Admits and answers a complete request at once.
    Reply handle(const HttpRequest& request);

    // Checks an "authorization" header; on refusal returns none and sets the code.
    std::optional<Caller> authenticate(const QByteArray& authorization, std::string& code);

    // Told the ids of sessions that ended (sign-out, a released device, a changed password ...),
    // so that their live channels close.
    void onSessionsEnded(std::function<void(const std::vector<long long>&)> listener) {
        sessionsEnded_ = std::move(listener);
    }

    // Test knobs: make the sessions of a device expire now.
    void expireAccessToken(const std::string& deviceId);
    void expireRefreshToken(const std::string& deviceId);

private:
    Reply signIn(Call& call);
    Reply registerAccount(Call& call);
    Reply renew(Call& call);
    Reply signOut(Call& call);
    Reply me(Call& call);
    Reply addMember(Call& call);
    Reply changeMember(Call& call);
    Reply removeMember(Call& call);
    Reply releaseDevice(Call& call);

    Row employeeOf(const Caller& caller, const std::string& memberId);
    void checkDevice(const Json& body);
    std::string upsertDevice(const std::string& accountId, const Json& body);
    Json issueSession(const std::string& deviceId, const std::string& memberId);
    Json accountAnswer(const std::string& accountId, const std::string& memberId, const std::string& deviceId);
    void touchDevice(const Caller& caller);
    // Deletes the sessions that match (the condition is the program's own text) and says so.
    void endSessions(const std::string& condition, const Params& params);

    Db& db_;
    PlatformOptions& options_;
    RouteTable routes_;
    SignInLimits signInLimits_;
    // Checked in place of a member's hash when the phone or member is unknown, so that the answer
    // takes as long as for a wrong password.
    std::string dummyHash_;
    std::function<void(const std::vector<long long>&)> sessionsEnded_;
};

// The digits of a phone number as typed ("03 123 456", "+961-3-123456", Arabic-Indic digits),
// or none when it is no phone number.
std::optional<std::string> normalisePhone(const std::string& typed);

}  // namespace tpos::platform
