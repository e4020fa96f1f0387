/*
 * Keeps the shop database in step with the platform while an account is signed in. Timers, outbox
 * writes, account changes and live messages lead to startPass(), and syncNow() lets one pass run
 * at a time, noting later requests for a rerun. A pass pushes queued rows, pulls pages from a
 * stored cursor, mends order times, acknowledges and publishes a status. Database work is handed
 * to database_.run() as lambdas that capture values, while the service's own members are changed
 * outside them. The live socket connects and retries apart from the pass.
 */
#include "sync/sync_service.h"

#include <QNetworkRequest>
#include <QThread>
#include <QWebSocket>
#include <qcoro/qcorowebsocket.h>

#include <algorithm>

#include "account/account_errors.h"
#include "account/account_service.h"
#include "account/platform_address.h"
#include "common/async.h"
#include "database/app_database.h"
#include "database/order_clock.h"
#include "database/restore.h"
#include "sync/sync_notices.h"
#include "sync/sync_store.h"

namespace tpos {
namespace {

// Takes the task by value so that it lives in this coroutine's frame until it has finished.
QCoro::Task<void> droppingFailure(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        // A pass nobody awaits has already turned its failure into the status.
    }
}

}  // namespace

SyncService& SyncService::instance() {
    static SyncService* service =
        new SyncService(AccountService::instance(), AppDatabase::instance());  // never released
    return *service;
}

// The account and the database are kept by reference and must outlive the service. The periodic
// timer repeats, the other two fire once per start, and no timer runs until start(), a nudge or a
// failed connection arms it.
SyncService::SyncService(AccountService& account, AppDatabase& database, SyncTimings timings, QObject* parent)
    : QObject(parent),
      account_(account),
      database_(database),
      timings_(timings),
      periodicTimer_(new QTimer(this)),
      nudgeTimer_(new QTimer(this)),
      reconnectTimer_(new QTimer(this)) {
    nudgeTimer_->setSingleShot(true);
    reconnectTimer_->setSingleShot(true);
    connect(periodicTimer_, &QTimer::timeout, this, &SyncService::startPass);
    connect(nudgeTimer_, &QTimer::timeout, this, &SyncService::startPass);
    connect(reconnectTimer_, &QTimer::timeout, this, [this] { startDetached(_connectLive()); });
    // Outbox writes on the database thread come here as a queued nudge.
    database_.setOutboxListener([this] { nudge(); });
}

SyncService::~SyncService() {
    // The listener captures this, so it is removed before anything else is taken down.
    database_.setOutboxListener({});
    dropLiveSocket();
}

bool SyncService::liveOpen() const { return !liveSocket_.isNull(); }

bool SyncService::_enabled() const { return account_.state() != nullptr; }

// Falls back to the first eight characters of the id when the device is unknown, has no label or
// nobody is signed in; a shorter id comes back whole.
std::string SyncService::computerName(const std::string& deviceId) const {
    if (const auto state = account_.state()) {
        for (const AccountDevice& device : state->devices) {
            if (device.id == deviceId && !device.label.empty()) return device.label;
        }
    }
    return deviceId.substr(0, 8);
}

std::optional<std::string> SyncService::deviceId() const {
    const auto state = account_.state();
    if (!state) return std::nullopt;
    return state->deviceId;
}

// An equal status is dropped without a signal, so callers may set the same one repeatedly.
void SyncService::setStatus(SyncStatus status) {
    if (status == status_) return;
    status_ = std::move(status);
    Q_EMIT statusChanged();
}

// A second call restarts the periodic timer but does not connect the account signal twice. The
// direct call at the end acts on an account that was signed in before the start.
void SyncService::start() {
    periodicTimer_->start(timings_.periodic);
    if (!started_) connect(&account_, &AccountService::revisionChanged, this, &SyncService::_onAccountChanged);
    started_ = true;
    _onAccountChanged();
}

// This may run while already signed in and connected: the pass then folds into a running one, and
// _connectLive() returns when a socket exists or is opening.
void SyncService::_onAccountChanged() {
    if (_enabled()) {
        startPass();
        startDetached(_connectLive());
    } else {
        _disconnectLive();
        setStatus(SyncStatus::offStatus());
    }
}

