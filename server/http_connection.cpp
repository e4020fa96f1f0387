#include "server/http_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QMetaObject>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>
#include <exception>

#include "server/platform_server.h"

namespace tpos::platform {

namespace {
const QByteArray kLivePath = "/api/v2/sync/live";
}  // namespace

namespace {

// A client whose socket holds back the last part of a request body until the earlier part is
// acknowledged (most HTTP clients leave Nagle's algorithm on) would otherwise wait for the delayed
// acknowledgement, about 40 ms, on every request with a body. Linux leaves quick acknowledgement
// again after a few packets, so it is asked for at every read.
void acknowledgeAtOnce(QTcpSocket& socket) {
#ifdef TCP_QUICKACK
    const int on = 1;
    setsockopt(static_cast<int>(socket.socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
    Q_UNUSED(socket);
#endif
}

}  // namespace

HttpConnection::HttpConnection(PlatformServer* server, QTcpSocket* socket, QByteArray client)
    : QObject(server), server_(server), socket_(socket), client_(std::move(client)) {
    socket_->setParent(this);
    // Answers go out as soon as they are written, not after the client acknowledges earlier bytes.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    deadline_.setSingleShot(true);
    // A coarse timer may fire early, and a body's deadline is then not yet past.
    deadline_.setTimerType(Qt::PreciseTimer);
    connect(&deadline_, &QTimer::timeout, this, &HttpConnection::onDeadline);
    connect(socket_, &QTcpSocket::readyRead, this, &HttpConnection::process);
    connect(socket_, &QTcpSocket::bytesWritten, this, &HttpConnection::onBytesWritten);
    connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // A new connection has as long for its first head as a kept one has after its first byte.
    arm(server_->limits().headTimeout);
}

void HttpConnection::arm(std::chrono::milliseconds timeout) {
    // While a body arrives, no wait reaches past the body's own deadline.
    if (phase_ == Phase::Body) {
        timeout = std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(bodyEnd_.remainingTimeAsDuration()));
    }
    deadline_.start(timeout);
}

void HttpConnection::onDeadline() {
    if (phase_ == Phase::Body && bodyEnd_.hasExpired()) {
        // The client is told why; what it still sends is read and dropped, as after any refusal.
        pending_.reset();
        fail(408, "REQUEST_TIMEOUT");
        return;
    }
    close();
}

void HttpConnection::process() {
    if (socket_ != nullptr) acknowledgeAtOnce(*socket_);
    if (inProcess_ || socket_ == nullptr) return;
    if (phase_ == Phase::Lingering) {
        dropArrivals();
        return;
    }
    inProcess_ = true;
    try {
        readRequests();
    } catch (const std::exception& e) {
        server_->logFailure("reading a request", e.what());
        fail(500, "INTERNAL_ERROR");
    } catch (...) {
        server_->logFailure("reading a request", "unknown error");
        fail(500, "INTERNAL_ERROR");
    }
    inProcess_ = false;
}

void HttpConnection::readRequests() {
    const ServerLimits& limits = server_->limits();
    int answered = 0;
    while (socket_ != nullptr && (phase_ == Phase::Idle || phase_ == Phase::Head || phase_ == Phase::Body)) {
        if (phase_ != Phase::Body && draining_) {
            close();
            return;
        }
        if (socket_->bytesToWrite() > limits.maxUnsentBytes) {
            // The client does not take its answers: its next requests wait until it does.
            if (!writeBlocked_) arm(limits.stallTimeout);
            writeBlocked_ = true;
            return;
        }
        if (answered == limits.requestsPerTurn) {
            // Other connections are served before this one's next requests.
            QMetaObject::invokeMethod(this, &HttpConnection::process, Qt::QueuedConnection);
            return;
        }
        if (phase_ != Phase::Body) {
            const HeadStep step = readHead();
            if (step == HeadStep::Wait) return;
            if (step == HeadStep::Answered) {
                ++answered;
                continue;
            }
        }
        if (!readBody()) return;

        Pending pending = std::move(*pending_);
        pending_.reset();
        phase_ = Phase::Busy;
        deadline_.stop();
        headOnly_ = pending.request.isHead();
        ++answered;
        server_->dispatch(this, std::move(pending.request), std::move(pending.admission));
    }
}

HttpConnection::HeadStep HttpConnection::readHead() {
    const ServerLimits& limits = server_->limits();
    if (socket_->bytesAvailable() == 0) return HeadStep::Wait;
    if (phase_ == Phase::Idle) {
        phase_ = Phase::Head;
        arm(limits.headTimeout);
    }
    const RequestHead head = parseRequestHead(socket_->peek(limits.maxHeadBytes + 1), limits.maxHeadBytes);
    switch (head.status) {
        case RequestHead::Status::NeedMore: return HeadStep::Wait;
        case RequestHead::Status::TooLarge: fail(431, "HEADERS_TOO_LARGE"); return HeadStep::Wait;
        case RequestHead::Status::Invalid: fail(400, "INVALID_REQUEST"); return HeadStep::Wait;
        case RequestHead::Status::Complete: break;
    }
    HttpRequest request = head.request;
    request.peer = client_;
    if (request.method == "GET" && request.path() == kLivePath && request.isWebSocketUpgrade()) {
        phase_ = Phase::Busy;
        deadline_.stop();
        server_->upgrade(this, request);
        return HeadStep::Wait;
    }
    socket_->read(head.headLength);

    // Routed and its token checked before its body is read: a request no route takes is
    // answered without reading what it carries.
    headOnly_ = request.isHead();
    const PlatformServer::HeadVerdict verdict = server_->admitHead(request, head.contentLength);
    if (verdict.refusal) {
        if (head.contentLength > 0) {
            // Its body is not read: the connection ends after the answer.
            refuse(*verdict.refusal);
        } else {
            phase_ = Phase::Busy;
            respond(*verdict.refusal, request.wantsClose());
        }
        return HeadStep::Answered;
    }
    pending_ = Pending{std::move(request), head.contentLength, verdict.admission};
    phase_ = Phase::Body;
    bodyEnd_ = QDeadlineTimer(limits.bodyTimeout, Qt::PreciseTimer);
    arm(limits.stallTimeout);
    // A client that asks first (curl does for larger bodies) is told to send the body.
    if (head.contentLength > 0 &&
        pending_->request.header("expect").compare("100-continue", Qt::CaseInsensitive) == 0) {
        socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    return HeadStep::Body;
}

bool HttpConnection::readBody() {
    QByteArray& body = pending_->request.body;
    const qint64 missing = pending_->length - body.size();
    if (missing > 0) {
        const QByteArray more = socket_->read(missing);
        if (!more.isEmpty()) {
            body += more;
            arm(server_->limits().stallTimeout);
        }
    }
    return body.size() >= pending_->length;
}

void HttpConnection::respond(const HttpAnswer& answer, bool close) {
    if (socket_ == nullptr) return;
    close = close || draining_;
    socket_->write(formatResponse(answer, close, headOnly_));
    headOnly_ = false;
    if (close) {
        phase_ = Phase::Closing;
        // A client that never takes the last answer is dropped after the stall time-out.
        arm(server_->limits().stallTimeout);
        socket_->disconnectFromHost();
        return;
    }
    phase_ = Phase::Idle;
    arm(server_->limits().idleTimeout);
    if (!inProcess_) QMetaObject::invokeMethod(this, &HttpConnection::process, Qt::QueuedConnection);
}

void HttpConnection::refuse(const HttpAnswer& answer) {
    if (socket_ == nullptr) return;
    const ServerLimits& limits = server_->limits();
    phase_ = Phase::Lingering;
    lingerEnd_ = QDeadlineTimer(limits.lingerTimeout);
    socket_->write(formatResponse(answer, true, headOnly_));
    headOnly_ = false;
    socket_->flush();
    shutSendingOnceWritten();
    dropArrivals();
}

void HttpConnection::dropArrivals() {
    if (socket_ == nullptr) return;
    socket_->skip(socket_->bytesAvailable());
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(lingerEnd_.remainingTimeAsDuration());
    arm(std::min(server_->limits().lingerQuietTimeout, left));
}

void HttpConnection::shutSendingOnceWritten() {
    if (sendingShut_ || socket_ == nullptr || socket_->bytesToWrite() > 0) return;
    sendingShut_ = true;
    // The client reads the answer to its end; its own side stays open for what it still sends.
    ::shutdown(static_cast<int>(socket_->socketDescriptor()), SHUT_WR);
}

void HttpConnection::respondCut(const HttpAnswer& answer) {
    if (socket_ == nullptr) return;
    const qsizetype announced = std::max<qsizetype>(answer.body.size(), 1);
    socket_->write(formatResponseHead(answer, announced, false));
    socket_->write(answer.body.left(answer.body.size() / 2));
    socket_->flush();
    phase_ = Phase::Closing;
    socket_->disconnectFromHost();
}

void HttpConnection::onBytesWritten() {
    if (socket_ == nullptr) return;
    if (phase_ == Phase::Closing) {
        arm(server_->limits().stallTimeout);
    } else if (phase_ == Phase::Lingering) {
        shutSendingOnceWritten();
    } else if (writeBlocked_) {
        arm(server_->limits().stallTimeout);
        if (socket_->bytesToWrite() <= server_->limits().maxUnsentBytes) {
            writeBlocked_ = false;
            arm(server_->limits().idleTimeout);
            process();
        }
    }
}

QTcpSocket* HttpConnection::release() {
    QTcpSocket* socket = socket_;
    socket_ = nullptr;
    deadline_.stop();
    socket->disconnect(this);
    socket->setParent(nullptr);
    deleteLater();
    return socket;
}

void HttpConnection::close() {
    deadline_.stop();
    if (socket_ != nullptr) socket_->abort();
    deleteLater();
}

void HttpConnection::drain() {
    draining_ = true;
    // An answer on its way, or a refusal being read out, ends by itself within its limits.
    if (phase_ == Phase::Busy || phase_ == Phase::Closing || phase_ == Phase::Lingering) return;
    close();
}

void HttpConnection::fail(int status, const char* code) {
    // The rest of what the client sends is not read.
    refuse(HttpAnswer{status, QByteArray(R"({"error":")") + code + "\"}", "application/json; charset=utf-8", {}});
}

}  // namespace tpos::platform
