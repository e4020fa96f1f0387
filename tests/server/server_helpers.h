#pragma once
// Small builders for the platform's request bodies.
#include <string>

#include "support/local_platform.h"

namespace tpos::test {

inline Json registration(const std::string& phone = "03 123 456", const std::string& password = "secret1",
                         const std::string& deviceKey = "owner-pc") {
    return Json{{"phone", phone},         {"name", "سامي"},        {"password", password},
                {"storeName", "دكان سامي"}, {"deviceKey", deviceKey}, {"platform", "windows"},
                {"label", "CASHIER-1"}};
}

inline Json signInBody(const std::string& phone, const std::string& password, const std::string& deviceKey,
                       const std::string& memberName = {}) {
    Json body{{"phone", phone}, {"password", password}};
    if (!memberName.empty()) body["memberName"] = memberName;
    body["deviceKey"] = deviceKey;
    body["platform"] = "windows";
    body["label"] = "PC";
    return body;
}

inline std::string accessOf(const HttpExchange& e) { return e.json.value("accessToken", ""); }
inline std::string refreshOf(const HttpExchange& e) { return e.json.value("refreshToken", ""); }

}  // namespace tpos::test
