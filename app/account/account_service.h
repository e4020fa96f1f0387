#pragma once
// This computer's link to the shop's cloud account: the account state last reported by the
// platform, the access and refresh tokens, and this installation's device key. It signs in, registers,
// refreshes and signs out, renews tokens, and announces every change by raising `revision`.
// Only this service holds the tokens; every other request to the platform goes through authed().
//
// All of it runs on the UI thread as coroutines.
#include <QNetworkAccessManager>
#include <QObject>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "account/account_errors.h"
#include "account/account_state.h"
#include "account/auth_service.h"
#include "account/session_store.h"
#include "common/json.h"
#include "common/time_text.h"
#include "database/app_database.h"

namespace tpos {

namespace detail {
// A token renewal under way. Requests that need one meanwhile await this one instead of
// starting their own, which would spend a refresh token that the first has already replaced.
class RenewalFlight : public QObject {
    Q_OBJECT
public:
    bool done = false;
    std::exception_ptr error;
Q_SIGNALS:
    void ended();
};
}  // namespace detail

struct RefreshOptions {
    bool quiet = true;  // drop a refusal of the platform instead of passing it on
};

struct AuthedOptions {
    std::optional<Json> body = std::nullopt;
    std::optional<std::string> bodyText = std::nullopt;  // a JSON text sent as it is, in place of body
    std::optional<std::chrono::milliseconds> timeout = std::nullopt;  // for the answer; 45 s when none
};

class AccountService : public QObject {
    Q_OBJECT
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
public:
    static AccountService& instance();
    // A service over its own session store, feeding the given user service and keeping its
    // settings in the given shop database (tests make their own).
    explicit AccountService(std::unique_ptr<SessionStore> store, AuthService& auth = AuthService::instance(),
                            AppDatabase& database = AppDatabase::instance(), QObject* parent = nullptr);
    ~AccountService() override;

    // Start-up: the cached account state, then the saved session, then one announcement.
    QCoro::Task<void> load();
    // Signs in as the owner, or as the employee named by memberName (trimmed; blank means owner).
    QCoro::Task<void> signIn(std::string phone, std::string password,
                             std::optional<std::string> memberName = std::nullopt);
    // Creates the shop account with this computer as its first device.
    QCoro::Task<void> registerAccount(std::string name, std::string password, std::string phone,
                                      std::string storeName);

    // Takes the account state from the platform. A "SESSION_EXPIRED" refusal signs this computer
    // out. Without a refresh token nothing is sent.
    QCoro::Task<void> refresh(RefreshOptions options = {});
    // Tells the platform (its failure is ignored) and forgets the account here; the device key stays.
    QCoro::Task<void> signOut();

    QCoro::Task<std::string> deviceKey();
    // The name this computer is shown under in the device list.
    std::string deviceLabel() const;

    // The owner's management of the employee and of the devices; each is one request followed
    // (except for the password) by refresh({.quiet = false}).
    QCoro::Task<void> addEmployee(std::string name, std::string password);
    QCoro::Task<void> setEmployeePassword(std::string memberId, std::string password);
    QCoro::Task<void> setEmployeeActive(std::string memberId, bool active);
    QCoro::Task<void> removeEmployee(std::string memberId);
    QCoro::Task<void> releaseDevice(std::string deviceId);

    // A request with the access token: renews an expired token first, and after an
    // "UNAUTHORIZED" or "SESSION_EXPIRED" answer renews (unless another request renewed meanwhile)
    // and repeats the request once.
    QCoro::Task<Json> authed(std::string method, std::string path, AuthedOptions options = {});

    int revision() const { return revision_; }
    // Signed in while a state is held (also without tokens).
    std::shared_ptr<const AccountState> state() const { return state_; }
    bool signedIn() const { return state_ != nullptr; }
    // For the live channel's opening header.
    const std::optional<std::string>& accessToken() const { return accessToken_; }
    bool hasRefreshToken() const { return refreshToken_.has_value(); }
    std::optional<TimePoint> accessExpiresAt() const { return accessExpiresAt_; }
    std::optional<TimePoint> refreshExpiresAt() const { return refreshExpiresAt_; }
    // The platform's clock as its latest answer gave it; none before the first.
    std::optional<PlatformReading> platformClock() const { return platformClock_; }

Q_SIGNALS:
    void revisionChanged(int revision);

private:
    QCoro::Task<Json> _send(std::string method, std::string path, std::optional<Json> body,
                            std::optional<std::string> token = std::nullopt,
                            std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                            std::optional<std::string> bodyText = std::nullopt);
    QCoro::Task<Json> _post(std::string path, Json body);
    QCoro::Task<void> _renew();
    QCoro::Task<void> _adoptState(Json answer);
    void _applyState(const Json& answer);
    void _notify();
    QCoro::Task<void> _forget();
    QCoro::Task<void> _saveSession();
    QCoro::Task<void> _loadSession();
    QCoro::Task<void> _clearSession();
    QCoro::Task<void> memberRequest(std::string method, std::string path, std::optional<Json> body, bool refreshAfter);

    std::unique_ptr<SessionStore> store_;
    AuthService& auth_;
    AppDatabase& database_;
    QNetworkAccessManager* network_;
    int revision_ = 0;
    std::shared_ptr<const AccountState> state_;
    std::optional<std::string> accessToken_;
    std::optional<std::string> refreshToken_;
    std::optional<TimePoint> accessExpiresAt_;
    std::optional<TimePoint> refreshExpiresAt_;
    std::optional<std::string> cachedDeviceKey_;
    std::shared_ptr<detail::RenewalFlight> renewal_;
    std::optional<PlatformReading> platformClock_;
};

}  // namespace tpos
