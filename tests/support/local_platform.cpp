/*
 * Runs a platform server for tests and makes single HTTP calls. The constructor starts listening
 * before it publishes the address, since the port is known only then; the destructor withdraws the
 * variable. httpCall() blocks its caller until the exchange coroutine has copied the reply into
 * plain values.
 */
#include "support/local_platform.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotask.h>

#include <cstdlib>
#include <stdexcept>

#include "server/secrets.h"

namespace tpos::test {

LocalPlatform::LocalPlatform(const std::string& dataPath) {
    platform::PlatformOptions options;
    options.hashCost = platform::HashCost::minimal();
    server_ = std::make_unique<platform::PlatformServer>(dataPath, options);
    server_->setRequestLogging(true);
    // Port 0 lets the system pick a free port, so test programs running side by side don't
    // collide.
    if (!server_->listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("the local platform cannot listen: " + server_->errorString().toStdString());
    }
    qputenv("TPOS_PLATFORM_URL", QByteArray::fromStdString(server_->baseUrl()));
}

LocalPlatform::~LocalPlatform() { qunsetenv("TPOS_PLATFORM_URL"); }

namespace {

QCoro::Task<HttpExchange> exchange(QByteArray method, QUrl url, std::optional<Json> body, std::string bearer) {
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // A redirect comes back as it is, so a test sees the 3xx status itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!bearer.empty()) request.setRawHeader("authorization", QByteArray::fromStdString("Bearer " + bearer));
    QByteArray data;
    if (body) {
        data = QByteArray::fromStdString(jsonText(*body));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    }
    QNetworkReply* reply = body ? manager.sendCustomRequest(request, method, data)
                                : manager.sendCustomRequest(request, method);
    co_await reply;
    HttpExchange out;
    // Without an HTTP answer the attribute is an invalid QVariant, whose toInt() gives 0.
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    out.date = reply->rawHeader("Date");
    out.platformTime = reply->rawHeader("Platform-Time");
    // The last argument turns exceptions off: a body that isn't JSON, an empty one included, is
    // parsed as discarded and becomes null below.
    out.json = Json::parse(out.body.constData(), out.body.constData() + out.body.size(), nullptr, false);
    if (out.json.is_discarded()) out.json = nullptr;
    reply->deleteLater();
    co_return out;
}

}  // namespace

HttpExchange httpCall(const std::string& baseUrl, const QByteArray& method, const QByteArray& path,
                      const std::optional<Json>& body, const std::string& bearer) {
    const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(baseUrl) + path, QUrl::StrictMode);
    return QCoro::waitFor(exchange(method, url, body, bearer));
}

}  // namespace tpos::test
