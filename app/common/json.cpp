#include "common/json.h"

#include <QCryptographicHash>
#include <QByteArray>
#include <cmath>

namespace tpos {

std::string jsonText(const Json& value) { return value.dump(); }

std::string sha256Hex(const std::string& bytes) {
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())), QCryptographicHash::Sha256);
    return digest.toHex().toStdString();
}

double jsonDouble(const Json& value, double fallback) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        char* end = nullptr;
        const double d = std::strtod(s.c_str(), &end);
        if (end != s.c_str() && *end == '\0') return d;
    }
    return fallback;
}

long long jsonInt(const Json& value, long long fallback) {
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        return std::isfinite(d) ? static_cast<long long>(d) : fallback;
    }
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        char* end = nullptr;
        const long long n = std::strtoll(s.c_str(), &end, 10);
        if (end != s.c_str() && *end == '\0') return n;
    }
    return fallback;
}

std::string jsonString(const Json& value, const std::string& fallback) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return fallback;
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    if (value.is_number_float() || value.is_boolean()) return value.dump();
    return fallback;
}

Json nullable(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json nullable(const std::optional<long long>& id) { return id ? Json(*id) : Json(nullptr); }

}  // namespace tpos
