#pragma once
// The catalogue read for a list held in memory at a big shop's size: each product as products()
// answers it (every column of products in order, its open price layers and its last purchase
// cost), packed into bytes with each value's kind instead of a JSON object, and unpacked into
// that same row when one is needed. Runs are read in the catalogue's order (by name, then id)
// after a given product, so a long catalogue comes a piece at a time.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"
#include "database/sql.h"

namespace tpos {

struct PackedProduct {
    long long id = 0;
    std::string bytes;
};

// Products packed, with the names of their columns (products' own, in order; the same for
// every read of one file).
struct PackedProducts {
    std::vector<std::string> columns;
    std::vector<PackedProduct> rows;
};

// Where a run starts: after this product in the catalogue's order.
struct CatalogueKey {
    std::string name;
    long long id = 0;
};

struct CatalogueRunArgs {
    long long warehouseId = 1;
    std::optional<CatalogueKey> after{};  // none: from the first product
    long long limit = 0;
    std::optional<std::string> category{};  // only the products of this category
    // Every product's last purchase cost when already read in one pass; none: read for these
    // products only.
    const std::unordered_map<long long, double>* costs = nullptr;
};

// The next active products of the warehouse in the catalogue's order, at most limit of them.
PackedProducts readCatalogueRun(Db& db, const CatalogueRunArgs& args);

// The active products of the warehouse among these ids, in the catalogue's order.
PackedProducts readCatalogueProducts(Db& db, long long warehouseId, const std::vector<long long>& ids);

// One value of a packed row, as columnValue reads it: null, integer, real or text.
struct PackedValue {
    enum class Kind : char { Null, Integer, Real, Text } kind = Kind::Null;
    long long integer = 0;
    double real = 0;
    std::string_view text;

    bool isNumber() const { return kind == Kind::Integer || kind == Kind::Real; }
    double number(double fallback) const;
    Json json() const;
};

// The position of a column among the packed columns; -1 when it is not there.
int columnIndex(const std::vector<std::string>& columns, const std::string& name);
// The value of column `index` of a packed product.
PackedValue packedColumn(std::string_view bytes, size_t index);
// The row products() answers for this product: the columns by name, then price_lots and
// last_purchase_cost.
Row unpackProduct(std::string_view bytes, const std::vector<std::string>& columns);

}  // namespace tpos
