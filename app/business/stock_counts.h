#pragma once
// A product's stock beside its counts. A count says what was on the shelf at its confirmed time,
// so on every computer the stock is the product's latest count (by confirmed time, then the
// stocktake's sync id) plus every change of its stock placed after that count, whatever order
// the computers hear of them in. A change is placed by its document's time: a new document's
// created_at, an edit's updated_at, a deletion's deleted_at, a return's or a stock set by hand's
// created_at.
//
// The changes are kept with those times for the counts heard of late: as the stock movements
// they write (a replay's movements carry its document's time, as local ones carry the
// operation's), and in stock_changes where no movement stands for them: the undo of a document's
// lines by an edit or deletion, and the movements that undo removes.
//
// Each helper runs inside the calling operation's transaction and raises nothing of its own.
#include <string>

#include "business/business_frame.h"

namespace tpos {

// Where a change of stock stands in time, and whether it was made on another computer (or is
// this computer's own event read again after a restore).
struct StockPlace {
    std::string at;
    bool replayed = false;
};

// What a change replayed here moves the product's stock by: all of it when it is placed after
// every count of the product held here; else nothing, for the earliest count at or after it saw
// its goods on the shelf, and that count's system quantity, difference and movement take the
// change instead. The caller writes the change's stock movement at the place's time.
double _placeReplayedChange(Db& db, long long productId, double change, const std::string& placedAt);

// The undo of a document's line (an edit or a deletion), which leaves no movement: kept in
// stock_changes, and what it moves the stock by answered as above (all of it when local).
double _placeStockUndo(Db& db, long long productId, double change, const StockPlace& place);

// The stock movements of a document, about to be removed by its undo, stay in stock_changes as
// changes at their time.
void _keepMovements(Db& db, const std::string& referenceType, const Json& referenceId);

// A count of the product made on another computer, before its stocktake item is written: what
// the books here held at its time (its system quantity) and the stock it leaves. The product's
// latest count sets the stock to the count plus the changes placed after it; an older one leaves
// the stock, and the next later count starts from it (its system quantity, difference and
// movement are set again).
struct PlacedCount {
    double system = 0;
    double stock = 0;
};
PlacedCount _placeReplayedCount(Db& db, long long productId, double counted, const std::string& confirmedAt,
                                const std::string& stocktakeUuid);

}  // namespace tpos
