#pragma once
// The product catalogue and the product-side reads: the catalogue page by page with each
// product's open price layers and last purchase cost, the newest purchase of a product, the
// stock-movement list, a product's stock at the end of a day and its latest movements.
// Each is a plain read on the open connection; the values are always bound.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "common/time_text.h"
#include "database/sql.h"

namespace tpos {

struct ProductsArgs {
    std::string query{};                    // matched in name, barcode and category; spaces only: no filter
    std::optional<std::string> category{};  // exact category; none or empty: every category
    std::string sortBy = "name";            // "name", "price", "stock", "newest"; anything else: name
    std::optional<long long> limit{};
    std::optional<long long> offset{};
    bool allWarehouses = false;             // false: only the warehouse in use
};

// Active products, filtered, sorted and paged; each row is every products column plus
// price_lots (open layers grouped by price pair, oldest first) and last_purchase_cost (per base
// unit, from the product's newest purchase line by id; null when it never was on one).
std::vector<Row> products(Db& db, const ProductsArgs& args = {});

// The last purchase cost per base unit of every product that was ever on a purchase line (the
// last_purchase_cost of products), by product id, read in one pass.
std::unordered_map<long long, double> lastPurchaseCosts(Db& db);

// The newest purchase line of a product by purchase date: {cost_price (per purchase unit),
// created_at, supplier_name}; none when it was never bought.
std::optional<Row> lastPurchaseOf(Db& db, long long productId);

// A product's lines in the shop's order of time, alike on every computer: its stock movements and
// its kept stock changes (an edited or deleted document's first lines, the correction's undo, a
// deleted section's lines: a movement's columns with no id, titled and typed by their document), by
// order time (counts after the other changes of the same time, as the stock places them), then the
// document's sync id (a stock set by hand: the product's), an undo before the lines written with
// it, then the order lines were written in. Each carries balance_after, the product's stock after
// it, computed here from the stock back through the lines after it: the last ends at the stock,
// whatever order this computer applied them in, and a count's line at the count. Each also carries
// reference_uuid, its document's sync id. Read latest first through the indexes: a page costs the
// lines it shows and those after it.
// The product's opening stock stands first as one line (movement_type "opening", note
// «رصيد افتتاحي»): its stock less the sum of its other movements, in place of the movement its
// creation wrote here (a computer that heard of the product, or a file from before movements, has
// none); none where that is 0 (within kTolerance, common/money.h: weighed quantities summed leave
// a rest of the order of 1e-16). Each line has party_name: the sale's customer, the purchase's
// supplier, else "-". Here latest first, of one reference type unless it is empty, limit lines from
// the offset; the balances are over all of them.
std::vector<Row> productMovementLines(Db& db, long long productId, const std::string& referenceType, long long limit,
                                      long long offset);

struct InventoryMovementsArgs {
    std::optional<long long> productId{};
    long long offset = 0;
};
// Stock movements and kept stock changes, newest first, limit rows from the offset: of every product
// by their local time, each with its balance_after as productMovementLines gives it; of one product,
// its lines, latest first.
std::vector<Row> inventoryMovements(Db& db, long long limit, const InventoryMovementsArgs& args = {});

// The product's stock at the end of the date's day: the balance after its last line (of
// productMovementLines) stamped up to 23:59:59 of that day; 0 before its first.
double stockOnDate(Db& db, long long productId, TimePoint date);

// The product's latest 10 lines of productMovementLines (of one reference type unless it is
// empty), latest first.
std::vector<Row> productHistory(Db& db, long long productId, const std::string& referenceType);

}  // namespace tpos
