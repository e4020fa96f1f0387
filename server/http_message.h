#pragma once
// The small part of HTTP/1.1 the platform speaks: a request head read from the front of a
// buffer, a body of Content-Length bytes, and a complete answer written in one piece. Heads are
// read strictly (CRLF line ends, one Content-Length of digits, no chunked bodies), so a proxy in
// front and this server never disagree on where a request ends.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

#include "common/json.h"

namespace tpos::platform {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method;
    QByteArray target;  // as sent: path and query, still percent-encoded
    QByteArray version;
    HttpHeaders headers;
    QByteArray body;
    QByteArray peer;  // the client's address, as the limits count it

    // The first header of that name (case-insensitive), or empty.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    // The path without the query, still encoded.
    QByteArray path() const;
    // The path's segments after the leading "/", each percent-decoded on its own, so an
    // encoded "/" stays inside its segment.
    QStringList segments() const;
    // The body as JSON: null when it is empty or not JSON (for the request log).
    Json json() const;
    bool wantsClose() const;
    bool isWebSocketUpgrade() const;
    // HEAD is answered like GET, without the body.
    bool isHead() const { return method == "HEAD"; }
};

struct RequestHead {
    enum class Status { NeedMore, Complete, Invalid, TooLarge };
    Status status = Status::NeedMore;
    HttpRequest request;       // method, target, version and headers when Complete
    qsizetype headLength = 0;  // bytes of the head including the blank line
    qint64 contentLength = 0;
};

// Looks for a complete request head of at most maxHeadBytes at the start of the buffer.
RequestHead parseRequestHead(const QByteArray& buffer, qsizetype maxHeadBytes);

// Which integers a body may hold: any (as the JSON reader keeps them, the largest as unsigned or
// as a double), or only those of the signed 64 bits the platform stores, so that none is ever
// stored as another number.
enum class Integers { Any, Int64Only };

// The body as a JSON value: none when it is not JSON, nests arrays and objects deeper than
// maxDepth (refused before anything is built, so no input can exhaust the stack), or holds an
// integer the given rule refuses.
std::optional<Json> parseJsonBody(const QByteArray& body, int maxDepth, Integers integers = Integers::Any);

struct HttpAnswer {
    int status = 200;
    QByteArray body;
    QByteArray contentType;
    HttpHeaders headers;  // besides Content-Type, Content-Length, Cache-Control and Connection
};

// The status line, headers and body of an answer; without the body (its length still stated)
// for a HEAD request.
QByteArray formatResponse(const HttpAnswer& answer, bool close, bool headOnly = false);
// Only the head, for an answer whose body is written separately.
QByteArray formatResponseHead(const HttpAnswer& answer, qsizetype bodyLength, bool close);
// Tests: answers without their Date header (and the Platform-Time beside it), as a platform of an
// earlier version sent them; or only without Platform-Time, as the version after sent them.
void leaveOutDateForTesting(bool leaveOut);
void leaveOutPlatformTimeForTesting(bool leaveOut);

}  // namespace tpos::platform
