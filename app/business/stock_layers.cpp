/*
 * Logs stock movements and keeps the remaining quantities of a product's price lots in step with
 * its stock. Covering compares the stock with the sum over the lots and inserts one lot for the
 * shortfall. Consuming loads the open lots into memory, walks them and writes each new remainder
 * back. The remainders come from that earlier read, so nothing may change the same lots in
 * between. Covering has to come before consuming, or stock held by no lot would have nothing to be
 * taken from.
 */
#include "business/stock_layers.h"

#include <SQLiteCpp/Statement.h>

#include <optional>
#include <vector>

namespace tpos {
namespace {

// A copy of one lot as it was read. Updates do not refresh it, so a list of these serves for one
// consumption only.
struct Layer {
    long long id = 0;
    double remaining = 0;
};

// The open layers (quantity_remaining above 0) the query gives, in its order.
std::vector<Layer> openLayers(Db& db, const char* sql, long long key) {
    std::vector<Layer> out;
    // The query must give the id in column 0 and the quantity in column 1, and key fills its
    // single placeholder.
    db.forEach(sql, {key}, [&](SQLite::Statement& st) {
        const double remaining = st.getColumn(1).getDouble();
        if (remaining > 0) out.push_back({st.getColumn(0).getInt64(), remaining});
    });
    return out;
}

// Takes up to rest from the given open layers in their order; returns what is left.
double consumeLayers(Db& db, const std::vector<Layer>& layers, double rest) {
    for (const Layer& layer : layers) {
        // A rest within the tolerance counts as finished, so rounding residue never touches a
        // further lot; a NaN stops here too.
        if (!(rest > kTolerance)) break;
        const double take = rest < layer.remaining ? rest : layer.remaining;
        // Writes the finished remainder, not a subtraction in SQL, so it relies on the value read
        // before. A lot taken whole ends at exactly 0. With lots of 3 and 5 and a rest of 4, the
        // first goes to 0 and the second to 4.
        db.exec("UPDATE product_price_lots SET quantity_remaining = ? WHERE id = ?",
                {layer.remaining - take, layer.id});
        rest -= take;
    }
    // Above the tolerance only when the lots ran out: lots of 3 and 5 asked for 10 return 2.
    return rest;
}

// The NULL purchase_item_id marks a lot that came from no purchase, which is what
// _restoreCurrentPriceLot looks for. The id is returned so that a caller can consume the lot
// without reading it back.
long long openLayer(Db& db, long long productId, const Json& retail, const Json& wholesale, double quantity) {
    db.exec(
        "INSERT INTO product_price_lots (product_id, purchase_item_id, retail_price, wholesale_price, "
        "quantity_remaining, created_at) VALUES (?, NULL, ?, ?, ?, ?)",
        {productId, retail, wholesale, quantity, operationTimeText(db)});
    return db.lastInsertId();
}

// The gap between the stock and what the layers hold, when it calls for a layer.
std::optional<double> uncoveredStock(double stock, double covered) {
    if (!(stock > 0)) return std::nullopt;
    const double gap = stock - covered;
    // Stock 10 with 7 covered gives a gap of 3. With 12 covered the gap is -2 and nothing is
    // opened: lots holding more than the stock are left as they are.
    if (!(gap > kTolerance)) return std::nullopt;
    return gap;
}

}  // namespace

void _movement(Db& db, long long productId, const std::string& movementType, long long referenceId,
               const std::string& referenceNo, double quantityIn, double quantityOut, double balanceAfter,
               double unitCost, OptionalId userId, const std::string& timeText, const std::string& orderTime) {
    const Json warehouse = db.value("SELECT warehouse_id FROM products WHERE id = ?", {productId});
    _movementAt(db, productId, warehouse, movementType, referenceId, referenceNo, quantityIn, quantityOut, balanceAfter,
                unitCost, userId, timeText, orderTime);
}

void _movementAt(Db& db, long long productId, const Json& warehouse, const std::string& movementType,
                 long long referenceId, const std::string& referenceNo, double quantityIn, double quantityOut,
                 double balanceAfter, double unitCost, OptionalId userId, const std::string& timeText,
                 const std::string& orderTime) {
    // The movement type is bound twice, so movement_type and reference_type are equal in these
    // rows. Values match columns by position: a new column needs its value at the same place.
    db.exec(
        "INSERT INTO inventory_movements (product_id, warehouse_id, movement_type, reference_type, reference_id, "
        "reference_no, quantity_in, quantity_out, balance_after, unit_cost, user_id, created_at, order_time) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {productId, warehouse, movementType, movementType, referenceId, referenceNo, quantityIn, quantityOut,
         balanceAfter, unitCost, nullable(userId), timeText, orderTime});
}

