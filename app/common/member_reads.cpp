#include "common/member_reads.h"

#include <cmath>

#include "common/errors.h"

namespace tpos {

bool isPresent(const Json& map, const char* key) {
    if (!map.is_object()) return false;
    const auto it = map.find(key);
    return it != map.end() && !it->is_null();
}

std::optional<double> optionalNumber(const Json& map, const char* key) {
    if (!isPresent(map, key)) return std::nullopt;
    const Json& v = map.at(key);
    if (!v.is_number()) throw TypeError(std::string(key) + " is not a number");
    return v.get<double>();
}

std::optional<std::string> payloadText(const Json& map, const char* key) {
    if (!isPresent(map, key)) return std::nullopt;
    const Json& v = map.at(key);
    if (v.is_object() || v.is_array()) throw TypeError(std::string(key) + " is not a text");
    return jsonString(v);
}

std::optional<double> payloadNumber(const Json& map, const char* key) { return optionalNumber(map, key); }

std::optional<long long> payloadInteger(const Json& map, const char* key) {
    const auto number = optionalNumber(map, key);
    if (!number) return std::nullopt;
    if (!std::isfinite(*number)) throw TypeError(std::string(key) + " is not a finite number");
    const Json& v = map.at(key);
    if (!v.is_number_float()) return jsonInt(v);
    // A real outside the 64 bits has no integer to be truncated to.
    if (!(*number >= -0x1p63 && *number < 0x1p63)) throw TypeError(std::string(key) + " is beyond a 64-bit integer");
    return static_cast<long long>(*number);
}

const Json& payloadMap(const Json& map, const char* key) {
    if (!map.is_object() || !map.contains(key) || !map.at(key).is_object())
        throw TypeError(std::string(key) + " is not a map");
    return map.at(key);
}

std::vector<Json> payloadMaps(const Json& map, const char* key) {
    if (!isPresent(map, key)) return {};
    const Json& list = map.at(key);
    if (!list.is_array()) throw TypeError(std::string(key) + " is not a list");
    std::vector<Json> out;
    out.reserve(list.size());
    for (const Json& element : list) {
        if (!element.is_object()) throw TypeError(std::string(key) + " holds an element that is not a map");
        out.push_back(element);
    }
    return out;
}

}  // namespace tpos
