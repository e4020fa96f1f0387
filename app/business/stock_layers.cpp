#include "business/stock_layers.h"

#include <vector>

namespace tpos {
namespace {

// Takes up to rest from the given open layers in their order; returns what is left.
double consumeLayers(Db& db, const std::vector<Row>& layers, double rest) {
    for (const Row& layer : layers) {
        if (!(rest > kTolerance)) break;
        const double remaining = jsonDouble(layer.at("quantity_remaining"));
        const double take = rest < remaining ? rest : remaining;
        db.exec("UPDATE product_price_lots SET quantity_remaining = ? WHERE id = ?",
                {remaining - take, layer.at("id")});
        rest -= take;
    }
    return rest;
}

void openLayer(Db& db, long long productId, const Json& retail, const Json& wholesale, double quantity) {
    db.exec(
        "INSERT INTO product_price_lots (product_id, purchase_item_id, retail_price, wholesale_price, "
        "quantity_remaining, created_at) VALUES (?, NULL, ?, ?, ?, ?)",
        {productId, retail, wholesale, quantity, operationTimeText()});
}

}  // namespace

void _movement(Db& db, long long productId, const std::string& movementType, long long referenceId,
               const std::string& referenceNo, double quantityIn, double quantityOut, double balanceAfter,
               double unitCost, OptionalId userId, const std::string& timeText) {
    const Json warehouse = db.value("SELECT warehouse_id FROM products WHERE id = ?", {productId});
    db.exec(
        "INSERT INTO inventory_movements (product_id, warehouse_id, movement_type, reference_type, reference_id, "
        "reference_no, quantity_in, quantity_out, balance_after, unit_cost, user_id, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {productId, warehouse, movementType, movementType, referenceId, referenceNo, quantityIn, quantityOut,
         balanceAfter, unitCost, nullable(userId), timeText});
}

void _ensurePriceLotsCoverStock(Db& db, const Json& product) {
    const double stock = jsonDouble(product.at("quantity"));
    if (!(stock > 0)) return;
    const long long productId = jsonInt(product.at("id"));
    const double covered = jsonDouble(
        db.value("SELECT COALESCE(SUM(quantity_remaining), 0) FROM product_price_lots WHERE product_id = ?",
                 {productId}));
    const double gap = stock - covered;
    if (gap > kTolerance) openLayer(db, productId, product.at("sale_price"), product.at("wholesale_price"), gap);
}

void _consumePriceLots(Db& db, long long productId, double quantity) {
    const auto layers = db.rows(
        "SELECT id, quantity_remaining FROM product_price_lots WHERE product_id = ? AND quantity_remaining > 0 "
        "ORDER BY id",
        {productId});
    consumeLayers(db, layers, quantity);
}

void _consumePurchasePriceLot(Db& db, long long purchaseItemId, long long productId, double quantity) {
    const auto layers = db.rows(
        "SELECT id, quantity_remaining FROM product_price_lots WHERE purchase_item_id = ? AND quantity_remaining > 0 "
        "ORDER BY id DESC",
        {purchaseItemId});
    const double rest = consumeLayers(db, layers, quantity);
    if (rest > kTolerance) _consumePriceLots(db, productId, rest);
}

void _restoreCurrentPriceLot(Db& db, long long productId, double quantity) {
    const auto product = db.row("SELECT sale_price, wholesale_price FROM products WHERE id = ?", {productId});
    if (!product || !(quantity > 0)) return;
    const Json& retail = product->at("sale_price");
    const Json& wholesale = product->at("wholesale_price");
    const Json layer = db.value(
        "SELECT id FROM product_price_lots WHERE product_id = ? AND purchase_item_id IS NULL AND retail_price = ? "
        "AND wholesale_price = ? ORDER BY id DESC LIMIT 1",
        {productId, retail, wholesale});
    if (layer.is_null()) {
        openLayer(db, productId, retail, wholesale, quantity);
    } else {
        db.exec("UPDATE product_price_lots SET quantity_remaining = quantity_remaining + ? WHERE id = ?",
                {quantity, layer});
    }
}

}  // namespace tpos
