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

bool lateDocumentEvent(Db& db, const std::optional<Row>& held, const std::string& action, const Json& payload,
                       const std::string& aggregate) {
    if (action == "deleted") return false;
    if (!held) return _documentDeleted(db, aggregate);
    const Json& invoice = payloadMap(payload, "invoice");
    return holdsEventVersion(*held, invoice) || olderThanHeld(*held, invoice);
}

StockPlace replayedDocumentPlace(const Json& payload, const std::string& action, bool held, const std::string& now) {
    const std::optional<std::string> at =
        action == "deleted" ? payloadText(payload, "deleted_at")
                            : payloadText(payloadMap(payload, "invoice"), held ? "updated_at" : "created_at");
    return {.at = at.value_or(now), .replayed = true};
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
