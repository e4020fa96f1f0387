#pragma once
// The shop platform server inside the test process, on a free loopback port, with its state in
// memory and cheap password hashing. While it lives, the application is pointed at it through
// TPOS_PLATFORM_URL.
#include <QByteArray>

#include <memory>
#include <optional>
#include <string>

#include "common/json.h"
#include "server/platform_server.h"

namespace tpos::test {

class LocalPlatform {
public:
    explicit LocalPlatform(const std::string& dataPath = {});
    ~LocalPlatform();
    LocalPlatform(const LocalPlatform&) = delete;
    LocalPlatform& operator=(const LocalPlatform&) = delete;

    platform::PlatformServer& server() { return *server_; }
    platform::PlatformServer* operator->() { return server_.get(); }
    std::string baseUrl() const { return server_->baseUrl(); }

private:
    std::unique_ptr<platform::PlatformServer> server_;
};

// One plain HTTP exchange, for tests of the server itself.
struct HttpExchange {
    int status = 0;  // 0 when no answer came
    QByteArray body;
    Json json;       // the body decoded, or null
    QByteArray date;  // the answer's Date header
    QByteArray platformTime;  // and its Platform-Time
    Json error() const { return json.is_object() && json.contains("error") ? json["error"] : Json(); }
};

HttpExchange httpCall(const std::string& baseUrl, const QByteArray& method, const QByteArray& path,
                      const std::optional<Json>& body = std::nullopt, const std::string& bearer = {});

}  // namespace tpos::test
