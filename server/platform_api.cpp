#include "server/platform_api.h"

#include <QString>

#include <stdexcept>

#include "common/time_text.h"
#include "common/text.h"
#include "database/sync_ids.h"

namespace tpos::platform {
namespace {

// A refusal: the status and the code the answer names.
struct Refusal {
    int status;
    std::string code;
};

[[noreturn]] void refuse(int status, std::string code) { throw Refusal{status, std::move(code)}; }

long long nowMs() { return millisSinceEpoch(now()); }

std::string msText(long long ms) {
    return utcTimeText(TimePoint(std::chrono::milliseconds(ms)));
}

std::string textOf(const Json& body, const char* name) {
    const auto it = body.find(name);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Passwords are counted in characters, not bytes, so six Arabic letters are enough.
bool passwordTooShort(const std::string& password) { return QString::fromStdString(password).toUcs4().size() < 6; }

Json memberJson(const Row& m) {
    return Json{{"id", m["id"]}, {"name", m["name"]}, {"role", m["role"]}, {"status", m["status"]}};
}

Json deviceJson(const Row& d) {
    return Json{{"id", d["id"]}, {"platform", d["platform"]}, {"label", d["label"]}, {"lastSeenAt", d["last_seen_at"]}};
}

}  // namespace

std::optional<std::string> normalisePhone(const std::string& typed) {
    const QString text = QString::fromStdString(typed).trimmed();
    std::string out;
    int digits = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= u'0' && c <= u'9') {
            out += static_cast<char>(c);
        } else if (c >= 0x0660 && c <= 0x0669) {
            out += static_cast<char>('0' + (c - 0x0660));
        } else if (c >= 0x06F0 && c <= 0x06F9) {
            out += static_cast<char>('0' + (c - 0x06F0));
        } else if (c == u'+' && out.empty()) {
            out += '+';
            continue;
        } else if (c == u' ' || c == u'-' || c == u'(' || c == u')' || c == u'.') {
            continue;
        } else {
            return std::nullopt;
        }
        ++digits;
    }
    if (digits < 6 || digits > 15) return std::nullopt;
    return out;
}

PlatformApi::PlatformApi(Db& db, PlatformOptions& options) : db_(db), options_(options) {}

ApiAnswer PlatformApi::handle(const HttpRequest& request) {
    try {
        return route(request);
    } catch (const Refusal& r) {
        return ApiAnswer{r.status, Json{{"error", r.code}}};
    }
}

ApiAnswer PlatformApi::route(const HttpRequest& request) {
    const QStringList seg = request.segments();
    const QByteArray& method = request.method;
    if (seg.size() < 2 || seg[0] != "api" || seg[1] != "v2") refuse(404, "NOT_FOUND");
    const QStringList rest = seg.mid(2);

    Json body = Json::object();
    if (!request.body.trimmed().isEmpty()) {
        body = request.json();
        if (!body.is_object()) refuse(400, "INVALID_REQUEST");
    }

    auto only = [&](const char* allowed) {
        if (method != allowed) refuse(405, "METHOD_NOT_ALLOWED");
    };
    const QString first = rest.value(0);
    const QString second = rest.value(1);

    if (rest.size() == 2 && first == "auth") {
        if (second == "login") {
            only("POST");
            return signIn(body);
        }
        if (second == "register") {
            only("POST");
            return registerAccount(body);
        }
        if (second == "refresh") {
            only("POST");
            return renew(body);
        }
        if (second == "logout") {
            only("POST");
            return signOut(requireCaller(request));
        }
    }
    if (rest.size() == 1 && first == "me") {
        only("GET");
        return me(requireCaller(request));
    }
    if (rest.size() == 1 && first == "members") {
        only("POST");
        return addMember(requireCaller(request), body);
    }
    if (rest.size() == 2 && first == "members" && !second.isEmpty()) {
        if (method == "PATCH") return changeMember(requireCaller(request), second.toStdString(), body);
        only("DELETE");
        return removeMember(requireCaller(request), second.toStdString());
    }
    if (rest.size() == 2 && first == "devices" && !second.isEmpty()) {
        only("DELETE");
        return releaseDevice(requireCaller(request), second.toStdString());
    }
    refuse(404, "NOT_FOUND");
}

