/*
 * Keeps each account's assistant settings and monthly usage in the database and passes accepted
 * requests to the model backend. A remote request is checked against the backend's presence, the
 * account's switch, the monthly limit and the body's shape, in that order, before a pending reply
 * is made. The request then counts as in flight until the backend's callback runs, which turns the
 * model's answer into a reply and adds to the stored usage only if the answer has the expected
 * form. The settings routes and the limit check read the same settings object.
 */
#include "server/assistant_relay.h"

#include <QtGlobal>

#include <chrono>
#include <exception>

#include "common/time_text.h"
#include "server/platform_api.h"

namespace tpos::platform {
namespace {

// Usage has one row per account and month, so a new month starts without a reset and earlier
// counts remain. Deleting an account removes its rows in both tables.
constexpr const char* kAssistantTables = R"sql(
CREATE TABLE IF NOT EXISTS assistant_accounts (
  account_id TEXT PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  enabled INTEGER NOT NULL DEFAULT 0,
  shop_profile TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS assistant_usage (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  period TEXT NOT NULL,
  used INTEGER NOT NULL,
  PRIMARY KEY (account_id, period)
);
)sql";

// Characters (code points) of UTF-8 text.
qsizetype charCount(const std::string& text) {
    qsizetype n = 0;
    // UTF-8 continuation bytes have the top bits 10 and are skipped. For the two bytes C3 A9 (é),
    // C3 masks to C0 and counts, A9 masks to 80 and does not, giving one character.
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

bool has(const Json& body, const char* name) { return body.find(name) != body.end(); }

// What a request to the model must carry: a tool-loop turn or a sentence.
bool wellFormed(const Json& body) {
    // A missing member is read as null, which then fails the type tests, so absent and wrongly
    // typed fields are refused alike.
    if (body.value("mode", Json()) == "tool_loop") {
        const Json system = body.value("system", Json());
        const Json messages = body.value("messages", Json());
        const Json tools = body.value("tools", Json());
        return system.is_string() && messages.is_array() && !messages.empty() && tools.is_array();
    }
    // A body with any other mode is refused rather than taken as a sentence, even if it has a
    // text.
    return !has(body, "mode") && body.value("text", Json()).is_string();
}

}  // namespace

AssistantRelay::AssistantRelay(Db& db, PlatformOptions& options) : db_(db), options_(options) {
    db_.script(kAssistantTables);
}

// Keeps the year and month of the UTC time, so the key changes at midnight UTC on the first of the
// month, whatever the shop's local time.
std::string AssistantRelay::currentPeriod() { return utcTimeText(now()).substr(0, 7); }

Json AssistantRelay::settings(const std::string& accountId) {
    // An account has no row until its settings are first changed; it then reads as switched off
    // with an empty profile.
    const auto row = db_.row("SELECT enabled, shop_profile FROM assistant_accounts WHERE account_id = ?", {accountId});
    const Json used = db_.value("SELECT used FROM assistant_usage WHERE account_id = ? AND period = ?",
                                {accountId, currentPeriod()});
    return Json{{"enabled", row && jsonInt((*row)["enabled"]) != 0},
                {"configured", backend_ != nullptr},
                {"monthlyLimit", options_.assistantMonthlyLimit},
                {"usedThisPeriod", jsonInt(used)},
                {"shopProfile", row ? jsonString((*row)["shop_profile"]) : std::string()}};
}

void AssistantRelay::addRoutes(RouteTable& routes) {
    routes.add(Route{"GET", "/api/v2/assistant/settings", Access::SignedIn, nullptr,
                     [this](Call& call) { return readSettings(call); }});
    routes.add(Route{"PATCH", "/api/v2/assistant/settings", Access::SignedIn, &ServerLimits::accountBodyBytes,
                     [this](Call& call) { return changeSettings(call); }});
    // Turns carry the conversation and perhaps a photo: the large body limit.
    routes.add(Route{"POST", "/api/v2/assistant/remote", Access::SignedIn, &ServerLimits::largeBodyBytes,
                     [this](Call& call) { return remote(call); }});
}

Reply AssistantRelay::readSettings(Call& call) { return ApiAnswer{200, settings(call.caller->accountId), {}}; }

Reply AssistantRelay::changeSettings(Call& call) {
    const Caller& caller = *call.caller;
    const Json& body = call.body;
    const bool changesSwitch = has(body, "enabled");
    const bool changesProfile = has(body, "shopProfile");
    // Every check comes before the first write, so a request with one valid and one invalid field
    // changes neither.
    if (!changesSwitch && !changesProfile) refuse(400, "INVALID_REQUEST");
    if (changesSwitch && !body["enabled"].is_boolean()) refuse(400, "INVALID_REQUEST");
    if (changesProfile && !body["shopProfile"].is_string()) refuse(400, "INVALID_REQUEST");
    // Only the switch is reserved for the owner; other signed-in callers may still change the shop
    // profile.
    if (changesSwitch && !caller.isOwner) refuse(403, "FORBIDDEN");
    if (changesProfile && charCount(body["shopProfile"].get<std::string>()) > options_.limits.maxShopProfileChars) {
        refuse(400, "SHOP_PROFILE_TOO_LONG");
    }
    // The updates below would match nothing without a row. An existing row is left as it is, and a
    // new one starts with the table's defaults, so a profile change alone does not switch the
    // assistant on.
    db_.exec("INSERT OR IGNORE INTO assistant_accounts (account_id) VALUES (?)", {caller.accountId});
    if (changesSwitch) {
        db_.exec("UPDATE assistant_accounts SET enabled = ? WHERE account_id = ?",
                 {body["enabled"].get<bool>() ? 1 : 0, caller.accountId});
    }
    if (changesProfile) {
        db_.exec("UPDATE assistant_accounts SET shop_profile = ? WHERE account_id = ?",
                 {body["shopProfile"].get<std::string>(), caller.accountId});
    }
    return ApiAnswer{200, settings(caller.accountId), {}};
}

Reply AssistantRelay::remote(Call& call) {
    const std::string accountId = call.caller->accountId;
    if (!backend_) refuse(503, "REMOTE_ASSISTANT_NOT_CONFIGURED");
    const Json current = settings(accountId);
    if (current["enabled"] != true) refuse(403, "REMOTE_ASSISTANT_DISABLED");
    // Requests still with the model count too, so that parallel requests cannot pass the limit.
    const auto flying = inFlight_->find(accountId);
    // With a limit of 100, 98 answers stored and 2 requests in flight, used is 100 and the next
    // request is refused.
    const long long used = jsonInt(current["usedThisPeriod"]) + (flying == inFlight_->end() ? 0 : flying->second);
    if (used >= options_.assistantMonthlyLimit) refuse(429, "USAGE_LIMIT_REACHED");
    if (!wellFormed(call.body)) refuse(400, "INVALID_REQUEST");

    ModelRequest request{accountId, call.body, jsonString(current["shopProfile"])};
    // Read before the request is moved away, because the callback needs it to know which form of
    // answer to expect.
    const bool toolLoop = request.isToolLoop();
    return Reply::pending([this, request = std::move(request), toolLoop](Respond respond) mutable {
        const std::string account = request.accountId;
        ++(*inFlight_)[account];
        backend_->ask(std::move(request), [this, account, toolLoop, respond, inFlight = inFlight_](ModelAnswer answer) {
            // Lowered before the answer is handled, so a failure there cannot leave the request
            // counted as in flight. Erasing at zero keeps the map to accounts with requests under
            // way.
            if (--(*inFlight)[account] <= 0) inFlight->erase(account);
            try {
                respond(answerOf(answer, account, toolLoop));
            } catch (const std::exception& e) {
                qWarning("platform: POST /api/v2/assistant/remote failed: %s", e.what());
                respond(ApiAnswer{500, Json{{"error", "INTERNAL_ERROR"}}, {}});
            }
        });
    });
}

ApiAnswer AssistantRelay::answerOf(const ModelAnswer& answer, const std::string& account, bool toolLoop) {
    // An error reported by the backend is passed on as 502 and does not use up the account's
    // allowance.
    if (answer.error) return ApiAnswer{502, Json{{"error", *answer.error}}, {}};
    if (toolLoop && answer.content && answer.content->is_array()) {
        // Counted before the reply is built: if the database write throws, the callback answers
        // 500 and no uncounted answer goes out.
        countAnswer(account);
        return ApiAnswer{200, Json{{"content", *answer.content}}, {}};
    }
    if (!toolLoop && answer.interpretation && answer.interpretation->is_object()) {
        countAnswer(account);
        return ApiAnswer{200, *answer.interpretation, {}};
    }
    // Reached when the model reported no error but its answer is absent or of the wrong type for
    // the request; this is not counted either.
    return ApiAnswer{502, Json{{"error", kUpstreamError}}, {}};
}

void AssistantRelay::countAnswer(const std::string& accountId) {
    // The month's first answer inserts 1 and later ones add to it through the primary key
    // conflict. The period is taken when the answer arrives, so a request sent in the last minute
    // of March and answered in April counts for April.
    db_.exec(
        "INSERT INTO assistant_usage (account_id, period, used) VALUES (?, ?, 1) "
        "ON CONFLICT (account_id, period) DO UPDATE SET used = used + 1",
        {accountId, currentPeriod()});
}

}  // namespace tpos::platform
