/*
 * Reads members of a caller's JSON map strictly: a value of the wrong kind throws a TypeError
 * naming the key. The optional readers go through isPresent, which treats a missing key, a null
 * member and a map that is no object alike as absent, whereas payloadMap demands its member.
 */
#include "common/member_reads.h"

#include <cmath>
#include <limits>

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
    // Numbers and booleans are accepted as texts.
    return jsonString(v);
}

std::optional<double> payloadNumber(const Json& map, const char* key) { return optionalNumber(map, key); }

std::optional<long long> payloadInteger(const Json& map, const char* key) {
    const auto number = optionalNumber(map, key);
    if (!number) return std::nullopt;
    if (!std::isfinite(*number)) throw TypeError(std::string(key) + " is not a finite number");
    const Json& v = map.at(key);
    // 2^63: the first whole number no long long holds.
    constexpr double kBeyond = 9223372036854775808.0;
    // An unsigned value is compared as an integer because its double is rounded:
    // 9223372036854775807 becomes 2^63 there and would be refused against kBeyond. For reals the
    // lower bound is inclusive, since -2^63 itself fits a long long.
    const bool held = v.is_number_unsigned() ? v.get<unsigned long long>() <= std::numeric_limits<long long>::max()
                      : v.is_number_float()  ? *number < kBeyond && *number >= -kBeyond
                                             : true;
    if (!held) throw TypeError(std::string(key) + " is beyond a whole number");
    // A fraction is cut toward zero, 3.9 to 3, and the range check above must precede this cast.
    return v.is_number_float() ? static_cast<long long>(*number) : v.get<long long>();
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
        // One bad element refuses the whole list, so no caller gets a partial one.
        if (!element.is_object()) throw TypeError(std::string(key) + " holds an element that is not a map");
        out.push_back(element);
    }
    return out;
}

}  // namespace tpos
