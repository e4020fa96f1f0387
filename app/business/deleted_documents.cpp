/*
 * Keeps a record of each deleted sale or purchase that has a sync id, as JSON in
 * assistant_operations under a request id made from that sync id. _recordDocumentDeleted writes
 * it, the two _keep functions add to it while the document stays deleted, _deletedDocument reads
 * it back into a struct, and _undoDeletion reverses the stock changes and erases it. The record
 * must be written first: without one, or with one that holds no document, additions are silently
 * dropped.
 */
#include "business/deleted_documents.h"

namespace tpos {
namespace {

// Every function here finds the record through this key, so a changed prefix would leave the
// records already stored unfound.
std::string deletedDocumentKey(const std::string& syncUuid) { return "deleted-document:" + syncUuid; }

Json placeJson(const StockPlace& place) { return Json{{"at", place.at}, {"order", place.order}}; }

}  // namespace

long long _lastStockChange(Db& db) { return jsonInt(db.value("SELECT COALESCE(MAX(id), 0) FROM stock_changes"), 0); }

bool _documentDeleted(Db& db, const std::string& syncUuid) {
    return !_idempotentResult(db, deletedDocumentKey(syncUuid)).is_null();
}

std::optional<DeletedDocument> _deletedDocument(Db& db, const std::string& syncUuid) {
    const std::optional<Row> row = db.row("SELECT entity_type, result_json FROM assistant_operations WHERE request_id = ?",
                                          {deletedDocumentKey(syncUuid)});
    if (!row) return std::nullopt;
    const Json kept = Json::parse(jsonString(row->at("result_json")), nullptr, false);
    DeletedDocument out{.syncUuid = syncUuid, .entityType = jsonString(row->at("entity_type"))};
    // Unreadable JSON, parsed above without exceptions, lands here too: the deletion is still
    // known but its document is null, so callers test that before bringing anything back.
    if (!kept.is_object() || !kept.value("document", Json()).is_object()) return out;
    // These two are written together with the document, so they are read as required members;
    // those from "here" on have fallbacks for records that lack them.
    const Json& placed = kept.at("placed");
    const Json& changes = kept.at("stock_changes");
    out.document = kept.at("document");
    out.placed = {.at = jsonString(placed.at("at")), .order = jsonString(placed.at("order")), .replayed = true};
    out.changesAfter = jsonInt(changes.at(0), 0);
    out.changesUpTo = jsonInt(changes.at(1), 0);
    out.here = kept.value("here", false);
    if (kept.value("allocations", Json()).is_array()) out.allocations = kept.at("allocations");
    if (const Json deletion = kept.value("deletion", Json()); deletion.is_object()) {
        out.deletion = StockPlace{.at = jsonString(deletion.at("at")), .order = jsonString(deletion.at("order")),
                                  .replayed = true};
    }
    if (const Json later = kept.value("later", Json()); later.is_array()) out.later = later;
    if (const Json forgotten = kept.value("forgotten", Json()); forgotten.is_object()) {
        out.forgotten = {.removed = forgotten.at("removed"), .moved = forgotten.at("moved")};
    }
    return out;
}

// later and forgotten are not written here, so a fresh record starts without them even if the
// struct holds some.
void _recordDocumentDeleted(Db& db, const DeletedDocument& d, long long entityId, const std::string& timeText) {
    if (d.syncUuid.empty()) return;
    Json kept = Json::object();
    kept["sync_uuid"] = d.syncUuid;
    kept["document"] = d.document;
    kept["placed"] = placeJson(d.placed);
    kept["stock_changes"] = Json::array({d.changesAfter, d.changesUpTo});
    kept["here"] = d.here;
    kept["allocations"] = d.allocations;
    if (d.deletion) kept["deletion"] = placeJson(*d.deletion);
    _saveIdempotentResult(db, deletedDocumentKey(d.syncUuid), "deleted_document", d.entityType, entityId, kept,
                          timeText);
}

namespace {

// Changes the record of a deletion that keeps its version.
template <class Change>
void changeKept(Db& db, const std::string& syncUuid, Change change) {
    const std::string key = deletedDocumentKey(syncUuid);
    Json kept = _idempotentResult(db, key);
    if (!kept.is_object() || !kept.value("document", Json()).is_object()) return;
    change(kept);
    db.exec("UPDATE assistant_operations SET result_json = ? WHERE request_id = ?", {jsonText(kept), key});
}

}  // namespace

void _keepDeletedVersion(Db& db, const std::string& syncUuid, const Json& version) {
    changeKept(db, syncUuid, [&](Json& kept) {
        Json& later = kept["later"];
        if (!later.is_array()) later = Json::array();
        // With 99 kept, the next becomes the hundredth; with 100, it overwrites the last, so the
        // first 99 and the newest remain.
        if (later.size() < kDeletedVersionsKept) {
            later.push_back(version);
        } else {
            later.back() = version;
        }
    });
}

void _keepForgottenLines(Db& db, const std::string& syncUuid, const ForgottenLines& forgotten) {
    changeKept(db, syncUuid, [&](Json& kept) {
        // This replaces what was kept before, so a caller with more lines to add must pass the
        // earlier ones too.
        kept["forgotten"] = Json{{"removed", forgotten.removed}, {"moved", forgotten.moved}};
    });
}

void _undoDeletion(Db& db, const DeletedDocument& d) {
    _putBackForgottenLines(db, d.forgotten);
    // Bounds 40 and 43 take rows 41, 42 and 43. A row of +5 is removed and -5 placed at its time,
    // and the product's quantity moves by what _placeChange returns, not by the bare -5.
    for (const Row& change : db.rows("SELECT id, product_id, quantity, order_time FROM stock_changes "
                                     "WHERE id > ? AND id <= ? ORDER BY id",
                                     {d.changesAfter, d.changesUpTo})) {
        const long long productId = jsonInt(change.at("product_id"));
        db.exec("DELETE FROM stock_changes WHERE id = ?", {change.at("id")});
        const double moved = _placeChange(db, productId, -jsonDouble(change.at("quantity")),
                                          jsonString(change.at("order_time")));
        db.exec("UPDATE products SET quantity = quantity + ? WHERE id = ?", {moved, productId});
    }
    // Once this is gone _documentDeleted turns false, so the kept versions, which d still holds,
    // can be applied as ordinary events.
    db.exec("DELETE FROM assistant_operations WHERE request_id = ?", {deletedDocumentKey(d.syncUuid)});
}

StockPlace _documentPlace(Db& db, const std::string& referenceType, const Row& document) {
    const std::optional<Row> movement =
        db.row("SELECT created_at, order_time FROM inventory_movements WHERE reference_type = ? AND reference_id = ? "
               "ORDER BY id LIMIT 1",
               {referenceType, document.at("id")});
    // The first movement tells the place only if it has an order_time text; otherwise the
    // document's own times are used.
    if (movement && movement->at("order_time").is_string()) {
        return {.at = jsonString(movement->at("created_at")), .order = jsonString(movement->at("order_time")),
                .replayed = true};
    }
    return {.at = jsonString(document.at("created_at")), .order = jsonString(document.at("order_time")),
            .replayed = true};
}

}  // namespace tpos
