/*
 * Runs the network side of the platform: one listener whose sockets either carry HTTP requests to
 * the API or become WebSocket live channels. A request head is first admitted, then the complete
 * request is dispatched, possibly altered by a script queued for its path, and its answer goes out
 * at once, through a callback, or after a hashing job. An upgrade request is authenticated here,
 * and its caller is parked until the WebSocket handshake yields a channel to attach it to.
 * Connections and channels are watched through weak pointers, since either may vanish while an
 * answer is still pending. Draining refuses newcomers and reports its end once, when the last HTTP
 * connection is gone or the time-out fires.
 */
#include "server/platform_server.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <exception>
#include <functional>

#include "server/http_connection.h"
#include "server/platform_store.h"
#include "server/sync_routes.h"

namespace tpos::platform {

namespace {

const QByteArray kJsonType = "application/json; charset=utf-8";

HttpAnswer jsonAnswer(const ApiAnswer& a) {
    return HttpAnswer{a.status, QByteArray::fromStdString(jsonText(a.body)), kJsonType, a.headers};
}

HttpAnswer errorAnswer(int status, const char* code) {
    return jsonAnswer(ApiAnswer{status, Json{{"error", code}}, {}});
}

// Refused with "try again later", and when.
HttpAnswer busyAnswer(const ServerLimits& limits, const char* code) {
    // Starts from a plain 503 and adds the header, so the body has the same shape as every other
    // refusal.
    HttpAnswer a = errorAnswer(503, code);
    a.headers.append({"Retry-After", QByteArray::number(limits.retryAfterSeconds)});
    return a;
}

}  // namespace

// The key under which connections are counted. Only the first 8 of the 16 IPv6 bytes enter it,
// giving 16 hex digits and "/64", so a client that changes the lower half of its address keeps the
// same count. An IPv4 client gets one key whether it arrives over an IPv4 or an IPv6 socket.
QByteArray clientKey(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);  // also for IPv4 written as IPv6
    if (isV4) return QHostAddress(v4).toString().toLatin1();
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    return QByteArray(reinterpret_cast<const char*>(v6.c), 8).toHex() + "/64";
}

// Initialisation follows the declaration order in the class: options_ must exist before the
// database is opened with it, and the database before the API, the stream and the relay that are
// built on it. The API refers to options_ itself, so later changes through options() reach it,
// while the number of hash workers is read only once, here.
PlatformServer::PlatformServer(const std::string& dataPath, PlatformOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      db_(openPlatformDatabase(dataPath, options_.createEmptyFile)),
      api_(std::make_unique<PlatformApi>(*db_, options_)),
      stream_(std::make_unique<SyncStream>(*db_)),
      assistant_(std::make_unique<AssistantRelay>(*db_, options_)),
      hashPool_(std::make_unique<HashPool>(options_.limits.hashWorkers)),
      tcp_(new QTcpServer(this)),
      ws_(new QWebSocketServer(QStringLiteral("tolvane-platform"), QWebSocketServer::NonSecureMode, this)),
      drainTimer_(new QTimer(this)) {
    connect(tcp_, &QTcpServer::newConnection, this, &PlatformServer::onNewConnection);
    // Out of file descriptors, the listener pauses; it tries again shortly instead of never.
    connect(tcp_, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        // The listener may have been closed during these 100 ms, by a stop or a drain, hence the
        // check before resuming.
        QTimer::singleShot(std::chrono::milliseconds(100), this, [this] {
            if (tcp_->isListening()) tcp_->resumeAccepting();
        });
    });
    connect(ws_, &QWebSocketServer::newConnection, this, &PlatformServer::onLiveConnection);
    api_->onSessionsEnded([this](const std::vector<long long>& ids) { closeSessions(ids); });
    addSyncRoutes(api_->routes(), *stream_,
                  [this](const std::string& accountId, const std::string& deviceId) { notifyLive(accountId, deviceId); });
    assistant_->addRoutes(api_->routes());
    drainTimer_->setSingleShot(true);
    // The drain took too long: whatever is still open is closed by force. The single-shot timer is
    // already inactive here, so a checkDrained() that these closings queue returns early and
    // drained() is not emitted a second time.
    connect(drainTimer_, &QTimer::timeout, this, [this] {
        stopListening();
        Q_EMIT drained();
    });
}

