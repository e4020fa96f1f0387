#pragma once
// A product's stock beside its counts. A count says what was on the shelf at its time, so on
// every computer the stock is the product's latest count (by order time, then the stocktake's
// sync id) plus every change of its stock placed after that count, whatever order the computers
// hear of them in. A change is placed by its order time (database/order_clock.h): a new
// document's, an edit's, a deletion's, a return's or a stock set by hand's. This computer's own
// changes are placed by the same rule as another computer's; being later than every change this
// computer had heard of, a new one normally comes after every count held here.
//
// The changes are kept with their order times for the counts heard of late: as the stock
// movements they write, and in stock_changes where no movement stands for them: the undo of a
// document's lines by an edit or deletion, and the movements that undo removes.
//
// Each helper runs inside the calling operation's transaction and raises nothing of its own.
#include <string>

#include "business/business_frame.h"

namespace tpos {

// Where a change of stock stands: its local time text (kept, as the movements keep theirs), its
// order time, and whether it was made on another computer (or is this computer's own event read
// again after a restore).
struct StockPlace {
    std::string at;
    std::string order;
    bool replayed = false;
};

// What a change moves the product's stock by: all of it when it is placed after every count of
// the product held here; else nothing, for the earliest count at or after it saw its goods on the
// shelf, and that count's system quantity, difference and movement take the change instead. The
// caller writes the change's stock movement at its order time.
double _placeChange(Db& db, long long productId, double change, const std::string& orderTime);

// The document whose line a change undoes, named on the change's line in the product's history
// (and placing it among the lines of its time by its sync id).
struct StockDocument {
    std::string referenceType;  // "sale" or "purchase"
    Json referenceNo;
    Json syncUuid;
};

// The undo of a document's line (an edit or a deletion), which leaves no movement: kept in
// stock_changes, and what it moves the stock by answered as above.
double _placeStockUndo(Db& db, long long productId, double change, const StockPlace& place,
                       const StockDocument& document);

// The stock movements of a document, about to be removed by its undo, stay in stock_changes as
// changes at their times. A document put back where its lines stand (a version posted again in
// place, to keep what was returned of it) moved nothing at any time: neither its lines nor their
// undo, the stock_changes rows after `undoneAfter`, are kept.
void _keepMovements(Db& db, const std::string& referenceType, const Json& referenceId, const StockPlace& place,
                    long long undoneAfter);

// What forgetting the lines of versions that gave way took out of a document's history or moved,
// so that it can be put back as it stood: the stock_changes rows taken out (with the times they had
// before any move), and the rows moved, each [id, order time, local time] as they stood before.
struct ForgottenLines {
    Json removed = Json::array();
    Json moved = Json::array();
};

// The stock lines of versions of a document (by its sync id) that gave way to a change made
// without having heard of them, so that this computer's history is the one of the computers that
// never had them. The change was just written at `place`: the rows it wrote (stock_changes after
// `written`) go, and the undo the latest version made of the one before it (at `givenWayAt`, the
// latest version's place) stands at the change's place. Each further version to forget (of
// `versions`, counted back from the latest) goes the same way: its lines, and the undo of them
// now at the change's place, go, and its undo of the version before moves there. Lines this
// computer never kept (a correction from before stock changes kept them) and the document's first
// version end the walk, whatever count of versions another computer's change implies. What was
// taken out or moved is added to `into`; the counts and the stock follow the new places.
void _forgetGivenWayVersions(Db& db, const Json& documentUuid, const std::string& givenWayAt, const StockPlace& place,
                             long long written, long long versions, ForgottenLines& into);
// Puts back what _forgetGivenWayVersions took out or moved; the counts and the stock follow.
void _putBackForgottenLines(Db& db, const ForgottenLines& lines);

// A count of the product, before its stocktake item is written: what the books here held at its
// time (its system quantity) and the stock it leaves. The product's latest count sets the stock to
// the count plus the changes placed after it; an older one leaves the stock, and the next later
// count starts from it (its system quantity, difference and movement are set again).
struct PlacedCount {
    double system = 0;
    double stock = 0;
};
PlacedCount _placeCount(Db& db, long long productId, double counted, const std::string& orderTime,
                        const std::string& stocktakeUuid);

}  // namespace tpos
