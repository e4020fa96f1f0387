/*
 * Turns the bytes at the front of a buffer into a request, and an answer back into bytes.
 * parseRequestHead consumes nothing: it reads the buffer from its start on each call and reports a
 * status and the length of the head, so a caller can ask again once more bytes are there and cut
 * the head off itself. The request's own methods then derive path, segments and connection wishes
 * from what was stored, and parseJsonBody scans a body before the JSON reader builds it. Calls
 * share nothing but two test switches that formatResponseHead reads.
 */
#include "server/http_message.h"

#include <QUrl>

#include <algorithm>
#include <atomic>
#include <charconv>

#include "common/time_text.h"

namespace tpos::platform {
namespace {

// Checks a method or a header name. A blank is refused too, so "Content-Length : 5" fails on its
// name instead of passing as some other header, and a folded line that starts with a space is
// refused as well.
bool isToken(QByteArrayView text) {
    if (text.isEmpty()) return false;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127 || c == ':' || c == '(' || c == ')' || c == ',' || c == '/' || c == '"') return false;
    }
    return true;
}

// Visible ASCII only: a target carries its other bytes percent-encoded.
bool isTarget(QByteArrayView text) {
    // The leading slash rules out "*" and full URLs, and segments() counts on it when it drops the
    // first byte.
    if (!text.startsWith('/')) return false;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127) return false;
    }
    return true;
}

// Field values may hold tabs and any byte from space up, but no other control character.
bool isFieldValue(QByteArrayView text) {
    for (char c : text) {
        // As a signed char, bytes from 128 up would be negative and fall under the test for
        // control characters; the cast lets them through.
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u < 32 && c != '\t') || u == 127) return false;
    }
    return true;
}

// A line feed not preceded by a carriage return, within the first `length` bytes.
bool hasBareLineFeed(const QByteArray& buffer, qsizetype length) {
    for (qsizetype at = buffer.indexOf('\n'); at >= 0 && at < length; at = buffer.indexOf('\n', at + 1)) {
        if (at == 0 || buffer[at - 1] != '\r') return true;
    }
    return false;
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
        case 408: return "Request Timeout";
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
    // The split comes before the decoding: "/a%2Fb/c" gives "a/b" and "c". A bare "/" gives one
    // empty segment, and a slash at the end adds one.
    const QList<QByteArray> parts = p.mid(1).split('/');
    for (const QByteArray& part : parts) out << QUrl::fromPercentEncoding(part);
    return out;
}

Json HttpRequest::json() const {
    if (body.trimmed().isEmpty()) return nullptr;
    return parseJsonBody(body, 64).value_or(Json(nullptr));
}

bool HttpRequest::wantsClose() const {
    const QByteArray connection = header("connection").trimmed().toLower();
    // An HTTP/1.0 client has to ask for keep-alive, a 1.1 client has to ask for closing. The
    // header may be a list such as "keep-alive, Upgrade", so the word is looked for inside it.
    if (version == "HTTP/1.0") return !connection.contains("keep-alive");
    return connection.contains("close");
}

bool HttpRequest::isWebSocketUpgrade() const {
    return header("upgrade").trimmed().compare("websocket", Qt::CaseInsensitive) == 0 &&
           header("connection").toLower().contains("upgrade");
}

RequestHead parseRequestHead(const QByteArray& buffer, qsizetype maxHeadBytes) {
    RequestHead head;
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        // A head with bare line feeds would never end; it is refused as soon as one is seen.
        if (hasBareLineFeed(buffer, buffer.size())) {
            head.status = RequestHead::Status::Invalid;
        } else if (buffer.size() > maxHeadBytes) {
            head.status = RequestHead::Status::TooLarge;
        }
        return head;
    }
    // Invalid is the standing verdict from here on: a plain return refuses the head, and Complete
    // is set after the last check. With any other status the request may be half filled.
    head.status = RequestHead::Status::Invalid;
    // Searched up to the blank line and no further, since a body already in the buffer may hold
    // line feeds.
    if (hasBareLineFeed(buffer, end)) return head;
    if (end + 4 > maxHeadBytes) {
        head.status = RequestHead::Status::TooLarge;
        return head;
    }
    // For "GET / HTTP/1.1", "Host: a" and the blank line, end is 23 and headLength 27; a body or
    // the next request starts at byte 27.
    head.headLength = end + 4;
    const QList<QByteArray> lines = buffer.left(end).split('\n');

    QByteArray requestLine = lines.value(0);
    requestLine.chop(lines.size() > 1 ? 1 : 0);  // every line but the last ends in "\r"
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || !isTarget(parts[1])) return head;
    if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0") return head;
    head.request.method = parts[0];
    head.request.target = parts[1];
    head.request.version = parts[2];

    // Counted apart from the list because header() shows the first match and would hide a second
    // Content-Length.
    int lengths = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (i + 1 < lines.size()) line.chop(1);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon))) return head;
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (!isFieldValue(value)) return head;
        if (line.left(colon).compare("content-length", Qt::CaseInsensitive) == 0) ++lengths;
        head.request.headers.append({line.left(colon), value});
    }

    // Bodies come only with one plain length; chunked uploads are not accepted, and two lengths
    // (which a proxy might read otherwise) are refused.
    if (head.request.hasHeader("transfer-encoding") || lengths > 1) return head;
    if (lengths == 1) {
        const QByteArray length = head.request.header("content-length");
        // Eighteen digits stay below the signed 64-bit limit of about 9.22e18, so toLongLong
        // cannot overflow. The digit test below also refuses "+5" and "-5", which toLongLong would
        // take.
        if (length.isEmpty() || length.size() > 18) return head;
        for (char c : length) {
            if (c < '0' || c > '9') return head;
        }
        head.contentLength = length.toLongLong();
    }
    // An upgrade the WebSocket handshake cannot answer is refused here.
    if (head.request.isWebSocketUpgrade() && head.request.header("sec-websocket-key").trimmed().isEmpty()) return head;
    head.status = RequestHead::Status::Complete;
    return head;
}

