/*
 * Carries the account through coroutines that meet in _adoptState: sign-in, registration, renewal
 * and refresh hand it the platform's answer, and it takes any tokens, saves the session, replaces
 * the state, caches it as a setting and announces it. Requests leave through _send; authed adds
 * the token and relies on _renew, where simultaneous callers share one RenewalFlight. Other work
 * can run while a co_await is suspended, so the order in which shared members change matters. load
 * rebuilds state and tokens from the two stores, and _forget drops them.
 */
#include "account/account_service.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <qcoro/qcorosignal.h>

#include "account/platform_request.h"
#include "common/text.h"
#include "database/app_database.h"
#include "database/settings_store.h"

namespace tpos {
namespace {

// The path of a member or device: the id percent-encoded as one segment.
std::string withId(const std::string& base, const std::string& id) {
    // A slash inside an id is encoded too, so "a/b" becomes "a%2Fb" and cannot add a path segment.
    return base + QUrl::toPercentEncoding(QString::fromStdString(id)).toStdString();
}

// Only a missing or null member gives none; an empty text counts as present, and a number such as
// 12 comes back as "12".
std::optional<std::string> optionalText(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return answerText(*it);
}

// A time member of an answer or of the session: none when missing or null, a failure when unreadable.
std::optional<TimePoint> timeMember(const Json& object, const char* name) {
    const auto text = optionalText(object, name);
    if (!text) return std::nullopt;
    auto t = parseIsoTime(*text);
    if (!t) throw PlatformFailure(AccountFailureKind::MalformedAnswer, std::string("unreadable time in \"") + name + "\"");
    return t;
}

// A missing time is stored as null, which timeMember reads back as none.
Json timeOrNull(const std::optional<TimePoint>& t) { return t ? Json(utcTimeText(*t)) : Json(nullptr); }

}  // namespace

AccountService& AccountService::instance() {
    static AccountService* service = new AccountService(makeSessionStore());  // never released
    return *service;
}

AccountService::AccountService(std::unique_ptr<SessionStore> store, AuthService& auth, AppDatabase& database,
                               QObject* parent)
    : QObject(parent),
      store_(std::move(store)),
      auth_(auth),
      database_(database),
      network_(new QNetworkAccessManager(this)) {
    // Lets AuthService::logout reach this service; the service constructed last over the same
    // AuthService takes the place.
    auth_.account_ = this;
}

AccountService::~AccountService() {
    // Another service may have registered itself since, and its link must stay.
    if (auth_.account_ == this) auth_.account_ = nullptr;
}

// ---- requests ----

QCoro::Task<Json> AccountService::_send(std::string method, std::string path, std::optional<Json> body,
                                        std::optional<std::string> token,
                                        std::optional<std::chrono::milliseconds> timeout,
                                        std::optional<std::string> bodyText) {
    PlatformRequest request{std::move(method), std::move(path), std::move(body), std::move(token), timeout,
                            std::move(bodyText)};
    // The callback belongs to the request and may be called after this service is gone; the
    // QPointer is null by then and the reading is dropped.
    QPointer<AccountService> self(this);
    request.onPlatformTime = [self](const PlatformReading& reading) {
        if (self) self->platformClock_ = reading;
    };
    co_return co_await sendPlatformRequest(*network_, std::move(request));
}

QCoro::Task<Json> AccountService::_post(std::string path, Json body) {
    co_return co_await _send("POST", std::move(path), std::move(body));
}

QCoro::Task<Json> AccountService::authed(std::string method, std::string path, AuthedOptions options) {
    // After a start with only a refresh token there is nothing to send yet, so the renewal comes
    // first.
    if (!accessToken_ && refreshToken_) co_await _renew();
    // Without a known expiry no renewal happens ahead of time, and the platform's refusal below
    // triggers it instead.
    if (accessExpiresAt_ && *accessExpiresAt_ < now()) co_await _renew();
    // A copy, because accessToken_ can change while the request is out and is compared with this
    // one afterwards.
    const std::optional<std::string> sent = accessToken_;
    try {
        // Method, path and options are copied rather than moved, since the repeat below needs them
        // again.
        co_return co_await _send(method, path, options.body, sent, options.timeout, options.bodyText);
    } catch (const AccountException& e) {
        // Other refusals, and failures that are not an AccountException, go straight to the
        // caller. The renewal has to wait until after the handler, because C++ does not allow
        // co_await inside a catch block.
        if (e.error() != "UNAUTHORIZED" && e.error() != "SESSION_EXPIRED") throw;
    }
    // When another request renewed the tokens while this one was out, its refusal is about the old
    // token: repeat with the new one. Renewing again would end the token that the other requests
    // now carry, and a refresh refused that way signs this computer out.
    if (accessToken_ == sent) co_await _renew();
    // This second answer is final: another refusal reaches the caller, so one call cannot loop
    // between renewing and sending.
    co_return co_await _send(method, path, options.body, accessToken_, options.timeout, options.bodyText);
}

QCoro::Task<void> AccountService::_renew() {
    // The local shared_ptr keeps the flight alive after its starter has reset renewal_, so that
    // error can still be read.
    if (const std::shared_ptr<detail::RenewalFlight> flight = renewal_) {
        // ended is raised once; awaiting it after done is set would never finish.
        if (!flight->done) co_await qCoro(flight.get(), &detail::RenewalFlight::ended);
        if (flight->error) std::rethrow_exception(flight->error);
        co_return;
    }
    // Raised here without asking the platform, and before renewal_ is set, so no unfinished flight
    // is left for later callers to wait on.
    if (!refreshToken_) throw AccountException("SESSION_EXPIRED");
    const auto flight = std::make_shared<detail::RenewalFlight>();
    // Set before the first co_await, so a caller arriving during the request finds this flight.
    renewal_ = flight;
    try {
        Json body{{"refreshToken", *refreshToken_}};
        // Goes through _send, not authed: authed could call _renew again, which would then wait
        // for its own flight.
        Json answer = co_await _send("POST", "/api/v2/auth/refresh", std::move(body));
        co_await _adoptState(std::move(answer));
    } catch (...) {
        // Kept instead of thrown at once, so that the waiters are released on failure as well and
        // receive the same exception.
        flight->error = std::current_exception();
    }
    // Waiters may resume inside the emit, so the flight must already be marked done and renewal_
    // be free for a new renewal.
    flight->done = true;
    renewal_.reset();
    Q_EMIT flight->ended();
    if (flight->error) std::rethrow_exception(flight->error);
}

// ---- account state ----

QCoro::Task<void> AccountService::_adoptState(Json answer) {
    // An answer without an access token leaves tokens and saved session alone and replaces only
    // the account state.
    const auto access = answer.find("accessToken");
    if (access != answer.end() && !access->is_null()) {
        // Everything is read before anything is replaced, so an unreadable answer keeps the old tokens.
        std::optional<std::string> accessToken = answerText(*access);
        std::optional<std::string> refreshToken = optionalText(answer, "refreshToken");
        const auto accessExpires = timeMember(answer, "accessExpiresAt");
        const auto refreshExpires = timeMember(answer, "refreshExpiresAt");
        accessToken_ = std::move(accessToken);
        refreshToken_ = std::move(refreshToken);
        accessExpiresAt_ = accessExpires;
        refreshExpiresAt_ = refreshExpires;
        // Saved before the account part is read, so a malformed account in the answer cannot keep
        // the new tokens out of the session store.
        co_await _saveSession();
    }
    // Throws on a malformed account, which leaves both the old state and the cached setting in
    // place.
    _applyState(answer);
    Json cached = answer;
    // The tokens and their times belong in the session store and are kept out of the settings
    // database.
    for (const char* secret : {"accessToken", "refreshToken", "accessExpiresAt", "refreshExpiresAt"}) cached.erase(secret);
    co_await database_.setSetting("account_state", jsonText(cached));
    _notify();
}

void AccountService::_applyState(const Json& answer) {
    // The new state is complete before the pointer changes; whoever holds the old one keeps a
    // consistent snapshot.
    state_ = std::make_shared<const AccountState>(AccountState::fromAnswer(answer));
}

void AccountService::_notify() {
    // The user is updated first, so that slots of revisionChanged find it matching the state. This
    // revision rises even when the user stays the same.
    auth_.adopt(state_.get());
    ++revision_;
    Q_EMIT revisionChanged(revision_);
}

QCoro::Task<void> AccountService::_forget() {
    // Memory is emptied before the first co_await, so requests started during the clean-up find no
    // tokens.
    accessToken_.reset();
    refreshToken_.reset();
    accessExpiresAt_.reset();
    refreshExpiresAt_.reset();
    state_.reset();
    co_await _clearSession();
    co_await database_.setSetting("account_state", "");
    _notify();
}

QCoro::Task<void> AccountService::load() {
    const std::string cached = trimmedText(co_await database_.setting("account_state"));
    if (!cached.empty()) {
        // With exceptions turned off, broken JSON gives a discarded value, which fails the
        // is_object test.
        const Json answer = Json::parse(cached, nullptr, false);
        if (answer.is_object()) {
            try {
                _applyState(answer);
            } catch (const std::exception&) {
                // An unreadable cached state leaves this computer signed out; the setting stays.
            }
        }
    }
    co_await _loadSession();
    // Announced even when nothing was loaded, so listeners learn that start-up has finished
    // reading.
    _notify();
}

QCoro::Task<void> AccountService::signIn(std::string phone, std::string password,
                                         std::optional<std::string> memberName) {
    Json body{{"phone", phone}, {"password", password}};
    // The name is sent only when something is left after trimming: " Ali " goes out as "Ali", and
    // "  " adds no member.
    if (memberName && !trimmedText(*memberName).empty()) body["memberName"] = trimmedText(*memberName);
    body["deviceKey"] = co_await deviceKey();
    body["platform"] = "windows";
    body["label"] = deviceLabel();
    // A refusal leaves here, before the joined setting, the tokens or the state have changed.
    Json answer = co_await _post("/api/v2/auth/login", std::move(body));
    // Before the account is announced, so that the first pass's backfill knows it.
    co_await database_.setSetting(kJoinedAccountKey, "yes");
    co_await _adoptState(std::move(answer));
}

// All four parameters are strings and the password precedes the phone, so the compiler cannot
// catch swapped arguments.
QCoro::Task<void> AccountService::registerAccount(std::string name, std::string password, std::string phone,
                                                  std::string storeName) {
    const std::string key = co_await deviceKey();
    Json body{{"phone", phone},         {"name", name},         {"password", password}, {"storeName", storeName},
              {"deviceKey", key},       {"platform", "windows"}, {"label", deviceLabel()}};
    Json answer = co_await _post("/api/v2/auth/register", std::move(body));
    co_await database_.setSetting(kJoinedAccountKey, "");
    co_await _adoptState(std::move(answer));
}

QCoro::Task<void> AccountService::refresh(RefreshOptions options) {
    if (!refreshToken_) co_return;
    std::exception_ptr refusal;
    bool expired = false;
    try {
        Json answer = co_await authed("GET", "/api/v2/me");
        co_await _adoptState(std::move(answer));
    } catch (const AccountException& e) {
        // Remembered for use after the handler, where co_await is allowed again.
        refusal = std::current_exception();
        // Also true when _renew raised the code itself. A repeated "UNAUTHORIZED" does not sign
        // this computer out.
        expired = e.error() == "SESSION_EXPIRED";
    } catch (const std::exception&) {
        // No connection, no answer in time, an unreadable answer: the state stays as it was.
    }
    if (!refusal) co_return;
    if (expired) co_await _forget();
    // Reached only for platform refusals; connection and format failures were dropped above even
    // when quiet is false.
    if (!options.quiet) std::rethrow_exception(refusal);
}

QCoro::Task<void> AccountService::signOut() {
    try {
        co_await authed("POST", "/api/v2/auth/logout");
    } catch (const std::exception&) {
        // The platform ends the session on its own terms; this computer signs out all the same.
    }
    co_await _forget();
}

QCoro::Task<std::string> AccountService::deviceKey() {
    if (cachedDeviceKey_) co_return std::string(*cachedDeviceKey_);  // a copy: co_return would move from it
    std::string key = trimmedText(co_await database_.setting("device_key"));
    if (key.empty()) {
        key = AppDatabase::newSyncUuid();
        // Stored before it is cached, so a key whose saving throws is not handed out.
        co_await database_.setSetting("device_key", key);
    }
    cachedDeviceKey_ = key;
    co_return key;
}

std::string AccountService::deviceLabel() const {
    const QString name = qEnvironmentVariable("COMPUTERNAME");
    return name.isEmpty() ? std::string("كمبيوتر") : name.toStdString();
}

// ---- members and devices ----

QCoro::Task<void> AccountService::memberRequest(std::string method, std::string path, std::optional<Json> body,
                                                bool refreshAfter) {
    AuthedOptions options{.body = std::move(body)};
    co_await authed(std::move(method), std::move(path), std::move(options));
    // A refusal of this refresh reaches the caller although the change itself has already been
    // accepted.
    if (refreshAfter) co_await refresh(RefreshOptions{.quiet = false});
}

QCoro::Task<void> AccountService::addEmployee(std::string name, std::string password) {
    Json body{{"name", name}, {"password", password}};
    co_await memberRequest("POST", "/api/v2/members", std::move(body), true);
}

QCoro::Task<void> AccountService::setEmployeePassword(std::string memberId, std::string password) {
    Json body{{"password", password}};
    // No refresh follows, as AccountState holds nothing about passwords.
    co_await memberRequest("PATCH", withId("/api/v2/members/", memberId), std::move(body), false);
}

QCoro::Task<void> AccountService::setEmployeeActive(std::string memberId, bool active) {
    Json body{{"status", active ? "active" : "disabled"}};
    co_await memberRequest("PATCH", withId("/api/v2/members/", memberId), std::move(body), true);
}

QCoro::Task<void> AccountService::removeEmployee(std::string memberId) {
    co_await memberRequest("DELETE", withId("/api/v2/members/", memberId), std::nullopt, true);
}

QCoro::Task<void> AccountService::releaseDevice(std::string deviceId) {
    co_await memberRequest("DELETE", withId("/api/v2/devices/", deviceId), std::nullopt, true);
}

// ---- session ----

QCoro::Task<void> AccountService::_saveSession() {
    const Json content{{"access_token", nullable(accessToken_)},
                       {"refresh_token", nullable(refreshToken_)},
                       {"access_expires_at", timeOrNull(accessExpiresAt_)},
                       {"refresh_expires_at", timeOrNull(refreshExpiresAt_)}};
    co_await store_->write(jsonText(content));
}

QCoro::Task<void> AccountService::_loadSession() {
    std::optional<std::string> text;
    try {
        text = co_await store_->read();
    } catch (const std::exception&) {
        // A store that cannot be read counts as having no session, so load still goes on to its
        // announcement.
        co_return;
    }
    if (!text || trimmedText(*text).empty()) co_return;
    const Json session = Json::parse(*text, nullptr, false);
    if (!session.is_object()) co_return;
    std::optional<TimePoint> refreshExpires;
    try {
        refreshExpires = timeMember(session, "refresh_expires_at");
    } catch (const std::exception&) {
    }
    // Without a readable refresh expiry no token is taken, and the stored text stays.
    if (!refreshExpires) co_return;
    if (*refreshExpires < now()) {
        co_await _clearSession();
        co_return;
    }
    accessToken_ = optionalText(session, "access_token");
    refreshToken_ = optionalText(session, "refresh_token");
    refreshExpiresAt_ = refreshExpires;
    // An unreadable access expiry costs only the early renewal in authed; the tokens are still
    // used.
    try {
        accessExpiresAt_ = timeMember(session, "access_expires_at");
    } catch (const std::exception&) {
    }
}

QCoro::Task<void> AccountService::_clearSession() {
    // A failure to clear is dropped, so that _forget goes on to the setting and the announcement.
    try {
        co_await store_->clear();
    } catch (const std::exception&) {
    }
}

}  // namespace tpos
