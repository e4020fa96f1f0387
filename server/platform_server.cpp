#include "server/platform_server.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <exception>

#include "server/platform_store.h"

namespace tpos::platform {

namespace {
constexpr qint64 kMaxBodyBytes = 8 * 1024 * 1024;
const QByteArray kJsonType = "application/json; charset=utf-8";
const QByteArray kLivePath = "/api/v2/sync/live";
}  // namespace

// One accepted TCP connection: reads requests one after another (keep-alive) and writes their
// answers. The request head is only peeked at until it is known not to be a WebSocket upgrade,
// so an upgrade reaches the WebSocket server with its handshake still unread.
class HttpConnection : public QObject {
public:
    HttpConnection(PlatformServer* server, QTcpSocket* socket) : QObject(server), server_(server), socket_(socket) {
        socket_->setParent(this);
        connect(socket_, &QTcpSocket::readyRead, this, &HttpConnection::process);
        connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }

    QTcpSocket* socket() const { return socket_; }

    void process() {
        while (socket_ != nullptr && !busy_) {
            if (!head_) {
                const RequestHead head = parseRequestHead(socket_->peek(socket_->bytesAvailable()));
                if (head.status == RequestHead::Status::NeedMore) return;
                if (head.status == RequestHead::Status::TooLarge) return fail(431, "HEADERS_TOO_LARGE");
                if (head.status == RequestHead::Status::Invalid) return fail(400, "INVALID_REQUEST");
                if (head.request.method == "GET" && head.request.path() == kLivePath &&
                    head.request.isWebSocketUpgrade()) {
                    busy_ = true;
                    server_->upgrade(this, head.request);
                    return;
                }
                if (head.contentLength > kMaxBodyBytes) return fail(413, "PAYLOAD_TOO_LARGE");
                socket_->read(head.headLength);
                head_ = head;
                // A client that asks first (curl does for larger bodies) is told to send the body.
                if (head.contentLength > 0 &&
                    head.request.header("expect").compare("100-continue", Qt::CaseInsensitive) == 0) {
                    socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
                }
            }
            const qint64 missing = head_->contentLength - head_->request.body.size();
            if (missing > 0) head_->request.body += socket_->read(missing);
            if (head_->request.body.size() < head_->contentLength) return;
            HttpRequest request = std::move(head_->request);
            head_.reset();
            busy_ = true;
            server_->dispatch(this, std::move(request));
        }
    }

    // Writes a whole answer; the connection then reads on, or closes when asked to.
    void respond(int status, const QByteArray& body, const QByteArray& contentType, bool close) {
        if (socket_ == nullptr) return;
        socket_->write(formatResponse(status, body, contentType, close));
        if (close) {
            socket_->disconnectFromHost();
            return;
        }
        busy_ = false;
        QTimer::singleShot(0, this, &HttpConnection::process);
    }

    // Announces the whole body but sends only its first half before closing.
    void respondCut(int status, const QByteArray& body, const QByteArray& contentType) {
        if (socket_ == nullptr) return;
        const qsizetype announced = std::max<qsizetype>(body.size(), 1);
        socket_->write(formatResponseHead(status, announced, contentType, false));
        socket_->write(body.left(body.size() / 2));
        socket_->flush();
        socket_->disconnectFromHost();
    }

    // Gives the socket away (to the WebSocket server) and ends this connection object.
    QTcpSocket* release() {
        QTcpSocket* socket = socket_;
        socket_ = nullptr;
        socket->disconnect(this);
        socket->setParent(nullptr);
        deleteLater();
        return socket;
    }

    void close() {
        if (socket_ != nullptr) socket_->abort();
    }

private:
    void fail(int status, const char* code) {
        busy_ = true;
        respond(status, QByteArray(R"({"error":")") + code + "\"}", kJsonType, true);
    }

    PlatformServer* server_;
    QTcpSocket* socket_;
    std::optional<RequestHead> head_;
    bool busy_ = false;  // a request is being answered; later ones wait in the socket
};

PlatformServer::PlatformServer(const std::string& dataPath, PlatformOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      db_(openPlatformDatabase(dataPath)),
      api_(std::make_unique<PlatformApi>(*db_, options_)),
      tcp_(new QTcpServer(this)),
      ws_(new QWebSocketServer(QStringLiteral("tolvane-platform"), QWebSocketServer::NonSecureMode, this)) {
    connect(tcp_, &QTcpServer::newConnection, this, &PlatformServer::onNewConnection);
    connect(ws_, &QWebSocketServer::newConnection, this, &PlatformServer::onLiveConnection);
}

PlatformServer::~PlatformServer() { stopListening(); }

bool PlatformServer::listen(const QHostAddress& address, quint16 port) {
    if (!tcp_->listen(address, port)) return false;
    address_ = address;
    port_ = tcp_->serverPort();
    return true;
}

QString PlatformServer::errorString() const { return tcp_->errorString(); }

std::string PlatformServer::baseUrl() const {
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

bool PlatformServer::listenAgain() { return tcp_->listen(address_, port_); }

void PlatformServer::scriptNext(const QByteArray& path, ScriptedAnswer answer) {
    scripts_[path].push_back(std::move(answer));
}

bool PlatformServer::releaseHeld(const QByteArray& path) {
    auto it = held_.find(path);
    if (it == held_.end() || it->second.empty()) return false;
    HeldRequest held = std::move(it->second.front());
    it->second.pop_front();
    if (held.connection) answer(held.connection, held.request, held.script);
    return true;
}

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
        return c.socket && c.socket->state() == QAbstractSocket::ConnectedState;
    }));
}

