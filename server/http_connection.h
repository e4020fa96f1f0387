#pragma once
// One accepted TCP connection: reads requests one after another (keep-alive, pipelined or not)
// and writes their answers, under the server's time-outs and limits. A request head is only
// peeked at until it is known not to be a WebSocket upgrade, so an upgrade reaches the WebSocket
// server with its handshake still unread.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

#include "server/http_message.h"
#include "server/platform_api.h"

class QTcpSocket;

namespace tpos::platform {

class PlatformServer;

class HttpConnection : public QObject {
public:
    HttpConnection(PlatformServer* server, QTcpSocket* socket, QByteArray client);

    QTcpSocket* socket() const { return socket_; }

    // Writes a whole answer; the connection then reads on, or closes when asked to (or when the
    // server is stopping).
    void respond(const HttpAnswer& answer, bool close);
    // Refuses a request whose body (or rest) is still arriving: writes the answer, shuts the
    // sending side once it is out, and reads and drops what still comes until the client closes
    // or the linger limits end it. Closing with unread bytes would reset the connection, and the
    // client would lose the answer.
    void refuse(const HttpAnswer& answer);
    // Announces the whole body but sends only its first half before closing.
    void respondCut(const HttpAnswer& answer);
    // Gives the socket away (to the WebSocket server) and ends this connection object.
    QTcpSocket* release();
    // Drops the connection at once.
    void close();
    // The server is stopping: closes now unless a request is being answered, else after its answer.
    void drain();

private:
    enum class Phase {
        Idle,       // between requests
        Head,       // a head has begun
        Body,       // the head was taken in, the body is arriving
        Busy,       // the request is being answered
        Closing,    // the last answer is being written
        Lingering,  // refused with input unread: the answer goes out, what arrives is dropped
    };
    struct Pending {
        HttpRequest request;
        qint64 length = 0;
        std::optional<PlatformApi::Admission> admission;
    };

    void process();
    void readRequests();
    enum class HeadStep {
        Wait,      // for more bytes, or the connection was handed on or is closing
        Answered,  // refused on its head alone
        Body,      // taken in: its body comes next
    };
    HeadStep readHead();
    // Whether the whole body is there.
    bool readBody();
    void fail(int status, const char* code);
    // Starts the time-out of the phase; a body's deadline comes first.
    void arm(std::chrono::milliseconds timeout);
    // The time-out ran out: a body past its deadline is answered 408, anything else is closed.
    void onDeadline();
    void onBytesWritten();
    // While lingering: drops what has arrived and waits for more, within the limits.
    void dropArrivals();
    void shutSendingOnceWritten();

    PlatformServer* server_;
    QTcpSocket* socket_;
    QByteArray client_;
    QTimer deadline_;
    Phase phase_ = Phase::Idle;
    std::optional<Pending> pending_;
    bool headOnly_ = false;     // the request being answered is a HEAD
    bool inProcess_ = false;    // answers written from inside the reading loop let the loop go on
    bool writeBlocked_ = false; // waiting for the client to take its earlier answers
    bool draining_ = false;
    QDeadlineTimer bodyEnd_;  // the whole body of the request being read must be in by then
    QDeadlineTimer lingerEnd_;
    bool sendingShut_ = false;
};

}  // namespace tpos::platform
