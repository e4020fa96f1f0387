#include "server/http_message.h"

#include <QUrl>

namespace tpos::platform {
namespace {

bool isToken(QByteArrayView text) {
    if (text.isEmpty()) return false;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127 || c == ':' || c == '(' || c == ')' || c == ',' || c == '/' || c == '"') return false;
    }
    return true;
}

QByteArray reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 409: return "Conflict";
        case 413: return "Payload Too Large";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

}  // namespace

QByteArray HttpRequest::header(QByteArrayView name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

bool HttpRequest::hasHeader(QByteArrayView name) const {
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

QByteArray HttpRequest::path() const {
    const qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

QStringList HttpRequest::segments() const {
    QStringList out;
    const QByteArray p = path();
    const QList<QByteArray> parts = p.mid(1).split('/');
    for (const QByteArray& part : parts) out << QUrl::fromPercentEncoding(part);
    return out;
}

Json HttpRequest::json() const {
    if (body.trimmed().isEmpty()) return nullptr;
    Json out = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    return out.is_discarded() ? Json(nullptr) : out;
}

bool HttpRequest::wantsClose() const {
    const QByteArray connection = header("connection").trimmed().toLower();
    if (version == "HTTP/1.0") return !connection.contains("keep-alive");
    return connection.contains("close");
}

bool HttpRequest::isWebSocketUpgrade() const {
    return header("upgrade").trimmed().compare("websocket", Qt::CaseInsensitive) == 0 &&
           header("connection").toLower().contains("upgrade");
}

RequestHead parseRequestHead(const QByteArray& buffer) {
    RequestHead head;
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        head.status = buffer.size() > kMaxHeadBytes ? RequestHead::Status::TooLarge : RequestHead::Status::NeedMore;
        return head;
    }
    if (end + 4 > kMaxHeadBytes) {
        head.status = RequestHead::Status::TooLarge;
        return head;
    }
    head.headLength = end + 4;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    head.status = RequestHead::Status::Invalid;

    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !isToken(requestLine[0]) || !requestLine[1].startsWith('/')) return head;
    if (requestLine[2] != "HTTP/1.1" && requestLine[2] != "HTTP/1.0") return head;
    head.request.method = requestLine[0];
    head.request.target = requestLine[1];
    head.request.version = requestLine[2];

    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r')) line.chop(1);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon))) return head;
        head.request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }

    // Bodies come only with a length; chunked uploads are not accepted.
    if (head.request.hasHeader("transfer-encoding")) return head;
    const QByteArray length = head.request.header("content-length");
    if (!length.isEmpty()) {
        bool ok = false;
        head.contentLength = length.toLongLong(&ok);
        if (!ok || head.contentLength < 0) return head;
    }
    head.status = RequestHead::Status::Complete;
    return head;
}

QByteArray formatResponseHead(int status, qsizetype bodyLength, const QByteArray& contentType, bool close) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (!contentType.isEmpty()) out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(bodyLength) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    if (close) out += "Connection: close\r\n";
    out += "\r\n";
    return out;
}

QByteArray formatResponse(int status, const QByteArray& body, const QByteArray& contentType, bool close) {
    return formatResponseHead(status, body.size(), contentType, close) + body;
}

}  // namespace tpos::platform
