#pragma once
// Small builders for the platform's request bodies, and raw clients for what a well-behaved
// HTTP client never sends.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>

#include "support/local_platform.h"

namespace tpos::test {

inline Json registration(const std::string& phone = "03 123 456", const std::string& password = "secret1",
                         const std::string& deviceKey = "owner-pc") {
    return Json{{"phone", phone},         {"name", "سامي"},        {"password", password},
                {"storeName", "دكان سامي"}, {"deviceKey", deviceKey}, {"platform", "windows"},
                {"label", "CASHIER-1"}};
}

inline Json signInBody(const std::string& phone, const std::string& password, const std::string& deviceKey,
                       const std::string& memberName = {}) {
    Json body{{"phone", phone}, {"password", password}};
    if (!memberName.empty()) body["memberName"] = memberName;
    body["deviceKey"] = deviceKey;
    body["platform"] = "windows";
    body["label"] = "PC";
    return body;
}

inline std::string accessOf(const HttpExchange& e) { return e.json.value("accessToken", ""); }
inline std::string refreshOf(const HttpExchange& e) { return e.json.value("refreshToken", ""); }

// Runs the event loop until the condition holds; the bound only keeps a broken test from hanging.
inline bool runUntil(const std::function<bool()>& condition) {
    const QDeadlineTimer bound(std::chrono::seconds(20));
    QTimer wake;  // so that the wait for events comes back to look at the bound
    wake.start(std::chrono::milliseconds(20));
    while (!condition() && !bound.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return condition();
}

// The platform program as a newcomer runs it: on a free loopback port, with its data in a file.
class PlatformProgram {
public:
    explicit PlatformProgram(const std::string& data, const QStringList& more = {}) {
        process_.setProgram(TPOS_PLATFORM_PROGRAM);
        process_.setArguments(QStringList{"--listen", "127.0.0.1:0", "--data", QString::fromStdString(data)} + more);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.setReadChannel(QProcess::StandardError);
        process_.start();
        if (!process_.waitForStarted()) return;
        while (!firstLine_.contains('\n') && process_.waitForReadyRead(20000)) firstLine_ += process_.readAllStandardError();
        const qsizetype at = firstLine_.indexOf("http://");
        if (at >= 0) url_ = firstLine_.mid(at).trimmed().toStdString();
    }
    ~PlatformProgram() {
        process_.terminate();
        if (!process_.waitForFinished(10000)) process_.kill();
        process_.waitForFinished();
    }
    const std::string& url() const { return url_; }
    const QByteArray& firstLine() const { return firstLine_; }
    // Sends the signal and returns the exit code, or -1 when the program did not end by itself.
    int stop(int signal) {
        ::kill(static_cast<pid_t>(process_.processId()), signal);
        if (!process_.waitForFinished(20000) || process_.exitStatus() != QProcess::NormalExit) return -1;
        return process_.exitCode();
    }
    // Ends the program at once (SIGKILL): nothing of it runs after this.
    void killNow() {
        process_.kill();
        process_.waitForFinished();
    }

private:
    QProcess process_;
    QByteArray firstLine_;
    std::string url_;
};

// One connection sending raw bytes and collecting whatever comes back.
class RawClient {
public:
    // From a given loopback address (127.0.0.2 counts as another client), or from 127.0.0.1.
    explicit RawClient(quint16 port, const QHostAddress& from = {}) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
        if (!from.isNull()) socket.bind(from);
        socket.connectToHost(QHostAddress::LocalHost, port);
        runUntil([this] { return socket.state() == QAbstractSocket::ConnectedState || closed; });
    }
    void send(const QByteArray& bytes) {
        socket.write(bytes);
        socket.flush();
    }
    // Complete answers received so far (each head and its Content-Length of body).
    int answers() const {
        int n = 0;
        qsizetype at = 0;
        while (true) {
            const qsizetype end = received.indexOf("\r\n\r\n", at);
            if (end < 0) return n;
            const QByteArray head = received.mid(at, end - at).toLower();
            const qsizetype length = head.indexOf("content-length: ");
            const qsizetype next = end + 4 + (length < 0 ? 0 : head.mid(length + 16).split('\r')[0].toLongLong());
            if (next > received.size()) return n;
            if (!head.startsWith("http/1.1 100 ")) ++n;
            at = next;
        }
    }
    bool waitForAnswers(int count) { return runUntil([&] { return answers() >= count || closed; }) && answers() >= count; }
    bool waitForClose() { return runUntil([&] { return closed; }); }

    QTcpSocket socket;
    QByteArray received;
    bool closed = false;
};

// A client on a plain socket, for what a Qt socket does not do: it sends its whole request even
// after the server has answered, and keeps its own side open after the server shut its side.
// Reads and writes block, bounded by 20 s so that a broken server cannot hang a test; from the
// event loop's thread use only small sends and poll().
class PlainClient {
public:
    explicit PlainClient(quint16 port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const timeval bound{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~PlainClient() { close(); }
    PlainClient(const PlainClient&) = delete;
    PlainClient& operator=(const PlainClient&) = delete;

    // Sends every byte; false at the first failure (a reset connection).
    bool sendAll(const QByteArray& bytes) {
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd_, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += n;
        }
        return connected_;
    }
    // Reads until the server's side ends; what was read, however it ended.
    QByteArray readToEnd() {
        while (!ended && receive(0)) {
        }
        return received;
    }
    // Reads what has arrived without waiting; whether the server's side has ended.
    bool poll() {
        while (!ended && receive(MSG_DONTWAIT)) {
        }
        return ended;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    QByteArray received;
    bool ended = false;  // the server shut its side, or the connection was reset

private:
    bool receive(int flags) {
        char buffer[16384];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, flags);
        if (n > 0) {
            received.append(buffer, n);
            return true;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && flags != 0) return false;
        ended = true;
        return false;
    }

    int fd_ = -1;
    bool connected_ = false;
};

// Sends raw bytes on a fresh connection and returns everything read until the server closes it
// or the expected number of answers has arrived.
inline QByteArray rawExchange(quint16 port, const QByteArray& bytes, int answers = 1) {
    RawClient client(port);
    client.send(bytes);
    client.waitForAnswers(answers);
    return client.received;
}

}  // namespace tpos::test
