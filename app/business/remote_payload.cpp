/*
 * Turns a document event sent by another device into the values its posting needs: which version
 * it is, whether that version takes the place of the held one, and where in time its stock changes
 * stand. The payload and the stored row are both read into a DocumentVersion, replacesHeld
 * compares the two, and versionArrival makes the outcome of it. Order times come from the best
 * source the event offers, down to this device's own clock.
 */
#include "business/remote_events.h"

#include <tuple>

#include "business/business_messages.h"
#include "common/time_text.h"
#include "database/order_clock.h"
#include "database/sync_notes.h"

namespace tpos {

DocumentVersion heldVersion(const Row& stored) {
    const auto text = [&](const char* column) -> std::optional<std::string> {
        const auto it = stored.find(column);
        if (it == stored.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    return {.syncVersion = jsonInt(stored.at("sync_version"), 0),
            .orderTime = text("version_order_time"),
            .eventId = text("version_event_uuid"),
            .updatedAt = text("updated_at")};
}

// An absent number passes as nullopt, which sentVersion takes as 1; a number outside 1 to
// kLatestVersion throws with the caller's message.
std::optional<long long> sentVersionNumber(const Json& map, const char* key, const char* malformed) {
    const std::optional<long long> version = payloadInteger(map, key);
    if (version && (*version < 1 || *version > kLatestVersion)) throw FormatError(malformed);
    return version;
}

DocumentVersion sentVersion(const Json& payload, const char* malformed) {
    const Json& invoice = payloadMap(payload, "invoice");
    return {.syncVersion = sentVersionNumber(invoice, "sync_version", malformed).value_or(1),
            .orderTime = sentOrderTime(payload),
            .eventId = payloadText(payload, "event_uuid"),
            .updatedAt = payloadText(invoice, "updated_at")};
}

// The version number decides first: 3 replaces 2 whatever their times say.
bool replacesHeld(const DocumentVersion& sent, const DocumentVersion& held) {
    if (sent.syncVersion != held.syncVersion) return sent.syncVersion > held.syncVersion;
    if (sent.orderTime && sent.eventId && held.orderTime && held.eventId) {
        // On equal numbers the later order time wins, and the event id breaks a tie, so devices
        // holding the same two versions choose alike. The comparison is strict: the held event
        // arriving again replaces nothing.
        return std::tie(*sent.orderTime, *sent.eventId) > std::tie(*held.orderTime, *held.eventId);
    }
    // Where either side lacks the pair, an equal number replaces the held version unless both
    // carry the same updated_at.
    return !(sent.updatedAt && sent.updatedAt == held.updatedAt);
}

void setVersionColumns(Row& document, const DocumentVersion& version) {
    // Both columns are set or both are null, because replacesHeld uses them only as a pair.
    const bool whole = version.orderTime && version.eventId;
    document["version_order_time"] = whole ? Json(*version.orderTime) : Json(nullptr);
    document["version_event_uuid"] = whole ? Json(*version.eventId) : Json(nullptr);
}

VersionArrival versionArrival(const std::optional<Row>& held, bool deletedHere, const DocumentVersion& sent) {
    if (!held) return deletedHere ? VersionArrival::whileDeleted : VersionArrival::post;
    const DocumentVersion mine = heldVersion(*held);
    if (!replacesHeld(sent, mine)) return VersionArrival::late;
    // A version posted here stays "pending"; a replayed one is "synced".
    const bool ownEdit = jsonString(held->at("sync_state")) == "pending";
    // Equal numbers mean both sides edited without knowing of each other: a pending 5 here meets a
    // winning 5 from elsewhere. A sent 6 is an ordinary post.
    return ownEdit && sent.syncVersion == mine.syncVersion ? VersionArrival::overOwnEdit : VersionArrival::post;
}

std::optional<std::string> sentOrderTime(const Json& from) {
    std::optional<std::string> sent = payloadText(from, "order_time");
    // Text that does not parse counts as not sent, so callers fall through to their next source.
    if (sent && !parseOrderTimeText(*sent)) sent.reset();
    return sent;
}

std::string replayedOrderTime(Db& db, const Json& from, const std::optional<std::string>& localTime) {
    if (const std::optional<std::string> sent = sentOrderTime(from)) return *sent;
    if (const std::optional<std::string> received = payloadText(from, "received_at");
        received && parseOrderTimeText(*received)) {
        return *received;
    }
    // Only a guess, from a platform that gave no time of receipt: it places the change but moves
    // no clock.
    if (const std::optional<std::string> read = localTime ? orderTimeOfLocalText(*localTime) : std::nullopt) {
        return *read;
    }
    return nextOrderTime(db, now());
}

std::string documentOrderTime(const Json& document, const std::string& createdAt, const std::optional<Row>& held) {
    if (held) {
        const auto kept = held->find("order_time");
        // An edit leaves the document at the order time it already has.
        if (kept != held->end() && kept->is_string() && parseOrderTimeText(kept->get<std::string>())) return *kept;
    }
    return sentOrderTime(document).value_or(orderTimeOfLocal(createdAt));
}

void noteDocument(Db& db, const std::string& entityType, const std::string& number, const std::string& what) {
    _noteForSyncStatus(db, (entityType == "purchase" ? msg::purchaseNoted : msg::saleNoted) + number + " " + what);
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
    // Only the shown time falls back to now; the order was worked out above with the time still
    // missing.
    return {.at = at.value_or(now), .order = order, .replayed = true};
}

std::string leading(const std::string& text, size_t n) {
    size_t at = 0;
    size_t characters = 0;
    // Counts characters, not bytes: the first 4 of "é1234" are "é123", which is 5 bytes. A shorter
    // text comes back whole.
    while (at < text.size() && characters < n) {
        ++at;
        // UTF-8 continuation bytes belong to the character before them.
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
        ++characters;
    }
    return text.substr(0, at);
}

}  // namespace tpos
