/*
 * Chooses the platform's base address from the environment or, when that value is unset or empty,
 * the built-in default, and passes either through the same check, which returns the cleaned text
 * or throws.
 */
#include "account/platform_address.h"

#include <QHostAddress>
#include <QUrl>

#ifndef TPOS_PLATFORM_URL_DEFAULT
#define TPOS_PLATFORM_URL_DEFAULT "http://127.0.0.1:8640"
#endif

namespace tpos {
namespace {

bool isLoopbackHost(const QString& host) {
    if (host.compare("localhost", Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

}  // namespace

PlatformAddressRefused::PlatformAddressRefused(const std::string& address)
    : PlatformFailure(AccountFailureKind::Other,
                      "platform address refused (https, or http to a loopback host only): " +
                          QUrl(QString::fromStdString(address)).toDisplayString(QUrl::RemoveUserInfo).toStdString()) {}

std::string checkedPlatformAddress(const std::string& address) {
    QString text = QString::fromStdString(address).trimmed();
    while (text.endsWith('/')) text.chop(1);
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A query or fragment here would swallow the path appended later.
    const bool shapeOk = url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty() && !url.hasQuery() &&
                         !url.hasFragment();
    const bool secure = scheme == "https" || (scheme == "http" && isLoopbackHost(url.host()));
    if (!shapeOk || !secure) throw PlatformAddressRefused(address);
    return text.toStdString();
}

std::string platformBaseUrl() {
    const QByteArray configured = qgetenv("TPOS_PLATFORM_URL");
    return checkedPlatformAddress(configured.isEmpty() ? std::string(TPOS_PLATFORM_URL_DEFAULT)
                                                       : configured.toStdString());
}

}  // namespace tpos