void _ensurePriceLotsCoverStock(Db& db, const Json& product) {
    _ensurePriceLotsCoverStock(db, jsonInt(product.at("id")), jsonDouble(product.at("quantity")),
                               product.at("sale_price"), product.at("wholesale_price"));
}

void _ensurePriceLotsCoverStock(Db& db, long long productId, double stock, const Json& retail, const Json& wholesale) {
    if (!(stock > 0)) return;
    // SUM over no rows is NULL, hence the COALESCE: a product without lots counts as wholly
    // uncovered.
    const double covered = jsonDouble(db.value(
        "SELECT COALESCE(SUM(quantity_remaining), 0) FROM product_price_lots WHERE product_id = ?", {productId}));
    if (const auto gap = uncoveredStock(stock, covered)) openLayer(db, productId, retail, wholesale, *gap);
}

void _consumePriceLots(Db& db, long long productId, double quantity) {
    consumeLayers(db,
                  openLayers(db, "SELECT id, quantity_remaining FROM product_price_lots WHERE product_id = ? "
                                 "AND quantity_remaining > 0 ORDER BY id",
                             productId),
                  quantity);
}

void _coverStockAndConsume(Db& db, long long productId, double stock, const Json& retail, const Json& wholesale,
                           double quantity) {
    // SUM walks the layers by the (product_id, id) index and adds them one after another in
    // double precision: adding them here in id order gives its very bits.
    std::vector<Layer> open;
    // The sum takes in lots at or below 0 as well, while only those above 0 are kept for
    // consuming.
    double covered = 0;
    db.forEach("SELECT id, quantity_remaining FROM product_price_lots WHERE product_id = ? ORDER BY id", {productId},
               [&](SQLite::Statement& st) {
                   const SQLite::Column remaining = st.getColumn(1);
                   // SUM skips NULL quantities, so they are skipped here too.
                   if (remaining.isNull()) return;
                   covered += remaining.getDouble();
                   if (remaining.getDouble() > 0) open.push_back({st.getColumn(0).getInt64(), remaining.getDouble()});
               });
    if (const auto gap = uncoveredStock(stock, covered)) {
        // The insert waits until the read is done, and the new lot goes last, as the newest. With
        // stock 10, lots of 2 and 5 and a quantity of 8, a lot of 3 is opened; 2, 5 and 1 are
        // taken, and 2 remain in it.
        open.push_back({openLayer(db, productId, retail, wholesale, *gap), *gap});
    }
    consumeLayers(db, open, quantity);
}

void _consumePurchasePriceLot(Db& db, long long purchaseItemId, long long productId, double quantity) {
    const double rest = consumeLayers(db,
                                      openLayers(db, "SELECT id, quantity_remaining FROM product_price_lots "
                                                     "WHERE purchase_item_id = ? AND quantity_remaining > 0 "
                                                     "ORDER BY id DESC",
                                                 purchaseItemId),
                                      quantity);
    // This reads the lots afresh, after the updates above, so those just emptied are no longer
    // among them. Returning 6 when the purchase line's lots hold 4 takes the other 2 here.
    if (rest > kTolerance) _consumePriceLots(db, productId, rest);
}

void _restoreCurrentPriceLot(Db& db, long long productId, double quantity) {
    const auto product = db.row("SELECT sale_price, wholesale_price FROM products WHERE id = ?", {productId});
    if (!product || !(quantity > 0)) return;
    const Json& retail = product->at("sale_price");
    const Json& wholesale = product->at("wholesale_price");
    // The remaining quantity is not tested, so a lot already at 0 is filled again. In SQL a NULL
    // price equals nothing, so a product with one gets a new lot.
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