// May be called from any thread. Starting the timer again restarts its delay, so a burst of writes
// leads to one pass, counted from the last of them.
void SyncService::nudge() {
    auto arm = [this] {
        if (_enabled()) nudgeTimer_->start(timings_.nudge);
    };
    if (QThread::currentThread() == thread()) {
        arm();
    } else {
        // A QTimer may be started only from the thread it lives in, so the arming is queued to
        // that thread.
        QMetaObject::invokeMethod(this, arm, Qt::QueuedConnection);
    }
}

void SyncService::startPass() { startDetached(droppingFailure(syncNow())); }

// ---- the pass ----

QCoro::Task<void> SyncService::syncNow() {
    if (!_enabled()) {
        setStatus(SyncStatus::offStatus());
        co_return;
    }
    // The caller returns at once without waiting for the running pass. However many requests
    // arrive meanwhile, the flag gives one rerun.
    if (running_) {
        rerunRequested_ = true;
        co_return;
    }
    running_ = true;
    // The exception is carried out of the handler because co_await is not allowed inside a catch
    // block.
    std::exception_ptr failure;
    try {
        co_await _pass();
    } catch (...) {
        failure = std::current_exception();
    }
    std::exception_ptr unpublished;
    if (failure) {
        try {
            co_await _publishFailure(failure);
        } catch (...) {
            unpublished = std::current_exception();
        }
    }
    // Signed out while the pass ran: its own final status must not hide that.
    if (!_enabled()) setStatus(SyncStatus::offStatus());
    // Cleared before the signal, so a slot that calls syncNow() starts a pass instead of asking
    // for a rerun.
    running_ = false;
    Q_EMIT passFinished();
    if (rerunRequested_) {
        rerunRequested_ = false;
        startPass();
    }
    // A failed pass has become a status by now; what is thrown on is a failure to publish that
    // status.
    if (unpublished) std::rethrow_exception(unpublished);
}

// The steps run in order and a throw from one skips the rest, so the acknowledgement and the
// success time are reached only when push, pull and mending have ended without an exception.
QCoro::Task<void> SyncService::_pass() {
    auto countPending = [](Db& db) { return _pendingCount(db); };
    // Built afresh, so failures, conflicts and the error code are back at their defaults while the
    // pass runs; the last success and the live flag are carried over.
    SyncStatus syncing;
    syncing.state = CloudSyncState::syncing;
    syncing.pending = co_await database_.run(countPending);
    syncing.lastSuccess = status_.lastSuccess;
    syncing.liveConnected = status_.liveConnected;
    setStatus(std::move(syncing));
    co_await _readPlatformClock();

    co_await _backfillOnce();
    if (now() - lastFailureRetry_ > timings_.failureRetry) {
        // Taken before the retry, so a failing retry waits its turn like a good one.
        lastFailureRetry_ = now();
        co_await retryFailures();
    }
    co_await _drainPush();
    const long long cursor = co_await _drainPull();
    // The cursor the pull reached is the upper limit handed to the mending.
    co_await _drainOrderMend(cursor);

    // Counted again, since the push may have settled rows and the shop may have written new ones
    // during the pass.
    const long long pending = co_await database_.run(countPending);
    AuthedOptions ack;
    ack.body = Json{{"cursor", cursor}, {"pendingOperations", pending}};
    co_await account_.authed("POST", "/api/v2/sync/ack", std::move(ack));

    // By the clock documents are dated by: this computer's own may be far off the platform's.
    auto record = [](Db& db) {
        const TimePoint at = documentClock(db, now());
        _setMetadata(db, "last_sync_success", utcTimeText(at));
        return at;
    };
    const TimePoint success = co_await database_.run(std::move(record));
    // No state is given, so _publish() derives it from the counts.
    co_await _publish(std::nullopt, success, std::nullopt);
}

QCoro::Task<void> SyncService::_readPlatformClock() {
    const std::optional<PlatformReading> clock = account_.platformClock();
    if (!clock) co_return;
    auto read = [reading = *clock](Db& db) { readPlatformClock(db, reading); };
    co_await database_.run(std::move(read));
}

