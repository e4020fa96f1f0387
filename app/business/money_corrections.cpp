#include "business/money_corrections.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "business/allocations.h"
#include "business/business_messages.h"
#include "business/party_ledgers.h"
#include "business/payments.h"
#include "business/remote_events.h"
#include "common/time_text.h"
#include "database/sync_ids.h"

namespace tpos {
namespace {

std::string joinedIds(const std::vector<long long>& ids) {
    std::string out;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(ids[i]);
    }
    return out;
}

std::string ledgerSql(const PartyBooks& books, const std::string& before, const std::string& after) {
    return before + books.ledger + after;
}

// The version a payment holds: its number (1 as posted, one more with each edit made on the one
// before) and its latest edit's order time and event id, else its posting's.
DocumentVersion ledgerVersion(const Row& entry) {
    const auto text = [&](const char* column) -> std::optional<std::string> {
        const auto it = entry.find(column);
        if (it == entry.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto number = entry.find("sync_version");
    return {.syncVersion = number != entry.end() && number->is_number_integer() ? number->get<long long>() : 1,
            .orderTime = text("version_order_time"),
            .eventId = text("version_event_uuid")};
}

// The version another computer's edit makes: one after the version it names as made on, so it
// stands over that version whatever either order time says, here too when it comes before that
// version. An edit that names none (an earlier release's) is decided by its order time and event
// id alone, at the number held; one that names a number no payment holds is malformed.
DocumentVersion sentPaymentVersion(const Json& payload, const DocumentVersion& held) {
    const std::optional<long long> madeOn = sentVersionNumber(payload, "sync_version", msg::badMoneyEvent);
    return {.syncVersion = madeOn ? *madeOn + 1 : held.syncVersion,
            .orderTime = sentOrderTime(payload),
            .eventId = payloadText(payload, "event_uuid")};
}

std::optional<std::string> textOf(const Row& row, const char* column) {
    const auto it = row.find(column);
    if (it == row.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
}

// What a deletion of a movement leaves behind among the request ids, so that a later deletion of
// it, or its posting read again, finds it gone: the posting's event id, else its party and
// reference.
std::string deletionMark(const std::optional<std::string>& postingId, const std::string& partyUuid,
                         const std::string& reference) {
    return postingId ? "deleted-movement:" + *postingId : "deleted-movement:" + partyUuid + "/" + reference;
}

std::string partySyncId(Db& db, const PartyBooks& books, long long partyId) {
    return jsonString(db.value(std::string("SELECT sync_uuid FROM ") + books.partyTable + " WHERE id = ?", {partyId}));
}

// The references under which this computer may hold what another computer posted or corrected
// under `reference`: as it stands, with the suffix a replay gives when the reference was taken
// here, and without that suffix when the other computer's replay gave it.
std::vector<std::string> heldReferences(const std::string& reference, const std::optional<std::string>& postingId) {
    std::vector<std::string> out{reference};
    if (!postingId) return out;
    const std::string suffix = "-" + leading(*postingId, 4);
    out.push_back(reference + suffix);
    if (reference.size() > suffix.size() &&
        reference.compare(reference.size() - suffix.size(), suffix.size(), suffix) == 0)
        out.push_back(reference.substr(0, reference.size() - suffix.size()));
    return out;
}

// The correction's event: its id, action, party, what it corrects, then the members given.
Json correctionPayload(Db& db, const PartyBooks& books, const Row& entry, const std::string& action,
                       const OperationTimes& times) {
    Json payload = Json::object();
    payload["event_uuid"] = newSyncUuid();
    payload["action"] = action;
    payload[books.partyKey] = partySyncId(db, books, jsonInt(entry.at(books.partyColumn)));
    payload["posting_event"] = entry.value("event_uuid", Json());
    payload["reference"] = entry.at("reference_no");
    payload[action == "deleted" ? "deleted_at" : "edited_at"] = times.local;
    payload["order_time"] = times.order;
    return payload;
}

// The place a customer's payment keeps through an edit that changes neither its amount nor the
// sales it names: travels with the edit as "spread_event" and "spread_order_time" (both empty for
// a payment of an earlier release). An edit that does not carry them places its payment itself.
void putSpreadPlace(Json& payload, const SpreadPlace& place) {
    payload["spread_event"] = place.eventId;
    payload["spread_order_time"] = place.orderTime;
}

// The place a heard edit keeps: that of the version it names, as this computer placed it where
// it knows that version (the platform's receipt may have moved its time here), else as sent, no
// later than the edit itself; none where it names none or an unreadable time.
std::optional<SpreadPlace> heardSpreadPlace(const Row& entry, const Json& payload, const DocumentVersion& sent) {
    const auto member = payload.find("spread_event");
    if (member == payload.end() || !member->is_string()) return std::nullopt;
    const std::string eventId = member->get<std::string>();
    const std::string orderTime = payloadText(payload, "spread_order_time").value_or("");
    if (eventId.empty()) return SpreadPlace{};
    SpreadPlace held = _spreadPlace(entry);
    if (held.eventId == eventId) return held;
    if (!parseOrderTimeText(orderTime)) return std::nullopt;
    return SpreadPlace{sent.orderTime ? std::min(orderTime, *sent.orderTime) : orderTime, eventId};
}

// Posts a payment's new values, each computer with its own sale ids, as the version given; a
// customer's payment at the place given (none: this version places it).
void postPaymentEdit(Db& db, const PartyBooks& books, const Row& entry, const PaymentValues& values,
                     const DocumentVersion& version, const std::optional<SpreadPlace>& place) {
    const Json id = entry.at("id");
    const long long partyId = jsonInt(entry.at(books.partyColumn));
    const std::string ledgerNote = values.saleIds.empty() ? values.note : _linkedNote(values.saleIds, values.note);
    db.exec(ledgerSql(books, "UPDATE ",
                      std::string(" SET ") + books.paymentColumn +
                          " = ?, note = ?, sync_version = ?, version_order_time = ?, version_event_uuid = ? "
                          "WHERE id = ?"),
            {values.amount, ledgerNote, version.syncVersion, nullable(version.orderTime), nullable(version.eventId),
             id});
    if (books.allocates) {
        _namePaymentSales(db, jsonInt(id), values.saleUuids);
        _keepSpreadPlace(db, jsonInt(id), place);
        _settleAllocations(db, {.payments = {jsonInt(id)}});
    }
    db.exec("UPDATE cash_entries SET amount = ?, description = ? WHERE reference = ? AND category = ?",
            {values.amount, values.note, entry.at("reference_no"), books.paymentCategory});
    books.recalculate(db, partyId);
}

// Takes a movement out of the books with its cash entry, and leaves the mark of its deletion.
void removeMovement(Db& db, const PartyBooks& books, const Row& entry, const std::string& timeText) {
    const std::string reference = jsonString(entry.at("reference_no"));
    const long long partyId = jsonInt(entry.at(books.partyColumn));
    db.exec(ledgerSql(books, "DELETE FROM ", " WHERE id = ?"), {entry.at("id")});
    if (!reference.empty()) db.exec("DELETE FROM cash_entries WHERE reference = ?", {reference});
    books.recalculate(db, partyId);
    const std::string partyUuid = partySyncId(db, books, partyId);
    const std::optional<std::string> postingId = textOf(entry, "event_uuid");
    for (const std::string& mark : {deletionMark(postingId, partyUuid, reference),
                                    deletionMark(std::nullopt, partyUuid, reference)}) {
        if (!_eventPosted(db, mark)) _recordEventPosted(db, mark, books.movementEvent, partyId, timeText);
    }
}

}  // namespace

const PartyBooks& customerBooks() {
    static const PartyBooks books{"customers",
                                  "customer_ledger",
                                  "customer_id",
                                  "customer_uuid",
                                  "customer_payment",
                                  "customer_adjustment",
                                  "credit",
                                  msg::customerPaymentCategory,
                                  "edit_customer_payment",
                                  "customer_manual_movement",
                                  "customer",
                                  msg::customerPaymentNotFound,
                                  msg::paymentCustomerNotArrived,
                                  msg::adjustmentCustomerNotArrived,
                                  true,
                                  _recalculateCustomer};
    return books;
}

const PartyBooks& supplierBooks() {
    static const PartyBooks books{"suppliers",
                                  "supplier_ledger",
                                  "supplier_id",
                                  "supplier_uuid",
                                  "supplier_payment",
                                  "supplier_adjustment",
                                  "debit",
                                  msg::supplierPaymentCategory,
                                  "edit_supplier_payment",
                                  "supplier_manual_movement",
                                  "supplier",
                                  msg::supplierPaymentNotFound,
                                  msg::paymentSupplierNotArrived,
                                  msg::adjustmentSupplierNotArrived,
                                  false,
                                  _recalculateSupplier};
    return books;
}

const PartyBooks* booksOfEvent(const std::string& entityType) {
    for (const PartyBooks* books : {&customerBooks(), &supplierBooks()}) {
        if (entityType == books->paymentEvent || entityType == books->movementEvent) return books;
    }
    return nullptr;
}

long long _eventParty(Db& db, const PartyBooks& books, const Json& payload, const char* missing) {
    const Json id = db.value(std::string("SELECT id FROM ") + books.partyTable + " WHERE sync_uuid = ?",
                             {payloadText(payload, books.partyKey).value_or("")});
    if (id.is_null()) throw FormatError(missing);
    return jsonInt(id);
}

void _keepPostingEvent(Db& db, const PartyBooks& books, long long ledgerId, const std::string& eventId,
                       const std::optional<std::string>& orderTime) {
    db.exec(ledgerSql(books, "UPDATE ", " SET event_uuid = ?, version_order_time = ?, version_event_uuid = ? "
                                         "WHERE id = ?"),
            {eventId, nullable(orderTime), orderTime ? Json(eventId) : Json(nullptr), ledgerId});
}

std::string _linkedNote(const std::vector<long long>& saleIds, const OptionalText& note) {
    std::string out = msg::linkedInvoicesPrefix + joinedIds(saleIds);
    if (note && !trimmedText(*note).empty()) out += " • " + *note;
    return out;
}

Json _saleSyncIds(Db& db, const std::vector<long long>& saleIds) {
    Json out = Json::array();
    if (saleIds.empty()) return out;
    const std::string sql =
        "SELECT id, sync_uuid FROM sales WHERE sync_uuid IS NOT NULL AND id IN (" + placeholders(saleIds.size()) + ")";
    std::unordered_map<long long, Json> byId;
    for (const Row& row : db.rows(sql, Params(saleIds.begin(), saleIds.end())))
        byId.emplace(jsonInt(row.at("id")), row.at("sync_uuid"));
    for (long long id : saleIds) {
        const auto it = byId.find(id);
        if (it == byId.end()) continue;
        out.push_back(it->second);
        byId.erase(it);
    }
    return out;
}

Json _eventSaleUuids(const Json& payload) {
    Json out = Json::array();
    if (!isPresent(payload, "sale_uuids")) return out;
    const Json& uuids = payload.at("sale_uuids");
    if (!uuids.is_array()) throw TypeError("sale_uuids is not a list");
    // A sale named again adds nothing to the spreading; kept once, the list read from another
    // computer holds no more ids than distinct texts, whatever it repeats.
    std::unordered_set<std::string> seen;
    for (const Json& uuid : uuids) {
        if (uuid.is_string() && seen.insert(uuid.get<std::string>()).second) out.push_back(uuid);
    }
    return out;
}

std::vector<long long> _eventSaleIds(Db& db, const Json& payload) {
    std::vector<long long> saleIds;
    for (const Json& uuid : _eventSaleUuids(payload)) {
        const Json id = db.value("SELECT id FROM sales WHERE sync_uuid = ?", {uuid});
        if (!id.is_null()) saleIds.push_back(jsonInt(id));
    }
    return saleIds;
}

void _editPayment(Db& db, const PartyBooks& books, long long ledgerId, const PaymentValues& values, OptionalId userId) {
    Transaction tx(db);
    const auto entry =
        db.row(ledgerSql(books, "SELECT * FROM ", " WHERE id = ? AND entry_type = 'payment'"), {ledgerId});
    if (!entry) throw BadState(books.paymentNotFound);
    const OperationTimes times = _operationTimes(db);
    Json payload = correctionPayload(db, books, *entry, "edited", times);
    // The version it is made on, as a document's deletion names it.
    const DocumentVersion madeOn = ledgerVersion(*entry);
    payload["sync_version"] = madeOn.syncVersion;
    payload["version_event_uuid"] = nullable(madeOn.eventId);
    PaymentValues posted = values;
    std::optional<SpreadPlace> place;
    if (books.allocates) {
        const Json named = _namedSales(db, ledgerId);
        posted.saleUuids = values.salesUnchanged ? named : _saleSyncIds(db, values.saleIds);
        if (values.salesUnchanged) posted.saleIds = _eventSaleIds(db, Json{{"sale_uuids", named}});
        if (values.amount == jsonDouble(entry->at(books.paymentColumn)) && posted.saleUuids == named) {
            place = _spreadPlace(*entry);
            putSpreadPlace(payload, *place);
        }
    }
    // Without sales the note is kept as given, trimmed, whatever it begins with.
    posted.note = trimmedText(posted.saleIds.empty() ? values.note : withoutLinkedBeginning(values.note));
    postPaymentEdit(db, books, *entry, posted,
                    {.syncVersion = nextSyncVersion(madeOn.syncVersion),
                     .orderTime = times.order,
                     .eventId = jsonString(payload["event_uuid"])},
                    place);

    Json newValues = Json::object();
    newValues["amount"] = values.amount;
    newValues["note"] = values.note;
    if (books.allocates) newValues["sale_ids"] = posted.saleIds;
    _audit(db, userId, books.editAction, books.ledger, ledgerId, jsonString(entry->at("reference_no")), *entry,
           newValues, times.local);

    payload["new_amount"] = values.amount;
    payload["note"] = posted.note;
    if (books.allocates) payload["sale_uuids"] = posted.saleUuids;
    queueEvent(db, books.paymentEvent, payload, times.local);
    tx.commit();
}

void _deleteMovement(Db& db, const PartyBooks& books, long long ledgerId, OptionalId userId) {
    Transaction tx(db);
    const auto entry = db.row(ledgerSql(books, "SELECT * FROM ", " WHERE id = ? AND entry_type = 'manual' LIMIT 1"),
                              {ledgerId});
    if (!entry) throw BadState(msg::onlyManualMovements);
    const OperationTimes times = _operationTimes(db);
    const Json payload = correctionPayload(db, books, *entry, "deleted", times);
    removeMovement(db, books, *entry, times.local);
    _audit(db, userId, books.movementAction, books.auditEntity, jsonInt(entry->at(books.partyColumn)),
           jsonString(entry->at("reference_no")), *entry, nullptr, times.local);
    queueEvent(db, books.movementEvent, payload, times.local);
    tx.commit();
}

bool isCorrection(const Json& payload) {
    const std::optional<std::string> action = payloadText(payload, "action");
    return action == "edited" || action == "deleted";
}

std::optional<Row> _postedEntry(Db& db, const PartyBooks& books, const std::string& entryType, long long partyId,
                                const std::optional<std::string>& postingId, const std::string& reference) {
    if (postingId) {
        if (auto byEvent = db.row(ledgerSql(books, "SELECT * FROM ", " WHERE event_uuid = ? AND entry_type = ?"),
                                  {*postingId, entryType}))
            return byEvent;
    }
    if (reference.empty()) return std::nullopt;
    // A row that keeps another event's id is another posting of the same reference.
    const std::vector<std::string> references = heldReferences(reference, postingId);
    Params params{partyId, entryType, postingId ? Json(*postingId) : Json(nullptr)};
    params.insert(params.end(), references.begin(), references.end());
    return db.row(ledgerSql(books, "SELECT * FROM ",
                            std::string(" WHERE ") + books.partyColumn +
                                " = ? AND entry_type = ? AND (? IS NULL OR event_uuid IS NULL) AND reference_no IN (" +
                                placeholders(references.size()) + ") ORDER BY id LIMIT 1"),
                  params);
}

bool _movementDeletedHere(Db& db, const PartyBooks& books, long long partyId,
                          const std::optional<std::string>& postingId, const std::string& reference, bool beforeMarks) {
    const std::string partyUuid = partySyncId(db, books, partyId);
    if (postingId && _eventPosted(db, deletionMark(postingId, partyUuid, reference))) return true;
    for (const std::string& held : heldReferences(reference, postingId)) {
        if (_eventPosted(db, deletionMark(std::nullopt, partyUuid, held))) return true;
        // A deletion made here before its mark was kept leaves only its audit row.
        if (beforeMarks &&
            !db.value("SELECT 1 FROM audit_log WHERE entity_type = ? AND entity_id = ? AND action = ? "
                      "AND new_values IS NULL AND reference = ? LIMIT 1",
                      {books.auditEntity, partyId, books.movementAction, held})
                 .is_null())
            return true;
    }
    return false;
}

void _applyRemoteCorrection(Db& db, const PartyBooks& books, const std::string& entityType, const Json& payload) {
    const std::string eventId = payloadText(payload, "event_uuid").value_or("");
    const std::string action = payloadText(payload, "action").value_or("");
    const bool payment = entityType == books.paymentEvent;
    if (eventId.empty() || action != (payment ? "edited" : "deleted")) throw FormatError(msg::badMoneyEvent);
    if (_eventPosted(db, eventId)) return;

    const long long partyId = _eventParty(db, books, payload, msg::correctedPartyNotArrived);
    const std::optional<std::string> postingId = payloadText(payload, "posting_event");
    const std::string reference = payloadText(payload, "reference").value_or("");
    const std::string time = statedOrOperationTime(db, payloadText(payload, payment ? "edited_at" : "deleted_at"));
    const std::optional<Row> entry =
        _postedEntry(db, books, payment ? "payment" : "manual", partyId, postingId, reference);
    if (payment) {
        const double amount = payloadNumber(payload, "new_amount").value_or(0);
        if (!std::isfinite(amount) || !(amount > 0)) throw FormatError(msg::badMoneyEvent);
        if (!entry) throw FormatError(msg::correctedPaymentNotArrived);
        const DocumentVersion held = ledgerVersion(*entry);
        const DocumentVersion sent = sentPaymentVersion(payload, held);
        if (replacesHeld(sent, held)) {
            const PaymentValues values{.amount = amount,
                                       .note = trimmedText(payloadText(payload, "note").value_or("")),
                                       .saleIds = _eventSaleIds(db, payload),
                                       .saleUuids = _eventSaleUuids(payload)};
            postPaymentEdit(db, books, *entry, values, sent,
                            books.allocates ? heardSpreadPlace(*entry, payload, sent) : std::nullopt);
        } else if (books.allocates && sent.orderTime &&
                   db.exec("UPDATE customer_ledger SET spread_order_time = ? WHERE id = ? AND spread_event_uuid = ? "
                           "AND spread_order_time IS NOT ?",
                           {*sent.orderTime, entry->at("id"), eventId, *sent.orderTime}) > 0) {
            // A later edit standing here named this one as its place, with the time it carried: this
            // one stands at its own, the platform's receipt counted, as where it was made.
            _settleAllocations(db, {.payments = {jsonInt(entry->at("id"))}});
        }
    } else if (entry) {
        removeMovement(db, books, *entry, time);
    } else if (!_movementDeletedHere(db, books, partyId, postingId, reference, true)) {
        throw FormatError(msg::correctedMovementNotArrived);
    }
    _recordEventPosted(db, eventId, entityType, entry ? jsonInt(entry->at("id")) : 0, time);
}

}  // namespace tpos