PlatformServer::~PlatformServer() {
    stopListening();
    // Ended by hand while the other members still exist. Left to member destruction, the pool
    // would go only after the members declared below it, and its completion callbacks use this
    // object.
    hashPool_.reset();
}

bool PlatformServer::listen(const QHostAddress& address, quint16 port) {
    if (!tcp_->listen(address, port)) return false;
    address_ = address;
    // Asked of the listener instead of copied from the argument: with port 0 the system picks the
    // number, and baseUrl() and listenAgain() need the real one.
    port_ = tcp_->serverPort();
    return true;
}

QString PlatformServer::errorString() const { return tcp_->errorString(); }

std::string PlatformServer::baseUrl() const {
    // An IPv6 address needs brackets in a URL, or its colons would run into the one before the
    // port.
    const QString host = address_.protocol() == QAbstractSocket::IPv6Protocol ? "[" + address_.toString() + "]"
                                                                               : address_.toString();
    return "http://" + host.toStdString() + ":" + std::to_string(port_);
}

void PlatformServer::stopListening() {
    tcp_->close();
    for (const QPointer<HttpConnection>& c : connections_) {
        if (c) c->close();
    }
    connections_.clear();
    for (LiveChannel& channel : live_) {
        if (channel.socket) channel.socket->abort();
    }
    live_.clear();
}

// Needs an earlier successful listen(). If that asked for port 0 and got 40123, this takes 40123
// again, not another free port.
bool PlatformServer::listenAgain() { return tcp_->listen(address_, port_); }

void PlatformServer::drain() {
    // A second call changes nothing, so the time-out keeps running from the first.
    if (draining_) return;
    draining_ = true;
    tcp_->close();
    for (const QPointer<HttpConnection>& c : connections_) {
        if (c) c->drain();
    }
    for (LiveChannel& channel : live_) {
        if (channel.socket) channel.socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    }
    // Started before the check below is queued, because checkDrained() takes an inactive timer to
    // mean that the drain was already reported.
    drainTimer_->start(options_.limits.drainTimeout);
    // Queued so that drained() is never emitted from inside drain(), even when no connection is
    // open.
    QMetaObject::invokeMethod(this, &PlatformServer::checkDrained, Qt::QueuedConnection);
}

// Runs after each event that may have ended the drain. The running timer doubles as the "not yet
// reported" flag: it is stopped before the signal, so later calls fall out at the first line. Only
// HTTP connections are waited for; live channels have been told to close but do not hold this up.
void PlatformServer::checkDrained() {
    if (!draining_ || !drainTimer_->isActive()) return;
    // Deleted connections stay in the list as null pointers and would otherwise keep it from ever
    // being empty.
    std::erase_if(connections_, [](const QPointer<HttpConnection>& c) { return c.isNull(); });
    if (!connections_.empty()) return;
    drainTimer_->stop();
    Q_EMIT drained();
}

void PlatformServer::scriptNext(const QByteArray& path, ScriptedAnswer answer) {
    scripts_[path].push_back(std::move(answer));
}

// Consumes the oldest entry even if its client has left; the result is then still true, though
// nothing is sent. The request goes straight to answer(), so a delay in the same script is not
// applied.
bool PlatformServer::releaseHeld(const QByteArray& path) {
    auto it = held_.find(path);
    if (it == held_.end() || it->second.empty()) return false;
    HeldRequest held = std::move(it->second.front());
    it->second.pop_front();
    if (held.connection) answer(held.connection, held.request, held.script, held.admission);
    return true;
}

// Counts held entries, including those whose connection has gone: two held requests with one
// client departed still give 2.
int PlatformServer::heldCount(const QByteArray& path) const {
    const auto it = held_.find(path);
    return it == held_.end() ? 0 : static_cast<int>(it->second.size());
}

std::vector<LoggedRequest> PlatformServer::requestsTo(const QByteArray& path) const {
    std::vector<LoggedRequest> out;
    std::copy_if(log_.begin(), log_.end(), std::back_inserter(out),
                 [&](const LoggedRequest& r) { return r.path() == path; });
    return out;
}

int PlatformServer::liveConnectionCount() const {
    return static_cast<int>(std::count_if(live_.begin(), live_.end(), [](const LiveChannel& c) {
        // A channel in its closing handshake is still listed in live_, but no longer counts as
        // connected.
        return c.socket && c.socket->state() == QAbstractSocket::ConnectedState;
    }));
}