// ---- tokens and sessions ----

std::optional<Caller> PlatformApi::authenticate(const QByteArray& authorization, std::string& code) {
    const QByteArray value = authorization.trimmed();
    if (value.size() <= 7 || value.left(7).compare("bearer ", Qt::CaseInsensitive) != 0) {
        code = "UNAUTHORIZED";
        return std::nullopt;
    }
    const std::string token = value.mid(7).trimmed().toStdString();
    const auto s = db_.row(
        "SELECT s.id, s.access_expires_ms, s.member_id, s.device_id, m.account_id, m.role, m.status "
        "FROM sessions s JOIN members m ON m.id = s.member_id WHERE s.access_hash = ?",
        {tokenDigest(token)});
    // A token this platform never issued, or whose session ended (sign-out, a released device,
    // a suspended or removed member), can only be replaced by signing in again.
    if (!s || (*s)["status"] != "active") {
        code = "SESSION_EXPIRED";
        return std::nullopt;
    }
    if (jsonInt((*s)["access_expires_ms"]) < nowMs()) {
        code = "UNAUTHORIZED";
        return std::nullopt;
    }
    return Caller{jsonInt((*s)["id"]), jsonString((*s)["account_id"]), jsonString((*s)["member_id"]),
                  jsonString((*s)["device_id"]), (*s)["role"] == "owner"};
}

Caller PlatformApi::requireCaller(const HttpRequest& request) {
    std::string code;
    auto caller = authenticate(request.header("authorization"), code);
    if (!caller) refuse(401, code);
    touchDevice(caller->deviceId);
    return *caller;
}

