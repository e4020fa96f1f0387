#include "queries/product_queries.h"

#include <algorithm>
#include <unordered_map>

#include "business/business_frame.h"
#include "common/text.h"
#include "queries/lookup_lists.h"
#include "queries/query_parts.h"

namespace tpos {
namespace {

// Bound parameters per IN list: well under SQLite's limit.
constexpr size_t kIdChunk = 900;

// ORDER BY of the catalogue, chosen from the program's own list.
const char* productOrder(const std::string& sortBy) {
    if (sortBy == "price") return " ORDER BY sale_price DESC";
    if (sortBy == "stock") return " ORDER BY quantity ASC";
    if (sortBy == "newest") return " ORDER BY id DESC";
    return " ORDER BY name";
}

std::vector<Json> chunkParams(const std::vector<long long>& ids, size_t from, size_t count) {
    return {ids.begin() + static_cast<std::ptrdiff_t>(from), ids.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

}  // namespace

std::vector<Row> products(Db& db, const ProductsArgs& a) {
    std::string sql = "SELECT * FROM products WHERE active=1";
    Params params;
    if (!a.allWarehouses) {
        sql += " AND warehouse_id=?";
        params.push_back(activeWarehouseId(db));
    }
    if (!trimmedText(a.query).empty()) {
        // The text as typed: a leading space is part of what is looked for.
        sql += " AND (name LIKE ? OR barcode LIKE ? OR category LIKE ?)";
        const std::string pattern = containsPattern(a.query);
        params.insert(params.end(), {pattern, pattern, pattern});
    }
    if (a.category && !a.category->empty()) {
        sql += " AND category=?";
        params.push_back(*a.category);
    }
    sql += productOrder(a.sortBy);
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
    for (size_t from = 0; from < ids.size(); from += kIdChunk) {
        const size_t n = std::min(kIdChunk, ids.size() - from);
        const std::string statement =
            "SELECT product_id, cost_price / (CASE WHEN conversion_factor IS NULL OR conversion_factor = 0 THEN 1 "
            "ELSE conversion_factor END) AS cost FROM purchase_items WHERE id IN (SELECT MAX(id) FROM purchase_items "
            "WHERE product_id IN (" +
            placeholders(n) + ") GROUP BY product_id)";
        for (const Row& line : db.rows(statement, chunkParams(ids, from, n)))
            costs[jsonInt(line.at("product_id"))] = jsonDouble(line.at("cost"));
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
