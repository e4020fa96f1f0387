#pragma once
// Stock changes kept where no movement stands for them any more. A product's stock holds every
// change ever made to it; a count heard of late places those made after its time, so a change whose
// movement is taken away (by a document's edit or deletion, or by a deleted section of documents)
// stays in stock_changes with its quantity and times.
//
// And a product's stock against its counts: the latest count (by order time, then the
// stocktake's sync id) plus every change placed after it (business/stock_counts.h places each
// change and count as it comes). When order times of stored rows change, the counts and the stock
// follow the new order here.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/sql.h"

namespace tpos {

// The sync id of the document a stock movement (the row named m) belongs to: its sale's,
// purchase's, return's or stocktake's, for a stock set by hand its product's; null once gone. A
// product's lines of one order time are told apart by it alike on every computer.
extern const char* const kMovementDocumentUuid;

// Copies the stock movements the condition selects, in their order, into stock_changes: the
// quantity each moved, its local time and order time, and its document (type, reference, sync id),
// so it keeps its line in the product's history. Read before the documents go. The condition is
// fixed text of the caller's over inventory_movements' columns; its values are bound.
void keepMovedStock(Db& db, const std::string& condition, const Params& params = {});

// The changes of the product's stock placed after one time (none: from the first) and, when a
// second is given, not after it: its stock movements but the counts', and what stock_changes keeps.
double stockChangesBetween(Db& db, long long productId, const std::optional<std::string>& after,
                           const std::optional<std::string>& upTo);

// Sets what the books held when a count (a stocktake item of the product) was made; its
// difference and its stock movement follow.
void setCountSystemQuantity(Db& db, long long productId, long long itemId, long long stocktakeId, double counted,
                            double system);

// What a product's counts and changes make of its stock, by their order times as stored: each
// count's system quantity (the changes before the first count taken from 0) and the stock.
struct StockChain {
    std::vector<std::pair<long long, double>> systems;  // stocktake item id, system quantity
    double stock = 0;
};
StockChain stockChain(Db& db, long long productId);
// After order times of the product's counts or changes were changed: each count's system
// quantity, difference and movement and the stock move by what the new order makes of them
// against `before` (the chain read before the change). What no order time explains in the stored
// figures stays as it was.
void followStockChain(Db& db, long long productId, const StockChain& before);

}  // namespace tpos
