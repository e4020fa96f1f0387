#include "queries/product_queries.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "common/money.h"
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

namespace {

// A line of a product's movements as the balances need it; movement 0 is the opening line.
struct MovementStep {
    long long movement = 0;
    std::string type;
    std::string createdAt;
    double balanceAfter = 0;
};

// The product's lines in the shop's order of time with their balances (productMovementLines).
std::vector<MovementStep> movementSteps(Db& db, long long productId, Row* openingRow) {
    const std::optional<Row> product = db.row("SELECT quantity, created_at FROM products WHERE id = ?", {productId});
    if (!product) return {};
    const std::string createdAt = jsonString(product->at("created_at"));
    std::vector<MovementStep> steps;
    std::vector<double> moves;
    db.forEach(
        "SELECT m.id, m.reference_type, m.reference_id, m.created_at, m.quantity_in - m.quantity_out "
        "FROM inventory_movements m "
        "LEFT JOIN sales sa ON m.reference_type = 'sale' AND sa.id = m.reference_id "
        "LEFT JOIN purchases pu ON m.reference_type = 'purchase' AND pu.id = m.reference_id "
        "WHERE m.product_id = ? ORDER BY COALESCE(m.order_time, ''), m.reference_type = 'stocktake', "
        "COALESCE(CASE m.reference_type WHEN 'sale' THEN sa.sync_uuid WHEN 'purchase' THEN pu.sync_uuid "
        "WHEN 'sale_return' THEN (SELECT sync_uuid FROM sale_returns WHERE id = m.reference_id) "
        "WHEN 'purchase_return' THEN (SELECT sync_uuid FROM purchase_returns WHERE id = m.reference_id) "
        "WHEN 'stocktake' THEN (SELECT sync_uuid FROM stocktakes WHERE id = m.reference_id) "
        "WHEN 'adjustment' THEN (SELECT sync_uuid FROM products WHERE id = m.reference_id) END, ''), m.id",
        {productId}, [&](SQLite::Statement& st) {
            const std::string type = st.getColumn(1).getString();
            const std::string at = st.getColumn(3).getString();
            // The movement the product's creation wrote: its stock set by hand when it was made.
            if (type == "adjustment" && st.getColumn(2).getInt64() == productId && at == createdAt) return;
            steps.push_back({.movement = st.getColumn(0).getInt64(), .type = type, .createdAt = at});
            moves.push_back(st.getColumn(4).getDouble());
        });
    // Back from the stock, so the latest ends at it to the bit.
    double balance = jsonDouble(product->at("quantity"));
    for (size_t i = steps.size(); i-- > 0;) {
        steps[i].balanceAfter = balance;
        balance -= moves[i];
    }
    // What sums of weighed quantities leave below the tolerance is no opening stock.
    if (std::abs(balance) <= kTolerance) return steps;
    steps.insert(steps.begin(), {.movement = 0, .type = "opening", .createdAt = createdAt, .balanceAfter = balance});
    if (openingRow != nullptr) {
        Row& opening = *openingRow;
        opening = Row::object();
        opening["id"] = nullptr;
        opening["product_id"] = productId;
        opening["movement_type"] = "opening";
        opening["reference_type"] = "opening";
        opening["reference_id"] = nullptr;
        opening["reference_no"] = nullptr;
        opening["quantity_in"] = balance > 0 ? balance : 0.0;
        opening["quantity_out"] = balance < 0 ? -balance : 0.0;
        opening["balance_after"] = balance;
        opening["note"] = "رصيد افتتاحي";
        opening["created_at"] = createdAt;
        opening["party_name"] = "-";
    }
    return steps;
}

}  // namespace

std::vector<Row> productMovementLines(Db& db, long long productId, const std::string& referenceType, long long limit,
                                      long long offset) {
    Row opening;
    const std::vector<MovementStep> steps = movementSteps(db, productId, &opening);
    std::vector<const MovementStep*> chosen;
    long long skipped = 0;
    for (auto step = steps.rbegin(); step != steps.rend() && static_cast<long long>(chosen.size()) < limit; ++step) {
        if (!referenceType.empty() && step->type != referenceType) continue;
        if (skipped++ < offset) continue;
        chosen.push_back(&*step);
    }
    std::unordered_map<long long, Row> rows;
    Params ids;
    for (const MovementStep* step : chosen) {
        if (step->movement != 0) ids.push_back(step->movement);
    }
    for (size_t at = 0; at < ids.size(); at += kIdChunk) {
        const size_t n = std::min(kIdChunk, ids.size() - at);
        for (Row& row : db.rows(
                 "SELECT m.*, COALESCE(CASE m.reference_type WHEN 'sale' THEN c.name WHEN 'purchase' THEN s.name END, "
                 "'-') AS party_name FROM inventory_movements m "
                 "LEFT JOIN sales sa ON m.reference_type = 'sale' AND sa.id = m.reference_id "
                 "LEFT JOIN customers c ON c.id = sa.customer_id "
                 "LEFT JOIN purchases pu ON m.reference_type = 'purchase' AND pu.id = m.reference_id "
                 "LEFT JOIN suppliers s ON s.id = pu.supplier_id WHERE m.id IN (" +
                     placeholders(n) + ")",
                 Params(ids.begin() + static_cast<std::ptrdiff_t>(at), ids.begin() + static_cast<std::ptrdiff_t>(at + n)))) {
            const long long id = jsonInt(row.at("id"));
            rows.emplace(id, std::move(row));
        }
    }
    std::vector<Row> out;
    for (const MovementStep* step : chosen) {
        if (step->movement == 0) {
            out.push_back(opening);
            continue;
        }
        Row row = std::move(rows.at(step->movement));
        row["balance_after"] = step->balanceAfter;
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<Row> inventoryMovements(Db& db, long long limit, const InventoryMovementsArgs& a) {
    if (a.productId) return productMovementLines(db, *a.productId, "", limit, a.offset);
    std::vector<Row> page =
        db.rows("SELECT * FROM inventory_movements ORDER BY created_at DESC LIMIT ? OFFSET ?", {limit, a.offset});
    // Each product's balances once, over all its movements.
    std::unordered_map<long long, std::unordered_map<long long, double>> balances;
    for (Row& movement : page) {
        const long long product = jsonInt(movement.at("product_id"));
        auto [held, fresh] = balances.try_emplace(product);
        if (fresh) {
            for (const MovementStep& step : movementSteps(db, product, nullptr))
                held->second[step.movement] = step.balanceAfter;
        }
        const auto balance = held->second.find(jsonInt(movement.at("id")));
        if (balance != held->second.end()) movement["balance_after"] = balance->second;
    }
    return page;
}

double stockOnDate(Db& db, long long productId, TimePoint date) {
    const std::string end = dayText(date) + "T23:59:59";
    double stock = 0;
    for (const MovementStep& step : movementSteps(db, productId, nullptr)) {
        if (step.createdAt <= end) stock = step.balanceAfter;
    }
    return stock;
}

std::vector<Row> productHistory(Db& db, long long productId, const std::string& referenceType) {
    return productMovementLines(db, productId, referenceType, 10, 0);
}

}  // namespace tpos