// The mark is written after the queueing has finished, so a failure in between makes the next pass
// queue the catalogue again.
QCoro::Task<void> SyncService::_backfillOnce() {
    auto read = [](Db& db) { return _metadata(db, kCatalogueBackfilledKey); };
    if (co_await database_.run(std::move(read)) == "yes") co_return;
    co_await database_.queueCatalogueForSync();
    auto write = [](Db& db) { _setMetadata(db, kCatalogueBackfilledKey, "yes"); };
    co_await database_.run(std::move(write));
}

// Counts first, then builds a whole new status. A given state wins; otherwise any failure or
// conflict means failing, and the pending count decides the rest: 3 pending with no failures gives
// pending, 0 pending gives synced, 0 pending with 1 conflict gives failing.
QCoro::Task<void> SyncService::_publish(std::optional<CloudSyncState> state, std::optional<TimePoint> lastSuccess,
                                        std::optional<std::string> code, bool ownFailure) {
    auto count = [](Db& db) {
        SyncCounts counts;
        try {
            counts.pending = _pendingCount(db);
        } catch (const std::exception&) {
            // A pending count that cannot be read becomes 0 rather than stopping the status from
            // being published.
            counts.pending = 0;
        }
        const SyncCounts all = syncCounts(db);
        counts.failures = all.failures;
        counts.conflicts = all.conflicts;
        counts.conflictCode = all.conflictCode;
        counts.clockAhead = all.clockAhead;
        counts.ownClockOffMinutes = all.ownClockOffMinutes;
        counts.notes = all.notes;
        return counts;
    };
    const SyncCounts counts = co_await database_.run(std::move(count));
    SyncStatus next;
    next.pending = counts.pending;
    next.failures = counts.failures;
    next.conflicts = counts.conflicts;
    next.conflictCode = counts.conflictCode;
    if (state) {
        next.state = *state;
    } else if (counts.failures > 0 || counts.conflicts > 0) {
        next.state = CloudSyncState::failing;
    } else {
        next.state = counts.pending == 0 ? CloudSyncState::synced : CloudSyncState::pending;
    }
    if (counts.clockAhead) {
        next.clockAheadOf = computerName(counts.clockAhead->device);
        next.clockAheadMinutes = counts.clockAhead->minutes;
    }
    next.ownClockOffMinutes = counts.ownClockOffMinutes;
    next.notes = counts.notes;
    // A failed pass passes no time, which keeps the earlier success on show.
    next.lastSuccess = lastSuccess ? lastSuccess : status_.lastSuccess;
    next.code = std::move(code);
    next.ownFailure = ownFailure && next.code.has_value();
    // Read after the await above, because the channel may have opened or closed while the counts
    // were taken.
    next.liveConnected = status_.liveConnected;
    setStatus(std::move(next));
}

// Sorts the exception by type. The account types are caught ahead of std::exception because the
// first matching handler wins.
QCoro::Task<void> SyncService::_publishFailure(std::exception_ptr failure) {
    CloudSyncState state = CloudSyncState::failing;
    std::optional<std::string> code;
    bool ownFailure = true;  // the platform names its own refusals; every other text is ours
    try {
        std::rethrow_exception(failure);
    } catch (const AccountException& e) {
        code = e.error();
        ownFailure = false;
    } catch (const PlatformFailure& e) {
        if (e.kind() == AccountFailureKind::NoConnection || e.kind() == AccountFailureKind::TimeOut) {
            // Being offline carries no code, and _publish() drops ownFailure when there is none.
            state = CloudSyncState::offline;
        } else {
            code = e.what();
        }
    } catch (const std::exception& e) {
        code = e.what();
    } catch (...) {
        code = "unknown failure";
    }
    co_await _publish(state, std::nullopt, std::move(code), ownFailure);
}

// ---- push ----

QCoro::Task<void> SyncService::_drainPush() {
    // Bounded per pass; rows left over wait for a later one. An empty outbox gives -1 and an
    // answer without effect 0, and both end the loop.
    for (int i = 0; i < kPushBatchesPerPass; ++i) {
        // An answer that changed no row would bring the same batch back at once.
        if (co_await _push() <= 0) break;
    }
}

