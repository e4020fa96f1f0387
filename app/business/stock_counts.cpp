#include "business/stock_counts.h"

#include <optional>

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
    params.insert(params.begin(), productId);
    const std::optional<Row> row = db.row(
        std::string("SELECT i.id, i.stocktake_id, i.counted_quantity, i.system_quantity, s.order_time "
                    "FROM stocktake_items i JOIN stocktakes s ON s.id = i.stocktake_id WHERE i.product_id = ? AND ") +
            condition + " ORDER BY s.order_time, s.sync_uuid, i.id LIMIT 1",
        params);
    if (!row) return std::nullopt;
    return Count{jsonInt(row->at("id")), jsonInt(row->at("stocktake_id")), jsonDouble(row->at("counted_quantity")),
                 jsonDouble(row->at("system_quantity")), jsonString(row->at("order_time"))};
}

// The changes of the product's stock placed after one time and, when a second is given, not
// after it: its stock movements but the counts', and what stock_changes keeps.
double changesPlaced(Db& db, long long productId, const std::string& after, const std::optional<std::string>& upTo) {
    return jsonDouble(db.value(
        "SELECT COALESCE(SUM(moved), 0.0) FROM (SELECT quantity_in - quantity_out AS moved FROM inventory_movements "
        "WHERE product_id = ?1 AND order_time > ?2 AND (?3 IS NULL OR order_time <= ?3) "
        "AND movement_type <> 'stocktake' UNION ALL SELECT quantity FROM stock_changes WHERE product_id = ?1 "
        "AND order_time > ?2 AND (?3 IS NULL OR order_time <= ?3))",
        {productId, after, nullable(upTo)}));
}

// Sets what the books held when the count was made; its difference and its stock movement follow.
void setSystemQuantity(Db& db, long long productId, const Count& count, double system) {
    const double difference = count.counted - system;
    db.exec("UPDATE stocktake_items SET system_quantity = ?, difference = ? WHERE id = ?",
            {system, difference, count.id});
    // A stocktake that counted the product more than once wrote its movements in the order of its items.
    const Json place = db.value("SELECT COUNT(*) FROM stocktake_items WHERE stocktake_id = ? AND product_id = ? "
                                "AND id < ?",
                                {count.stocktakeId, productId, count.id});
    const Json movement = db.value(
        "SELECT id FROM inventory_movements WHERE product_id = ? AND reference_type = 'stocktake' "
        "AND reference_id = ? ORDER BY id LIMIT 1 OFFSET ?",
        {productId, count.stocktakeId, place});
    if (movement.is_null()) return;
    db.exec("UPDATE inventory_movements SET quantity_in = ?, quantity_out = ? WHERE id = ?",
            {difference > 0 ? difference : 0, difference < 0 ? -difference : 0, movement});
}

}  // namespace

double _placeChange(Db& db, long long productId, double change, const std::string& orderTime) {
    const std::optional<Count> count = firstCount(db, productId, "s.order_time >= ?", {orderTime});
    if (!count) return change;
    setSystemQuantity(db, productId, *count, count->system + change);
    return 0;
}

double _placeStockUndo(Db& db, long long productId, double change, const StockPlace& place) {
    db.exec("INSERT INTO stock_changes (product_id, quantity, placed_at, order_time) VALUES (?, ?, ?, ?)",
            {productId, change, place.at, place.order});
    return _placeChange(db, productId, change, place.order);
}

void _keepMovements(Db& db, const std::string& referenceType, const Json& referenceId) {
    keepMovedStock(db, "reference_type = ? AND reference_id = ?", {referenceType, referenceId});
}

PlacedCount _placeCount(Db& db, long long productId, double counted, const std::string& orderTime,
                        const std::string& stocktakeUuid) {
    const double stock = jsonDouble(db.value("SELECT quantity FROM products WHERE id = ?", {productId}));
    // Counts of this stocktake written before this one come before it, as on the computer that made it.
    const std::optional<Count> next =
        firstCount(db, productId, "(s.order_time, s.sync_uuid) > (?, ?)", {orderTime, stocktakeUuid});
    if (!next) {
        const double after = changesPlaced(db, productId, orderTime, std::nullopt);
        return {stock - after, counted + after};
    }
    const double between = changesPlaced(db, productId, orderTime, next->at);
    setSystemQuantity(db, productId, *next, counted + between);
    return {next->system - between, stock};
}

}  // namespace tpos
