/*
 * Answers the account routes: signing in, registering, renewing and ending sessions, and an
 * owner's management of members and devices. A request passes admit, which looks at its head alone
 * (route, body limit, bearer token), then run, which parses the body and calls the route's
 * handler; a refusal thrown on that path becomes an {error} answer. Handlers that need a password
 * hash return two steps: the first works on copies without the database, the second checks again
 * what may have changed and then writes. A session ties one member to one device, and sessions are
 * deleted through endSessions so that the listener hears of them.
 */
#include "server/platform_api.h"

#include <QString>

#include "common/text.h"
#include "common/time_text.h"
#include "database/sync_ids.h"

namespace tpos::platform {
namespace {

long long nowMs() { return millisSinceEpoch(now()); }

std::string msText(long long ms) { return utcTimeText(TimePoint(std::chrono::milliseconds(ms))); }

// A missing member and one of another type both read as "", so a caller that must tell them apart
// has to look at the body itself.
std::string textOf(const Json& body, const char* name) {
    const auto it = body.find(name);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Characters (code points) of UTF-8 text: every byte that does not continue a character.
qsizetype charCount(const std::string& text) {
    qsizetype n = 0;
    // The top two bits are 10 in a continuing byte. "é" is C3 A9: C3 & C0 is C0 and counts, A9 &
    // C0 is 80 and does not, so the text has one character.
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// A device key names one device for as long as it is used, kept as it is sent: a control
// character (C0, DEL, C1) in it is no key a device makes.
bool hasControlCharacter(const std::string& text) {
    // The text is decoded first because a C1 control takes two bytes in UTF-8 (U+0085 is C2 85),
    // and its second byte also occurs inside ordinary letters. No control character needs a
    // surrogate pair, so looking at single UTF-16 units is enough.
    for (const QChar c : QString::fromStdString(text)) {
        if (c.category() == QChar::Other_Control) return true;
    }
    return false;
}

// A text member of at most maxChars characters; a longer one is refused with the code.
std::string boundedText(const Json& body, const char* name, int maxChars, const char* code) {
    // The length is taken before any trimming, so spaces around the text count too. A text of
    // exactly maxChars passes, and so does a missing one, which reads as "".
    std::string text = textOf(body, name);
    if (charCount(text) > maxChars) refuse(400, code);
    return text;
}

// Picks the members by name, so a row read with SELECT * can be passed in without its password
// hash reaching the answer.
Json memberJson(const Row& m) {
    return Json{{"id", m["id"]}, {"name", m["name"]}, {"role", m["role"]}, {"status", m["status"]}};
}

Json deviceJson(const Row& d) {
    return Json{{"id", d["id"]}, {"platform", d["platform"]}, {"label", d["label"]}, {"lastSeenAt", d["last_seen_at"]}};
}

}  // namespace

// Gives the one form in which a phone is stored and looked up, so "(010) 234.567" and "010234567"
// reach the same account. No country code is added or removed: a number with "+" and the same
// digits without it stay two different phones.
std::optional<std::string> normalisePhone(const std::string& typed) {
    const QString text = QString::fromStdString(typed).trimmed();
    std::string out;
    // Counted apart from the length of out, because a leading "+" is kept there but is no digit.
    int digits = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= u'0' && c <= u'9') {
            out += static_cast<char>(c);
        } else if (c >= 0x0660 && c <= 0x0669) {
            // Arabic-Indic digits become ASCII ones by their offset: U+0663 - U+0660 is 3, which
            // gives '3'. The next branch does the same for the Persian forms.
            out += static_cast<char>('0' + (c - 0x0660));
        } else if (c >= 0x06F0 && c <= 0x06F9) {
            out += static_cast<char>('0' + (c - 0x06F0));
        } else if (c == u'+' && out.empty()) {
            // Accepted while nothing has been kept yet, so "(+20" passes because the bracket
            // leaves out empty, while a second "+" or one after a digit refuses the whole text.
            out += '+';
            continue;
        } else if (c == u' ' || c == u'-' || c == u'(' || c == u')' || c == u'.') {
            continue;
        } else {
            return std::nullopt;
        }
        ++digits;
    }
    // Text made of separators alone ends here with 0 digits. "+12345" is refused as well: six
    // characters, but five digits.
    if (digits < 6 || digits > 15) return std::nullopt;
    return out;
}

// The dummy hash is made at the same cost as the hashes of new passwords, so checking against it
// takes comparable work. It comes from a fresh random token that is not kept.
PlatformApi::PlatformApi(Db& db, PlatformOptions& options)
    : db_(db),
      options_(options),
      signInLimits_(db, options.limits),
      dummyHash_(hashPassword(newToken(), options.hashCost)) {
    // The body limit is passed as a pointer to a ServerLimits member, and admit reads its value at
    // each request. A null pointer marks a route that takes no body.
    auto add = [this](const char* method, const char* pattern, Access access, qint64 ServerLimits::*body,
                      Reply (PlatformApi::*handler)(Call&)) {
        // The stored handler holds this, so the object must stay at its address for as long as
        // routes_ can be used.
        routes_.add(Route{method, pattern, access, body, [this, handler](Call& call) { return (this->*handler)(call); }});
    };
    const auto account = &ServerLimits::accountBodyBytes;
    add("POST", "/api/v2/auth/login", Access::Anyone, account, &PlatformApi::signIn);
    add("POST", "/api/v2/auth/register", Access::Anyone, account, &PlatformApi::registerAccount);
    // Open to anyone because the access token may already have run out when a client renews; the
    // refresh token in the body is what identifies the session.
    add("POST", "/api/v2/auth/refresh", Access::Anyone, account, &PlatformApi::renew);
    add("POST", "/api/v2/auth/logout", Access::SignedIn, nullptr, &PlatformApi::signOut);
    add("GET", "/api/v2/me", Access::SignedIn, nullptr, &PlatformApi::me);
    add("POST", "/api/v2/members", Access::SignedIn, account, &PlatformApi::addMember);
    add("PATCH", "/api/v2/members/*", Access::SignedIn, account, &PlatformApi::changeMember);
    add("DELETE", "/api/v2/members/*", Access::SignedIn, nullptr, &PlatformApi::removeMember);
    add("DELETE", "/api/v2/devices/*", Access::SignedIn, nullptr, &PlatformApi::releaseDevice);
}

// ---- requests ----

PlatformApi::Admission PlatformApi::admit(const HttpRequest& head) {
    Admission admission;
    admission.match = routes_.match(head.method, head.segments());
    const Route& route = *admission.match.route;
    // Zero means that no byte of body is accepted: handle answers 413 to anything longer than
    // empty.
    admission.bodyLimit = route.bodyLimit != nullptr ? options_.limits.*route.bodyLimit : 0;
    if (route.access == Access::SignedIn) {
        std::string code;
        admission.caller = authenticate(head.header("authorization"), code);
        if (!admission.caller) refuse(401, code);
        // Done on admission, so a request that its handler refuses later still counts as a sign of
        // life from the device.
        touchDevice(*admission.caller);
    }
    return admission;
}

// Expects the admission that admit gave for this same request. The body's size is not checked
// here; that is left to the caller, as handle does.
Reply PlatformApi::run(const Admission& admission, const HttpRequest& request) {
    try {
        Call call{request};
        call.caller = admission.caller;
        call.params = admission.match.params;
        // A blank body is no error: call.body keeps its initial value and the handler finds its
        // fields missing.
        if (!request.body.trimmed().isEmpty()) {
            // An integer the platform could only store as another number is refused.
            auto body = parseJsonBody(request.body, options_.limits.maxJsonDepth, Integers::Int64Only);
            // A list or a bare value is refused even when it is valid JSON, since the handlers
            // look their fields up by name.
            if (!body || !body->is_object()) refuse(400, "INVALID_REQUEST");
            call.body = std::move(*body);
        }
        return admission.match.route->handler(call);
    } catch (const Refusal& r) {
        return ApiAnswer{r.status, Json{{"error", r.code}}, {}};
    }
}

Reply PlatformApi::handle(const HttpRequest& request) {
    Admission admission;
    try {
        admission = admit(request);
        // Comes after admit, so a request with a bad token and a body that is too long gets 401,
        // not 413.
        if (request.body.size() > admission.bodyLimit) refuse(413, "PAYLOAD_TOO_LARGE");
    } catch (const Refusal& r) {
        return ApiAnswer{r.status, Json{{"error", r.code}}, {}};
    }
    return run(admission, request);
}

// ---- tokens and sessions ----

std::optional<Caller> PlatformApi::authenticate(const QByteArray& authorization, std::string& code) {
    const QByteArray value = authorization.trimmed();
    // "bearer " is 7 bytes, so a value needs at least 8 to hold a token. The value is already
    // trimmed, which turns the scheme followed by spaces alone into 6 bytes and refuses it here.
    if (value.size() <= 7 || value.left(7).compare("bearer ", Qt::CaseInsensitive) != 0) {
        code = "UNAUTHORIZED";
        return std::nullopt;
    }
    const std::string token = value.mid(7).trimmed().toStdString();
    // The table keeps digests, so the presented token is digested and looked up by that. The inner
    // joins make a session without its member or its device count as not found.
    const auto s = db_.row(
        "SELECT s.id, s.access_expires_ms, s.member_id, s.device_id, m.account_id, m.role, m.status, d.last_seen_at "
        "FROM sessions s JOIN members m ON m.id = s.member_id JOIN devices d ON d.id = s.device_id "
        "WHERE s.access_hash = ?",
        {tokenDigest(token)});
    // A token this platform never issued, or whose session ended (sign-out, a released device,
    // a suspended or removed member, a changed password), can only be replaced by signing in again.
    if (!s || (*s)["status"] != "active") {
        code = "SESSION_EXPIRED";
        return std::nullopt;
    }
    // The row is left in place, and the code differs from the one above, because this session can
    // still be renewed with its refresh token. The token is valid up to and including its expiry
    // millisecond.
    if (jsonInt((*s)["access_expires_ms"]) < nowMs()) {
        code = "UNAUTHORIZED";
        return std::nullopt;
    }
    return Caller{jsonInt((*s)["id"]),          jsonString((*s)["account_id"]), jsonString((*s)["member_id"]),
                  jsonString((*s)["device_id"]), (*s)["role"] == "owner",       jsonString((*s)["last_seen_at"])};
}

void PlatformApi::touchDevice(const Caller& caller) {
    // Written at most once a minute: reads alone would otherwise write to the file every time.
    const TimePoint t = now();
    // Compares texts, so it relies on utcTimeText giving forms that sort by time. With an interval
    // of 60 s, a device seen 30 s ago is later than now - 60 s and is skipped; one with no time
    // recorded is written at once.
    if (!caller.lastSeenAt.empty() && caller.lastSeenAt > utcTimeText(t - options_.limits.lastSeenInterval)) return;
    db_.exec("UPDATE devices SET last_seen_at = ? WHERE id = ?", {utcTimeText(t), caller.deviceId});
}

// The condition is joined into the SQL as it stands, so it must be fixed text from the code, with
// every value passed through params.
void PlatformApi::endSessions(const std::string& condition, const Params& params) {
    std::vector<long long> ids;
    // The ids are collected before the delete, as the rows can no longer be asked for afterwards.
    for (const Row& r : db_.rows("SELECT id FROM sessions WHERE " + condition, params)) ids.push_back(jsonInt(r["id"]));
    if (ids.empty()) return;
    db_.exec("DELETE FROM sessions WHERE " + condition, params);
    // Called straight after the delete. When the caller has a transaction open, that is before its
    // commit.
    if (sessionsEnded_) sessionsEnded_(ids);
}

// Ends the old session and inserts the new one in two statements, so callers hold a transaction
// around it. The plain tokens exist in the returned object alone; the row gets their digests.
Json PlatformApi::issueSession(const std::string& deviceId, const std::string& memberId) {
    const std::string access = newToken();
    const std::string refresh = newToken();
    const long long t = nowMs();
    // Lifetimes are turned into milliseconds to match nowMs: 15 minutes would add 900,000.
    const long long accessExpires = t + std::chrono::milliseconds(options_.accessLifetime).count();
    const long long refreshExpires = t + std::chrono::milliseconds(options_.refreshLifetime).count();
    // One session per device: signing in again ends the device's earlier one.
    endSessions("device_id = ?", {deviceId});
    db_.exec(
        "INSERT INTO sessions (device_id, member_id, access_hash, refresh_hash, access_expires_ms, "
        "refresh_expires_ms, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {deviceId, memberId, tokenDigest(access), tokenDigest(refresh), accessExpires, refreshExpires, msText(t)});
    return Json{{"accessToken", access},
                {"refreshToken", refresh},
                {"accessExpiresAt", msText(accessExpires)},
                {"refreshExpiresAt", msText(refreshExpires)}};
}

// Checks the device fields before any password is hashed, so that a malformed request costs
// little. upsertDevice reads the same fields without checking them and depends on this having run.
void PlatformApi::checkDevice(const Json& body) {
    const int most = options_.limits.maxNameChars;
    const std::string key = trimmedText(boundedText(body, "deviceKey", most, "INVALID_DEVICE"));
    if (key.empty() || hasControlCharacter(key)) refuse(400, "INVALID_DEVICE");
    // Called for the length check alone. Both texts may be missing, since upsertDevice has a
    // default for the platform and stores an empty label.
    boundedText(body, "platform", most, "INVALID_DEVICE");
    boundedText(body, "label", most, "INVALID_DEVICE");
}

// Returns the same id whenever an account signs in again with the same device key. The body must
// have passed checkDevice.
std::string PlatformApi::upsertDevice(const std::string& accountId, const Json& body) {
    const std::string key = trimmedText(textOf(body, "deviceKey"));
    std::string platform = trimmedText(textOf(body, "platform"));
    if (platform.empty()) platform = "android";
    const std::string label = trimmedText(textOf(body, "label"));
    const std::string seen = utcTimeText(now());
    // The key is looked up within the account, so one device used by two accounts has a row and an
    // id in each.
    const Json existing =
        db_.value("SELECT id FROM devices WHERE account_id = ? AND device_key = ?", {accountId, key});
    if (existing.is_string()) {
        // The new values replace the old ones even when empty: signing in without a label clears
        // the stored one.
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

// Builds the part of the answer that signing in, registering, renewing and /me have in common.
// Callers with a transaction call it before the commit, so it sees the rows they have just
// written.
Json PlatformApi::accountAnswer(const std::string& accountId, const std::string& memberId,
                                const std::string& deviceId) {
    const auto account = db_.row("SELECT id, phone, store_name FROM accounts WHERE id = ?", {accountId});
    const auto member = db_.row("SELECT id, name, role, status FROM members WHERE id = ?", {memberId});
    const auto device =
        db_.row("SELECT id, platform, label, last_seen_at FROM devices WHERE id = ?", {deviceId});
    if (!account || !member || !device) refuse(401, "SESSION_EXPIRED");
    Json members = Json::array();
    // The comparison gives 1 for the owner and 0 for others, so DESC lists the owner first. rowid
    // settles the order of members created at the same moment.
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

// ---- fields ----

namespace {

std::string phoneOf(const Json& body, const ServerLimits& limits) {
    // The limit applies to the text as typed, separators included, and only then is it reduced to
    // digits. Both failures give the same code.
    const auto phone = normalisePhone(boundedText(body, "phone", limits.maxPhoneChars, "INVALID_PHONE"));
    if (!phone) refuse(400, "INVALID_PHONE");
    return *phone;
}

// A password as typed, refused when it is longer than anyone types.
std::string passwordOf(const Json& body, const ServerLimits& limits) {
    std::string password = textOf(body, "password");
    // Measured in bytes, unlike the other fields, and the text is not trimmed: spaces at either
    // end are part of the password.
    if (static_cast<qsizetype>(password.size()) > limits.maxPasswordBytes) refuse(400, "PASSWORD_TOO_LONG");
    return password;
}

// A password being set: counted in characters, not bytes, so six Arabic letters are enough.
std::string newPasswordOf(const Json& body, const ServerLimits& limits) {
    std::string password = passwordOf(body, limits);
    if (charCount(password) < 6) refuse(400, "PASSWORD_TOO_SHORT");
    return password;
}

std::string nameOf(const Json& body, const ServerLimits& limits) {
    // The trimmed name is what gets stored, and signIn trims memberName in the same way, so stray
    // spaces do not stop a member from being found.
    const std::string name = trimmedText(boundedText(body, "name", limits.maxNameChars, "INVALID_NAME"));
    if (name.empty()) refuse(400, "INVALID_NAME");
    return name;
}

}  // namespace

// ---- routes ----

Reply PlatformApi::signIn(Call& call) {
    const ServerLimits& limits = options_.limits;
    const std::string phone = phoneOf(call.body, limits);
    // No minimum length here: a password that is too short goes on to fail as wrong credentials,
    // like any other wrong one.
    const std::string password = passwordOf(call.body, limits);
    const std::string memberName = trimmedText(boundedText(call.body, "memberName", limits.maxNameChars, "INVALID_NAME"));
    checkDevice(call.body);

    // Stays empty for an unknown phone and for an unknown name alike, so both take the same way
    // through the steps below.
    std::optional<Row> member;
    const Json accountId = db_.value("SELECT id FROM accounts WHERE phone = ?", {phone});
    if (accountId.is_string()) {
        member = memberName.empty()
                     ? db_.row("SELECT * FROM members WHERE account_id = ? AND role = 'owner'", {accountId})
                     : db_.row("SELECT * FROM members WHERE account_id = ? AND name = ?", {accountId, memberName});
    }
    // The owner reached without a name and by name counts as one member.
    const std::string countedName = member ? jsonString((*member)["name"]) : memberName;
    // Begun before the password is checked. The attempt is carried into the second step, which
    // must report it as failed or succeeded.
    auto attempt = signInLimits_.begin(SignInLimits::keysFor(phone, countedName, call.request.peer.toStdString()));
    if (!attempt) refuse(429, "RATE_LIMITED");

    // An unknown phone or member is checked against the dummy hash: the answer takes as long
    // as for a wrong password, so its timing does not tell which phones have accounts.
    const std::string hash = member ? jsonString((*member)["password_hash"]) : dummyHash_;
    // Shared by the two steps: the first writes the result and the second reads it.
    auto matches = std::make_shared<bool>(false);
    return Reply::after([hash, password, matches] { *matches = verifyPassword(hash, password); },
                        [this, attempt, matches, member, hash, body = call.body]() -> ApiAnswer {
                            // The member may have changed while the password was checked.
                            const auto now = member ? db_.row("SELECT * FROM members WHERE id = ?", {(*member)["id"]})
                                                    : std::nullopt;
                            // Comparing the hashes catches a password changed in the meantime,
                            // when the match was against the old one. An unknown member has no row
                            // to re-read and fails here whatever the dummy check gave.
                            if (!now || !*matches || jsonString((*now)["password_hash"]) != hash) {
                                attempt->failed();
                                refuse(401, "INVALID_CREDENTIALS");
                            }
                            attempt->succeeded();
                            // Told after the password has proved right, so a wrong password for a
                            // suspended member gets the same 401 as elsewhere.
                            if ((*now)["status"] != "active") refuse(403, "MEMBER_DISABLED");

                            // The device, the session and the answer belong together: a refusal
                            // from accountAnswer leaves before the commit.
                            Transaction tx(db_);
                            const std::string account = jsonString((*now)["account_id"]);
                            const std::string memberId = jsonString((*now)["id"]);
                            const std::string deviceId = upsertDevice(account, body);
                            Json answer = issueSession(deviceId, memberId);
                            answer.update(accountAnswer(account, memberId, deviceId));
                            tx.commit();
                            return {200, answer};
                        });
}

Reply PlatformApi::registerAccount(Call& call) {
    const ServerLimits& limits = options_.limits;
    const std::string phone = phoneOf(call.body, limits);
    const std::string password = newPasswordOf(call.body, limits);
    const std::string name = nameOf(call.body, limits);
    checkDevice(call.body);
    const std::string storeName =
        trimmedText(boundedText(call.body, "storeName", limits.maxNameChars, "INVALID_STORE_NAME"));
    // Used twice: now, to spare the hashing for a phone that is taken, and again inside the
    // transaction, where the result decides.
    auto registered = [this, phone] {
        if (db_.value("SELECT 1 FROM accounts WHERE phone = ?", {phone}).is_number()) {
            refuse(409, "PHONE_ALREADY_REGISTERED");
        }
    };
    registered();

    auto hash = std::make_shared<std::string>();
    return Reply::after([hash, password, cost = options_.hashCost] { *hash = hashPassword(password, cost); },
                        [this, hash, registered, phone, name, storeName, body = call.body]() -> ApiAnswer {
                            // Opened before the second check, so that the check and the inserts
                            // form one unit.
                            Transaction tx(db_);
                            registered();  // by another request while the password was hashed
                            const std::string created = utcTimeText(now());
                            const std::string accountId = newSyncUuid();
                            const std::string memberId = newSyncUuid();
                            db_.exec("INSERT INTO accounts (id, phone, store_name, created_at) VALUES (?, ?, ?, ?)",
                                     {accountId, phone, storeName, created});
                            db_.exec(
                                "INSERT INTO members (id, account_id, name, role, status, password_hash, created_at) "
                                "VALUES (?, ?, ?, 'owner', 'active', ?, ?)",
                                {memberId, accountId, name, *hash, created});
                            const std::string deviceId = upsertDevice(accountId, body);
                            Json answer = issueSession(deviceId, memberId);
                            answer.update(accountAnswer(accountId, memberId, deviceId));
                            tx.commit();
                            return {201, answer};
                        });
}

Reply PlatformApi::renew(Call& call) {
    const std::string presented = textOf(call.body, "refreshToken");
    if (presented.empty()) refuse(401, "SESSION_EXPIRED");
    const std::string digest = tokenDigest(presented);
    Transaction tx(db_);
    const auto s = db_.row(
        "SELECT s.*, m.account_id, m.status FROM sessions s JOIN members m ON m.id = s.member_id "
        "WHERE s.refresh_hash = ?",
        {digest});
    if (!s) {
        // A refresh token that was already spent: someone else holds this session's tokens.
        endSessions("spent_refresh_hash = ?", {digest});
        // refuse throws, so the deletion has to be committed before it.
        tx.commit();
        refuse(401, "SESSION_EXPIRED");
    }
    const long long t = nowMs();
    if (jsonInt((*s)["refresh_expires_ms"]) < t || (*s)["status"] != "active") {
        endSessions("id = ?", {(*s)["id"]});
        tx.commit();
        refuse(401, "SESSION_EXPIRED");
    }
    // Replaced at every renewal. Its digest overwrites the old one, so the earlier access token
    // stops working at once, even if it had time left.
    const std::string access = newToken();
    const long long accessExpires = t + std::chrono::milliseconds(options_.accessLifetime).count();
    // Without rotation the client gets its own refresh token back with the old expiry, so the
    // session ends at the time set at sign-in. With rotation each renewal starts the refresh
    // lifetime afresh.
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
    // This route is open to anyone, so admit has not touched the device; the time is written here
    // without the interval check.
    db_.exec("UPDATE devices SET last_seen_at = ? WHERE id = ?", {utcTimeText(now()), deviceId});
    Json answer{{"accessToken", access},
                {"refreshToken", refresh},
                {"accessExpiresAt", msText(accessExpires)},
                {"refreshExpiresAt", msText(refreshExpires)}};
    answer.update(accountAnswer(jsonString((*s)["account_id"]), jsonString((*s)["member_id"]), deviceId));
    tx.commit();
    return ApiAnswer{200, answer};
}

Reply PlatformApi::signOut(Call& call) {
    // Ends the caller's own session. The device's row stays, so the next sign-in with the same key
    // finds it again.
    endSessions("id = ?", {call.caller->sessionId});
    return ApiAnswer{};
}

Reply PlatformApi::me(Call& call) {
    const Caller& c = *call.caller;
    return ApiAnswer{200, accountAnswer(c.accountId, c.memberId, c.deviceId)};
}

Reply PlatformApi::addMember(Call& call) {
    // A copy, because the second step runs after this function has returned.
    const Caller caller = *call.caller;
    if (!caller.isOwner) refuse(403, "FORBIDDEN");
    const std::string name = nameOf(call.body, options_.limits);
    const std::string password = newPasswordOf(call.body, options_.limits);
    // Names are unique within an account, the owner's included, since signIn finds a member by
    // account and name.
    auto taken = [this, caller, name] {
        if (db_.value("SELECT 1 FROM members WHERE account_id = ? AND name = ?", {caller.accountId, name}).is_number()) {
            refuse(409, "NAME_EXISTS");
        }
    };
    taken();
    auto hash = std::make_shared<std::string>();
    return Reply::after([hash, password, cost = options_.hashCost] { *hash = hashPassword(password, cost); },
                        [this, hash, taken, caller, name]() -> ApiAnswer {
                            // Another request may have taken the name during the hashing.
                            taken();
                            const std::string id = newSyncUuid();
                            db_.exec(
                                "INSERT INTO members (id, account_id, name, role, status, password_hash, created_at) "
                                "VALUES (?, ?, ?, 'employee', 'active', ?, ?)",
                                {id, caller.accountId, name, *hash, utcTimeText(now())});
                            // Reads the row back, so the answer shows what was stored. The insert
                            // just above is what makes the dereference valid.
                            return {201, Json{{"member", memberJson(*db_.row("SELECT * FROM members WHERE id = ?", {id}))}}};
                        });
}

// The common gate of changing and removing a member. The account is part of the query, so another
// shop's member gives the same 404 as an id that does not exist.
Row PlatformApi::employeeOf(const Caller& caller, const std::string& memberId) {
    if (!caller.isOwner) refuse(403, "FORBIDDEN");
    const auto m = db_.row("SELECT * FROM members WHERE id = ? AND account_id = ?", {memberId, caller.accountId});
    if (!m) refuse(404, "NOT_FOUND");
    // The owner's own sign-in is not managed through these routes.
    if ((*m)["role"] == "owner") refuse(403, "FORBIDDEN");
    return *m;
}

Reply PlatformApi::changeMember(Call& call) {
    const Caller caller = *call.caller;
    const std::string memberId = call.params.value(0).toStdString();
    employeeOf(caller, memberId);
    // Tests presence, not type: a password sent as a number still counts as sent, reads as "" and
    // is refused as too short.
    const bool hasPassword = call.body.contains("password");
    const bool hasStatus = call.body.contains("status");
    if (!hasPassword && !hasStatus) refuse(400, "INVALID_REQUEST");
    std::string status;
    if (hasStatus) {
        status = textOf(call.body, "status");
        if (status != "active" && status != "disabled") refuse(400, "INVALID_STATUS");
    }
    const std::string password = hasPassword ? newPasswordOf(call.body, options_.limits) : std::string();

    auto hash = std::make_shared<std::string>();
    // Holds the writes for both paths. When no password was sent, hash stays empty and is not
    // used.
    auto apply = [this, hash, hasPassword, status, caller, memberId]() -> ApiAnswer {
        employeeOf(caller, memberId);  // removed meanwhile?
        Transaction tx(db_);
        if (hasPassword) db_.exec("UPDATE members SET password_hash = ? WHERE id = ?", {*hash, memberId});
        // An empty status means that none was sent, because one that was sent has passed the check
        // above. Setting "active" alone ends no sessions.
        if (!status.empty()) db_.exec("UPDATE members SET status = ? WHERE id = ?", {status, memberId});
        // A new password or a suspension ends the member's sessions on every device.
        if (hasPassword || status == "disabled") endSessions("member_id = ?", {memberId});
        tx.commit();
        return {200, Json::object()};
    };
    // Nothing to hash, so the change is made and answered at once.
    if (!hasPassword) return apply();
    return Reply::after([hash, password, cost = options_.hashCost] { *hash = hashPassword(password, cost); }, apply);
}

Reply PlatformApi::removeMember(Call& call) {
    const std::string memberId = call.params.value(0).toStdString();
    employeeOf(*call.caller, memberId);
    Transaction tx(db_);
    // The sessions go before the member they refer to, in the same transaction.
    endSessions("member_id = ?", {memberId});
    db_.exec("DELETE FROM members WHERE id = ?", {memberId});
    tx.commit();
    return ApiAnswer{};
}

// An owner may release any device of the account, including the one in use, which ends the session
// making this request.
Reply PlatformApi::releaseDevice(Call& call) {
    const Caller& caller = *call.caller;
    const std::string deviceId = call.params.value(0).toStdString();
    if (!caller.isOwner) refuse(403, "FORBIDDEN");
    if (!db_.value("SELECT 1 FROM devices WHERE id = ? AND account_id = ?", {deviceId, caller.accountId}).is_number()) {
        refuse(404, "NOT_FOUND");
    }
    Transaction tx(db_);
    endSessions("device_id = ?", {deviceId});
    // With the row gone, a later sign-in with the same key gets a new device id.
    db_.exec("DELETE FROM devices WHERE id = ?", {deviceId});
    tx.commit();
    return ApiAnswer{};
}

// ---- knobs ----

void PlatformApi::expireAccessToken(const std::string& deviceId) {
    // authenticate still accepts a token in its expiry millisecond, so the time is set a second
    // back to take effect at once. The refresh token is untouched, and the session can be renewed.
    db_.exec("UPDATE sessions SET access_expires_ms = ? WHERE device_id = ?", {nowMs() - 1000, deviceId});
}

void PlatformApi::expireRefreshToken(const std::string& deviceId) {
    // The access token keeps working until its own expiry; the next renewal finds the session
    // expired and deletes it.
    db_.exec("UPDATE sessions SET refresh_expires_ms = ? WHERE device_id = ?", {nowMs() - 1000, deviceId});
}

}  // namespace tpos::platform