QCoro::Task<int> SyncService::_push() {
    auto select = [bytes = timings_.pushBodyBytes](Db& db) { return dueOutboxBatch(db, bytes); };
    std::vector<Row> batch = co_await database_.run(std::move(select));
    if (batch.empty()) co_return -1;
    AuthedOptions request;
    // The body is built before the batch is moved into the lambda below, which needs the same rows
    // to match the answer against.
    request.bodyText = pushRequestText(batch);
    Json answer = co_await account_.authed("POST", "/api/v2/sync/push", std::move(request));
    auto apply = [batch = std::move(batch), answer = std::move(answer), clock = account_.platformClock()](Db& db) {
        if (clock) readPlatformClock(db, *clock);
        bool moved = false;
        const int changed = applyPushResults(db, batch, answer, &moved);
        return std::pair(changed, moved);
    };
    const auto [changed, moved] = co_await database_.run(std::move(apply));
    // This computer's own rows took the times the platform received them: what they show may move.
    if (moved) Q_EMIT SyncNotices::instance().pulledChangesApplied(&database_);
    co_return changed;
}

// ---- pull ----

QCoro::Task<long long> SyncService::_drainPull() {
    auto read = [](Db& db) { return _cursor(db); };
    long long cursor = co_await database_.run(std::move(read));
    for (int page = 0; page < kPullPagesPerPass; ++page) {
        const std::string path =
            "/api/v2/sync/pull?after=" + std::to_string(cursor) + "&limit=" + std::to_string(kPullPageSize);
        Json answer = co_await account_.authed("GET", path);
        // Must be read before the answer is moved into the lambda. Anything but a JSON true, a
        // missing field included, means this is the last page.
        const auto hasMore = answer.find("hasMore");
        const bool more = hasMore != answer.end() && *hasMore == Json(true);
        auto apply = [answer = std::move(answer), cursor, device = deviceId(), clock = account_.platformClock()](Db& db) {
            if (clock) readPlatformClock(db, *clock);
            return applyPulledPage(db, answer, cursor, device);
        };
        // The returned cursor asks for the next page: after=120 applied up to 150 is followed by
        // after=150.
        const long long next = co_await database_.run(std::move(apply));
        // A page that does not move the cursor would only come back again.
        const bool advanced = next != cursor;
        if (advanced) Q_EMIT SyncNotices::instance().pulledChangesApplied(&database_);
        cursor = next;
        if (!more || !advanced) break;
    }
    co_return cursor;
}

// Walks the same pull endpoint again with a cursor of its own, up to the given limit. It ends when
// the database holds no mending cursor any more, or at the page limit, in which case a later pass
// goes on from the stored cursor.
QCoro::Task<void> SyncService::_drainOrderMend(long long upTo) {
    auto read = [](Db& db) { return orderMendCursor(db); };
    std::optional<long long> cursor = co_await database_.run(std::move(read));
    for (int page = 0; cursor && page < kPullPagesPerPass; ++page) {
        const std::string path =
            "/api/v2/sync/pull?after=" + std::to_string(*cursor) + "&limit=" + std::to_string(kPullPageSize);
        Json answer = co_await account_.authed("GET", path);
        auto apply = [answer = std::move(answer), from = *cursor, upTo](Db& db) {
            mendOrderTimesPage(db, answer, from, upTo);
            return orderMendCursor(db);
        };
        cursor = co_await database_.run(std::move(apply));
        Q_EMIT SyncNotices::instance().pulledChangesApplied(&database_);
    }
}

// Returns how many parked changes were applied; with none, no screen is told to read again.
QCoro::Task<int> SyncService::retryFailures() {
    auto retry = [device = deviceId()](Db& db) { return retryParkedChanges(db, device); };
    const int applied = co_await database_.run(std::move(retry));
    if (applied > 0) Q_EMIT SyncNotices::instance().pulledChangesApplied(&database_);
    co_return applied;
}

// ---- live channel ----

