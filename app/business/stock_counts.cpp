/*
 * Fits stock changes and stocktake counts into one time order per product, even when they are
 * heard of late. A change that has a count at or after it goes into that count's system quantity;
 * otherwise it is handed back for the caller to apply to the stock. A count placed late works from
 * the changes between it and the next count, or from those after it when it is the latest.
 * Document undos are kept in stock_changes, and rows of versions that gave way can be taken out
 * and put back. Those two operations take each product's chain before touching its rows and follow
 * it again afterwards, so that order of steps must stay.
 */
#include "business/stock_counts.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "database/stock_changes.h"

namespace tpos {
namespace {

// One count of a product: a stocktake item and its stocktake's order time.
struct Count {
    long long id = 0;
    long long stocktakeId = 0;
    double counted = 0;
    double system = 0;
    std::string at;
};

// The product's first count, in the order counts follow each other, that meets the condition.
std::optional<Count> firstCount(Db& db, long long productId, const char* condition, Params params) {
    // The product id goes in front because its placeholder is the first in the query; the
    // condition's own parameters follow. The condition is pasted in as SQL text, so pass fixed
    // text and leave values to params.
    params.insert(params.begin(), productId);
    // Equal order times are settled by the stocktake's sync id, which does not depend on the order
    // rows arrived here; the item id then orders two counts of one product within a stocktake.
    const std::optional<Row> row = db.row(
        std::string("SELECT i.id, i.stocktake_id, i.counted_quantity, i.system_quantity, s.order_time "
                    "FROM stocktake_items i JOIN stocktakes s ON s.id = i.stocktake_id WHERE i.product_id = ? AND ") +
            condition + " ORDER BY s.order_time, s.sync_uuid, i.id LIMIT 1",
        params);
    if (!row) return std::nullopt;
    return Count{jsonInt(row->at("id")), jsonInt(row->at("stocktake_id")), jsonDouble(row->at("counted_quantity")),
                 jsonDouble(row->at("system_quantity")), jsonString(row->at("order_time"))};
}

// Quantities are doubles, so a line and its undo match when their sum is nearly zero: -3 and
// 3.0000000001 still cancel.
constexpr double kSameQuantity = 1e-9;

// A stock_changes row naming its document (type, reference, sync id); null ones name none.
void writeStockChange(Db& db, const Json& productId, const Json& quantity, const Json& placedAt, const Json& orderTime,
                      const Json& referenceType, const Json& referenceNo, const Json& referenceUuid) {
    db.exec("INSERT INTO stock_changes (product_id, quantity, placed_at, order_time, reference_type, reference_no, "
            "reference_uuid) VALUES (?, ?, ?, ?, ?, ?, ?)",
            {productId, quantity, placedAt, orderTime, referenceType, referenceNo, referenceUuid});
}

// The products the rows name, each with its chain as it stands, before their places change.
std::vector<std::pair<long long, StockChain>> chainsOf(Db& db, const std::set<long long>& products) {
    std::vector<std::pair<long long, StockChain>> chains;
    for (const long long product : products) chains.emplace_back(product, stockChain(db, product));
    return chains;
}

}  // namespace

double _placeChange(Db& db, long long productId, double change, const std::string& orderTime) {
    // A count at exactly the change's time also takes it, so at equal times the change stands
    // before the count.
    const std::optional<Count> count = firstCount(db, productId, "s.order_time >= ?", {orderTime});
    if (!count) return change;
    // With 8 counted against a system quantity of 10, a late change of -3 makes the system
    // quantity 7. The shelf count already reflected that change, so the stock must not move again,
    // hence the 0.
    setCountSystemQuantity(db, productId, count->id, count->stocktakeId, count->counted, count->system + change);
    return 0;
}

double _placeStockUndo(Db& db, long long productId, double change, const StockPlace& place,
                       const StockDocument& document) {
    writeStockChange(db, productId, change, place.at, place.order, document.referenceType, document.referenceNo,
                     document.syncUuid);
    return _placeChange(db, productId, change, place.order);
}

void _keepMovements(Db& db, const std::string& referenceType, const Json& referenceId, const StockPlace& place,
                    long long undoneAfter) {
    // IS NOT also counts a null order time as elsewhere, which a plain comparison would miss.
    // COALESCE covers a document without movements, where SUM gives null. An aggregate query
    // always yields a row, so the dereference holds.
    const Row lines = *db.row("SELECT COUNT(*) AS n, COALESCE(SUM(order_time IS NOT ?), 0) AS elsewhere "
                              "FROM inventory_movements WHERE reference_type = ? AND reference_id = ?",
                              {place.order, referenceType, referenceId});
    if (jsonInt(lines.at("n")) > 0 && jsonInt(lines.at("elsewhere")) == 0) {
        // This goes by id alone, not by document, so undoneAfter must be the last id before this
        // document's undo was written.
        db.exec("DELETE FROM stock_changes WHERE id > ?", {undoneAfter});
        return;
    }
    keepMovedStock(db, "reference_type = ? AND reference_id = ?", {referenceType, referenceId});
}

PlacedCount _placeCount(Db& db, long long productId, double counted, const std::string& orderTime,
                        const std::string& stocktakeUuid) {
    const double stock = jsonDouble(db.value("SELECT quantity FROM products WHERE id = ?", {productId}));
    // Counts of this stocktake written before this one come before it, as on the computer that made it.
    const std::optional<Count> next =
        firstCount(db, productId, "(s.order_time, s.sync_uuid) > (?, ?)", {orderTime, stocktakeUuid});
    if (!next) {
        // Latest count: with a stock of 12, changes of -3 after the count and 20 counted, the
        // books held 12 + 3 = 15 at its time and the stock becomes 20 - 3 = 17. The stock read
        // above must therefore not include this count yet.
        const double after = stockChangesBetween(db, productId, orderTime, std::nullopt);
        return {stock - after, counted + after};
    }
    const double between = stockChangesBetween(db, productId, orderTime, next->at);
    // With a next system quantity of 10, changes of -2 between and 15 counted here, the next
    // count's becomes 13 and this one's is 10 + 2 = 12. next is a copy read before the update, so
    // the return still uses the old 10.
    setCountSystemQuantity(db, productId, next->id, next->stocktakeId, next->counted, counted + between);
    return {next->system - between, stock};
}

void _forgetGivenWayVersions(Db& db, const Json& documentUuid, const std::string& givenWayAt, const StockPlace& place,
                             long long written, long long versions, ForgottenLines& into) {
    std::vector<Row> rows = db.rows("SELECT * FROM stock_changes WHERE reference_uuid = ? ORDER BY id", {documentUuid});
    std::set<long long> products;
    for (const Row& row : rows) products.insert(jsonInt(row.at("product_id")));
    const auto chains = chainsOf(db, products);
    // Where each moved row stood first, this forgetting's and any before it.
    std::map<long long, std::pair<Json, Json>> movedFrom;
    // Moves recorded by an earlier forgetting are loaded first, and emplace never overwrites, so a
    // row moved several times keeps its very first times.
    for (const Json& moved : into.moved) movedFrom.emplace(jsonInt(moved.at(0)), std::pair(moved.at(1), moved.at(2)));
    std::vector<long long> removed;
    const auto remove = [&](const Row& row) {
        const long long id = jsonInt(row.at("id"));
        removed.push_back(id);
        // Rows the change wrote itself were not there before it, so they are deleted without being
        // recorded for putting back.
        if (id > written) return;  // the change's own
        Json kept = row;
        if (const auto first = movedFrom.find(id); first != movedFrom.end()) {
            kept["order_time"] = first->second.first;
            kept["placed_at"] = first->second.second;
            // A row removed after being moved is recorded as removed, with its first times, and no
            // longer as moved; otherwise it would be listed twice.
            movedFrom.erase(first);
        }
        into.removed.push_back(std::move(kept));
    };
    const auto move = [&](Row& row) {
        movedFrom.emplace(jsonInt(row.at("id")), std::pair(row.at("order_time"), row.at("placed_at")));
        row["order_time"] = place.order;
        row["placed_at"] = place.at;
    };
    // Gives positions in the current rows. They go stale once rows is replaced, so each round asks
    // again.
    const auto at = [&](const Json& orderTime) {
        std::vector<size_t> found;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].at("order_time") == orderTime) found.push_back(i);
        }
        return found;
    };
    std::vector<Row> standing;
    for (const Row& row : rows) {
        if (jsonInt(row.at("id")) > written) {
            remove(row);
        } else {
            standing.push_back(row);
        }
    }
    rows = std::move(standing);
    std::vector<long long> movedNow;
    for (const size_t i : at(Json(givenWayAt))) {
        move(rows[i]);
        movedNow.push_back(jsonInt(rows[i].at("id")));
    }
    // The rows at the change's place are the undo of the version forgotten last; the lines they
    // cancel are that version's, at its place, the latest before it.
    for (long long more = 1; more < versions; ++more) {
        const std::vector<size_t> undo = at(Json(place.order));
        std::optional<Json> before;
        for (const Row& row : rows) {
            const Json& time = row.at("order_time");
            // Order times compare as text; rows without one are passed over.
            if (time.is_string() && time != Json(place.order) && (!before || time > *before)) before = time;
        }
        if (undo.empty() || !before) break;
        std::vector<size_t> there = at(*before);
        std::reverse(there.begin(), there.end());  // a version's lines come after the undo it made
        std::vector<bool> cancelled(there.size(), false);
        bool whole = true;
        for (const size_t u : undo) {
            bool found = false;
            for (size_t j = 0; j < there.size() && !found; ++j) {
                const Row& line = rows[there[j]];
                // Each line can cancel one undo only, so two equal undos need two equal lines.
                found = !cancelled[j] && line.at("product_id") == rows[u].at("product_id") &&
                        std::abs(jsonDouble(line.at("quantity")) + jsonDouble(rows[u].at("quantity"))) <= kSameQuantity;
                if (found) cancelled[j] = true;
            }
            whole = whole && found;
        }
        // The version's lines with no undo of one before them: the document's first version, which
        // every deletion was made after.
        if (!whole || std::all_of(cancelled.begin(), cancelled.end(), [](bool c) { return c; })) break;
        // Removal is marked first and done afterwards, since the positions in undo and there refer
        // to rows as it stands.
        std::vector<bool> goes(rows.size(), false);
        for (const size_t u : undo) goes[u] = true;
        for (size_t j = 0; j < there.size(); ++j) {
            if (cancelled[j]) {
                goes[there[j]] = true;
            } else {
                move(rows[there[j]]);
                movedNow.push_back(jsonInt(rows[there[j]].at("id")));
            }
        }
        standing.clear();
        for (size_t i = 0; i < rows.size(); ++i) {
            if (goes[i]) {
                remove(rows[i]);
            } else {
                standing.push_back(std::move(rows[i]));
            }
        }
        rows = std::move(standing);
    }
    // The walk worked on copies; the table changes only from here on.
    for (const long long id : removed) db.exec("DELETE FROM stock_changes WHERE id = ?", {id});
    for (const long long id : movedNow) {
        // A row moved in one round can be removed in the next, like the +3 in the example, and
        // needs no update.
        if (std::find(removed.begin(), removed.end(), id) != removed.end()) continue;
        db.exec("UPDATE stock_changes SET order_time = ?, placed_at = ? WHERE id = ?", {place.order, place.at, id});
    }
    into.moved = Json::array();
    for (const auto& [id, from] : movedFrom) into.moved.push_back(Json::array({id, from.first, from.second}));
    for (const auto& [product, chain] : chains) followStockChain(db, product, chain);
}

