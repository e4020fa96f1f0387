#pragma once
// The small part of HTTP/1.1 the platform speaks: a request head read from the front of a
// buffer, a body of Content-Length bytes, and a complete answer written in one piece.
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

    // The first header of that name (case-insensitive), or empty.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    // The path without the query, still encoded.
    QByteArray path() const;
    // The path's segments after the leading "/", each percent-decoded on its own, so an
    // encoded "/" stays inside its segment.
    QStringList segments() const;
    // The body as JSON: null when it is empty or not JSON.
    Json json() const;
    bool wantsClose() const;
    bool isWebSocketUpgrade() const;
};

struct RequestHead {
    enum class Status { NeedMore, Complete, Invalid, TooLarge };
    Status status = Status::NeedMore;
    HttpRequest request;       // method, target, version and headers when Complete
    qsizetype headLength = 0;  // bytes of the head including the blank line
    qint64 contentLength = 0;
};

inline constexpr qsizetype kMaxHeadBytes = 16 * 1024;

// Looks for a complete request head at the start of the buffer.
RequestHead parseRequestHead(const QByteArray& buffer);

// The status line, headers and body of an answer. The body is sent as is, with its length.
QByteArray formatResponse(int status, const QByteArray& body, const QByteArray& contentType, bool close);
// Only the head, for an answer whose body is written separately.
QByteArray formatResponseHead(int status, qsizetype bodyLength, const QByteArray& contentType, bool close);

}  // namespace tpos::platform
