#pragma once
// The shop platform server: one TCP listener carrying HTTP/1.1 and, on the same port, the live
// WebSocket channel. State lives in a SQLite file, or in memory when no file is given.
//
// Besides the network routes it offers a C++ interface for tests only: scripted answers, token
// expiry, a log of every request, and stopping and resuming the listener.
#include <QByteArray>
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
#include "server/http_message.h"
#include "server/platform_api.h"

class QTcpServer;
class QTcpSocket;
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
};

// Every request the server read, in order, with its headers and body as received.
using LoggedRequest = HttpRequest;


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
    int liveConnectionCount() const;

    // Sends a short message on every live channel of the account.
    void notifyLive(const std::string& accountId);

private:
    friend class HttpConnection;
    void onNewConnection();
    void onLiveConnection();
    // Called by a connection with a complete request; answers through the connection.
    void dispatch(HttpConnection* connection, HttpRequest request);
    void answer(HttpConnection* connection, const HttpRequest& request, const ScriptedAnswer& script);
    void upgrade(HttpConnection* connection, const HttpRequest& request);

    struct HeldRequest {
        QPointer<HttpConnection> connection;
        HttpRequest request;
        ScriptedAnswer script;
    };
    struct LiveChannel {
        QPointer<QWebSocket> socket;
        std::string accountId;
        std::string deviceId;
    };
    struct PendingUpgrade {
        QHostAddress address;
        quint16 port;
        Caller caller;
    };

    PlatformOptions options_;
    std::unique_ptr<Db> db_;
    std::unique_ptr<PlatformApi> api_;
    QTcpServer* tcp_;
    QWebSocketServer* ws_;
    QHostAddress address_;
    quint16 port_ = 0;
    std::vector<QPointer<HttpConnection>> connections_;
    std::vector<PendingUpgrade> pendingUpgrades_;
    std::vector<LiveChannel> live_;
    std::map<QByteArray, std::deque<ScriptedAnswer>> scripts_;
    std::map<QByteArray, std::deque<HeldRequest>> held_;
    std::vector<LoggedRequest> log_;
    bool logging_ = false;
};

}  // namespace tpos::platform
