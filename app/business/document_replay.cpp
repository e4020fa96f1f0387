// The common course of the replays of sales and purchases and of their returns.
#include <algorithm>
#include <unordered_map>
#include <utility>

#include "business/business_messages.h"
#include "business/remote_events.h"
#include "common/money.h"

namespace tpos {
namespace {

// Raises, in a held version of a document (an event payload), each line a return takes goods back
// from to all that was returned of it: the return's elements (lineKey names the line's sync id in
// each) and the earlier returns. A line the version lacks is added from the line the element
// carries, else from what the element tells of it. True when a line was raised: the version's
// total is then the sum of its lines.
bool holdReturnedQuantities(Json& document, const std::vector<Json>& elements, const char* lineKey,
                            const char* priceKey, const std::unordered_map<std::string, double>& returned) {
    // Line sync id, returned now, and its first element; in the return's order.
    struct Wanted {
        std::string uuid;
        double quantity = 0;
        const Json* element = nullptr;
    };
    std::vector<Wanted> wanted;
    std::unordered_map<std::string, size_t> wantedAt;
    for (const Json& element : elements) {
        const std::string uuid = payloadText(element, lineKey).value_or("");
        const double q = payloadNumber(element, "quantity").value_or(0);
        const auto [at, added] = wantedAt.try_emplace(uuid, wanted.size());
        if (added) {
            wanted.push_back({uuid, q, &element});
        } else {
            wanted[at->second].quantity += q;
        }
    }
    Json& items = document["items"];
    std::unordered_map<std::string, size_t> itemAt;  // the first held line of each sync id
    for (size_t i = items.size(); i-- > 0;) {
        if (const std::optional<std::string> uuid = payloadText(items[i], "sync_uuid")) itemAt[*uuid] = i;
    }
    bool raised = false;
    for (const auto& [uuid, now, first] : wanted) {
        const auto held = itemAt.find(uuid);
        Json* line = held == itemAt.end() ? nullptr : &items[held->second];
        if (line == nullptr) {
            const Json& element = *first;
            const auto carried = element.find("line");
            Json missing = carried != element.end() && carried->is_object()
                               ? *carried
                               : Json{{"product_name", element.value("product_name", Json())},
                                      {"price", element.value("price", Json())},
                                      {"cost_price", element.value("cost_price", Json())},
                                      {"product_uuid", element.value("product_uuid", Json())}};
            // Nothing to put the goods back against: the line waits for the document's version.
            if (uuid.empty() || payloadText(missing, "product_uuid").value_or("").empty()) continue;
            missing["sync_uuid"] = uuid;
            missing["quantity"] = 0.0;
            items.push_back(std::move(missing));
            line = &items.back();
        }
        const auto before = returned.find(uuid);
        const double all = now + (before == returned.end() ? 0 : before->second);
        if (payloadNumber(*line, "quantity").value_or(0) >= all) continue;
        (*line)["quantity"] = all;
        (*line)["base_quantity"] = all * payloadNumber(*line, "conversion_factor").value_or(1);
        (*line)["total"] = lineAmount(all, payloadNumber(*line, priceKey).value_or(0));
        raised = true;
    }
    if (!raised) return false;
    // The total follows the lines, and a sale's cost of what it sold with it.
    LinesSum sum;
    for (const Json& item : items) {
        sum.add(payloadNumber(item, "total").value_or(0), payloadNumber(item, "base_quantity").value_or(0),
                payloadNumber(item, "cost_price").value_or(0));
    }
    Json& invoice = document["invoice"];
    invoice["total"] = sum.roundedTotal();
    if (invoice.contains("cost_total")) invoice["cost_total"] = sum.roundedCost();
    return true;
}

// Whether a deletion made elsewhere takes away this computer's own edit, which it had not heard
// of: the version it names as deleted (`deleted`) is an earlier one, or another of the same sync
// version. A deletion that names none (an earlier release's) is taken as having heard of it.
bool deletesUnheardOwnEdit(const Row& held, const Json& deletion, const std::optional<long long>& deleted) {
    if (jsonString(held.at("sync_state")) != "pending") return false;  // the version held came from elsewhere
    if (!deleted) return false;
    const DocumentVersion mine = heldVersion(held);
    if (*deleted != mine.syncVersion) return *deleted < mine.syncVersion;
    const std::optional<std::string> event = payloadText(deletion, "version_event_uuid");
    return event && mine.eventId && *event != *mine.eventId;
}

// How many versions, counted back from the one held here, a deletion was made without having heard
// of: those after the version it names, or the one held when it names another of its sync version.
// None when it names the version held, or one this computer has not heard of.
long long versionsUnheardByDeletion(const Row& held, const Json& deletion, const std::optional<long long>& deleted) {
    if (!deleted) return 0;
    const DocumentVersion mine = heldVersion(held);
    if (*deleted != mine.syncVersion) return *deleted < mine.syncVersion ? mine.syncVersion - *deleted : 0;
    const std::optional<std::string> event = payloadText(deletion, "version_event_uuid");
    return event && mine.eventId && *event != *mine.eventId ? 1 : 0;
}

}  // namespace

MetLines _meetHeldLines(const std::vector<Row>& held, const std::vector<Json>& items,
                        const std::unordered_map<std::string, double>& returned) {
    MetLines met;
    std::vector<bool> taken(held.size(), false);
    const auto returnedOf = [&](const std::string& uuid) {
        const auto found = returned.find(uuid);
        return found == returned.end() ? std::optional<double>() : std::optional(found->second);
    };
    // The held lines of each sync id, in order: a version of many lines meets them in one pass.
    std::unordered_map<std::string, std::vector<size_t>> heldOf;
    for (size_t i = held.size(); i-- > 0;) heldOf[jsonString(held[i].at("sync_uuid"))].push_back(i);
    for (const Json& item : items) {
        const std::string uuid = payloadText(item, "sync_uuid").value_or("");
        MetLines::Line line{.quantity = payloadNumber(item, "quantity").value_or(0)};
        const auto same = uuid.empty() ? heldOf.end() : heldOf.find(uuid);
        if (same != heldOf.end() && !same->second.empty()) {
            const size_t i = same->second.back();
            same->second.pop_back();
            taken[i] = true;
            line.heldId = held[i].at("id");
            if (const std::optional<double> back = returnedOf(uuid); back && line.quantity < *back) {
                line.quantity = *back;
                met.keptReturned = true;
            }
        }
        met.lines.push_back(std::move(line));
    }
    for (size_t i = 0; i < held.size(); ++i) {
        if (taken[i]) continue;
        if (const std::optional<double> back = returnedOf(jsonString(held[i].at("sync_uuid")))) {
            met.kept.emplace_back(i, *back);
            met.keptReturned = true;
        } else {
            met.dropped.push_back(held[i].at("id"));
        }
    }
    return met;
}

void LinesSum::add(double lineTotal, double baseQuantity, double unitCost) {
    total += lineTotal;
    cost += lineAmount(baseQuantity, unitCost);
}

double LinesSum::roundedTotal() const { return roundMoney(total); }
double LinesSum::roundedCost() const { return roundMoney(cost); }

std::unordered_map<std::string, double> _returnedByLine(Db& db, const ReplayedKind& kind, const Json& documentId) {
    std::unordered_map<std::string, double> out;
    for (const Row& row : db.rows(kind.returnedSql, {documentId})) {
        out[jsonString(row.at("sync_uuid"))] += jsonDouble(row.at("returned"));
    }
    return out;
}

void _applyDocumentEvent(Db& db, const Json& payload, const ReplayedKind& kind) {
    const std::string aggregate = payloadText(payload, "aggregate_uuid").value_or("");
    const std::string action = payloadText(payload, "action").value_or("");
    if (aggregate.empty() || (action != "created" && action != "updated" && action != "deleted"))
        throw FormatError(kind.badEvent);

    const std::string table = kind.table;
    const std::optional<Row> local = db.row("SELECT * FROM " + table + " WHERE sync_uuid = ?", {aggregate});
    const std::string now = operationTimeText(db);
    if (action == "deleted") {
        const std::optional<long long> deleted = sentVersionNumber(payload, "sync_version", kind.badEvent);
        // Nothing of it here; or it has returns, which its deletion had not heard of: the
        // document stays with them, on every computer.
        if (!local || !db.value(kind.hasReturnsSql, {local->at("id")}).is_null()) return;
        if (deletesUnheardOwnEdit(*local, payload, deleted)) {
            noteDocument(db, kind.entityType, jsonString(local->at("invoice_no")), msg::deletedOverOwnEdit);
        }
        const StockPlace place = replayedDocumentPlace(db, payload, action, true, now);
        const long long unheard = versionsUnheardByDeletion(*local, payload, deleted);
        const std::string givenWayAt = _documentPlace(db, kind.entityType, *local).order;
        const long long written = _lastStockChange(db);
        kind.remove(db, *local, place, false, place.at);
        if (unheard > 0) {
            // Kept with the deletion: a return it had not heard of puts them back.
            ForgottenLines forgotten;
            _forgetGivenWayVersions(db, local->at("sync_uuid"), givenWayAt, place, written, unheard, forgotten);
            _keepForgottenLines(db, aggregate, forgotten);
        }
        return;
    }

    const DocumentVersion sent = sentVersion(payload, kind.badEvent);
    switch (versionArrival(local, !local && _documentDeleted(db, aggregate), sent)) {
    case VersionArrival::late: return;
    case VersionArrival::whileDeleted: {
        std::optional<DeletedDocument> deleted = _deletedDocument(db, aggregate);
        if (!deleted->document.is_object()) return;
        const DocumentVersion latest =
            sentVersion(deleted->later.empty() ? deleted->document : deleted->later.back(), kind.badEvent);
        if (!replacesHeld(sent, latest)) return;
        // Made apart from the version deleted, of its sync version, and standing over it: that
        // version gave way and leaves no lines, as on the computers that never had it.
        if (deleted->later.empty() && deleted->deletion && sent.syncVersion == latest.syncVersion) {
            _forgetGivenWayVersions(db, aggregate, deleted->placed.order, *deleted->deletion, deleted->changesAfter, 1,
                                    deleted->forgotten);
            _keepForgottenLines(db, aggregate, deleted->forgotten);
        }
        _keepDeletedVersion(db, aggregate, payload);
        return;
    }
    case VersionArrival::overOwnEdit:
        noteDocument(db, kind.entityType, jsonString(local->at("invoice_no")), msg::tookOtherEdit);
        break;
    case VersionArrival::post: break;
    }
    const StockPlace place = replayedDocumentPlace(db, payload, action, local.has_value(), now);
    // An edit made apart from the version held, on the one before it.
    const bool givenWay = local && sent.syncVersion == heldVersion(*local).syncVersion;
    const std::string givenWayAt = givenWay ? _documentPlace(db, kind.entityType, *local).order : std::string();
    const long long written = _lastStockChange(db);
    if (kind.post(db, payload, local, place, now) && local) {
        noteDocument(db, kind.entityType, jsonString(local->at("invoice_no")), msg::keptReturnedQuantity);
    }
    if (givenWay) {
        ForgottenLines forgotten;
        _forgetGivenWayVersions(db, local->at("sync_uuid"), givenWayAt, place, written, 1, forgotten);
    }
}

std::optional<Row> _documentForReturn(Db& db, const ReplayedKind& kind, const std::string& syncUuid,
                                      const std::vector<Json>& elements) {
    const std::string select = "SELECT * FROM " + std::string(kind.table) + " WHERE sync_uuid = ?";
    std::optional<Row> document = db.row(select, {syncUuid});
    if (!document) {
        const std::optional<DeletedDocument> deleted = _deletedDocument(db, syncUuid);
        if (!deleted || !deleted->document.is_object()) return std::nullopt;
        _undoDeletion(db, *deleted);
        kind.post(db, deleted->document, std::nullopt, deleted->placed, operationTimeText(db));
        // Then what was heard while it was deleted, as it would have been heard.
        for (const Json& version : deleted->later) _applyDocumentEvent(db, version, kind);
        document = db.row(select, {syncUuid});
        if (kind.cameBack != nullptr) kind.cameBack(db, *document, *deleted);
        if (deleted->here) {
            noteDocument(db, kind.entityType, jsonString(document->at("invoice_no")), msg::cameBackForReturn);
        }
    }
    Json version = kind.held(db, *document);
    const auto returned = _returnedByLine(db, kind, document->at("id"));
    if (!holdReturnedQuantities(version, elements, kind.lineKey, kind.priceKey, returned)) return document;
    kind.post(db, version, document, _documentPlace(db, kind.entityType, *document), operationTimeText(db));
    noteDocument(db, kind.entityType, jsonString(document->at("invoice_no")), msg::keptReturnedQuantity);
    return db.row(select, {syncUuid});
}

}  // namespace tpos