void PlatformServer::notifyLive(const std::string& accountId, const std::string& exceptDevice) {
    for (LiveChannel& channel : live_) {
        if (channel.socket && channel.accountId == accountId && channel.deviceId != exceptDevice) {
            channel.socket->sendTextMessage("changed");
        }
    }
}

void PlatformServer::logFailure(const QByteArray& what, const char* error) const {
    qWarning("platform: %s failed: %s", what.constData(), error);
}

// ---- connections ----

namespace {

// Holds a connection's place in the counts for as long as its socket lives, as the socket's
// child. Not a connection to the socket's destroyed signal: the WebSocket that a live channel's
// socket is handed to cuts every connection of that socket, and the place would stay taken.
class CountedPlace final : public QObject {
public:
    CountedPlace(QTcpSocket* socket, std::function<void()> giveBack) : QObject(socket), giveBack_(std::move(giveBack)) {}
    // Runs while the socket is being destroyed, so the callback must not touch the socket; it
    // works from the client key it captured by value.
    ~CountedPlace() override { giveBack_(); }

private:
    std::function<void()> giveBack_;
};

}  // namespace

void PlatformServer::countConnection(QTcpSocket* socket, const QByteArray& client) {
    // Both counts rise together here and fall together in the callback below, once per socket.
    ++open_;
    ++perClient_[client];
    // The socket lives on inside the live channel after an upgrade, and is counted until it ends.
    new CountedPlace(socket, [server = QPointer<PlatformServer>(this), client]() {
        // The server can be gone first, for example when its sockets are destroyed as its children
        // after its own members.
        if (!server) return;
        --server->open_;
        auto it = server->perClient_.find(client);
        // Erased at zero so the table does not keep an entry for every address ever seen. Two
        // connections of one client go 2, 1, then no entry, which value() reads as 0.
        if (it != server->perClient_.end() && --*it <= 0) server->perClient_.erase(it);
        if (server->draining_) QMetaObject::invokeMethod(server, &PlatformServer::checkDrained, Qt::QueuedConnection);
    });
}

void PlatformServer::onNewConnection() {
    while (QTcpSocket* socket = tcp_->nextPendingConnection()) {
        try {
            const QByteArray client = clientKey(socket->peerAddress());
            // The counts do not include the new socket yet, hence ">=": with a limit of 20, the
            // 20th connection finds 19 and is let in, the 21st finds 20 and is refused. Refused
            // sockets are never counted.
            if (draining_ || open_ >= options_.limits.maxConnections ||
                perClient_.value(client) >= options_.limits.maxConnectionsPerAddress) {
                // Refused at once, so the rest keep their sockets and the listener never spins.
                socket->write(formatResponse(busyAnswer(options_.limits, "TOO_MANY_CONNECTIONS"), true));
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                socket->disconnectFromHost();
                // A socket that is already unconnected would emit no further signal to delete it.
                // Calling deleteLater() twice does no harm.
                if (socket->state() == QAbstractSocket::UnconnectedState) socket->deleteLater();
                continue;
            }
            countConnection(socket, client);
            auto* connection = new HttpConnection(this, socket, client);
            connections_.emplace_back(connection);
            connect(connection, &QObject::destroyed, this, [this] {
                if (draining_) QMetaObject::invokeMethod(this, &PlatformServer::checkDrained, Qt::QueuedConnection);
            });
        } catch (const std::exception& e) {
            logFailure("accepting a connection", e.what());
            // If the socket was already counted, its place is given back when it is deleted.
            socket->abort();
            socket->deleteLater();
        }
    }
    std::erase_if(connections_, [](const QPointer<HttpConnection>& c) { return c.isNull(); });
}

// ---- requests ----

