#include "business/deleted_documents.h"

namespace tpos {
namespace {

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
    if (!kept.is_object() || !kept.value("document", Json()).is_object()) return out;
    const Json& placed = kept.at("placed");
    const Json& changes = kept.at("stock_changes");
    out.document = kept.at("document");
    out.placed = {.at = jsonString(placed.at("at")), .order = jsonString(placed.at("order")), .replayed = true};
    out.changesAfter = jsonInt(changes.at(0), 0);
    out.changesUpTo = jsonInt(changes.at(1), 0);
    out.here = kept.value("here", false);
    if (kept.value("allocations", Json()).is_array()) out.allocations = kept.at("allocations");
    return out;
}

void _recordDocumentDeleted(Db& db, const DeletedDocument& d, long long entityId, const std::string& timeText) {
    if (d.syncUuid.empty()) return;
    Json kept = Json::object();
    kept["sync_uuid"] = d.syncUuid;
    kept["document"] = d.document;
    kept["placed"] = placeJson(d.placed);
    kept["stock_changes"] = Json::array({d.changesAfter, d.changesUpTo});
    kept["here"] = d.here;
    kept["allocations"] = d.allocations;
    _saveIdempotentResult(db, deletedDocumentKey(d.syncUuid), "deleted_document", d.entityType, entityId, kept,
                          timeText);
}

void _keepDeletedVersion(Db& db, const std::string& syncUuid, const Json& document, const StockPlace& placed) {
    const std::string key = deletedDocumentKey(syncUuid);
    Json kept = _idempotentResult(db, key);
    if (!kept.is_object() || !kept.value("document", Json()).is_object()) return;
    kept["document"] = document;
    kept["placed"] = placeJson(placed);
    db.exec("UPDATE assistant_operations SET result_json = ? WHERE request_id = ?", {jsonText(kept), key});
}

void _undoDeletion(Db& db, const DeletedDocument& d) {
    for (const Row& change : db.rows("SELECT id, product_id, quantity, order_time FROM stock_changes "
                                     "WHERE id > ? AND id <= ? ORDER BY id",
                                     {d.changesAfter, d.changesUpTo})) {
        const long long productId = jsonInt(change.at("product_id"));
        db.exec("DELETE FROM stock_changes WHERE id = ?", {change.at("id")});
        const double moved = _placeChange(db, productId, -jsonDouble(change.at("quantity")),
                                          jsonString(change.at("order_time")));
        db.exec("UPDATE products SET quantity = quantity + ? WHERE id = ?", {moved, productId});
    }
    db.exec("DELETE FROM assistant_operations WHERE request_id = ?", {deletedDocumentKey(d.syncUuid)});
}

StockPlace _documentPlace(Db& db, const std::string& referenceType, const Row& document) {
    const std::optional<Row> movement =
        db.row("SELECT created_at, order_time FROM inventory_movements WHERE reference_type = ? AND reference_id = ? "
               "ORDER BY id LIMIT 1",
               {referenceType, document.at("id")});
    if (movement && movement->at("order_time").is_string()) {
        return {.at = jsonString(movement->at("created_at")), .order = jsonString(movement->at("order_time")),
                .replayed = true};
    }
    return {.at = jsonString(document.at("created_at")), .order = jsonString(document.at("order_time")),
            .replayed = true};
}

}  // namespace tpos