void _putBackForgottenLines(Db& db, const ForgottenLines& lines) {
    std::set<long long> products;
    for (const Json& row : lines.removed) products.insert(jsonInt(row.at("product_id")));
    for (const Json& moved : lines.moved) {
        // A moved entry holds just an id and two times, so its product is looked up; a row no
        // longer there gives null and adds no product.
        const Json product = db.value("SELECT product_id FROM stock_changes WHERE id = ?", {moved.at(0)});
        if (!product.is_null()) products.insert(jsonInt(product));
    }
    const auto chains = chainsOf(db, products);
    // Written again in the order they were first written, which orders the lines of one time.
    std::vector<const Json*> removed;
    for (const Json& row : lines.removed) removed.push_back(&row);
    std::sort(removed.begin(), removed.end(),
              [](const Json* x, const Json* y) { return jsonInt(x->at("id")) < jsonInt(y->at("id")); });
    for (const Json* kept : removed) {
        const Json& row = *kept;
        // Rows written again get new ids, so sorting by the old ones keeps their relative order.
        // Members that are absent are written as null.
        writeStockChange(db, row.at("product_id"), row.at("quantity"), row.at("placed_at"), row.value("order_time", Json()),
                         row.value("reference_type", Json()), row.value("reference_no", Json()),
                         row.value("reference_uuid", Json()));
    }
    for (const Json& moved : lines.moved) {
        db.exec("UPDATE stock_changes SET order_time = ?, placed_at = ? WHERE id = ?", {moved.at(1), moved.at(2), moved.at(0)});
    }
    for (const auto& [product, chain] : chains) followStockChain(db, product, chain);
}

}  // namespace tpos
