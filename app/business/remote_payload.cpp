#include "business/remote_events.h"

namespace tpos {

bool holdsEventVersion(const Row& stored, const Json& document) {
    const auto updatedAt = payloadText(document, "updated_at");
    return updatedAt && jsonString(stored.at("updated_at")) == *updatedAt &&
           jsonInt(stored.at("sync_version"), 0) == payloadInteger(document, "sync_version").value_or(1);
}

bool olderThanHeld(const Row& stored, const Json& document) {
    return payloadInteger(document, "sync_version").value_or(1) < jsonInt(stored.at("sync_version"), 0);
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
