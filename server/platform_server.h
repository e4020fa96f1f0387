#pragma once
// The shop platform server: one TCP listener carrying HTTP/1.1 and, on the same port, the live
// WebSocket channel. State lives in a SQLite file, or in memory when no file is given. Password
// hashing runs on a small pool of worker threads; everything else on the event loop.
//
// Besides the network routes it offers a C++ interface for tests only: scripted answers, token
// expiry, a log of every request, stopping and resuming the listener, and holding the hashing pool.
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "server/hash_pool.h"
#include "server/http_message.h"
#include "server/assistant_relay.h"
#include "server/platform_api.h"
#include "server/sync_stream.h"

class QTcpServer;
class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;

namespace tpos::platform {

class HttpConnection;

// How the next request on a path is answered instead of (or on top of) its route.
struct ScriptedAnswer {
    // With a status, this status and body are the answer and the route does not run.
    std::optional<int> status;
    QByteArray body;
    QByteArray contentType = "application/json; charset=utf-8";
    std::chrono::milliseconds delay{0};  // answer only after this long
    bool neverAnswer = false;            // keep the connection open without answering
    bool hold = false;                   // leave it unanswered until releaseHeld() on its path
    bool closeMidBody = false;           // send the head and half the body, then close
    bool closeUnanswered = false;        // close the connection without any answer
};

// Every request the server read, in order, with its headers and body as received.
using LoggedRequest = HttpRequest;

// The address a client is counted under: IPv4 as is, IPv6 by its /64 (one subscriber's network).
QByteArray clientKey(const QHostAddress& address);

class PlatformServer : public QObject {
    Q_OBJECT
public:
    // An empty data path keeps the state in memory.
    explicit PlatformServer(const std::string& dataPath = {}, PlatformOptions options = {},
                            QObject* parent = nullptr);
    ~PlatformServer() override;

    // Port 0 takes a free port; port() tells which.
    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return port_; }
    QHostAddress address() const { return address_; }
    QString errorString() const;
    // "http://127.0.0.1:PORT"
    std::string baseUrl() const;

    // Closes the listener and every open connection; listenAgain() takes the same port again.
    void stopListening();
    bool listenAgain();
    // Stops taking connections and requests, answers the requests already received, closes the
    // connections and live channels, then emits drained() (at the latest after the drain time-out).
    void drain();

    const ServerLimits& limits() const { return options_.limits; }
    // Open HTTP connections and live channels.
    int openConnections() const { return open_; }

    // ---- test interface ----
    PlatformOptions& options() { return options_; }
    void setRotateRefreshTokens(bool rotate) { options_.rotateRefreshTokens = rotate; }
    void expireAccessToken(const std::string& deviceId) { api_->expireAccessToken(deviceId); }
    void expireRefreshToken(const std::string& deviceId) { api_->expireRefreshToken(deviceId); }
    // Queued per path (without query); each request on the path takes the next one.
    void scriptNext(const QByteArray& path, ScriptedAnswer answer);
    // Answers the oldest held request on the path now (its route runs now); false when none is held.
    bool releaseHeld(const QByteArray& path);
    int heldCount(const QByteArray& path) const;
    // The log holds passwords and tokens as sent, so it is kept only when asked for.
    void setRequestLogging(bool on) { logging_ = on; }
    const std::vector<LoggedRequest>& requests() const { return log_; }
    // The logged requests on one path (without query).
    std::vector<LoggedRequest> requestsTo(const QByteArray& path) const;
    void clearRequests() { log_.clear(); }
    Db& database() { return *db_; }
    HashPool& hashPool() { return *hashPool_; }
    int liveConnectionCount() const;

    // The model behind the assistant relay (none: not configured); the scripted one in tests.
    void setModelBackend(std::unique_ptr<ModelBackend> backend) { assistant_->setBackend(std::move(backend)); }
    AssistantRelay& assistant() { return *assistant_; }

    // Sends a short message on every live channel of the account (but that of one device).
    void notifyLive(const std::string& accountId, const std::string& exceptDevice = {});
    SyncStream& stream() { return *stream_; }
    // The next live-channel openings are refused (401) as a handshake with a bad token is.
    void refuseLiveHandshakes(int count) { refuseLive_ = count; }

Q_SIGNALS:
    void drained();

private:
    friend class HttpConnection;

    // What a request head was let in to: its route (none while a scripted answer waits on its
    // path), or the answer that refuses it.
    struct HeadVerdict {
        std::optional<PlatformApi::Admission> admission;
        std::optional<HttpAnswer> refusal;
    };

    void onNewConnection();
    void onLiveConnection();
    HeadVerdict admitHead(const HttpRequest& head, qint64 contentLength);
    // Called by a connection with a complete request; answers through the connection.
    void dispatch(HttpConnection* connection, HttpRequest request, std::optional<PlatformApi::Admission> admission);
    void answer(HttpConnection* connection, const HttpRequest& request, const ScriptedAnswer& script,
                const std::optional<PlatformApi::Admission>& admission);
    // Sends the route's answer, now or when its hashing job is done.
    void serve(HttpConnection* connection, const HttpRequest& request, Reply reply);
    void upgrade(HttpConnection* connection, const HttpRequest& request);
    void closeSessions(const std::vector<long long>& sessionIds);
    void countConnection(QTcpSocket* socket, const QByteArray& client);
    void checkDrained();
    // Logs a failure without the request's content: what was being done and the error alone.
    void logFailure(const QByteArray& what, const char* error) const;

    struct HeldRequest {
        QPointer<HttpConnection> connection;
        HttpRequest request;
        ScriptedAnswer script;
        std::optional<PlatformApi::Admission> admission;
    };
    struct LiveChannel {
        QPointer<QWebSocket> socket;
        std::string accountId;
        std::string deviceId;
        long long sessionId = 0;
    };
    struct PendingUpgrade {
        QHostAddress address;
        quint16 port;
        Caller caller;
    };

    PlatformOptions options_;
    std::unique_ptr<Db> db_;
    std::unique_ptr<PlatformApi> api_;
    std::unique_ptr<SyncStream> stream_;
    std::unique_ptr<AssistantRelay> assistant_;
    // After the API: destroyed first, so no job finishes into a gone API.
    std::unique_ptr<HashPool> hashPool_;
    QTcpServer* tcp_;
    QWebSocketServer* ws_;
    QTimer* drainTimer_;
    QHostAddress address_;
    quint16 port_ = 0;
    int open_ = 0;
    QHash<QByteArray, int> perClient_;
    bool draining_ = false;
    std::vector<QPointer<HttpConnection>> connections_;
    std::vector<PendingUpgrade> pendingUpgrades_;
    std::vector<LiveChannel> live_;
    std::map<QByteArray, std::deque<ScriptedAnswer>> scripts_;
    std::map<QByteArray, std::deque<HeldRequest>> held_;
    std::vector<LoggedRequest> log_;
    bool logging_ = false;
    int refuseLive_ = 0;
};

}  // namespace tpos::platform