PlatformServer::HeadVerdict PlatformServer::admitHead(const HttpRequest& head, qint64 contentLength) {
    // Three outcomes: an admission, a refusal, or neither. Neither means that a script is waiting,
    // and answer() then admits the request itself if the script lets the route run.
    HeadVerdict verdict;
    // A request whose answer is scripted is routed only when it is answered.
    const auto script = scripts_.find(head.path());
    if (script != scripts_.end() && !script->second.empty()) {
        // No route has been matched, so the general large-body limit stands in for the route's
        // own. The script is only looked at here; dispatch() takes it from the queue.
        if (contentLength > options_.limits.largeBodyBytes) verdict.refusal = errorAnswer(413, "PAYLOAD_TOO_LARGE");
        return verdict;
    }
    try {
        verdict.admission = api_->admit(head);
    } catch (const Refusal& r) {
        // Refused by its route or its token: logged like any answered request.
        if (logging_) log_.push_back(head);
        verdict.refusal = errorAnswer(r.status, r.code.c_str());
        return verdict;
    }
    // Refused for its size, like a malformed request, before it counts as read.
    if (contentLength > verdict.admission->bodyLimit) {
        // Cleared so that a verdict never holds both an admission and a refusal. A body of exactly
        // the limit passes.
        verdict.admission.reset();
        verdict.refusal = errorAnswer(413, "PAYLOAD_TOO_LARGE");
    }
    return verdict;
}

void PlatformServer::dispatch(HttpConnection* connection, HttpRequest request,
                              std::optional<PlatformApi::Admission> admission) {
    if (logging_) log_.push_back(request);
    // Left at its defaults when nothing is queued, which makes every test below fall through to
    // the route.
    ScriptedAnswer script;
    auto it = scripts_.find(request.path());
    if (it != scripts_.end() && !it->second.empty()) {
        script = std::move(it->second.front());
        it->second.pop_front();
    }
    if (script.neverAnswer) return;
    if (script.hold) {
        script.hold = false;
        // Copied out first, because the request is moved into the entry in the next statement.
        const QByteArray path = request.path();
        held_[path].push_back({connection, std::move(request), std::move(script), std::move(admission)});
        return;
    }
    if (script.delay.count() > 0) {
        QPointer<HttpConnection> guard(connection);
        // The server as context object cancels the timer if it is destroyed first; the guard
        // covers a connection that ends during the delay.
        QTimer::singleShot(script.delay, this, [this, guard, request = std::move(request), script, admission]() {
            if (guard) answer(guard, request, script, admission);
        });
        return;
    }
    answer(connection, request, script, admission);
}

void PlatformServer::answer(HttpConnection* connection, const HttpRequest& request, const ScriptedAnswer& script,
                            const std::optional<PlatformApi::Admission>& admission) {
    // Closing unanswered wins over a scripted status, and a status wins over the route. A script
    // with neither, such as a mere delay, ends at the route; closeMidBody has an effect only
    // together with a status.
    if (script.closeUnanswered) {
        connection->close();
        return;
    }
    if (script.status) {
        const HttpAnswer scripted{*script.status, script.body, script.contentType, {}};
        if (script.closeMidBody) {
            connection->respondCut(scripted);
        } else {
            connection->respond(scripted, request.wantsClose());
        }
        return;
    }
    const QByteArray what = request.method + ' ' + request.path();
    try {
        // A request admitted by its head is not admitted again. Without an admission, handle()
        // does both steps, so the token is checked here for the first time.
        serve(connection, request, admission ? api_->run(*admission, request) : api_->handle(request));
    } catch (const std::exception& e) {
        logFailure(what, e.what());
        connection->respond(errorAnswer(500, "INTERNAL_ERROR"), true);
    }
}

// Sends one of three kinds of reply: one that is started and calls back, one that waits for a
// hashing job, or one that is ready. The close wish is read up front because the request may be
// gone when a callback runs.
void PlatformServer::serve(HttpConnection* connection, const HttpRequest& request, Reply reply) {
    const bool close = request.wantsClose();
    if (reply.start) {
        QPointer<HttpConnection> guard(connection);
        reply.start([guard, close](ApiAnswer answer) {
            if (guard) guard->respond(jsonAnswer(answer), close);
        });
        return;
    }
    if (!reply.later) {
        connection->respond(jsonAnswer(reply.answer), close);
        return;
    }
    QPointer<HttpConnection> guard(connection);
    const QByteArray what = request.method + ' ' + request.path();
    // The completion callback shares ownership, so the state that work and finish belong to lives
    // until the answer is made.
    std::shared_ptr<Deferred> later = reply.later;
    const bool queued = hashPool_->submit(
        request.peer.toStdString(), options_.limits.hashQueue, options_.limits.hashPerAddress, later->work,
        [this, guard, close, later, what](std::exception_ptr error) {
            // Starts as the failure answer and is replaced only on success, so an error from the
            // job and one thrown by finish both end as a logged 500.
            HttpAnswer answer = errorAnswer(500, "INTERNAL_ERROR");
            try {
                if (error) std::rethrow_exception(error);
                answer = jsonAnswer(answerOrRefusal(later->finish));
            } catch (const std::exception& e) {
                logFailure(what, e.what());
            }
            // After a 500 the connection closes even if the client wanted to keep it.
            if (guard) guard->respond(answer, close || answer.status == 500);
        });
    // The pool took no job, because of its queue limit or the limit for this peer; the client is
    // told when to retry.
    if (!queued) connection->respond(busyAnswer(options_.limits, "SERVER_BUSY"), close);
}

