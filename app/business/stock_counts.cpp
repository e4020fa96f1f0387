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

}  // namespace

double _placeChange(Db& db, long long productId, double change, const std::string& orderTime) {
    const std::optional<Count> count = firstCount(db, productId, "s.order_time >= ?", {orderTime});
    if (!count) return change;
    setCountSystemQuantity(db, productId, count->id, count->stocktakeId, count->counted, count->system + change);
    return 0;
}

double _placeStockUndo(Db& db, long long productId, double change, const StockPlace& place,
                       const StockDocument& document) {
    db.exec("INSERT INTO stock_changes (product_id, quantity, placed_at, order_time, reference_type, reference_no, "
            "reference_uuid) VALUES (?, ?, ?, ?, ?, ?, ?)",
            {productId, change, place.at, place.order, document.referenceType, document.referenceNo,
             document.syncUuid});
    return _placeChange(db, productId, change, place.order);
}

void _keepMovements(Db& db, const std::string& referenceType, const Json& referenceId, const StockPlace& place,
                    long long undoneAfter) {
    const Row lines = *db.row("SELECT COUNT(*) AS n, COALESCE(SUM(order_time IS NOT ?), 0) AS elsewhere "
                              "FROM inventory_movements WHERE reference_type = ? AND reference_id = ?",
                              {place.order, referenceType, referenceId});
    if (jsonInt(lines.at("n")) > 0 && jsonInt(lines.at("elsewhere")) == 0) {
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
        const double after = stockChangesBetween(db, productId, orderTime, std::nullopt);
        return {stock - after, counted + after};
    }
    const double between = stockChangesBetween(db, productId, orderTime, next->at);
    setCountSystemQuantity(db, productId, next->id, next->stocktakeId, next->counted, counted + between);
    return {next->system - between, stock};
}

}  // namespace tpos
