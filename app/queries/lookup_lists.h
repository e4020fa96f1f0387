#pragma once
// The category and unit lists (kept on every device through the outbox) and the warehouses of
// this computer with the one in use.
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "database/sql.h"

namespace tpos {

// Active rows by name_ar.
std::vector<Row> categories(Db& db);
std::vector<Row> units(Db& db);

// Adds a name to "categories" or "units" (or renames, or brings back, the row with this id) and
// queues the row; returns its id. Any other table is refused ("جدول غير صالح") before any SQL.
long long saveLookup(Db& db, const std::string& table, const std::string& name,
                     std::optional<long long> id = std::nullopt);
// Archives a row of "categories" or "units" and queues its deletion.
void archiveLookup(Db& db, const std::string& table, long long id);

// Active warehouses by name.
std::vector<Row> warehouses(Db& db);
// The setting active_warehouse_id as an integer; 1 when absent, empty or no integer.
long long activeWarehouseId(Db& db);
// Adds a warehouse under the trimmed name; returns its id.
long long saveWarehouse(Db& db, const std::string& name);

}  // namespace tpos
