#include "queries/product_queries.h"

#include <algorithm>
#include <unordered_map>

#include "common/text.h"
#include "database/sql.h"
#include "queries/lookup_lists.h"
#include "queries/query_parts.h"

namespace tpos {
namespace {

// Bound parameters per IN list: well under SQLite's limit.
constexpr size_t kIdChunk = 900;

constexpr const char* kByName = " ORDER BY name";

// A purchase line's cost per base unit: a factor of 0 or none counts as 1, a missing cost as 0.
constexpr const char* kCostPerBaseUnit =
    "cost_price / (CASE WHEN conversion_factor IS NULL OR conversion_factor = 0 THEN 1 ELSE conversion_factor END)";

// Beyond this many products, one pass over every product's last purchase line costs less than
// looking them up chunk by chunk.
constexpr size_t kOnePassCosts = 10 * kIdChunk;

// ORDER BY of the catalogue, chosen from the program's own list.
const char* productOrder(const std::string& sortBy) {
    if (sortBy == "price") return " ORDER BY sale_price DESC";
    if (sortBy == "stock") return " ORDER BY quantity ASC";
    if (sortBy == "newest") return " ORDER BY id DESC";
    return kByName;
}

std::vector<Json> chunkParams(const std::vector<long long>& ids, size_t from, size_t count) {
    return {ids.begin() + static_cast<std::ptrdiff_t>(from), ids.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

// Whether a page by name is best read in name order through the name index, which stops once the
// page is full but reaches every row by a seek, or by one pass over the table and a sort, which
// reads every row in turn and hands each match to the sort. A sample of rows spread over the ids
// tells how dense the matches are. Both give the same rows in the same order: the index holds
// equal names by id, and the sort breaks ties by id.
bool readInNameOrder(Db& db, const std::string& where, const Params& params, long long wanted) {
    // Each bound in its own subquery: alone, MIN or MAX is read from one end of the table, together they scan it.
    const Row bounds = *db.row("SELECT (SELECT MIN(id) FROM products) AS low, (SELECT MAX(id) FROM products) AS high");
    if (bounds.at("low").is_null()) return true;
    const long long low = jsonInt(bounds.at("low"));
    const long long span = jsonInt(bounds.at("high")) - low + 1;
    constexpr long long kSample = 256;
    if (span <= kSample * 4) return true;
    Params sampleParams = params;
    sampleParams.push_back(low);
    sampleParams.push_back(span);
    const Row sample = *db.row(
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < 255) "
        "SELECT COUNT(*) AS seen, TOTAL(" + where + ") AS hits FROM k JOIN products ON id = ? + k.i * 2654435761 % ?",
        sampleParams);
    const double seen = jsonDouble(sample.at("seen"));
    const double hits = jsonDouble(sample.at("hits"));
    if (hits <= 0 || seen <= 0) return false;
    const double density = hits / seen;
    const double rows = static_cast<double>(span);
    // In the time of one row of a plain pass: a seek through the index, and a match handed to the
    // sort (a whole row copied and compared, the more so the more rows the page keeps).
    constexpr double kSeekCost = 3.5;
    constexpr double kSortCost = 7.5;
    const double walk = std::min(static_cast<double>(wanted) / density, rows) * kSeekCost;
    const double pass = rows * (1 + density * kSortCost);
    return walk < pass;
}

}  // namespace

std::vector<Row> products(Db& db, const ProductsArgs& a) {
    std::string where = "active=1";
    Params params;
    if (!a.allWarehouses) {
        where += " AND warehouse_id=?";
        params.push_back(activeWarehouseId(db));
    }
    if (!trimmedText(a.query).empty()) {
        // The text as typed: a leading space is part of what is looked for.
        where += " AND (name LIKE ? OR barcode LIKE ? OR category LIKE ?)";
        const std::string pattern = containsPattern(a.query);
        params.insert(params.end(), {pattern, pattern, pattern});
    }
    if (a.category && !a.category->empty()) {
        where += " AND category=?";
        params.push_back(*a.category);
    }
    std::string order = productOrder(a.sortBy);
    if (order == kByName && a.limit &&
        !readInNameOrder(db, where, params, std::max<long long>(0, *a.limit) + a.offset.value_or(0)))
        order = " ORDER BY +name, id";
    std::string sql = "SELECT * FROM products WHERE " + where + order;
    if (a.limit || a.offset) {
        sql += " LIMIT ? OFFSET ?";
        params.push_back(a.limit.value_or(-1));
        params.push_back(a.offset.value_or(0));
    }
    std::vector<Row> rows = db.rows(sql, params);
    if (rows.empty()) return rows;

    std::vector<long long> ids;
    ids.reserve(rows.size());
    for (const Row& r : rows) ids.push_back(jsonInt(r.at("id")));

    std::unordered_map<long long, Json> lots;
    for (size_t from = 0; from < ids.size(); from += kIdChunk) {
        const size_t n = std::min(kIdChunk, ids.size() - from);
        const std::string statement =
            "SELECT product_id, retail_price, wholesale_price, SUM(quantity_remaining) AS quantity_remaining "
            "FROM product_price_lots WHERE product_id IN (" +
            placeholders(n) +
            ") AND quantity_remaining > 0.000001 "
            "GROUP BY product_id, retail_price, wholesale_price ORDER BY MIN(id)";
        for (Row& lot : db.rows(statement, chunkParams(ids, from, n))) {
            Json& list = lots[jsonInt(lot.at("product_id"))];
            if (list.is_null()) list = Json::array();
            list.push_back(std::move(lot));
        }
    }

    std::unordered_map<long long, double> costs;
    if (ids.size() > kOnePassCosts) {
        costs = lastPurchaseCosts(db);
    } else {
        for (size_t from = 0; from < ids.size(); from += kIdChunk) {
            const size_t n = std::min(kIdChunk, ids.size() - from);
            const std::string statement = std::string("SELECT product_id, ") + kCostPerBaseUnit +
                                          " FROM purchase_items WHERE id IN (SELECT MAX(id) FROM purchase_items "
                                          "WHERE product_id IN (" +
                                          placeholders(n) + ") GROUP BY product_id)";
            db.forEach(statement, chunkParams(ids, from, n), [&costs](SQLite::Statement& line) {
                costs[line.getColumn(0).getInt64()] = line.getColumn(1).getDouble();
            });
        }
    }

    for (size_t i = 0; i < rows.size(); ++i) {
        Row& r = rows[i];
        auto lot = lots.find(ids[i]);
        r["price_lots"] = lot == lots.end() ? Json::array() : std::move(lot->second);
        auto cost = costs.find(ids[i]);
        r["last_purchase_cost"] = cost == costs.end() ? Json(nullptr) : Json(cost->second);
    }
    return rows;
}

std::unordered_map<long long, double> lastPurchaseCosts(Db& db) {
    std::unordered_map<long long, double> costs;
    // The newest line of each product comes from the product index alone; only those lines are read.
    db.forEach(std::string("SELECT product_id, ") + kCostPerBaseUnit +
                   " FROM purchase_items WHERE id IN (SELECT MAX(id) FROM purchase_items GROUP BY product_id)",
               {}, [&costs](SQLite::Statement& line) { costs[line.getColumn(0).getInt64()] = line.getColumn(1).getDouble(); });
    return costs;
}

std::optional<Row> lastPurchaseOf(Db& db, long long productId) {
    return db.row(
        "SELECT pi.cost_price, p.created_at, p.supplier_name FROM purchase_items pi JOIN purchases p "
        "ON p.id = pi.purchase_id WHERE pi.product_id = ? ORDER BY p.created_at DESC, pi.id DESC LIMIT 1",
        {productId});
}

std::vector<Row> inventoryMovements(Db& db, long long limit, const InventoryMovementsArgs& a) {
    if (a.productId) {
        return db.rows(
            "SELECT * FROM inventory_movements WHERE product_id = ? ORDER BY created_at DESC LIMIT ? OFFSET ?",
            {*a.productId, limit, a.offset});
    }
    return db.rows("SELECT * FROM inventory_movements ORDER BY created_at DESC LIMIT ? OFFSET ?", {limit, a.offset});
}

double stockOnDate(Db& db, long long productId, TimePoint date) {
    return jsonDouble(db.value(
        "SELECT balance_after FROM inventory_movements WHERE product_id = ? AND created_at <= ? ORDER BY id DESC "
        "LIMIT 1",
        {productId, dayText(date) + "T23:59:59"}));
}

std::vector<Row> productHistory(Db& db, long long productId, const std::string& referenceType) {
    std::string sql =
        "SELECT m.*, COALESCE(CASE m.reference_type WHEN 'sale' THEN c.name WHEN 'purchase' THEN s.name END, ?) "
        "AS party_name FROM inventory_movements m "
        "LEFT JOIN sales sa ON m.reference_type = 'sale' AND sa.id = m.reference_id "
        "LEFT JOIN customers c ON c.id = sa.customer_id "
        "LEFT JOIN purchases pu ON m.reference_type = 'purchase' AND pu.id = m.reference_id "
        "LEFT JOIN suppliers s ON s.id = pu.supplier_id "
        "WHERE m.product_id = ?";
    Params params{"-", productId};
    if (!referenceType.empty()) {
        sql += " AND m.reference_type = ?";
        params.push_back(referenceType);
    }
    sql += " ORDER BY m.id DESC LIMIT ?";
    params.push_back(10);
    return db.rows(sql, params);
}

}  // namespace tpos
