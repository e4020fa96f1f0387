#include "business/remote_events.h"

#include <cmath>

namespace tpos {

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
    return v.is_number_float() ? static_cast<long long>(*number) : jsonInt(v);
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

bool holdsEventVersion(const Row& stored, const Json& document) {
    const auto updatedAt = payloadText(document, "updated_at");
    return updatedAt && jsonString(stored.at("updated_at")) == *updatedAt &&
           jsonInt(stored.at("sync_version"), 0) == payloadInteger(document, "sync_version").value_or(1);
}

std::string leading(const std::string& text, size_t n) {
    size_t at = 0;
    size_t characters = 0;
    while (at < text.size() && characters < n) {
        ++at;
        // UTF-8 continuation bytes belong to the character before them.
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
        ++characters;
    }
    return text.substr(0, at);
}

}  // namespace tpos
