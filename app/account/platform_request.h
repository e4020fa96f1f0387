#pragma once
// One HTTP request to the shop platform with a JSON answer: no redirect followed, 25 s to
// connect, the answer's status and headers within the answer time-out (45 s unless given), the
// body then read without a limit. The body is decoded (strict UTF-8, empty as {}, otherwise a
// JSON object) before the status is looked at; a status of 400 or more then becomes an
// AccountException with the answer's "error" code, or "HTTP_" and the status.
#include <QNetworkAccessManager>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "common/json.h"
#include "common/time_text.h"

namespace tpos {

inline constexpr std::chrono::milliseconds kPlatformConnectTimeout{25'000};
inline constexpr std::chrono::milliseconds kPlatformAnswerTimeout{45'000};

struct PlatformRequest {
    std::string method;  // "GET", "POST", "PATCH" or "DELETE"
    std::string path;    // begins with "/", may carry a query
    std::optional<Json> body;
    std::optional<std::string> token;  // sent as "Bearer " + token
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::string> bodyText = std::nullopt;  // a JSON text sent as it is, in place of body
    // Told the platform's clock of an answer that carries a readable Platform-Time or Date, error
    // answers too.
    std::function<void(const PlatformReading&)> onPlatformTime = nullptr;
};

// Sends the request to platformBaseUrl() + path. Fails with the failures of account_errors.h.
QCoro::Task<Json> sendPlatformRequest(QNetworkAccessManager& network, PlatformRequest request);

// The answer body as the platform requests read it (strict UTF-8, blank as {}, a JSON object);
// throws a MalformedAnswer failure otherwise.
Json decodePlatformAnswer(const QByteArray& body);

}  // namespace tpos
