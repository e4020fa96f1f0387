#include "business/remote_events.h"

#include "common/time_text.h"
#include "database/order_clock.h"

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

std::optional<std::string> sentOrderTime(const Json& from) {
    std::optional<std::string> sent = payloadText(from, "order_time");
    if (sent && !parseOrderTimeText(*sent)) sent.reset();
    return sent;
}

std::string replayedOrderTime(Db& db, const Json& from, const std::optional<std::string>& localTime) {
    if (const std::optional<std::string> sent = sentOrderTime(from)) return *sent;
    if (const std::optional<std::string> read = localTime ? orderTimeOfLocalText(*localTime) : std::nullopt) {
        heardOrderTime(db, *read);
        return *read;
    }
    return nextOrderTime(db, now());
}

std::string documentOrderTime(const Json& document, const std::string& createdAt) {
    return sentOrderTime(document).value_or(orderTimeOfLocal(createdAt));
}

StockPlace replayedDocumentPlace(Db& db, const Json& payload, const std::string& action, bool held,
                                 const std::string& now) {
    const bool deleted = action == "deleted";
    const Json& document = deleted ? payload : payloadMap(payload, "invoice");
    const std::optional<std::string> at =
        payloadText(document, deleted ? "deleted_at" : held ? "updated_at" : "created_at");
    // A document new here is placed whole at its creation; an edit of the copy held here and a
    // deletion at their own time, which the event carries.
    const std::string order = replayedOrderTime(db, deleted || held ? payload : document, at);
    return {.at = at.value_or(now), .order = order, .replayed = true};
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