Json PlatformApi::issueSession(const std::string& deviceId, const std::string& memberId) {
    const std::string access = newToken();
    const std::string refresh = newToken();
    const long long t = nowMs();
    const long long accessExpires = t + std::chrono::milliseconds(options_.accessLifetime).count();
    const long long refreshExpires = t + std::chrono::milliseconds(options_.refreshLifetime).count();
    // One session per device: signing in again ends the device's earlier one.
    db_.exec("DELETE FROM sessions WHERE device_id = ?", {deviceId});
    db_.exec(
        "INSERT INTO sessions (device_id, member_id, access_hash, refresh_hash, access_expires_ms, "
        "refresh_expires_ms, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {deviceId, memberId, tokenDigest(access), tokenDigest(refresh), accessExpires, refreshExpires, msText(t)});
    return Json{{"accessToken", access},
                {"refreshToken", refresh},
                {"accessExpiresAt", msText(accessExpires)},
                {"refreshExpiresAt", msText(refreshExpires)}};
}

void PlatformApi::touchDevice(const std::string& deviceId) {
    db_.exec("UPDATE devices SET last_seen_at = ? WHERE id = ?", {utcTimeText(now()), deviceId});
}

std::string PlatformApi::upsertDevice(const std::string& accountId, const Json& body) {
    const std::string key = trimmedText(textOf(body, "deviceKey"));
    if (key.empty()) refuse(400, "INVALID_DEVICE");
    std::string platform = trimmedText(textOf(body, "platform"));
    if (platform.empty()) platform = "android";
    const std::string label = trimmedText(textOf(body, "label"));
    const std::string seen = utcTimeText(now());
    const Json existing =
        db_.value("SELECT id FROM devices WHERE account_id = ? AND device_key = ?", {accountId, key});
    if (existing.is_string()) {
        db_.exec("UPDATE devices SET platform = ?, label = ?, last_seen_at = ? WHERE id = ?",
                 {platform, label, seen, existing});
        return existing.get<std::string>();
    }
    const std::string id = newSyncUuid();
    db_.exec(
        "INSERT INTO devices (id, account_id, device_key, platform, label, last_seen_at, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {id, accountId, key, platform, label, seen, seen});
    return id;
}

Json PlatformApi::accountAnswer(const std::string& accountId, const std::string& memberId,
                                const std::string& deviceId) {
    const auto account = db_.row("SELECT id, phone, store_name FROM accounts WHERE id = ?", {accountId});
    const auto member = db_.row("SELECT id, name, role, status FROM members WHERE id = ?", {memberId});
    const auto device =
        db_.row("SELECT id, platform, label, last_seen_at FROM devices WHERE id = ?", {deviceId});
    if (!account || !member || !device) refuse(401, "SESSION_EXPIRED");
    Json members = Json::array();
    for (const Row& m : db_.rows("SELECT id, name, role, status FROM members WHERE account_id = ? "
                                 "ORDER BY role = 'owner' DESC, created_at, rowid",
                                 {accountId})) {
        members.push_back(memberJson(m));
    }
    Json devices = Json::array();
    for (const Row& d : db_.rows("SELECT id, platform, label, last_seen_at FROM devices WHERE account_id = ? "
                                 "ORDER BY created_at, rowid",
                                 {accountId})) {
        devices.push_back(deviceJson(d));
    }
    return Json{{"account", {{"id", (*account)["id"]}, {"phone", (*account)["phone"]}, {"storeName", (*account)["store_name"]}}},
                {"member", memberJson(*member)},
                {"device", deviceJson(*device)},
                {"devices", devices},
                {"members", members}};
}

// ---- sign-in limits ----

bool PlatformApi::signInLimited(const std::string& phone) {
    auto it = signInFailures_.find(phone);
    if (it == signInFailures_.end()) return false;
    const long long since = nowMs() - std::chrono::milliseconds(options_.signInFailureWindow).count();
    while (!it->second.empty() && it->second.front() < since) it->second.pop_front();
    return static_cast<int>(it->second.size()) >= options_.signInFailureLimit;
}

void PlatformApi::recordSignInFailure(const std::string& phone) {
    const long long t = nowMs();
    if (signInFailures_.size() > 10000) {
        // Numbers whose failures have all aged out are dropped, so the table stays small.
        const long long since = t - std::chrono::milliseconds(options_.signInFailureWindow).count();
        std::erase_if(signInFailures_, [&](const auto& entry) { return entry.second.back() < since; });
    }
    signInFailures_[phone].push_back(t);
}

// ---- routes ----

ApiAnswer PlatformApi::signIn(const Json& body) {
    const auto phone = normalisePhone(textOf(body, "phone"));
    if (!phone) refuse(400, "INVALID_PHONE");
    if (signInLimited(*phone)) refuse(429, "RATE_LIMITED");
    const std::string password = textOf(body, "password");
    const std::string memberName = trimmedText(textOf(body, "memberName"));

    std::optional<Row> member;
    const Json accountId = db_.value("SELECT id FROM accounts WHERE phone = ?", {*phone});
    if (accountId.is_string()) {
        member = memberName.empty()
                     ? db_.row("SELECT * FROM members WHERE account_id = ? AND role = 'owner'", {accountId})
                     : db_.row("SELECT * FROM members WHERE account_id = ? AND name = ?", {accountId, memberName});
    }
    if (!member || !verifyPassword(jsonString((*member)["password_hash"]), password)) {
        recordSignInFailure(*phone);
        refuse(401, "INVALID_CREDENTIALS");
    }
    signInFailures_.erase(*phone);
    if ((*member)["status"] != "active") refuse(403, "MEMBER_DISABLED");

    Transaction tx(db_);
    const std::string account = accountId.get<std::string>();
    const std::string memberId = jsonString((*member)["id"]);
    const std::string deviceId = upsertDevice(account, body);
    Json answer = issueSession(deviceId, memberId);
    answer.update(accountAnswer(account, memberId, deviceId));
    tx.commit();
    return {200, answer};
}

ApiAnswer PlatformApi::registerAccount(const Json& body) {
    const auto phone = normalisePhone(textOf(body, "phone"));
    if (!phone) refuse(400, "INVALID_PHONE");
    const std::string password = textOf(body, "password");
    if (passwordTooShort(password)) refuse(400, "PASSWORD_TOO_SHORT");
    const std::string name = trimmedText(textOf(body, "name"));
    if (name.empty()) refuse(400, "INVALID_NAME");
    if (trimmedText(textOf(body, "deviceKey")).empty()) refuse(400, "INVALID_DEVICE");
    if (db_.value("SELECT 1 FROM accounts WHERE phone = ?", {*phone}).is_number()) {
        refuse(409, "PHONE_ALREADY_REGISTERED");
    }
    const std::string hash = hashPassword(password, options_.hashCost);

    Transaction tx(db_);
    const std::string created = utcTimeText(now());
    const std::string accountId = newSyncUuid();
    const std::string memberId = newSyncUuid();
    db_.exec("INSERT INTO accounts (id, phone, store_name, created_at) VALUES (?, ?, ?, ?)",
             {accountId, *phone, trimmedText(textOf(body, "storeName")), created});
    db_.exec(
        "INSERT INTO members (id, account_id, name, role, status, password_hash, created_at) "
        "VALUES (?, ?, ?, 'owner', 'active', ?, ?)",
        {memberId, accountId, name, hash, created});
    const std::string deviceId = upsertDevice(accountId, body);
    Json answer = issueSession(deviceId, memberId);
    answer.update(accountAnswer(accountId, memberId, deviceId));
    tx.commit();
    return {201, answer};
}

ApiAnswer PlatformApi::renew(const Json& body) {
    const std::string presented = textOf(body, "refreshToken");
    if (presented.empty()) refuse(401, "SESSION_EXPIRED");
    const std::string digest = tokenDigest(presented);
    Transaction tx(db_);
    const auto s = db_.row(
        "SELECT s.*, m.account_id, m.status FROM sessions s JOIN members m ON m.id = s.member_id "
        "WHERE s.refresh_hash = ?",
        {digest});
    if (!s) {
        // A refresh token that was already spent: someone else holds this session's tokens.
        db_.exec("DELETE FROM sessions WHERE spent_refresh_hash = ?", {digest});
        tx.commit();
        refuse(401, "SESSION_EXPIRED");
    }
    const long long t = nowMs();
    if (jsonInt((*s)["refresh_expires_ms"]) < t || (*s)["status"] != "active") {
        db_.exec("DELETE FROM sessions WHERE id = ?", {(*s)["id"]});
        tx.commit();
        refuse(401, "SESSION_EXPIRED");
    }
    const std::string access = newToken();
    const long long accessExpires = t + std::chrono::milliseconds(options_.accessLifetime).count();
    std::string refresh = presented;
    long long refreshExpires = jsonInt((*s)["refresh_expires_ms"]);
    if (options_.rotateRefreshTokens) {
        refresh = newToken();
        refreshExpires = t + std::chrono::milliseconds(options_.refreshLifetime).count();
        db_.exec(
            "UPDATE sessions SET access_hash = ?, access_expires_ms = ?, refresh_hash = ?, spent_refresh_hash = ?, "
            "refresh_expires_ms = ? WHERE id = ?",
            {tokenDigest(access), accessExpires, tokenDigest(refresh), digest, refreshExpires, (*s)["id"]});
    } else {
        db_.exec("UPDATE sessions SET access_hash = ?, access_expires_ms = ? WHERE id = ?",
                 {tokenDigest(access), accessExpires, (*s)["id"]});
    }
    const std::string deviceId = jsonString((*s)["device_id"]);
    touchDevice(deviceId);
    Json answer{{"accessToken", access},
                {"refreshToken", refresh},
                {"accessExpiresAt", msText(accessExpires)},
                {"refreshExpiresAt", msText(refreshExpires)}};
    answer.update(accountAnswer(jsonString((*s)["account_id"]), jsonString((*s)["member_id"]), deviceId));
    tx.commit();
    return {200, answer};
}

ApiAnswer PlatformApi::signOut(const Caller& caller) {
    db_.exec("DELETE FROM sessions WHERE id = ?", {caller.sessionId});
    return {200, Json::object()};
}

ApiAnswer PlatformApi::me(const Caller& caller) {
    return {200, accountAnswer(caller.accountId, caller.memberId, caller.deviceId)};
}

ApiAnswer PlatformApi::addMember(const Caller& caller, const Json& body) {
    if (!caller.isOwner) refuse(403, "FORBIDDEN");
    const std::string name = trimmedText(textOf(body, "name"));
    if (name.empty()) refuse(400, "INVALID_NAME");
    const std::string password = textOf(body, "password");
    if (passwordTooShort(password)) refuse(400, "PASSWORD_TOO_SHORT");
    if (db_.value("SELECT 1 FROM members WHERE account_id = ? AND name = ?", {caller.accountId, name}).is_number()) {
        refuse(409, "NAME_EXISTS");
    }
    const std::string id = newSyncUuid();
    db_.exec(
        "INSERT INTO members (id, account_id, name, role, status, password_hash, created_at) "
        "VALUES (?, ?, ?, 'employee', 'active', ?, ?)",
        {id, caller.accountId, name, hashPassword(password, options_.hashCost), utcTimeText(now())});
    return {201, Json{{"member", memberJson(*db_.row("SELECT * FROM members WHERE id = ?", {id}))}}};
}

Row PlatformApi::employeeOf(const Caller& caller, const std::string& memberId) {
    if (!caller.isOwner) refuse(403, "FORBIDDEN");
    const auto m = db_.row("SELECT * FROM members WHERE id = ? AND account_id = ?", {memberId, caller.accountId});
    if (!m) refuse(404, "NOT_FOUND");
    // The owner's own sign-in is not managed through these routes.
    if ((*m)["role"] == "owner") refuse(403, "FORBIDDEN");
    return *m;
}

ApiAnswer PlatformApi::changeMember(const Caller& caller, const std::string& memberId, const Json& body) {
    const Row member = employeeOf(caller, memberId);
    const bool hasPassword = body.contains("password");
    const bool hasStatus = body.contains("status");
    if (!hasPassword && !hasStatus) refuse(400, "INVALID_REQUEST");
    std::string status;
    if (hasStatus) {
        status = textOf(body, "status");
        if (status != "active" && status != "disabled") refuse(400, "INVALID_STATUS");
    }
    std::string hash;
    if (hasPassword) {
        const std::string password = textOf(body, "password");
        if (passwordTooShort(password)) refuse(400, "PASSWORD_TOO_SHORT");
        hash = hashPassword(password, options_.hashCost);
    }
    Transaction tx(db_);
    if (hasPassword) db_.exec("UPDATE members SET password_hash = ? WHERE id = ?", {hash, memberId});
    if (hasStatus) {
        db_.exec("UPDATE members SET status = ? WHERE id = ?", {status, memberId});
        if (status == "disabled") db_.exec("DELETE FROM sessions WHERE member_id = ?", {memberId});
    }
    tx.commit();
    return {200, Json::object()};
}

ApiAnswer PlatformApi::removeMember(const Caller& caller, const std::string& memberId) {
    employeeOf(caller, memberId);
    Transaction tx(db_);
    db_.exec("DELETE FROM sessions WHERE member_id = ?", {memberId});
    db_.exec("DELETE FROM members WHERE id = ?", {memberId});
    tx.commit();
    return {200, Json::object()};
}

ApiAnswer PlatformApi::releaseDevice(const Caller& caller, const std::string& deviceId) {
    if (!caller.isOwner) refuse(403, "FORBIDDEN");
    if (!db_.value("SELECT 1 FROM devices WHERE id = ? AND account_id = ?", {deviceId, caller.accountId}).is_number()) {
        refuse(404, "NOT_FOUND");
    }
    Transaction tx(db_);
    db_.exec("DELETE FROM sessions WHERE device_id = ?", {deviceId});
    db_.exec("DELETE FROM devices WHERE id = ?", {deviceId});
    tx.commit();
    return {200, Json::object()};
}

// ---- knobs ----

void PlatformApi::expireAccessToken(const std::string& deviceId) {
    db_.exec("UPDATE sessions SET access_expires_ms = ? WHERE device_id = ?", {nowMs() - 1000, deviceId});
}

void PlatformApi::expireRefreshToken(const std::string& deviceId) {
    db_.exec("UPDATE sessions SET refresh_expires_ms = ? WHERE device_id = ?", {nowMs() - 1000, deviceId});
}

}  // namespace tpos::platform
