#pragma once
// Products, customers and suppliers: the rows that travel to the shop's other devices whole,
// as "upsert" of the stored row and "delete" on archiving.
#include <string>

#include "business/business_frame.h"

namespace tpos {

// product: a map from column name to value (name, sku, barcode, category, prices, quantity,
// units and factors, image_path, warehouse_id, ... or a whole stored row). Members that are no
// columns, and the row's id and sync columns, are never written from it.
struct SaveProductArgs {
    Json product = Json::object();
    OptionalId userId{};
    OptionalId productId{};  // change that product; none creates one
};
// A change of an existing product's stock also queues, before the row, a "stock_movement" event
// of action "stock_adjusted" carrying the signed difference (event_uuid, action, product_uuid,
// difference, unit_cost, created_at, order_time), remembered here as posted; the row's quantity is
// taken only by a device that does not know the product yet. A new product's opening stock, and that of
// a product never queued before (a new file's samples, a file from before synchronisation),
// travel in the row alone.
long long saveProduct(Db& db, const SaveProductArgs& args);

// The reference of a product's own stock adjustments: "PRODUCT-" and its id here.
std::string productReference(long long productId);

struct ArchiveProductArgs {
    long long id = 0;
    OptionalId userId{};
};
void archiveProduct(Db& db, const ArchiveProductArgs& args);

// party: name, phone, address, notes; nothing else of the map is written.
struct SavePartyArgs {
    Json party = Json::object();
    std::string type{};  // "customer" or "supplier"
    OptionalId userId{};
    OptionalId id{};  // change that party; none creates one (or finds the active customer of that name)
};
long long saveParty(Db& db, const SavePartyArgs& args);

struct ArchivePartyArgs {
    long long id = 0;
    std::string type{};
    OptionalId userId{};
};
void archiveParty(Db& db, const ArchivePartyArgs& args);

}  // namespace tpos