void PlatformServer::notifyLive(const std::string& accountId) {
    for (LiveChannel& channel : live_) {
        if (channel.socket && channel.accountId == accountId) channel.socket->sendTextMessage("changed");
    }
}

void PlatformServer::onNewConnection() {
    while (QTcpSocket* socket = tcp_->nextPendingConnection()) {
        connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                          [](const QPointer<HttpConnection>& c) { return c.isNull(); }),
                           connections_.end());
        connections_.emplace_back(new HttpConnection(this, socket));
    }
}

void PlatformServer::dispatch(HttpConnection* connection, HttpRequest request) {
    if (logging_) log_.push_back(request);
    ScriptedAnswer script;
    auto it = scripts_.find(request.path());
    if (it != scripts_.end() && !it->second.empty()) {
        script = std::move(it->second.front());
        it->second.pop_front();
    }
    if (script.neverAnswer) return;
    if (script.hold) {
        script.hold = false;
        const QByteArray path = request.path();
        held_[path].push_back({connection, std::move(request), std::move(script)});
        return;
    }
    if (script.delay.count() > 0) {
        QPointer<HttpConnection> guard(connection);
        QTimer::singleShot(script.delay, this, [this, guard, request = std::move(request), script]() {
            if (guard) answer(guard, request, script);
        });
        return;
    }
    answer(connection, request, script);
}

void PlatformServer::answer(HttpConnection* connection, const HttpRequest& request, const ScriptedAnswer& script) {
    int status = 0;
    QByteArray body;
    QByteArray contentType = script.contentType;
    if (script.status) {
        status = *script.status;
        body = script.body;
    } else {
        ApiAnswer a;
        try {
            a = api_->handle(request);
        } catch (const std::exception& e) {
            qWarning("platform: %s %s failed: %s", request.method.constData(), request.path().constData(), e.what());
            a = ApiAnswer{500, Json{{"error", "INTERNAL_ERROR"}}};
        }
        status = a.status;
        body = QByteArray::fromStdString(jsonText(a.body));
        contentType = kJsonType;
    }
    if (script.closeMidBody) {
        connection->respondCut(status, body, contentType);
        return;
    }
    connection->respond(status, body, contentType, request.wantsClose());
}

void PlatformServer::upgrade(HttpConnection* connection, const HttpRequest& request) {
    if (logging_) log_.push_back(request);
    std::string code;
    const auto caller = api_->authenticate(request.header("authorization"), code);
    if (!caller) {
        connection->respond(401, QByteArray::fromStdString(jsonText(Json{{"error", code}})), kJsonType, true);
        return;
    }
    QTcpSocket* socket = connection->release();
    const QHostAddress address = socket->peerAddress();
    const quint16 port = socket->peerPort();
    pendingUpgrades_.push_back({address, port, *caller});
    // A handshake that fails never becomes a channel; its entry goes with its socket.
    connect(socket, &QObject::destroyed, this, [this, address, port]() {
        std::erase_if(pendingUpgrades_, [&](const PendingUpgrade& p) { return p.address == address && p.port == port; });
    });
    ws_->handleConnection(socket);
}

void PlatformServer::onLiveConnection() {
    while (QWebSocket* socket = ws_->nextPendingConnection()) {
        // The token was checked before the handshake; the peer's address ties the channel to it.
        auto it = std::find_if(pendingUpgrades_.begin(), pendingUpgrades_.end(), [&](const PendingUpgrade& p) {
            return p.address == socket->peerAddress() && p.port == socket->peerPort();
        });
        if (it == pendingUpgrades_.end()) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            socket->deleteLater();
            continue;
        }
        live_.push_back({socket, it->caller.accountId, it->caller.deviceId});
        pendingUpgrades_.erase(it);
        socket->setParent(this);
        connect(socket, &QWebSocket::disconnected, this, [this, socket]() {
            live_.erase(std::remove_if(live_.begin(), live_.end(),
                                       [&](const LiveChannel& c) { return c.socket == socket || !c.socket; }),
                        live_.end());
            socket->deleteLater();
        });
    }
}

}  // namespace tpos::platform
