#include "queries/product_queries.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <utility>

#include "common/money.h"
#include "common/text.h"
#include "database/sql.h"
#include "database/stock_changes.h"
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

// A line of a product's history as the walk reads it: a stock movement, a stock change (a
// document's line kept after its edit or deletion, or the undo of one), or the opening stock.
enum class LineKind { opening, change, movement };

struct HistoryLine {
    LineKind kind = LineKind::movement;
    long long id = 0;
    std::string type;  // the document's type; "" for a change that names none
    std::string createdAt;
    double balanceAfter = 0;
};

// A product's movements and stock changes, latest first in the shop's order of time: order time,
// a count after the other changes of its time, the document's sync id (a stock set by hand: the
// product's), an undo before the lines written with it, then the order lines were written in.
// Each table is read through its (product, order time) index and only the ties of one time are
// sorted, so a reader that stops early reads no further back.
const std::string& latestFirst() {
    static const std::string sql =
        std::string("SELECT 1 AS kind, m.id AS id, m.order_time AS placed, m.reference_type = 'stocktake' AS counted, "
                    "COALESCE(") +
        kMovementDocumentUuid +
        ", '') AS document, m.quantity_in - m.quantity_out AS moved, m.created_at AS at, m.reference_type AS type, "
        "m.reference_id AS reference FROM inventory_movements m WHERE m.product_id = ?1 "
        "UNION ALL SELECT 0, c.id, c.order_time, 0, COALESCE(c.reference_uuid, ''), c.quantity, c.placed_at, "
        "COALESCE(c.reference_type, ''), NULL FROM stock_changes c WHERE c.product_id = ?1 "
        "ORDER BY placed DESC, counted DESC, document DESC, kind DESC, id DESC";
    return sql;
}

// Walks the product's lines latest first, each with its balance_after: the stock less what the
// lines after it moved, so the latest ends at the stock to the bit. Each goes to visit until it
// answers false; a walk that passes the first line ends at the opening line, where the stock
// less every line's move leaves some. Nothing is visited for a product that is not there.
template <class Visit>
void walkHistory(Db& db, long long productId, Visit&& visit) {
    const std::optional<Row> product = db.row("SELECT quantity, created_at FROM products WHERE id = ?", {productId});
    if (!product) return;
    const std::string createdAt = jsonString(product->at("created_at"));
    double balance = jsonDouble(product->at("quantity"));
    bool more = true;
    // Stepped here, not through Db::forEach, so a walk that has what it needs stops reading.
    SQLite::Statement& st = db.prepare(latestFirst());
    struct Reset {
        SQLite::Statement& st;
        ~Reset() { st.tryReset(); }
    } reset{st};
    bindAll(st, {productId});
    while (more && st.executeStep()) {
        const bool change = st.getColumn(0).getInt() == 0;
        HistoryLine line{.kind = change ? LineKind::change : LineKind::movement,
                         .id = st.getColumn(1).getInt64(),
                         .type = st.getColumn(7).getString(),
                         .createdAt = st.getColumn(6).getString()};
        // The movement the product's creation wrote: its stock set by hand when it was made, which
        // the opening line stands for.
        if (!change && line.type == "adjustment" && st.getColumn(8).getInt64() == productId &&
            line.createdAt == createdAt)
            continue;
        line.balanceAfter = balance;
        balance -= st.getColumn(5).getDouble();
        more = visit(line);
    }
    // What sums of weighed quantities leave below the tolerance is no opening stock.
    if (more && std::abs(balance) > kTolerance) {
        visit(HistoryLine{.kind = LineKind::opening, .type = "opening", .createdAt = createdAt, .balanceAfter = balance});
    }
}

Row openingRow(long long productId, const HistoryLine& line) {
    const double balance = line.balanceAfter;
    Row opening = Row::object();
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
    opening["created_at"] = line.createdAt;
    opening["party_name"] = "-";
    return opening;
}

// Every column of the movements, their document's sync id, and the party: the sale's customer,
// the purchase's supplier, else "-".
const std::string& movementRowsSql() {
    static const std::string sql =
        std::string("SELECT m.*, ") + kMovementDocumentUuid +
        " AS reference_uuid, COALESCE(CASE m.reference_type WHEN 'sale' THEN c.name WHEN 'purchase' THEN s.name END, "
        "'-') AS party_name FROM inventory_movements m "
        "LEFT JOIN sales sa ON m.reference_type = 'sale' AND sa.id = m.reference_id "
        "LEFT JOIN customers c ON c.id = sa.customer_id "
        "LEFT JOIN purchases pu ON m.reference_type = 'purchase' AND pu.id = m.reference_id "
        "LEFT JOIN suppliers s ON s.id = pu.supplier_id WHERE m.id IN (";
    return sql;
}

// A stock change as a movement's row: its document's type as its movement type, the document's id
// while it is still here (found by its sync id), its party as a movement's.
constexpr const char* kChangeRowsSql =
    "SELECT k.id, k.product_id, k.reference_type AS movement_type, k.reference_type, "
    "CASE k.reference_type WHEN 'sale' THEN sa.id WHEN 'purchase' THEN pu.id "
    "WHEN 'sale_return' THEN (SELECT id FROM sale_returns WHERE sync_uuid = k.reference_uuid) "
    "WHEN 'purchase_return' THEN (SELECT id FROM purchase_returns WHERE sync_uuid = k.reference_uuid) "
    "END AS reference_id, k.reference_no, MAX(k.quantity, 0.0) AS quantity_in, MAX(-k.quantity, 0.0) AS quantity_out, "
    "0.0 AS balance_after, NULL AS note, k.placed_at AS created_at, k.order_time, k.reference_uuid, "
    "COALESCE(CASE k.reference_type WHEN 'sale' THEN c.name WHEN 'purchase' THEN s.name END, '-') AS party_name "
    "FROM stock_changes k LEFT JOIN sales sa ON k.reference_type = 'sale' AND sa.sync_uuid = k.reference_uuid "
    "LEFT JOIN customers c ON c.id = sa.customer_id "
    "LEFT JOIN purchases pu ON k.reference_type = 'purchase' AND pu.sync_uuid = k.reference_uuid "
    "LEFT JOIN suppliers s ON s.id = pu.supplier_id WHERE k.id IN (";