QUrl SyncService::_liveUri() const {
    // Keeps the base address's host and port, turns https into wss and any other scheme into ws,
    // and replaces path, query and fragment.
    QUrl url(QString::fromStdString(platformBaseUrl()));
    url.setScheme(url.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setPath(QStringLiteral("/api/v2/sync/live"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QCoro::Task<void> SyncService::_connectLive() {
    // One opening at a time: an announcement during a handshake waits for its outcome.
    if (liveSocket_ || liveOpening_ || !_enabled() || !account_.accessToken()) co_return;
    // This attempt takes the place of a reconnect still waiting.
    reconnectTimer_->stop();
    QUrl url;
    try {
        url = _liveUri();
    } catch (const std::exception&) {
        // An address that cannot be built is treated like a failed connection and tried again
        // later.
        _setLiveConnected(false);
        _scheduleLiveReconnect();
        co_return;
    }
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + *account_.accessToken()));
    // Service and socket can both be deleted during the handshake, the socket being a child of the
    // service, so each is watched through a QPointer.
    QPointer<SyncService> self(this);
    QPointer<QWebSocket> socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    liveOpening_ = true;
    auto opening = qCoro(socket.data()).open(request, timings_.liveOpen);
    const bool opened = co_await std::move(opening);
    if (!self) co_return;
    liveOpening_ = false;
    // The account is checked again because a sign-out during the handshake finds liveSocket_ still
    // empty and so cannot drop this socket.
    if (!opened || !socket || socket->state() != QAbstractSocket::ConnectedState || !_enabled()) {
        // Refused, unreachable or too slow; a socket that opens late is not kept.
        if (socket) {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
        _setLiveConnected(false);
        if (_enabled()) _scheduleLiveReconnect();
        co_return;
    }
    liveSocket_ = socket;
    // The next loss starts again at the first delay.
    reconnectAttempt_ = 0;
    _setLiveConnected(true);
    // What a message says is not read: it only means there is something to pull.
    connect(socket, &QWebSocket::textMessageReceived, this, &SyncService::startPass);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &SyncService::startPass);
    // An error is followed by a disconnect; the first of the two ends the channel.
    connect(socket, &QWebSocket::disconnected, this, &SyncService::_handleLiveDisconnect);
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            &SyncService::_handleLiveDisconnect);
}

void SyncService::dropLiveSocket() {
    if (!liveSocket_) return;
    QWebSocket* socket = liveSocket_;
    // The pointer is cleared and the signals cut before the close, so a deliberate close is not
    // taken for a lost connection and followed by a reconnect.
    liveSocket_ = nullptr;
    socket->disconnect(this);
    socket->close();
    socket->deleteLater();
}

void SyncService::_handleLiveDisconnect() {
    // The first signal clears the pointer, so a later one for the same loss schedules nothing.
    if (!liveSocket_) return;
    QWebSocket* socket = liveSocket_;
    liveSocket_ = nullptr;
    socket->disconnect(this);
    // This runs inside one of the socket's own signals, where deleting it directly would pull it
    // from under its caller.
    socket->deleteLater();
    _setLiveConnected(false);
    if (_enabled()) _scheduleLiveReconnect();
}

void SyncService::_scheduleLiveReconnect() {
    reconnectTimer_->stop();
    // Attempts 0 to 4 take the entries in turn and later ones stay on the last: attempt 7 uses
    // entry 4.
    const auto delay = timings_.liveReconnect[static_cast<size_t>(std::clamp(reconnectAttempt_, 0, 4))];
    ++reconnectAttempt_;
    reconnectTimer_->start(delay);
    Q_EMIT liveReconnectScheduled(static_cast<int>(delay.count()));
}

// Stopping the timer matters as much as dropping the socket, or a waiting reconnect would still
// fire after the sign-out.
void SyncService::_disconnectLive() {
    reconnectTimer_->stop();
    reconnectAttempt_ = 0;
    dropLiveSocket();
    _setLiveConnected(false);
}

// Changes the one flag in a copy of the current status, leaving the pass's results as they are.
void SyncService::_setLiveConnected(bool connected) { setStatus(status_.copyWith(connected)); }

}  // namespace tpos
