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
long long saveProduct(Db& db, const SaveProductArgs& args);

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
