#pragma once
// Stock movements and price layers. A movement logs one change of a product's stock by a
// document; price layers split the stock on hand into quantities held at one retail and one
// wholesale price. Layers never decide a sale's price; sales consume them oldest first.
//
// Each helper runs inside the calling operation's transaction, checks nothing and raises
// nothing of its own: only database errors pass through.
#include <string>

#include "business/business_frame.h"

namespace tpos {

// One inventory_movements row at a local time and an order time (which places it among the
// product's counts); the warehouse is the product's as stored. Nothing is rounded.
void _movement(Db& db, long long productId, const std::string& movementType, long long referenceId,
               const std::string& referenceNo, double quantityIn, double quantityOut, double balanceAfter,
               double unitCost, OptionalId userId, const std::string& timeText, const std::string& orderTime);
// The same for a caller that has read the product's warehouse_id already in this transaction.
void _movementAt(Db& db, long long productId, const Json& warehouse, const std::string& movementType,
                 long long referenceId, const std::string& referenceNo, double quantityIn, double quantityOut,
                 double balanceAfter, double unitCost, OptionalId userId, const std::string& timeText,
                 const std::string& orderTime);

// Opens a layer at the row's current prices for stock that no layer accounts for. The row
// needs id, quantity, sale_price and wholesale_price; it is used as handed in.
void _ensurePriceLotsCoverStock(Db& db, const Json& product);
void _ensurePriceLotsCoverStock(Db& db, long long productId, double stock, const Json& retail, const Json& wholesale);

// What a sale line does to the layers: _ensurePriceLotsCoverStock with the stock before the
// line, then _consumePriceLots of its base quantity, from one read of the product's layers.
void _coverStockAndConsume(Db& db, long long productId, double stock, const Json& retail, const Json& wholesale,
                           double quantity);

// Takes a quantity (base units) from the product's open layers, oldest first. A rest beyond
// the open layers is dropped.
void _consumePriceLots(Db& db, long long productId, double quantity);

// Goods returned to a supplier leave from their own purchase line's layers first (newest
// first), then from the oldest layers of any origin.
void _consumePurchasePriceLot(Db& db, long long purchaseItemId, long long productId, double quantity);

// Stock coming back from an undone sale joins the newest layer at the product's current
// prices that came from no purchase, or opens one.
void _restoreCurrentPriceLot(Db& db, long long productId, double quantity);

}  // namespace tpos
