/*
 * Posts supplier purchases, their edits, deletions and returns, and stocktakes, keeping stock,
 * product cost and prices, price lots, cash, supplier ledger, audit and sync events in step.
 * createPurchase, deletePurchase, returnPurchase and confirmStocktake each open one Transaction
 * and commit last, so a throw on the way leaves nothing posted; the other functions work inside
 * their caller's transaction. An edit is the undo of the stored purchase by _reversePurchase
 * followed by a fresh posting. A product's cost is the unit cost of its latest purchase line, and
 * each line remembers in replaced_cost what it displaced. Those values form a chain ordered by
 * order time, sync uuid and line id, which _placePurchaseLine extends, _reversePurchase unlinks
 * and _followCostChain repairs when the order changes.
 */
#include "business/purchases.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_map>

#include "business/business_messages.h"
#include "business/deleted_documents.h"
#include "business/party_ledgers.h"
#include "business/stock_layers.h"
#include "common/errors.h"
#include "database/sync_ids.h"

namespace tpos {
namespace {

// One checked purchase line, with what it posts.
struct PurchaseLine {
    long long productId = 0;
    double quantity = 0;  // purchase units
    double cost = 0;      // per purchase unit
    double retail = 0;
    double wholesale = 0;
    // Base units in one purchase unit. With factor 12, a quantity of 3 gives a baseQuantity of 36,
    // while cost and total stay in terms of the 3 purchase units.
    double factor = 1;
    double baseQuantity = 0;
    double total = 0;
};

// A member read as "the line's value when it is a number".
std::optional<double> numberMember(const Json& line, const char* key) {
    const auto it = line.find(key);
    // A missing member, a null and a number sent as text all come back empty, so the caller's
    // fallback applies and no error is raised.
    if (it == line.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// A member that must be a number; anything else is a fault of the caller.
double requiredNumber(const Json& line, const char* key) {
    const auto it = line.find(key);
    if (it == line.end() || !it->is_number()) throw TypeError(std::string(key) + " is not a number");
    return it->get<double>();
}

// Turns one line of the request into figures ready to post, or throws. The products map must have
// been read for the same items, since a product absent from it is refused as not found. Quantity
// and cost must be sent; prices and factor fall back to what the product holds.
PurchaseLine checkPurchaseLine(const Json& line, const std::unordered_map<long long, LineProduct>& products) {
    PurchaseLine out;
    out.productId = lineProductId(line);
    const auto found = products.find(out.productId);
    if (found == products.end()) throw BadState(msg::productNotFound);
    const LineProduct& product = found->second;

    out.quantity = requiredNumber(line, "quantity");
    out.cost = requiredNumber(line, "cost_price");
    out.retail = numberMember(line, "sale_price").value_or(jsonDouble(product.salePrice));
    out.wholesale = numberMember(line, "wholesale_price").value_or(jsonDouble(product.wholesalePrice, 0));
    // Infinity would pass the plain comparisons, hence the separate isfinite tests. Quantity has
    // to be above zero, but cost and both prices may be zero, so free goods are accepted.
    const bool valid = std::isfinite(out.quantity) && std::isfinite(out.cost) && std::isfinite(out.retail) &&
                       std::isfinite(out.wholesale) && out.quantity > 0 && out.cost >= 0 && out.retail >= 0 &&
                       out.wholesale >= 0;
    if (!valid) throw InvalidArgument(msg::badPurchaseLine);

    out.factor = numberMember(line, "conversion_factor").value_or(jsonDouble(product.purchaseFactor, 1));
    // The factor is a divisor wherever the cost of a base unit is worked out, so zero must not get
    // past here.
    if (!std::isfinite(out.factor) || !(out.factor > 0)) throw InvalidArgument(msg::badPurchaseFactor);

    out.baseQuantity = out.factor * out.quantity;
    out.total = purchaseLineTotal(out.quantity, out.cost);
    // Two finite inputs can still multiply to infinity, as 1e200 times 1e200 does, so the products
    // are tested again.
    requireFinite(out.baseQuantity, msg::badPurchaseLine);
    requireFinite(out.total, msg::badPurchaseLine);
    // The product keeps the cost of one base unit.
    for (double amount : {out.cost, out.cost / out.factor, out.retail, out.wholesale, out.total}) {
        // The quotient is checked on its own because a factor below 1 enlarges it: a cost of 50
        // with factor 0.001 is 50000 per base unit.
        requireAmountInRange(amount);
    }
    return out;
}

// Edit and delete both refuse when this is true, because return lines refer by id to the purchase
// lines those operations rewrite or remove.
bool purchaseHasReturns(Db& db, long long purchaseId) {
    return !db.value("SELECT 1 FROM purchase_returns WHERE purchase_id = ? LIMIT 1", {purchaseId}).is_null();
}

// The id order matters: createPurchase keeps positions in this list to tell which stored row each
// new line takes over.
std::vector<Row> purchaseItems(Db& db, long long purchaseId) {
    return db.rows("SELECT * FROM purchase_items WHERE purchase_id = ? ORDER BY id", {purchaseId});
}


// costsLeft: the product's cost after each line, in the lines' order. Each returned line carries
// the purchase line it returns as it stands here: a computer whose edit removed that line (not
// knowing of the return) takes it back from it.
Json purchaseReturnEventPayload(Db& db, long long returnId, const Json& purchaseUuid,
                                const std::vector<double>& costsLeft, const std::string& orderTime) {
    // Reads the return back from the database, so the return row and its lines must be written
    // before the call.
    const Row ret = *db.row("SELECT * FROM purchase_returns WHERE id = ?", {returnId});
    auto items = db.rows("SELECT r.*, i.sync_uuid AS purchase_item_uuid, p.sync_uuid AS product_uuid "
                         "FROM purchase_return_items r JOIN purchase_items i ON i.id = r.purchase_item_id "
                         "JOIN products p ON p.id = r.product_id WHERE r.purchase_return_id = ? ORDER BY r.id",
                         {returnId});
    for (size_t i = 0; i < items.size(); ++i) {
        // Pairs by position: returnPurchase inserts one row per entry of costsLeft, in the same
        // order, and the query sorts by that row id. Lines past the end of costsLeft go out
        // without this member.
        if (i < costsLeft.size()) items[i]["product_cost_after"] = costsLeft[i];
        Json line = _financialRowPayload(*db.row("SELECT * FROM purchase_items WHERE id = ?",
                                                 {items[i].at("purchase_item_id")}));
        // The stored line names its product by local id, so the uuid that identifies the product
        // on other computers is added from the joined row.
        line["product_uuid"] = items[i].at("product_uuid");
        items[i]["line"] = std::move(line);
    }
    return documentEventPayload(ret, {{"purchase_uuid", purchaseUuid}, {"order_time", orderTime}}, "return", items);
}

// Takes the event id and order time as given instead of making new ones, so that
// heldPurchasePayload can describe a stored version under that version's own identity.
Json purchaseEventPayload(Db& db, const Row& purchase, const std::vector<Row>& items, const std::string& action,
                          const Json& eventId, const Json& orderTime) {
    const Json supplierUuid = db.value("SELECT sync_uuid FROM suppliers WHERE id = ?", {purchase.at("supplier_id")});
    return documentEventPayload(eventId, purchase,
                                {{"action", action}, {"supplier_uuid", supplierUuid}, {"order_time", orderTime}},
                                "invoice", items);
}

// Builds the event from the stored rows, so confirmStocktake calls it only after the last count
// has been written.
Json stocktakeEventPayload(Db& db, long long stocktakeId, const std::string& orderTime) {
    const Row stocktake = *db.row("SELECT * FROM stocktakes WHERE id = ?", {stocktakeId});
    const auto items = db.rows("SELECT s.*, p.sync_uuid AS product_uuid FROM stocktake_items s "
                               "JOIN products p ON p.id = s.product_id WHERE s.stocktake_id = ? ORDER BY s.id",
                               {stocktakeId});
    return documentEventPayload(stocktake, {{"action", "stocktake_confirmed"}, {"order_time", orderTime}}, "stocktake",
                                items);
}

}  // namespace

// Rebuilds the event of the version now stored, using the event id and order time kept on the
// purchase row. The LEFT JOIN keeps a line whose product row is gone, with a null product uuid, so
// the document stays whole.
Json heldPurchasePayload(Db& db, const Row& purchase) {
    const std::vector<Row> items =
        db.rows("SELECT i.*, p.sync_uuid AS product_uuid FROM purchase_items i "
                "LEFT JOIN products p ON p.id = i.product_id WHERE i.purchase_id = ? ORDER BY i.id",
                {purchase.at("id")});
    return purchaseEventPayload(db, purchase, items, "updated", purchase.at("version_event_uuid"),
                                purchase.at("version_order_time"));
}

// Undoes a purchase, deletes its rows and records the deletion with enough to know the document
// again. The payload and place have to be taken before the undo, while the rows are still there to
// read. Returns are not looked for here; deletePurchase tests for them before it calls.
void _removePurchase(Db& db, const Row& purchase, const StockPlace& place, bool here, const std::string& timeText) {
    const Json& purchaseId = purchase.at("id");
    DeletedDocument deleted{.syncUuid = jsonString(purchase.at("sync_uuid")),
                            .entityType = "purchase",
                            .document = heldPurchasePayload(db, purchase),
                            .placed = _documentPlace(db, "purchase", purchase),
                            .changesAfter = _lastStockChange(db),
                            .here = here,
                            .deletion = place};
    _reversePurchase(db, purchase, purchaseItems(db, jsonInt(purchaseId)), place);
    // With changesAfter, read before the undo, this brackets the stock changes the undo made:
    // those after the first mark, up to and including this one.
    deleted.changesUpTo = _lastStockChange(db);
    // The lines go only after the undo, because _reversePurchase reads each line's current
    // replaced_cost from its row.
    db.exec("DELETE FROM purchase_items WHERE purchase_id = ?", {purchaseId});
    db.exec("DELETE FROM purchases WHERE id = ?", {purchaseId});
    _recordDocumentDeleted(db, deleted, jsonInt(purchaseId), timeText);
}

// checkPurchaseLine and purchaseTotal both come through here, so the total stored on a line and
// the share it adds to the invoice are worked out the same way.
double purchaseLineTotal(double quantity, double cost) { return lineAmount(quantity, cost); }

// The sum itself is rounded after the last line is added. No lines give 0.
double purchaseTotal(const std::vector<PurchaseAmount>& lines) {
    double sum = 0;
    for (const PurchaseAmount& line : lines) sum += purchaseLineTotal(line.quantity, line.cost);
    return roundMoney(sum);
}

// Takes q units bought at unitCost out of Q units valued at C, and spreads the remaining value
// over what is left. With 10 units at 5, removing 4 that cost 8 gives (50 - 32) / 6 = 3.
double backedOutCost(double Q, double C, double q, double unitCost) {
    const double R = Q - q;
    // With nothing left, or less than nothing, there are no units to carry a cost, and the
    // division would fail or flip the sign.
    if (!(R > 0)) return 0;
    const double cost = (Q * C - q * unitCost) / R;
    // More value can leave than the stock holds: 10 units at 5 less 6 units at 9 is (50 - 54) / 4
    // = -1, which becomes 0.
    return cost < 0 ? 0 : cost;
}

// Looks past one place in the product's history for the next purchase line and the next return.
// The tuple comparison goes by order time first, then sync uuid, then line id, so documents with
// equal times still have one fixed order.
LaterCostChanges _laterCostChanges(Db& db, const Json& productId, const Json& orderTime, const Json& syncUuid,
                                   long long lineId) {
    LaterCostChanges out;
    const auto line = db.row(
        "SELECT i.id, i.replaced_cost, p.order_time, p.sync_uuid FROM purchase_items i "
        "JOIN purchases p ON p.id = i.purchase_id "
        "WHERE i.product_id = ? AND (p.order_time, p.sync_uuid, i.id) > (?, ?, ?) "
        "ORDER BY p.order_time, p.sync_uuid, i.id LIMIT 1",
        {productId, orderTime, syncUuid, lineId});
    // A return stands at its document's place: its own lines do not come after one another.
    const auto ret = db.row(
        "SELECT r.order_time, r.sync_uuid FROM purchase_return_items ri "
        "JOIN purchase_returns r ON r.id = ri.purchase_return_id WHERE ri.product_id = ? "
        "AND (r.order_time, r.sync_uuid) > (?, ?) ORDER BY r.order_time, r.sync_uuid LIMIT 1",
        {productId, orderTime, syncUuid});
    // The two answers are kept apart because a return changes a product's cost but not its sale
    // prices: line decides who sets the prices, change decides who sets the cost.
    out.line = line.has_value();
    out.change = out.line || ret.has_value();
    const auto key = [](const Row& row) {
        return std::pair(jsonString(row.at("order_time")), jsonString(row.at("sync_uuid")));
    };
    // The next line is reported only when no return comes before it. For a place at 09:00, a
    // purchase at 10:00 and a return at 11:00 report the purchase; with the return at 09:30
    // instead, change is true but nextLineId stays null, since what the purchase replaced was the
    // cost the return left.
    if (line && (!ret || key(*line) < key(*ret))) {
        out.nextLineId = line->at("id");
        out.nextReplaced = line->at("replaced_cost");
    }
    return out;
}

// Takes a snapshot of a product's purchase lines in chain order, and of whether a return comes
// after the last of them. A caller takes one before it changes the order and hands it to
// _followCostChain afterwards.
CostChain _costChain(Db& db, long long productId) {
    CostChain chain;
    std::optional<std::pair<std::string, std::string>> lastLine;
    for (const Row& line : db.rows("SELECT i.id, p.order_time, p.sync_uuid FROM purchase_items i "
                                   "JOIN purchases p ON p.id = i.purchase_id WHERE i.product_id = ? "
                                   "ORDER BY p.order_time, p.sync_uuid, i.id",
                                   {productId})) {
        chain.lines.push_back(jsonInt(line.at("id")));
        // Overwritten on each pass, so after the loop it holds the place of the newest line, or
        // stays empty when there are none.
        lastLine = std::pair(jsonString(line.at("order_time")), jsonString(line.at("sync_uuid")));
    }
    const std::optional<Row> ret = db.row(
        "SELECT r.order_time, r.sync_uuid FROM purchase_return_items ri JOIN purchase_returns r "
        "ON r.id = ri.purchase_return_id WHERE ri.product_id = ? ORDER BY r.order_time DESC, r.sync_uuid DESC LIMIT 1",
        {productId});
    if (ret) {
        const auto key = std::pair(jsonString(ret->at("order_time")), jsonString(ret->at("sync_uuid")));
        // A return for a product with no purchase lines counts as last.
        chain.returnLast = !lastLine || *lastLine < key;
    }
    return chain;
}

// Brings replaced_cost and the product's cost and prices into line after documents have changed
// places. It compares the chain now with the snapshot and rewrites only what follows from a
// difference, so values on lines that kept their neighbour survive.
void _followCostChain(Db& db, long long productId, const CostChain& before) {
    const CostChain after = _costChain(db, productId);
    if (after.lines == before.lines && after.returnLast == before.returnLast) return;
    const auto unitCost = [&](long long lineId) {
        const Row line = *db.row("SELECT cost_price, conversion_factor FROM purchase_items WHERE id = ?", {lineId});
        // A factor that is missing or zero counts as 1, which makes the purchase unit the base
        // unit and avoids a division by zero.
        const double factor = line.at("conversion_factor").is_number() ? jsonDouble(line.at("conversion_factor")) : 1;
        return jsonDouble(line.at("cost_price")) / (factor != 0 ? factor : 1);
    };
    // Starts at the second line: the first has no earlier line to take a cost from, so its
    // replaced_cost is left as it is.
    for (size_t i = 1; i < after.lines.size(); ++i) {
        const auto was = std::find(before.lines.begin(), before.lines.end(), after.lines[i]);
        const bool samePrevious = was != before.lines.end() && was != before.lines.begin() &&
                                  *std::prev(was) == after.lines[i - 1];
        if (!samePrevious) {
            db.exec("UPDATE purchase_items SET replaced_cost = ? WHERE id = ?",
                    {unitCost(after.lines[i - 1]), after.lines[i]});
        }
    }
    if (after.lines.empty()) return;
    const long long latest = after.lines.back();
    // Sale prices follow the last purchase line alone, so they are touched only when a different
    // line has become last.
    if (before.lines.empty() || before.lines.back() != latest) {
        db.exec("UPDATE products SET sale_price = i.sale_price, wholesale_price = i.wholesale_price "
                "FROM purchase_items i WHERE i.id = ? AND products.id = ?",
                {latest, productId});
    }
    // While a return is last, the cost it left stands. Otherwise the latest line's cost is written
    // if that line is new in its place, or if a return that used to be last no longer is.
    if (!after.returnLast && (before.returnLast || before.lines.empty() || before.lines.back() != latest)) {
        db.exec("UPDATE products SET cost_price = ? WHERE id = ?", {unitCost(latest), productId});
    }
}

// Fits a line into the cost chain and tells the caller what it replaced and whether it may set the
// product's cost and prices. It changes only the following line; the caller writes replacedCost on
// the line itself.
PlacedPurchaseLine _placePurchaseLine(Db& db, const Json& productId, const Json& orderTime, const Json& syncUuid,
                                      double unitCost, const Json& currentCost, const Json& heldLineId) {
    const LaterCostChanges later = _laterCostChanges(db, productId, orderTime, syncUuid);
    // Starts from the ordinary case, a line later than everything else: it replaces the product's
    // current cost and sets both cost and prices.
    PlacedPurchaseLine out{.replacedCost = currentCost, .setsCost = !later.change, .setsPrices = !later.line};
    if (!later.nextLineId.is_null()) {
        // The line goes in between two others. If the next line costs 7 and had replaced 5, a new
        // line at 6 takes over the 5 and the next line now replaces 6; the product stays at 7.
        out.replacedCost = later.nextReplaced;
        db.exec("UPDATE purchase_items SET replaced_cost = ? WHERE id = ?", {unitCost, later.nextLineId});
    } else if (later.change && !heldLineId.is_null()) {
        // A return comes next, so the product's current cost is not what this line displaced. An
        // edited line keeps the value its row already has, provided that row is for the same
        // product; otherwise the current cost is used.
        const Json held = db.value("SELECT replaced_cost FROM purchase_items WHERE id = ? AND product_id = ?",
                                   {heldLineId, productId});
        if (held.is_number()) out.replacedCost = held;
    }
    return out;
}

// Creates a purchase, or edits one when purchaseId is given. An edit keeps the invoice number and
// the creation place and posts the lines anew. Returns the id, invoice number, total and unpaid
// balance.
Json createPurchase(Db& db, const CreatePurchaseArgs& a) {
    if (a.items.empty()) throw InvalidArgument(msg::emptyPurchase);

    Transaction tx(db);
    // A repeated operation id gets the first call's answer and posts nothing. That answer is saved
    // inside the same transaction as the purchase, so it exists only if the purchase does.
    if (Json stored = _idempotentResult(db, a.operationId); !stored.is_null()) return stored;

    // An edit undoes the stored purchase first; a later refusal rolls the undo back too.
    const OperationTimes times = _operationTimes(db);
    const std::string& t = times.local;
    std::optional<Row> old;
    std::vector<Row> oldItems;
    if (a.purchaseId) {
        if (purchaseHasReturns(db, *a.purchaseId)) throw BadState(msg::editPurchaseWithReturns);
        old = db.row("SELECT * FROM purchases WHERE id = ?", {*a.purchaseId});
        if (!old) throw BadState(msg::purchaseNotFound);
        // Read before the undo, which can alter replaced_cost on these rows. The audit entry shows
        // them as they were, and the matching of old rows to new lines works from this list.
        oldItems = purchaseItems(db, *a.purchaseId);
        _reversePurchase(db, *old, oldItems, {t, times.order});
    }

    const auto supplier = db.row("SELECT name, sync_uuid FROM suppliers WHERE id = ? AND active = 1", {a.supplierId});
    if (!supplier) throw BadState(msg::supplierNotFound);

    // Must come after the undo, so that stock and cost are read without the old purchase. If 5 of
    // 15 units came from it, posting 8 starts from 10 and ends at 18, not 23.
    auto products = readLineProducts(db, a.items, false);
    std::vector<PurchaseLine> lines;
    std::vector<PurchaseAmount> amounts;
    lines.reserve(a.items.size());
    for (const Json& item : a.items) {
        lines.push_back(checkPurchaseLine(item, products));
        amounts.push_back({lines.back().quantity, lines.back().cost});
    }
    const double total = purchaseTotal(amounts);
    // Each line has passed its own checks, but the sum of many can still overflow or leave the
    // allowed range.
    requireFinite(total, msg::badPurchaseLine);
    requireAmountInRange(total);
    // Checked before rounding: 10.004 against 10.00 is more than the invoice.
    if (!std::isfinite(a.paid) || a.paid < 0 || a.paid > total) throw InvalidArgument(msg::badPaid);
    const double paid = roundMoney(a.paid);

    const std::string invoiceNo =
        old ? jsonString(old->at("invoice_no")) : _nextVisibleNumber(db, "purchases");
    std::string syncUuid = old ? jsonString(old->at("sync_uuid")) : std::string();
    // A stored purchase may have no sync uuid yet; the edit then gives it one.
    if (syncUuid.empty()) syncUuid = newSyncUuid();
    const long long syncVersion = old ? nextSyncVersion(jsonInt(old->at("sync_version"), 0)) : 1;
    // The same id goes on the row as version_event_uuid and into the queued event, which lets
    // heldPurchasePayload name this version later.
    const std::string eventId = newSyncUuid();

    Row purchase = Row::object();
    purchase["invoice_no"] = invoiceNo;
    purchase["supplier_id"] = a.supplierId;
    purchase["supplier_name"] = supplier->at("name");
    purchase["total"] = total;
    purchase["paid"] = paid;
    purchase["payment_method"] = a.paymentMethod;
    purchase["notes"] = nullable(a.note);
    // A due date is kept only while more than the tolerance is still owed. On a purchase paid in
    // full it is cleared even if one was sent.
    purchase["due_date"] = total > paid + kTolerance ? nullable(a.dueDate) : Json(nullptr);
    purchase["status"] = "completed";
    purchase["updated_at"] = t;
    purchase["sync_uuid"] = syncUuid;
    purchase["sync_version"] = syncVersion;
    purchase["sync_state"] = "pending";
    purchase["deleted_at"] = nullptr;
    // The time of this write. An edit moves it, whereas order_time is set only on creation and
    // fixes the purchase's place in the cost chain.
    purchase["version_order_time"] = times.order;
    purchase["version_event_uuid"] = eventId;
    // The purchase and its lines as stored, for the event: the statements that write them answer them.
    Row stored;
    long long purchaseId = 0;
    // For each new line, the position in oldItems of the row it takes over, or empty when it needs
    // a row of its own. On a new purchase every entry stays empty.
    std::vector<std::optional<size_t>> kept(lines.size());
    if (!old) {
        purchase["created_at"] = t;
        purchase["order_time"] = times.order;
        stored = db.insertReturning("purchases", purchase);
        purchaseId = jsonInt(stored.at("id"));
    } else {
        purchaseId = *a.purchaseId;
        purchase["version"] = jsonInt(old->at("version"), 1) + 1;
        stored = updateRowReturning(db, "purchases", purchase, purchaseId);
        // A line of another unit never takes the row (and sync id) of a line a return elsewhere counts in its own.
        std::vector<SentLine> sent;
        sent.reserve(lines.size());
        for (const PurchaseLine& line : lines) sent.push_back({.productId = line.productId, .factor = line.factor});
        kept = _linesKeptByProduct(oldItems, sent);
        // Dropped lines must be gone before the loop below, or _laterCostChanges could still find
        // them and chain a cost to them.
        _deleteLinesNotKept(db, "purchase_items", oldItems, kept);
    }

    std::vector<Row> storedItems;
    storedItems.reserve(lines.size());
    // Its cost and prices stand in the order of the purchases' creation, an edit keeping its place.
    const Json& orderTime = stored.at("order_time");
    // Posts line by line, because each depends on the one before. The product in the map is
    // updated as well as its row: two lines of 5 on a stock of 10 give 15 and then 20.
    for (size_t i = 0; i < lines.size(); ++i) {
        const PurchaseLine& line = lines[i];
        // The product as the earlier lines of this purchase left it.
        LineProduct& product = products.at(line.productId);
        const double stock = jsonDouble(product.quantity);
        const double unitCost = line.cost / line.factor;
        // Has to run before the new lot is added and the prices change, since it is handed the
        // stock and prices from before this line.
        _ensurePriceLotsCoverStock(db, line.productId, stock, product.salePrice, product.wholesalePrice);
        const PlacedPurchaseLine placed =
            _placePurchaseLine(db, line.productId, orderTime, syncUuid, unitCost, product.costPrice,
                               kept[i] ? oldItems[*kept[i]].at("id") : Json(nullptr));
        // A kept row retains its id and sync uuid and moves up one sync version; a new row starts
        // with a fresh uuid at version 1. Either way the row is answered as stored, ready for the
        // event.
        Row item =
            kept[i] ? *db.row("UPDATE purchase_items SET product_id = ?, product_name = ?, quantity = ?, "
                              "conversion_factor = ?, base_quantity = ?, cost_price = ?, sale_price = ?, "
                              "wholesale_price = ?, total = ?, sync_version = ?, "
                              "sync_state = 'pending', replaced_cost = ? WHERE id = ? RETURNING *",
                              {line.productId, product.name, line.quantity, line.factor, line.baseQuantity, line.cost,
                               line.retail, line.wholesale, line.total,
                               nextSyncVersion(jsonInt(oldItems[*kept[i]].at("sync_version"), 0)),
                               placed.replacedCost, oldItems[*kept[i]].at("id")})
                    : *db.row("INSERT INTO purchase_items (purchase_id, product_id, product_name, quantity, "
                              "conversion_factor, base_quantity, cost_price, sale_price, wholesale_price, total, "
                              "sync_uuid, sync_version, sync_state, replaced_cost) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 'pending', ?) RETURNING *",
                              {purchaseId, line.productId, product.name, line.quantity, line.factor,
                               line.baseQuantity, line.cost, line.retail, line.wholesale, line.total, newSyncUuid(),
                               placed.replacedCost});
        const long long itemId = jsonInt(item.at("id"));
        item["product_uuid"] = product.syncUuid;
        storedItems.push_back(std::move(item));
        // The lot counts base units and carries the line's id, by which _reversePurchase later
        // finds what is left of it. On an edit the old lots are already gone, so a kept line does
        // not end up with two.
        db.exec("INSERT INTO product_price_lots (product_id, purchase_item_id, retail_price, wholesale_price, "
                "quantity_remaining, created_at) VALUES (?, ?, ?, ?, ?, ?)",
                {line.productId, itemId, line.retail, line.wholesale, line.baseQuantity, t});
        // Stock moves by what _placeChange answers, which need not be taken as equal to the line's
        // base quantity.
        const double after = stock + _placeChange(db, line.productId, line.baseQuantity, times.order);
        product.quantity = after;
        // When an older purchase is edited, a later change keeps its say: correcting a line to 5
        // leaves the product at the 7 a later purchase set. Cost and prices are decided
        // separately, as only a return can hold back the one without the other.
        if (placed.setsCost) product.costPrice = unitCost;
        if (placed.setsPrices) {
            product.salePrice = line.retail;
            product.wholesalePrice = line.wholesale;
        }
        db.exec("UPDATE products SET quantity = ?, cost_price = ?, sale_price = ?, wholesale_price = ?, updated_at = ? "
                "WHERE id = ?",
                {after, product.costPrice, product.salePrice, product.wholesalePrice, t, line.productId});
        _movementAt(db, line.productId, product.warehouseId, "purchase", purchaseId, invoiceNo, line.baseQuantity, 0,
                    after, unitCost, a.userId, t, times.order);
    }

    // Only a cash payment enters the cash book. The reference must be the invoice number, because
    // _reversePurchase finds the entry again by that and the category.
    if (paid > 0 && a.paymentMethod == msg::cashMethod) {
        insertCashEntry(db, msg::cashOut, msg::purchasesCategory, paid, msg::purchaseInvoicePrefix + invoiceNo,
                        invoiceNo, t);
    }
    // The paid amount goes first and the invoice total second, so 30 paid on 100 leaves 70 owed.
    // returnPurchase passes its total first and the refund second, which moves the balance the
    // other way.
    _supplierEntry(db, a.supplierId, "purchase", purchaseId, invoiceNo, paid, total, t, std::nullopt,
                   msg::badPurchaseLine);

    Json oldValues = nullptr;
    if (old) oldValues = Json{{"purchase", *old}, {"items", oldItems}};
    Json newValues = Json::object();
    newValues["total"] = total;
    newValues["paid"] = paid;
    newValues["items"] = a.items;
    _audit(db, a.userId, old ? "edit_purchase" : "create_purchase", "purchase", purchaseId, invoiceNo, oldValues,
           newValues, t, a.auditSource);

    // Queued once the lines are stored, inside the transaction, so the event exists only together
    // with the purchase. Its order time is that of this operation, also on an edit.
    queueEvent(db, "purchase",
               documentEventPayload(eventId, stored,
                                    {{"action", old ? "updated" : "created"},
                                     {"supplier_uuid", supplier->at("sync_uuid")},
                                     {"order_time", times.order}},
                                    "invoice", storedItems),
               t);

    Json result = Json::object();
    result["id"] = purchaseId;
    result["invoice_no"] = invoiceNo;
    result["total"] = total;
    result["balance"] = total - paid;
    _saveIdempotentResult(db, a.operationId, "confirm_purchase", "purchase", purchaseId, result, t);
    tx.commit();
    return result;
}

// Takes back the stock, cost, lots, movements, cash and ledger entries a purchase posted, and
// leaves the purchase and its lines for the caller to rewrite or delete. The product's sale and
// wholesale prices are not put back. A replayed change skips the refusals about sold or missing
// stock.
void _reversePurchase(Db& db, const Json& purchase, const std::vector<Row>& items, const StockPlace& place) {
    const bool replayed = place.replayed;
    const StockDocument document{"purchase", purchase.at("invoice_no"), purchase.value("sync_uuid", Json())};
    const long long undoneAfter = _lastStockChange(db);
    for (const Row& item : items) {
        // Read again for each line, since an earlier line of the same product has just changed its
        // stock and cost.
        const auto product = db.row("SELECT name, quantity, cost_price FROM products WHERE id = ?",
                                    {item.at("product_id")});
        if (!product) throw BadState(msg::purchaseProductMissing);
        const std::string name = jsonString(product->at("name"));
        const double Q = jsonDouble(product->at("quantity"));
        const Json& base = item.at("base_quantity");
        // A line without a base quantity counts its plain quantity as base units.
        const double q = base.is_number() ? base.get<double>() : jsonDouble(item.at("quantity"));

        // What the device that made the change allowed is not refused again on another.
        if (!replayed) {
            const auto layers = db.rows(
                "SELECT COUNT(*) AS n, COALESCE(SUM(quantity_remaining), 0) AS held FROM product_price_lots "
                "WHERE purchase_item_id = ?",
                {item.at("id")});
            const bool hasLayers = jsonInt(layers[0].at("n")) > 0;
            // If the line brought in 12 and its lot holds 9, 3 have been sold and the undo is
            // refused. A line with no lots at all cannot be judged this way and is left to the
            // stock test below.
            if (hasLayers && jsonDouble(layers[0].at("held")) + kTolerance < q)
                throw BadState(msg::soldPartBefore + name + msg::soldPartAfter);
            if (q > Q) throw BadState(msg::stockBelowPurchaseBefore + name + msg::stockBelowPurchaseAfter);
        }

        const Json& factor = item.at("conversion_factor");
        const double f = factor.is_number() ? factor.get<double>() : 1;
        const double C = jsonDouble(product->at("cost_price"));
        const double unitCost = jsonDouble(item.at("cost_price")) / f;
        double cost = C;
        // Read now: undoing an earlier line of the same product may have handed this one its cost.
        const Json replaced = db.value("SELECT replaced_cost FROM purchase_items WHERE id = ?", {item.at("id")});
        if (replaced.is_number()) {
            // The line puts back the cost it replaced while it is the product's latest cost change
            // and its cost still stands. A later line keeps its own cost, and now replaced this one's.
            const LaterCostChanges later = _laterCostChanges(db, item.at("product_id"), purchase.at("order_time"),
                                                             purchase.at("sync_uuid"), jsonInt(item.at("id")));
            if (!later.change) {
                // The exact comparison works because both sides come from the same division of
                // cost by factor. If this line raised the cost from 4 to 5 and it is still 5, it
                // returns to 4; if it has since been set to 5.5, it stays.
                if (C == unitCost) cost = replaced.get<double>();
            } else if (!later.nextLineId.is_null() && later.nextReplaced == Json(unitCost)) {
                // Closes the gap in the chain. With this line at 5 having replaced 4, and the next
                // at 7 having replaced 5, the next line now replaces 4 and the product stays at 7.
                db.exec("UPDATE purchase_items SET replaced_cost = ? WHERE id = ?", {replaced, later.nextLineId});
            }
        } else if (!replayed || q < Q) {
            // A line from before the replaced cost was kept. At or beyond the stock here (a replay),
            // the back-out has nothing to spread the cost over: the cost stays.
            cost = backedOutCost(Q, C, q, unitCost);
        }
        db.exec("UPDATE products SET quantity = ?, cost_price = ? WHERE id = ?",
                {Q + _placeStockUndo(db, jsonInt(item.at("product_id")), -q, place, document), cost,
                 item.at("product_id")});
        db.exec("DELETE FROM product_price_lots WHERE purchase_item_id = ?", {item.at("id")});
    }
    const Json& purchaseId = purchase.at("id");
    // Must come before the movements are deleted. The mark taken at the start tells it which stock
    // changes belong to this undo.
    _keepMovements(db, "purchase", purchaseId, place, undoneAfter);
    db.exec("DELETE FROM inventory_movements WHERE reference_type = 'purchase' AND reference_id = ?", {purchaseId});
    // Cash from returns is filed under another category and the return's own number, so it is not
    // caught here.
    db.exec("DELETE FROM cash_entries WHERE reference = ? AND category = ?",
            {purchase.at("invoice_no"), msg::purchasesCategory});
    if (!purchase.at("supplier_id").is_null()) {
        db.exec("DELETE FROM supplier_ledger WHERE reference_type = 'purchase' AND reference_id = ?", {purchaseId});
        // The supplier's figures are worked out again from the entries that remain, so the delete
        // has to come first. A purchase without a supplier has no ledger to correct.
        _recalculateSupplier(db, jsonInt(purchase.at("supplier_id")));
    }
}

void deletePurchase(Db& db, const DeletePurchaseArgs& a) {
    Transaction tx(db);
    const auto purchase = db.row("SELECT * FROM purchases WHERE id = ?", {a.id});
    if (!purchase) throw BadState(msg::purchaseNotFound);
    if (purchaseHasReturns(db, a.id)) throw BadState(msg::deletePurchaseWithReturns);
    // Read while the lines exist; the audit entry is written after _removePurchase has deleted
    // them.
    const std::vector<Row> items = purchaseItems(db, a.id);
    const OperationTimes times = _operationTimes(db);
    const std::string& t = times.local;
    queueEvent(db, "purchase", deletedDocumentPayload(*purchase, times), t);
    _removePurchase(db, *purchase, {t, times.order}, true, t);
    _audit(db, a.userId, "delete_purchase", "purchase", a.id, jsonString(purchase->at("invoice_no")),
           Json{{"purchase", *purchase}, {"items", items}}, nullptr, t);
    tx.commit();
}

// Sends goods from a completed purchase back to its supplier. Every line is checked in a first
// loop, because the refund limit needs the total of them all; only then are the return and its
// lines written and the stock changed.
Json returnPurchase(Db& db, const ReturnPurchaseArgs& a) {
    if (a.items.empty()) throw InvalidArgument(msg::noPurchaseReturnItems);

    Transaction tx(db);
    const auto purchase = db.row("SELECT * FROM purchases WHERE id = ? AND status = 'completed'", {a.purchaseId});
    if (!purchase) throw BadState(msg::purchaseNotFound);
    if (purchase->at("supplier_id").is_null()) throw BadState(msg::purchaseWithoutSupplier);

    struct ReturnLine {
        Row line;
        long long productId = 0;
        double quantity = 0;  // the line's purchase units
        double factor = 1;
        double cost = 0;  // per purchase unit
    };
    std::vector<ReturnLine> lines;
    // Kept by product because two purchase lines can share one. With 10 in stock, returns of 6 and
    // 5 each fit alone, but the second is refused since only 4 remain.
    std::unordered_map<long long, double> taken;  // base units the earlier lines take, by product
    std::vector<PurchaseAmount> amounts;
    for (const Json& entry : a.items) {
        const long long itemId = requiredId(entry.value("purchase_item_id", Json()), "purchase_item_id");
        auto line = db.row("SELECT * FROM purchase_items WHERE id = ? AND purchase_id = ?", {itemId, a.purchaseId});
        if (!line) throw BadState(msg::purchaseLineNotFound);
        const Json& q = entry.value("quantity", Json());
        if (!q.is_number()) throw TypeError("return quantity is not a number");
        const double quantity = q.get<double>();
        double returned = jsonDouble(db.value(
            "SELECT COALESCE(SUM(ri.quantity), 0) FROM purchase_return_items ri "
            "JOIN purchase_returns r ON r.id = ri.purchase_return_id WHERE r.purchase_id = ? AND ri.purchase_item_id = ?",
            {a.purchaseId, itemId}));
        // The same line may be listed twice in one request. With 10 bought and 4 returned before,
        // entries of 3 and 4 fail on the second: 4 is more than the 3 left.
        for (const ReturnLine& earlier : lines) {
            if (jsonInt(earlier.line.at("id")) == itemId) returned += earlier.quantity;
        }
        if (!(quantity > 0) || quantity > jsonDouble(line->at("quantity")) - returned)
            throw InvalidArgument(msg::purchaseReturnAboveAvailable);

        const long long productId = jsonInt(line->at("product_id"));
        const Json stock = db.value("SELECT quantity FROM products WHERE id = ?", {productId});
        if (stock.is_null()) throw BadState(msg::productNotFound);
        const double factor = line->at("conversion_factor").is_number() ? jsonDouble(line->at("conversion_factor")) : 1;
        // The limit per line is in purchase units, while stock is in base units, so the quantity
        // is converted before it is compared with stock.
        const double base = quantity * factor;
        if (base > jsonDouble(stock) - taken[productId])
            throw BadState(msg::stockShortForReturn + jsonString(line->at("product_name")));
        taken[productId] += base;

        const double cost = jsonDouble(line->at("cost_price"));
        amounts.push_back({quantity, cost});
        lines.push_back({std::move(*line), productId, quantity, factor, cost});
    }
    const double total = purchaseTotal(amounts);
    const double refund = roundMoney(a.refund);
    // The refund is rounded before this test, unlike the paid amount of a purchase. Zero is
    // allowed and leaves the whole value on the supplier's account; written this way round, the
    // test also refuses NaN.
    if (!(refund >= 0 && refund <= total)) throw InvalidArgument(msg::badSupplierRefund);

    const OperationTimes times = _operationTimes(db);
    const std::string& t = times.local;
    const std::string returnNo = freeClockNumber(db, "PR-", "purchase_returns", "return_no");
    const Json supplierId = purchase->at("supplier_id");
    db.exec("INSERT INTO purchase_returns (return_no, purchase_id, supplier_id, total, refund_amount, note, created_at, "
            "sync_uuid, sync_version, sync_state, order_time) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, 'pending', ?)",
            {returnNo, a.purchaseId, supplierId, total, refund, nullable(a.note), t, newSyncUuid(), times.order});
    const long long returnId = db.lastInsertId();

    std::vector<double> costsLeft;
    for (const ReturnLine& r : lines) {
        // Read inside the loop so that a second line of the same product starts from the stock and
        // cost the first one left.
        const Row product = *db.row("SELECT quantity, cost_price FROM products WHERE id = ?", {r.productId});
        const double Q = jsonDouble(product.at("quantity"));
        const double q = r.quantity * r.factor;
        const double unitCost = r.cost / r.factor;
        // The goods leave at the price paid for them, not at the product's current cost, so the
        // cost of what remains can move either way.
        const double cost = backedOutCost(Q, jsonDouble(product.at("cost_price")), q, unitCost);
        // Kept in line order for the event, which reports the product's cost after each line.
        costsLeft.push_back(cost);
        db.exec("INSERT INTO purchase_return_items (purchase_return_id, purchase_item_id, product_id, product_name, "
                "quantity, cost_price, total, sync_uuid, sync_version, sync_state) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, 'pending')",
                {returnId, r.line.at("id"), r.productId, r.line.at("product_name"), r.quantity, r.cost,
                 r.quantity * r.cost, newSyncUuid()});
        const double R = Q + _placeChange(db, r.productId, -q, times.order);
        db.exec("UPDATE products SET quantity = ?, cost_price = ?, updated_at = ? WHERE id = ?",
                {R, cost, t, r.productId});
        // Works in base units and is given the purchase line's id, so the lot that line brought in
        // can be found.
        _consumePurchasePriceLot(db, jsonInt(r.line.at("id")), r.productId, q);
        _movement(db, r.productId, "purchase_return", returnId, returnNo, 0, q, R, unitCost, a.userId, t, times.order);
    }
    if (refund > 0) {
        // A refund is entered as cash whatever the purchase's payment method was, under the
        // return's number.
        insertCashEntry(db, msg::cashIn, msg::purchaseReturnsCategory, refund,
                        msg::purchaseReturnPrefix + jsonString(purchase->at("invoice_no")), returnNo, t);
    }
    _supplierEntry(db, jsonInt(supplierId), "purchase_return", returnId, returnNo, total, refund, t);

    Json newValues = Json::object();
    newValues["purchase_id"] = a.purchaseId;
    newValues["total"] = total;
    newValues["refund"] = refund;
    newValues["items"] = a.items;
    _audit(db, a.userId, "return_purchase", "purchase_return", returnId, returnNo, nullptr, newValues, t);
    queueEvent(db, "purchase_return",
               purchaseReturnEventPayload(db, returnId, purchase->at("sync_uuid"), costsLeft, times.order), t);

    Json result = Json::object();
    result["id"] = returnId;
    result["return_no"] = returnNo;
    result["total"] = total;
    result["refund"] = refund;
    tx.commit();
    return result;
}

// Records a count and sets each product's stock from it. Each count is checked and posted in turn,
// so a bad one late in the list undoes those before it. Returns the stocktake's id.
long long confirmStocktake(Db& db, const ConfirmStocktakeArgs& a) {
    if (a.counts.empty()) throw InvalidArgument(msg::emptyStocktake);

    Transaction tx(db);
    const OperationTimes times = _operationTimes(db);
    const std::string& t = times.local;
    const std::string stocktakeNo = freeClockNumber(db, "ST-", "stocktakes", "stocktake_no");
    const std::string stocktakeUuid = newSyncUuid();
    // Written before the counts are checked; a refused count rolls it back with the rest.
    db.exec("INSERT INTO stocktakes (stocktake_no, status, note, created_at, confirmed_at, user_id, sync_uuid, "
            "sync_version, sync_state, order_time) VALUES (?, 'confirmed', NULL, ?, ?, ?, ?, 1, 'pending', ?)",
            {stocktakeNo, t, t, nullable(a.userId), stocktakeUuid, times.order});
    const long long stocktakeId = db.lastInsertId();

    for (const Json& line : a.counts) {
        const long long productId = requiredId(line.value("product_id", Json()), "product_id");
        const Json& counted = line.value("counted_quantity", Json());
        if (!counted.is_number()) throw TypeError("counted_quantity is not a number");
        const double count = counted.get<double>();
        if (!std::isfinite(count) || count < 0) throw InvalidArgument(msg::badCount);
        const Json unitCost = db.value("SELECT cost_price FROM products WHERE id = ?", {productId});
        // A product that does not exist and one without a cost are both refused here.
        if (unitCost.is_null()) throw BadState(msg::stocktakeProductNotFound);
        // What the books held at its time, as a count heard from another computer is placed.
        const PlacedCount placed = _placeCount(db, productId, count, times.order, stocktakeUuid);
        // Negative when goods are missing. Books of 12 and a count of 9 give -3, posted below as 0
        // in and 3 out; a count of 15 gives 3 in and 0 out.
        const double difference = count - placed.system;
        db.exec("INSERT INTO stocktake_items (stocktake_id, product_id, system_quantity, counted_quantity, difference, "
                "unit_cost, sync_uuid, sync_version, sync_state) VALUES (?, ?, ?, ?, ?, ?, ?, 1, 'pending')",
                {stocktakeId, productId, placed.system, count, difference, jsonDouble(unitCost), newSyncUuid()});
        // The stock written is the one _placeCount answers, while the stocktake line keeps the raw
        // count.
        db.exec("UPDATE products SET quantity = ?, updated_at = ? WHERE id = ?", {placed.stock, t, productId});
        _movement(db, productId, "stocktake", stocktakeId, stocktakeNo, difference > 0 ? difference : 0,
                  difference < 0 ? -difference : 0, placed.stock, jsonDouble(unitCost), a.userId, t, times.order);
    }

    Json newValues = Json::object();
    newValues["counts"] = a.counts;
    newValues["note"] = nullptr;
    _audit(db, a.userId, "confirm_stocktake", "stocktake", stocktakeId, stocktakeNo, nullptr, newValues, t);
    // Sent as a stock movement; the action inside the payload marks it as a stocktake.
    queueEvent(db, "stock_movement", stocktakeEventPayload(db, stocktakeId, times.order), t);
    tx.commit();
    return stocktakeId;
}

}  // namespace tpos