namespace {

bool isNumberChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Whether the number the text starts with is an integer (no fraction, no exponent) beyond the
// signed 64-bit range.
bool integerOutOfRange(const char* at, const char* end) {
    const char* last = std::find_if_not(at, end, isNumberChar);
    if (std::any_of(at, last, [](char c) { return c == '.' || c == 'e' || c == 'E'; })) return false;
    long long value = 0;
    // 9223372036854775807 fits and 9223372036854775808 does not. A run that is no number at all
    // gives another error and counts as in range, as the reader refuses it later.
    return std::from_chars(at, last, value).ec == std::errc::result_out_of_range;
}

}  // namespace

std::optional<Json> parseJsonBody(const QByteArray& body, int maxDepth, Integers integers) {
    // The nesting is counted the way the JSON reader tokenises, up to where the text stops
    // being JSON; the reader refuses the rest. Numbers are found the same way.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    // Marks that the previous character belonged to a number, so each number is tested once, from
    // its start. Without it, the digits after the point in 0.12345678901234567890 would be taken
    // for an integer out of range.
    bool inNumber = false;
    const char* end = body.constData() + body.size();
    for (const char* at = body.constData(); at != end; ++at) {
        const char c = *at;
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With maxDepth 64 the 64th open bracket passes and the 65th is refused.
            if (++depth > maxDepth) return std::nullopt;
        } else if (c == ']' || c == '}') {
            // May fall below zero on a stray bracket; the reader stops at that bracket and refuses
            // the text.
            --depth;
        } else if (integers == Integers::Int64Only && !inNumber && ((c >= '0' && c <= '9') || c == '-') &&
                   integerOutOfRange(at, end)) {
            return std::nullopt;
        }
        inNumber = !inString && isNumberChar(c);
    }
    Json out = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (out.is_discarded()) return std::nullopt;
    return out;
}

namespace {
std::atomic<bool> dateLeftOut{false};
std::atomic<bool> platformTimeLeftOut{false};
}  // namespace

void leaveOutDateForTesting(bool leaveOut) { dateLeftOut.store(leaveOut); }
void leaveOutPlatformTimeForTesting(bool leaveOut) { platformTimeLeftOut.store(leaveOut); }

QByteArray formatResponseHead(const HttpAnswer& answer, qsizetype bodyLength, bool close) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
    if (!answer.contentType.isEmpty()) out += "Content-Type: " + answer.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(bodyLength) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    // The platform's clock: each computer reads its own against it, to the millisecond where the
    // platform's own member is there.
    if (!dateLeftOut.load()) {
        // Read once, so both headers tell the same instant.
        const TimePoint at = now();
        out += "Date: " + QByteArray::fromStdString(httpDateText(at)) + "\r\n";
        if (!platformTimeLeftOut.load()) out += "Platform-Time: " + QByteArray::fromStdString(platformTimeText(at)) + "\r\n";
    }
    // Written as they stand, so names and values must come without line ends.
    for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
    if (close) out += "Connection: close\r\n";
    out += "\r\n";
    return out;
}

QByteArray formatResponse(const HttpAnswer& answer, bool close, bool headOnly) {
    QByteArray out = formatResponseHead(answer, answer.body.size(), close);
    if (!headOnly) out += answer.body;
    return out;
}

}  // namespace tpos::platform
