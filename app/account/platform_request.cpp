/*
 * Turns one platform request into a JSON object or an exception. sendPlatformRequest() builds the
 * address and headers, waits under two deadlines, then sorts the outcome in a fixed order: expiry,
 * transport error, clock report, body decoding, status. Each step relies on the earlier ones, so
 * the status is read as a number once it is known to exist. transportKind() and isTransportError()
 * split Qt's error list between failures of the connection and answers that did arrive.
 */
#include "account/platform_request.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QUrl>
#include <qcoro/qcoronetworkreply.h>

#include <memory>

#include "account/account_errors.h"
#include "account/platform_address.h"
#include "common/reply_deadlines.h"

namespace tpos {
namespace {

AccountFailureKind transportKind(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyNotFoundError:
        case QNetworkReply::ProxyTimeoutError:
            return AccountFailureKind::NoConnection;
        case QNetworkReply::TimeoutError:
            return AccountFailureKind::TimeOut;
        default:
            return AccountFailureKind::Other;
    }
}

// Errors of the transport itself (network and proxy layers); the others are HTTP statuses whose
// answers are read like any other. Qt files a 407 status under the proxy errors even when the
// answer came whole: with a status it is read like any other answer.
bool isTransportError(QNetworkReply::NetworkError error, bool hasStatus) {
    // Without a status no answer came, so the same error then counts as a transport failure by the
    // test below.
    if (error == QNetworkReply::ProxyAuthenticationRequiredError && hasStatus) return false;
    // Qt numbers network errors below 100, proxy errors from 101 to 199 and content errors from
    // 201. A refused connection (1) is a transport error; a 404, filed as ContentNotFoundError
    // (203), is not.
    return error != QNetworkReply::NoError && static_cast<int>(error) < 200;
}

}  // namespace

Json decodePlatformAnswer(const QByteArray& body) {
    // Stateless makes a sequence cut off at the end of the body count as an error; a stateful
    // decoder would hold it back and wait for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError()) {
        throw PlatformFailure(AccountFailureKind::MalformedAnswer, "the platform's answer is not valid UTF-8");
    }
    if (text.trimmed().isEmpty()) return Json::object();
    // With exceptions turned off, a syntax error gives a discarded value, which becomes a
    // MalformedAnswer below instead of the JSON library's own exception.
    Json answer = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (answer.is_discarded()) {
        throw PlatformFailure(AccountFailureKind::MalformedAnswer, "the platform's answer is not JSON");
    }
    if (!answer.is_object()) {
        throw PlatformFailure(AccountFailureKind::MalformedAnswer, "the platform's answer is not a JSON object");
    }
    return answer;
}

// The request is taken by value because the coroutine reads it again after its wait, when the
// caller's object may be gone.
QCoro::Task<Json> sendPlatformRequest(QNetworkAccessManager& network, PlatformRequest r) {
    const QUrl url(QString::fromStdString(platformBaseUrl() + r.path), QUrl::StrictMode);
    if (!url.isValid()) throw PlatformFailure(AccountFailureKind::Other, "invalid platform request path");

    QNetworkRequest request(url);
    // A redirect comes back as an ordinary answer, so the bearer token goes to the base address
    // alone. A 302 with a blank body is below 400 and returns {}.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // HTTP/1.1 only: the connect time-out ends on requestSent, which is known to come over HTTP/1.1.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setRawHeader("accept", "application/json");
    if (r.token) request.setRawHeader("authorization", QByteArray::fromStdString("Bearer " + *r.token));
    QByteArray data;
    const bool hasBody = r.body || r.bodyText;
    if (hasBody) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=utf-8");
        // bodyText wins when both are set.
        data = QByteArray::fromStdString(r.bodyText ? *r.bodyText : jsonText(*r.body));
    }

    const QByteArray method = QByteArray::fromStdString(r.method);
    // sent and arrived enclose the wait, and both go into the PlatformReading together with the
    // platform's own time.
    const TimePoint sent = steadyNow();
    // The guard owns the reply from here on, through each throw and co_return below.
    std::unique_ptr<QNetworkReply, DeleteLater> reply(hasBody ? network.sendCustomRequest(request, method, data)
                                                              : network.sendCustomRequest(request, method));

    QCoro::Task<ReplyExpiry> replied =
        awaitReply(reply.get(), kPlatformConnectTimeout, r.timeout.value_or(kPlatformAnswerTimeout));
    const ReplyExpiry expired = co_await std::move(replied);
    const TimePoint arrived = steadyNow();

    if (expired == ReplyExpiry::Connect) {
        throw PlatformFailure(AccountFailureKind::NoConnection, "no connection to the platform within 25 seconds");
    }
    if (expired == ReplyExpiry::Answer) {
        throw PlatformFailure(AccountFailureKind::TimeOut, "the platform did not answer in time");
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An answer broken off midway has a status and a transport error as well; it throws here, so a
    // partial body is not decoded.
    if (isTransportError(reply->error(), status.isValid()) || !status.isValid()) {
        AccountFailureKind kind = transportKind(reply->error());
        // Closed before any answer came, the connection is as lost as one never made; closed in
        // the middle of an answer, it stays another failure.
        if (!status.isValid() && (reply->error() == QNetworkReply::RemoteHostClosedError ||
                                  reply->error() == QNetworkReply::ProxyConnectionClosedError)) {
            kind = AccountFailureKind::NoConnection;
        }
        throw PlatformFailure(kind, "platform request failed: " + reply->errorString().toStdString());
    }

    // Reported before the body is decoded, so a 500 or a malformed body still delivers its time.
    if (r.onPlatformTime) {
        // The platform's time to the millisecond where it gives it, else its Date to the second.
        if (const auto platform = parsePlatformTime(reply->rawHeader("Platform-Time").toStdString())) {
            r.onPlatformTime(PlatformReading{platform->first, arrived, sent, platform->second});
        } else if (const std::optional<TimePoint> date = parseHttpDate(reply->rawHeader("Date").toStdString())) {
            r.onPlatformTime(PlatformReading{*date, arrived, sent, std::chrono::seconds(1)});
        }
    }
    // A 502 that carries an HTML page therefore ends as MalformedAnswer, while a 502 with a blank
    // body becomes "HTTP_502".
    const Json answer = decodePlatformAnswer(reply->readAll());
    const int code = status.toInt();
    if (code < 400) co_return answer;
    const auto error = answer.find("error");
    // An error that is not a string is passed on as its JSON text; a null one counts as absent and
    // falls through to the status.
    if (error != answer.end() && !error->is_null()) {
        throw AccountException(error->is_string() ? error->get<std::string>() : jsonText(*error));
    }
    throw AccountException("HTTP_" + std::to_string(code));
}

}  // namespace tpos
