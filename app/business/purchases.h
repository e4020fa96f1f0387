#pragma once
// Purchase invoices and returns to the supplier, and stocktakes: the documents that bring goods
// in, send them back or set the counted stock. Each operation is one transaction on the open
// connection.
#include <limits>
#include <string>
#include <vector>

#include "business/business_frame.h"
#include "business/stock_counts.h"

namespace tpos {

// A purchase line is a map: the product is product_id, else id; quantity (purchase units, above
// 0) and cost_price (per purchase unit) are numbers; optional sale_price and wholesale_price (the
// product's new prices; absent: its stored ones) and conversion_factor (base units per purchase
// unit; absent: the product's purchase_factor). Other members are ignored.
struct CreatePurchaseArgs {
    std::vector<Json> items{};
    double paid = 0;  // paid now; finite, not negative, not above the total
    long long supplierId = 0;
    OptionalId userId{};
    OptionalId purchaseId{};              // edit that purchase
    std::string paymentMethod{"نقدي"};  // only this word writes a cash payment
    OptionalText dueDate{};               // kept only while something is left to pay
    OptionalText note{};
    OptionalText operationId{};  // request id: a repeat returns the first result
    OptionalText auditSource{};
};

// Result: {id, invoice_no, total, balance}.
Json createPurchase(Db& db, const CreatePurchaseArgs& args);

// A purchase line's total as posted: quantity × cost, to the cent.
double purchaseLineTotal(double quantity, double cost);
// A purchase invoice's total as posted: its line totals added, to the cent. The purchase editor
// totals its lines with it too, so the total it offers to pay in full is one the operation takes.
struct PurchaseAmount {
    double quantity = 0;
    double cost = 0;
};
double purchaseTotal(const std::vector<PurchaseAmount>& lines);

// Undoes a stored purchase's stock, price layers, cost, movements, cash entry and supplier
// ledger rows; the purchase row and its lines are left to the caller. The stock leaves as a change
// placed where the edit or deletion stands. Refused while goods of a line were sold or the stock is
// below what a line brought in, unless the undo is the replay of another device's edit or
// deletion (place.replayed): that device checked its own stock, and here the stock may go below 0,
// as after a sale.
//
// A line's cost: a line that kept the cost its posting replaced puts it back while the line is
// its product's latest cost change and the product still costs the line's unit cost; while a
// later change stands, the cost stays and the next one, a line that replaced this line's cost,
// now replaced what this one did. A line from before the replaced cost was kept backs its
// quantity out of the cost as if the cost were a weighted average; in a replay, not when that
// leaves no stock here to spread the cost over.
void _reversePurchase(Db& db, const Json& purchase, const std::vector<Row>& items, const StockPlace& place);

// A product's cost changes are its purchase lines and the lines of its returns to the supplier,
// in one order on every computer, whatever order they arrived in: the document's order time (a
// purchase's creation's, which an edit keeps), then its sync id, then the line's id within the
// document. The latest purchase line holds the
// product's retail and wholesale price; the latest change holds its cost.
struct LaterCostChanges {
    bool line = false;    // a purchase line comes after
    bool change = false;  // a purchase line or a return comes after
    // The first change after, when it is a purchase line: its id and the cost it replaced.
    Json nextLineId;
    Json nextReplaced;
};
inline constexpr long long kNotWrittenYet = std::numeric_limits<long long>::max();
// What comes after the line `lineId` of the document (order time, sync id); a line not written
// yet comes after every line of its own document.
LaterCostChanges _laterCostChanges(Db& db, const Json& productId, const Json& orderTime, const Json& syncUuid,
                                   long long lineId = kNotWrittenYet);

// A purchase line about to be written at unit cost `unitCost` over the product's cost
// `currentCost`: the cost it replaced, and whether it sets the product's cost and its prices.
// A later purchase line keeps the prices, any later change the cost. When the next change is a
// purchase line, the new line takes over the cost that line replaced and that line now replaced
// the new line's cost, so undoing either gives back the cost before it. When it is a return, the
// cost the product holds is the return's: a line written again over its own row (heldLineId, an
// edit keeping its place) keeps the cost that row replaced.
struct PlacedPurchaseLine {
    Json replacedCost;
    bool setsCost = true;
    bool setsPrices = true;
};
PlacedPurchaseLine _placePurchaseLine(Db& db, const Json& productId, const Json& orderTime, const Json& syncUuid,
                                      double unitCost, const Json& currentCost, const Json& heldLineId = nullptr);

// A product's cost changes in their order (documents' order times as stored): its purchase lines'
// ids, and whether its latest change is a return to the supplier.
struct CostChain {
    std::vector<long long> lines;
    bool returnLast = false;
};
CostChain _costChain(Db& db, long long productId);
// After order times of the product's purchases or returns were changed: the latest line gives its
// retail and wholesale price, the latest change, when it is a line, its cost; each line whose
// previous line changed replaced that line's cost. `before` was read before the change.
void _followCostChain(Db& db, long long productId, const CostChain& before);

// The cost left when q base units bought at unitCost leave Q units held at cost C, as if C were
// a weighted average; no stock left means no cost.
double backedOutCost(double Q, double C, double q, double unitCost);

// A stored purchase as the event of its version carries it (its order time and event id as stored).
Json heldPurchasePayload(Db& db, const Row& purchase);

// Deletes a stored purchase with all its effects (_reversePurchase: place.replayed for another
// computer's deletion), its stock leaving where the deletion stands, and remembers it
// (business/deleted_documents.h). here: deleted on this computer.
void _removePurchase(Db& db, const Row& purchase, const StockPlace& place, bool here, const std::string& timeText);

struct DeletePurchaseArgs {
    long long id = 0;
    OptionalId userId{};
};
void deletePurchase(Db& db, const DeletePurchaseArgs& args);

// A return line is a map: purchase_item_id (a line of the purchase) and quantity (in that line's
// purchase units).
struct ReturnPurchaseArgs {
    std::vector<Json> items{};
    OptionalText note{};
    long long purchaseId = 0;
    double refund = 0;  // cash the supplier pays back now
    OptionalId userId{};
};
// Result: {id, return_no, total, refund}.
Json returnPurchase(Db& db, const ReturnPurchaseArgs& args);

// A count line is a map: product_id and counted_quantity (base units, 0 or more).
struct ConfirmStocktakeArgs {
    std::vector<Json> counts{};
    OptionalId userId{};
};
// Result: the new stocktake's id.
long long confirmStocktake(Db& db, const ConfirmStocktakeArgs& args);

}  // namespace tpos