// The rows the statement (ending in an open IN list) gives for these ids, by id, a chunk at a time.
std::unordered_map<long long, Row> rowsById(Db& db, const std::string& sql, const std::vector<long long>& ids) {
    std::unordered_map<long long, Row> rows;
    for (size_t from = 0; from < ids.size(); from += kIdChunk) {
        const size_t n = std::min(kIdChunk, ids.size() - from);
        for (Row& row : db.rows(sql + placeholders(n) + ")", chunkParams(ids, from, n))) {
            const long long id = jsonInt(row.at("id"));
            rows.emplace(id, std::move(row));
        }
    }
    return rows;
}

// The rows of the lines, in their order, each with its balance_after (a stock change's with no id).
std::vector<Row> historyRows(Db& db, long long productId, const std::vector<HistoryLine>& lines) {
    std::vector<long long> movementIds;
    std::vector<long long> changeIds;
    for (const HistoryLine& line : lines) {
        if (line.kind == LineKind::movement) movementIds.push_back(line.id);
        if (line.kind == LineKind::change) changeIds.push_back(line.id);
    }
    std::unordered_map<long long, Row> movements = rowsById(db, movementRowsSql(), movementIds);
    std::unordered_map<long long, Row> changes = rowsById(db, kChangeRowsSql, changeIds);
    std::vector<Row> out;
    out.reserve(lines.size());
    for (const HistoryLine& line : lines) {
        if (line.kind == LineKind::opening) {
            out.push_back(openingRow(productId, line));
            continue;
        }
        Row row = std::move((line.kind == LineKind::movement ? movements : changes).at(line.id));
        if (line.kind == LineKind::change) row["id"] = nullptr;
        row["balance_after"] = line.balanceAfter;
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace

std::vector<Row> productMovementLines(Db& db, long long productId, const std::string& referenceType, long long limit,
                                      long long offset) {
    std::vector<HistoryLine> chosen;
    if (limit <= 0) return {};
    long long skipped = 0;
    walkHistory(db, productId, [&](const HistoryLine& line) {
        if (!referenceType.empty() && line.type != referenceType) return true;
        if (skipped++ < offset) return true;
        chosen.push_back(line);
        return static_cast<long long>(chosen.size()) < limit;
    });
    return historyRows(db, productId, chosen);
}

std::vector<Row> inventoryMovements(Db& db, long long limit, const InventoryMovementsArgs& a) {
    if (a.productId) return productMovementLines(db, *a.productId, "", limit, a.offset);
    // Both tables newest first by their local times, each through its index.
    std::vector<HistoryLine> page;
    std::map<long long, std::vector<size_t>> byProduct;  // the page's lines of each product
    db.forEach(
        "SELECT 1 AS kind, id, product_id, created_at AS at FROM inventory_movements UNION ALL "
        "SELECT 0, id, product_id, placed_at FROM stock_changes ORDER BY at DESC, kind DESC, id DESC LIMIT ? OFFSET ?",
        {limit, a.offset}, [&](SQLite::Statement& st) {
            byProduct[st.getColumn(2).getInt64()].push_back(page.size());
            page.push_back({.kind = st.getColumn(0).getInt() == 0 ? LineKind::change : LineKind::movement,
                            .id = st.getColumn(1).getInt64()});
        });
    std::vector<Row> rows = historyRows(db, 0, page);
    // Each product's balances from its stock back to its oldest line on the page. The movement a
    // product's creation wrote has no line of its own in the history: it keeps the balance it
    // was written with.
    for (const auto& [product, at] : byProduct) {
        const Json createdAt = db.value("SELECT created_at FROM products WHERE id = ?", {product});
        std::map<std::pair<LineKind, long long>, size_t> wanted;
        for (const size_t i : at) {
            const Row& row = rows[i];
            const bool creation = page[i].kind == LineKind::movement && row.at("reference_type") == "adjustment" &&
                                  row.at("reference_id") == Json(product) && row.at("created_at") == createdAt;
            if (!creation) wanted.emplace(std::pair(page[i].kind, page[i].id), i);
        }
        if (wanted.empty()) continue;
        walkHistory(db, product, [&](const HistoryLine& line) {
            const auto found = wanted.find({line.kind, line.id});
            if (found == wanted.end()) return true;
            rows[found->second]["balance_after"] = line.balanceAfter;
            wanted.erase(found);
            return !wanted.empty();
        });
    }
    return rows;
}

double stockOnDate(Db& db, long long productId, TimePoint date) {
    const std::string end = dayText(date) + "T23:59:59";
    double stock = 0;
    // The latest line of that day or before, in the shop's order.
    walkHistory(db, productId, [&](const HistoryLine& line) {
        if (line.createdAt > end) return true;
        stock = line.balanceAfter;
        return false;
    });
    return stock;
}

std::vector<Row> productHistory(Db& db, long long productId, const std::string& referenceType) {
    return productMovementLines(db, productId, referenceType, 10, 0);
}

}  // namespace tpos
