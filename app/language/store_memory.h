#pragma once
// The shop's taught aliases (spoken names the owner has pinned to a product) and the products'
// packaging rows. Aliases stay on this computer: they carry sync columns but are never queued.
#include <qcoro/qcorotask.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "database/sql.h"

namespace tpos {

class AppDatabase;

class StoreMemory {
public:
    explicit StoreMemory(AppDatabase& database);

    AppDatabase& database;

    // Active, not deleted product_packaging rows of the product, all columns, by level.
    QCoro::Task<std::vector<Row>> packagingRows(long long productId);
    // {product_id, alias, normalized_alias, times_used} of every alias in force.
    QCoro::Task<std::vector<Row>> aliases();
    // {alias, product_id, times_used, updated_at, product_name, product_active}, newest first.
    QCoro::Task<std::vector<Row>> aliasesWithProducts();
    // Teaches a spoken name for a product: the alias of the same normalized key moves to it.
    QCoro::Task<void> rememberAlias(std::string spokenName, long long productId);
    // Marks every alias of the normalized key deleted.
    QCoro::Task<void> forgetAlias(std::string alias);

    // The same reads on an open connection, for work that runs on the database thread.
    static std::vector<Row> packagingRows(Db& db, long long productId);
    static std::vector<Row> aliases(Db& db);
};

}  // namespace tpos
