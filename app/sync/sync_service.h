#pragma once
// The synchroniser: keeps this computer's shop database in step with the shop's other devices
// through the shop's cloud account. It works in passes, one at a time: push the due outbox rows,
// pull and apply what the other devices sent, acknowledge the cursor, publish the status. A pass
// starts every 60 seconds, 2 seconds after the last outbox write, on every account announcement
// while signed in, on every message of the live channel and on request; one asked for during a
// pass runs once after it. Without a signed-in account it stays idle and shows `off`.
//
// Everything runs on the UI thread; the database work runs as jobs on the database's thread.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <array>
#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "sync/sync_status.h"

class QWebSocket;

namespace tpos {

class AccountService;
class AppDatabase;

// The synchroniser's intervals and the size of its pushes; tests shorten them.
struct SyncTimings {
    std::chrono::milliseconds periodic{60'000};
    std::chrono::milliseconds nudge{2'000};
    std::chrono::milliseconds liveOpen{8'000};
    std::array<std::chrono::milliseconds, 5> liveReconnect{std::chrono::seconds(2), std::chrono::seconds(5),
                                                           std::chrono::seconds(10), std::chrono::seconds(30),
                                                           std::chrono::seconds(60)};
    std::chrono::seconds failureRetry{300};  // parked changes are retried when the last retry is older
    // A push request's body at most: the platform refuses a bigger one (10 MB).
    size_t pushBodyBytes = 10 * 1024 * 1024;
};

class SyncService : public QObject {
    Q_OBJECT
public:
    // Over the process's account service and shop database.
    static SyncService& instance();
    // Over another account and database: another device in tests and benchmarks.
    SyncService(AccountService& account, AppDatabase& database, SyncTimings timings = {}, QObject* parent = nullptr);
    ~SyncService() override;

    // Starts the periodic timer and follows the account; a signed-in account gets a pass and the
    // live channel at once. Called once, after the account service has loaded.
    void start();
    // One pass; ends when it has ended, or at once when it only recorded a rerun or nobody is
    // signed in. A failure of the pass becomes the status; only a failure to publish that status
    // reaches the caller.
    QCoro::Task<void> syncNow();
    // Starts a pass 2 seconds after the last nudge. Any thread. Nothing while nobody is signed in.
    void nudge();
    // Applies the parked pulled changes that now can be; returns how many did.
    QCoro::Task<int> retryFailures();

    const SyncStatus& status() const { return status_; }
    bool running() const { return running_; }
    bool nudgePending() const { return nudgeTimer_->isActive(); }
    bool liveOpen() const;

Q_SIGNALS:
    void statusChanged();
    // A pass ended, however it ended.
    void passFinished();
    // A reconnection of the live channel was scheduled after this many milliseconds.
    void liveReconnectScheduled(int delayMs);

private:
    bool _enabled() const;
    void _onAccountChanged();
    void startPass();  // syncNow() without awaiting it; its failures are dropped
    QCoro::Task<void> _pass();
    QCoro::Task<void> _backfillOnce();
    // Re-reads the stream, up to the pull's cursor, where order times stored before this version
    // may stand after their receipt (sync/sync_store.h).
    QCoro::Task<void> _drainOrderMend(long long upTo);
    // Keeps the platform's clock as the account's latest answer gave it.
    QCoro::Task<void> _readPlatformClock();
    QCoro::Task<void> _publish(std::optional<CloudSyncState> state, std::optional<TimePoint> lastSuccess,
                               std::optional<std::string> code, bool ownFailure = false);
    QCoro::Task<void> _publishFailure(std::exception_ptr failure);
    QCoro::Task<void> _drainPush();
    QCoro::Task<int> _push();  // outbox rows changed by the answer; -1 when nothing was due
    QCoro::Task<long long> _drainPull();
    std::optional<std::string> deviceId() const;
    // A computer of the shop as people know it: its name in the account, else the start of its id.
    std::string computerName(const std::string& deviceId) const;
    void setStatus(SyncStatus status);

    QCoro::Task<void> _connectLive();
    void _disconnectLive();
    void _handleLiveDisconnect();
    void _scheduleLiveReconnect();
    void _setLiveConnected(bool connected);
    QUrl _liveUri() const;
    void dropLiveSocket();

    AccountService& account_;
    AppDatabase& database_;
    SyncTimings timings_;
    SyncStatus status_;
    QTimer* periodicTimer_;
    QTimer* nudgeTimer_;
    QTimer* reconnectTimer_;
    bool started_ = false;
    bool running_ = false;
    bool rerunRequested_ = false;
    TimePoint lastFailureRetry_{};
    QPointer<QWebSocket> liveSocket_;
    bool liveOpening_ = false;
    int reconnectAttempt_ = 0;
};

}  // namespace tpos
