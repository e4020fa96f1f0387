/*
 * Creates, changes and archives products, customers and suppliers, and queues each change for the
 * shop's other devices in the same transaction as the row. A write starts from the old row, takes
 * its sync id or makes one, raises the version by one, writes the row, adds an audit entry and
 * queues an "upsert" or "delete" with the version it started from. A product's hand-set stock also
 * goes through the stock counts and the movements before its row is queued. Commit comes last, so
 * an error on the way reaches no commit.
 */
#include "business/catalogue_rows.h"

#include <cmath>

#include "business/business_messages.h"
#include "business/stock_counts.h"
#include "business/stock_layers.h"
#include "common/errors.h"
#include "database/barcode.h"
#include "database/sync_ids.h"
#include "database/sync_repository.h"
#include "queries/lookup_lists.h"

namespace tpos {
namespace {

// The row's sync id, or a new one when it has none.
std::string syncUuidOf(const Json& row) {
    // A row without an id gets a different one on each call, so a caller takes the id once and
    // uses that text for both the row and the queue.
    std::string uuid = row.is_null() ? std::string() : jsonString(row.at("sync_uuid"));
    return uuid.empty() ? newSyncUuid() : uuid;
}

// Stamps a row written by a local change: its sync id (the old row's, or a new one), the old
// version + 1, "pending", not deleted. Returns the old version (0 for a new row).
long long stampSyncColumns(Json& row, const Json& old) {
    // A stored version 4 gives 5 in the row and 4 as the result, which the caller hands to the
    // queue as the version the change was made on; a new row gives 1 and 0.
    const long long oldVersion = old.is_null() ? 0 : jsonInt(old.at("sync_version"), 0);
    row["sync_uuid"] = syncUuidOf(old);
    row["sync_version"] = oldVersion + 1;
    row["sync_state"] = "pending";
    row["deleted_at"] = nullptr;
    return oldVersion;
}

Json deletePayload(const std::string& uuid, const std::string& timeText) {
    Json payload = Json::object();
    payload["sync_uuid"] = uuid;
    payload["deleted_at"] = timeText;
    return payload;
}

struct PartyTable {
    const char* table;
    const char* type;
    const char* referencePrefix;
};

// The table name is concatenated into SQL, so it comes from these fixed entries and not from the
// caller's text. Any other type gives nullptr, which callers must test before use. The entries are
// static, so the pointer stays valid.
const PartyTable* partyTable(const std::string& type) {
    static const PartyTable customer{"customers", "customer", "CUSTOMER-"};
    static const PartyTable supplier{"suppliers", "supplier", "SUPPLIER-"};
    if (type == "customer") return &customer;
    if (type == "supplier") return &supplier;
    return nullptr;
}

// Whether the product may be known elsewhere with a stock this change is not in: it was queued
// before. One never queued reaches the other devices first with the row this change queues.
bool queuedBefore(Db& db, const Json& old, const std::string& uuid) {
    if (jsonString(old.at("sync_state")) != "local") return true;
    return !db.value("SELECT 1 FROM sync_outbox WHERE entity_type = 'product' AND entity_uuid = ? LIMIT 1", {uuid})
                .is_null();
}

}  // namespace

std::string productReference(long long productId) { return "PRODUCT-" + std::to_string(productId); }

long long saveProduct(Db& db, const SaveProductArgs& a) {
    const Json& product = a.product;
    const std::string name = trimmedText(isPresent(product, "name") ? jsonString(product.at("name")) : std::string());
    // Quantity stays optional because an absent one means "leave the stock alone" while 0 means
    // "set it to zero". Absent prices count as 0 and absent factors as 1.
    const std::optional<double> quantity = optionalNumber(product, "quantity");
    const double salePrice = optionalNumber(product, "sale_price").value_or(0);
    const double costPrice = optionalNumber(product, "cost_price").value_or(0);
    const double purchaseFactor = optionalNumber(product, "purchase_factor").value_or(1);
    const double saleFactor = optionalNumber(product, "sale_factor").value_or(1);
    // Infinity would pass the sign tests, so finiteness is tested too. A negative quantity is
    // accepted.
    const bool valid = !name.empty() && std::isfinite(quantity.value_or(0)) && std::isfinite(salePrice) &&
                       std::isfinite(costPrice) && std::isfinite(purchaseFactor) && std::isfinite(saleFactor) &&
                       salePrice >= 0 && costPrice >= 0 && purchaseFactor > 0 && saleFactor > 0;
    if (!valid) throw InvalidArgument(msg::badProduct);
    for (const char* price : {"sale_price", "cost_price", "wholesale_price"}) {
        if (const auto amount = optionalNumber(product, price)) requireAmountInRange(*amount);
    }

    Transaction tx(db);
    const OperationTimes times = _operationTimes(db);
    const std::string& t = times.local;
    Json old = nullptr;
    if (a.productId) {
        auto row = db.row("SELECT * FROM products WHERE id = ?", {*a.productId});
        if (!row) throw BadState(msg::productNotFound);
        old = std::move(*row);
    }
    const std::string barcode =
        normalizeBarcode(isPresent(product, "barcode") ? jsonString(product.at("barcode")) : std::string());
    if (!barcode.empty()) {
        // For a new product the bound id is null, and "id IS NOT NULL" holds for every stored row,
        // so all active products are searched; with <> the comparison would be null and find none.
        // An edit leaves its own row out, and archived products do not block their barcode.
        const auto holder = db.row("SELECT id, name FROM products WHERE active = 1 AND barcode = ? AND id IS NOT ? LIMIT 1",
                                   {barcode, nullable(a.productId)});
        if (holder) throw BadState(msg::barcodeTakenBy + jsonString(holder->at("name")));
    }

    // The caller's map names the columns to write; the row's identity and sync state are ours.
    Json row = Json::object();
    // Walking the table's columns rather than the map drops members that are no columns. The map's
    // sync_uuid, sync_version, sync_state and deleted_at may be copied here, so stampSyncColumns
    // must run after this loop to overwrite them.
    for (const std::string& column : db.columns("products")) {
        if (column == "id" || column == "origin_device_uuid") continue;
        const auto it = product.find(column);
        if (it != product.end()) row[column] = *it;
    }
    row["name"] = name;
    row["barcode"] = barcode.empty() ? Json(nullptr) : Json(barcode);
    row["updated_at"] = t;
    const long long oldVersion = stampSyncColumns(row, old);
    const std::string uuid = jsonString(row["sync_uuid"]);

    // An edit that does not name the quantity keeps the stored stock. A stock set by hand is a
    // change of the stock by its difference, placed among the product's counts as any other.
    const double oldQuantity = old.is_null() ? 0 : jsonDouble(old.at("quantity"));
    // With 10 in stock, a quantity of 7 gives -3 and an absent one gives 0. A new product starts
    // from 0, so its opening stock is the whole difference.
    const double difference = quantity.value_or(oldQuantity) - oldQuantity;
    double newQuantity = oldQuantity + difference;
    if (!old.is_null() && difference != 0) {
        // The row takes the stock moved by what _placeChange returns, which need not equal the
        // difference; the event further down still carries the plain difference.
        newQuantity = oldQuantity + _placeChange(db, *a.productId, difference, times.order);
        row["quantity"] = newQuantity;
    }

    long long productId = 0;
    if (old.is_null()) {
        row["warehouse_id"] = isPresent(product, "warehouse_id") ? product.at("warehouse_id") : Json(activeWarehouseId(db));
        row["active"] = 1;
        row["created_at"] = t;
        productId = db.insert("products", row);
    } else {
        productId = *a.productId;
        updateRow(db, "products", row, productId);
    }

    const std::string reference = productReference(productId);
    if (difference != 0) {
        // The sign chooses the side: -3 is passed as 0 and then 3, so neither amount is negative.
        _movement(db, productId, "adjustment", productId, reference, difference > 0 ? difference : 0,
                  difference < 0 ? -difference : 0, newQuantity, costPrice, a.userId, t, times.order);
        if (!old.is_null() && queuedBefore(db, old, uuid)) {
            Json event = Json::object();
            event["event_uuid"] = newSyncUuid();
            event["action"] = "stock_adjusted";
            event["product_uuid"] = uuid;
            event["difference"] = difference;
            event["unit_cost"] = costPrice;
            event["created_at"] = t;
            event["order_time"] = times.order;
            _recordEventPosted(db, jsonString(event["event_uuid"]), "stock_movement", productId, t);
            queueEvent(db, "stock_movement", event, t);
        }
    }
    _audit(db, a.userId, old.is_null() ? "create_product" : "edit_product", "product", productId, reference, old, row,
           t);

    // Read back because the map may name only some columns, while the upsert carries the stored
    // product. The id is this database's own number, so it is left out and sync_uuid identifies
    // the product.
    const Row stored = *db.row("SELECT * FROM products WHERE id = ?", {productId});
    Json payload = withoutKeys(stored, {"id", "image_path", "sync_state"});
    payload["order_time"] = times.order;
    SyncRepository::instance().queueInTransaction(db, oldVersion, "product", uuid, t, "upsert", payload);
    tx.commit();
    return productId;
}

// Archiving keeps the row with active = 0, so records that point at its id still find it, and its
// barcode becomes free for another product. The stock is not changed and no movement is written.
void archiveProduct(Db& db, const ArchiveProductArgs& a) {
    Transaction tx(db);
    const auto row = db.row("SELECT * FROM products WHERE id = ?", {a.id});
    if (!row) throw BadState(msg::productNotFound);
    const std::string t = operationTimeText(db);
    const long long oldVersion = jsonInt(row->at("sync_version"), 1);
    // This one text goes into both the row and the delete payload, so the two agree even when the
    // row had no id before.
    const std::string uuid = syncUuidOf(*row);
    db.exec("UPDATE products SET active = 0, updated_at = ?, sync_uuid = ?, sync_version = ?, sync_state = 'pending', "
            "deleted_at = ? WHERE id = ?",
            {t, uuid, oldVersion + 1, t, a.id});
    _audit(db, a.userId, "deactivate_product", "product", a.id, "PRODUCT-" + std::to_string(a.id), *row,
           Json{{"active", 0}}, t);
    SyncRepository::instance().queueInTransaction(db, oldVersion, "product", uuid, t, "delete", deletePayload(uuid, t));
    tx.commit();
}

long long saveParty(Db& db, const SavePartyArgs& a) {
    const PartyTable* party = partyTable(a.type);
    const std::string name =
        party && isPresent(a.party, "name") ? trimmedText(jsonString(a.party.at("name"))) : std::string();
    if (!party || name.empty()) throw InvalidArgument(msg::badParty);
    const std::string table = party->table;

    Transaction tx(db);
    const std::string t = operationTimeText(db);
    if (!a.id && a.type == "customer") {
        // A new customer with the name of an active one is that customer.
        const Json match =
            db.value("SELECT id FROM customers WHERE active = 1 AND LOWER(TRIM(name)) = LOWER(?) LIMIT 1", {name});
        // The caller gets the existing id, and the phone, address and notes it gave are not
        // written. Suppliers are not matched this way, so a second one of the same name gets its
        // own row.
        if (!match.is_null()) return jsonInt(match);
    }
    Json old = nullptr;
    if (a.id) {
        auto row = db.row("SELECT * FROM " + table + " WHERE id = ?", {*a.id});
        if (!row) throw BadState(msg::partyNotFound);
        old = std::move(*row);
    }

    // Only the contact columns come from the caller; balance, state and sync columns are ours.
    Json row = Json::object();
    row["name"] = name;
    // contains() is also true for a null member, so a null is written over the stored text while
    // an absent member leaves it alone.
    for (const char* key : {"phone", "address", "notes"}) {
        if (a.party.is_object() && a.party.contains(key)) row[key] = a.party.at(key);
    }
    row["updated_at"] = t;
    const long long oldVersion = stampSyncColumns(row, old);
    const std::string uuid = jsonString(row["sync_uuid"]);

    long long partyId = 0;
    if (old.is_null()) {
        // The balance is set only for a new row; an edit's row has no such member, and the upsert
        // below leaves it out too.
        row["balance"] = 0.0;
        row["active"] = 1;
        row["created_at"] = t;
        partyId = db.insert(table, row);
    } else {
        partyId = *a.id;
        updateRow(db, table, row, partyId);
    }

    const Row stored = *db.row("SELECT * FROM " + table + " WHERE id = ?", {partyId});
    SyncRepository::instance().queueInTransaction(db, oldVersion, party->type, uuid, t, "upsert",
                                                  withoutKeys(stored, {"id", "balance", "sync_state"}));
    _audit(db, a.userId, std::string(old.is_null() ? "create_" : "edit_") + party->type, party->type, partyId,
           party->referencePrefix + std::to_string(partyId), old, row, t);
    tx.commit();
    return partyId;
}

// The row stays, with its balance as it stands. A later new customer of the same name gets a row
// of its own, because saveParty matches active customers only.
void archiveParty(Db& db, const ArchivePartyArgs& a) {
    const PartyTable* party = partyTable(a.type);
    if (!party) throw InvalidArgument(msg::badPartyType);
    const std::string table = party->table;

    Transaction tx(db);
    const auto row = db.row("SELECT * FROM " + table + " WHERE id = ?", {a.id});
    if (!row) throw BadState(msg::partyNotFound);
    const std::string t = operationTimeText(db);
    const long long oldVersion = jsonInt(row->at("sync_version"), 1);
    const std::string uuid = syncUuidOf(*row);
    db.exec("UPDATE " + table +
                " SET active = 0, updated_at = ?, sync_uuid = ?, sync_version = ?, sync_state = 'pending', "
                "deleted_at = ? WHERE id = ?",
            {t, uuid, oldVersion + 1, t, a.id});
    SyncRepository::instance().queueInTransaction(db, oldVersion, party->type, uuid, t, "delete",
                                                  deletePayload(uuid, t));
    _audit(db, a.userId, std::string("deactivate_") + party->type, party->type, a.id,
           party->referencePrefix + std::to_string(a.id), *row, Json{{"active", 0}}, t);
    tx.commit();
}

}  // namespace tpos
