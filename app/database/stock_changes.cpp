/*
 * Replays a product's stock from its stocktakes and the changes between them, and carries a change
 * of history into the stored figures. A caller takes stockChain before altering the history and
 * passes it to followStockChain afterwards, which replays again and applies only the differences.
 * The sums read inventory_movements together with stock_changes, where keepMovedStock places
 * copies, so a movement left in both counts twice.
 */
#include "database/stock_changes.h"

#include <cmath>
#include <optional>

namespace tpos {
namespace {

// Sums of fractions taken in another order differ by tiny rounding errors; a difference this small
// causes no write.
constexpr double kChainTolerance = 1e-9;

}  // namespace

// Works only in a query that names inventory_movements as m. An adjustment refers to the product
// itself, and a type not listed gives NULL.
const char* const kMovementDocumentUuid =
    "CASE m.reference_type WHEN 'sale' THEN (SELECT sync_uuid FROM sales WHERE id = m.reference_id) "
    "WHEN 'purchase' THEN (SELECT sync_uuid FROM purchases WHERE id = m.reference_id) "
    "WHEN 'sale_return' THEN (SELECT sync_uuid FROM sale_returns WHERE id = m.reference_id) "
    "WHEN 'purchase_return' THEN (SELECT sync_uuid FROM purchase_returns WHERE id = m.reference_id) "
    "WHEN 'stocktake' THEN (SELECT sync_uuid FROM stocktakes WHERE id = m.reference_id) "
    "WHEN 'adjustment' THEN (SELECT sync_uuid FROM products WHERE id = m.reference_id) END";

// The condition becomes part of the SQL text, so it must be written by the program, with m as the
// table's name and its values in params. The quantity is the net change: 0 in and 3 out is stored
// as -3.
void keepMovedStock(Db& db, const std::string& condition, const Params& params) {
    db.exec(std::string("INSERT INTO stock_changes (product_id, quantity, placed_at, order_time, reference_type, "
                        "reference_no, reference_uuid) SELECT m.product_id, m.quantity_in - m.quantity_out, "
                        "m.created_at, m.order_time, m.reference_type, m.reference_no, ") +
                kMovementDocumentUuid + " FROM inventory_movements m WHERE " + condition + " ORDER BY m.id",
            params);
}

// The range leaves out after and includes upTo, so neighbouring ranges neither skip nor repeat a
// change; a missing bound is open. Stocktake movements are left out because the chain takes the
// counted quantity itself instead. Times are compared as text.
double stockChangesBetween(Db& db, long long productId, const std::optional<std::string>& after,
                      const std::optional<std::string>& upTo) {
    return jsonDouble(db.value(
        "SELECT COALESCE(SUM(moved), 0.0) FROM (SELECT quantity_in - quantity_out AS moved FROM inventory_movements "
        "WHERE product_id = ?1 AND (?2 IS NULL OR order_time > ?2) AND (?3 IS NULL OR order_time <= ?3) "
        "AND order_time IS NOT NULL AND movement_type <> 'stocktake' UNION ALL SELECT quantity FROM stock_changes "
        "WHERE product_id = ?1 AND (?2 IS NULL OR order_time > ?2) AND (?3 IS NULL OR order_time <= ?3) "
        "AND order_time IS NOT NULL)",
        {productId, nullable(after), nullable(upTo)}));
}


// Counted 8 against system 10 gives difference -2, so the movement gets 0 in and 2 out.
void setCountSystemQuantity(Db& db, long long productId, long long itemId, long long stocktakeId, double counted,
                            double system) {
    const double difference = counted - system;
    db.exec("UPDATE stocktake_items SET system_quantity = ?, difference = ? WHERE id = ?", {system, difference, itemId});
    // A stocktake that counted the product more than once wrote its movements in the order of its items.
    const Json place = db.value("SELECT COUNT(*) FROM stocktake_items WHERE stocktake_id = ? AND product_id = ? "
                                "AND id < ?",
                                {stocktakeId, productId, itemId});
    // The number of earlier items for this product is the offset, so its second item takes the
    // second movement.
    const Json movement = db.value(
        "SELECT id FROM inventory_movements WHERE product_id = ? AND reference_type = 'stocktake' "
        "AND reference_id = ? ORDER BY id LIMIT 1 OFFSET ?",
        {productId, stocktakeId, place});
    if (movement.is_null()) return;
    db.exec("UPDATE inventory_movements SET quantity_in = ?, quantity_out = ? WHERE id = ?",
            {difference > 0 ? difference : 0, difference < 0 ? -difference : 0, movement});
}

// Each count starts the stock afresh. Changes of +10, a count of 8, changes of -3, a count of 5
// and changes of +2 give systems 10 and 5 and a stock of 7.
StockChain stockChain(Db& db, long long productId) {
    StockChain chain;
    std::optional<std::string> last;
    double counted = 0;
    for (const Row& count :
         db.rows("SELECT i.id, i.counted_quantity, s.order_time FROM stocktake_items i "
                 "JOIN stocktakes s ON s.id = i.stocktake_id WHERE i.product_id = ? "
                 "ORDER BY s.order_time, s.sync_uuid, i.id",
                 {productId})) {
        const std::optional<std::string> at =
            count.at("order_time").is_string() ? std::optional(jsonString(count.at("order_time"))) : std::nullopt;
        const double before = stockChangesBetween(db, productId, last, at);
        chain.systems.emplace_back(jsonInt(count.at("id")), (chain.systems.empty() ? 0 : counted) + before);
        counted = jsonDouble(count.at("counted_quantity"));
        last = at;
    }
    // Without a count the stock is given as 0, which is no real figure; followStockChain stops
    // early on such a chain.
    chain.stock = chain.systems.empty() ? 0 : counted + stockChangesBetween(db, productId, last, std::nullopt);
    return chain;
}

void followStockChain(Db& db, long long productId, const StockChain& before) {
    if (before.systems.empty()) return;  // no count: the stock is every change, in any order
    const StockChain after = stockChain(db, productId);
    for (const auto& [itemId, system] : after.systems) {
        // A count missing from the earlier chain compares with itself and is left as it is.
        double was = system;
        for (const auto& [id, old] : before.systems) {
            if (id == itemId) was = old;
        }
        if (std::abs(system - was) <= kChainTolerance) continue;
        const std::optional<Row> item =
            db.row("SELECT stocktake_id, counted_quantity, system_quantity FROM stocktake_items WHERE id = ?", {itemId});
        if (!item) continue;
        // Shifts the stored figure instead of replacing it, so an existing gap to the replay
        // remains: a replay going from 10 to 12 turns a stored 11 into 13.
        setCountSystemQuantity(db, productId, itemId, jsonInt(item->at("stocktake_id")),
                               jsonDouble(item->at("counted_quantity")),
                               jsonDouble(item->at("system_quantity")) + (system - was));
    }
    // A change dated before the last count alters that count's system quantity but not the
    // replayed stock, so the product's quantity moves only for changes after it or for a different
    // last count.
    if (std::abs(after.stock - before.stock) > kChainTolerance) {
        db.exec("UPDATE products SET quantity = quantity + ? WHERE id = ?", {after.stock - before.stock, productId});
    }
}

}  // namespace tpos