// ---- live channel ----

void PlatformServer::upgrade(HttpConnection* connection, const HttpRequest& request) {
    if (logging_) log_.push_back(request);
    try {
        std::string code;
        auto caller = api_->authenticate(request.header("authorization"), code);
        // Only a caller with a valid token uses up a planned refusal. With a count of 1, a bad
        // token is refused for its own reason and the next good one gets LIVE_REFUSED.
        if (caller && refuseLive_ > 0) {
            --refuseLive_;
            caller.reset();
            code = "LIVE_REFUSED";
        }
        if (!caller) {
            connection->respond(errorAnswer(401, code.c_str()), true);
            return;
        }
        QTcpSocket* socket = connection->release();
        const QHostAddress address = socket->peerAddress();
        const quint16 port = socket->peerPort();
        // Must be stored before the handshake starts, since onLiveConnection() identifies the new
        // channel by this address and port.
        pendingUpgrades_.push_back({address, port, *caller});
        // A handshake that fails never becomes a channel; its entry goes with its socket.
        connect(socket, &QObject::destroyed, this, [this, address, port]() {
            std::erase_if(pendingUpgrades_,
                          [&](const PendingUpgrade& p) { return p.address == address && p.port == port; });
        });
        ws_->handleConnection(socket);
    } catch (const std::exception& e) {
        logFailure("GET /api/v2/sync/live", e.what());
        connection->respond(errorAnswer(500, "INTERNAL_ERROR"), true);
    }
}

void PlatformServer::onLiveConnection() {
    while (QWebSocket* socket = ws_->nextPendingConnection()) {
        // The content is never read: a frame or message beyond these closes the channel (1009).
        socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(options_.limits.liveFrameBytes));
        socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(options_.limits.liveMessageBytes));
        // The token was checked before the handshake; the peer's address ties the channel to it.
        auto it = std::find_if(pendingUpgrades_.begin(), pendingUpgrades_.end(), [&](const PendingUpgrade& p) {
            return p.address == socket->peerAddress() && p.port == socket->peerPort();
        });
        if (it == pendingUpgrades_.end() || draining_) {
            // While draining, the entry exists but will not be used, so it is dropped along with
            // the channel.
            if (it != pendingUpgrades_.end()) pendingUpgrades_.erase(it);
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            socket->deleteLater();
            continue;
        }
        // Copies what it needs from the pending entry, which is erased right after.
        live_.push_back({socket, it->caller.accountId, it->caller.deviceId, it->caller.sessionId});
        pendingUpgrades_.erase(it);
        socket->setParent(this);
        connect(socket, &QWebSocket::disconnected, this, [this, socket]() {
            // Also sweeps out entries whose socket was deleted without passing through here.
            std::erase_if(live_, [&](const LiveChannel& c) { return c.socket == socket || !c.socket; });
            // Deferred because the socket is still emitting the signal being handled.
            socket->deleteLater();
        });
    }
}

void PlatformServer::closeSessions(const std::vector<long long>& sessionIds) {
    for (LiveChannel& channel : live_) {
        // Matches by session, not by device or account: with channels on sessions 7, 8 and 9 and
        // the ids 7 and 9, the channel on 8 stays open.
        if (channel.socket && std::find(sessionIds.begin(), sessionIds.end(), channel.sessionId) != sessionIds.end()) {
            channel.socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("session ended"));
        }
    }
}

}  // namespace tpos::platform
