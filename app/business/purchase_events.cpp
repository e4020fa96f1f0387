// Purchases, their edits and deletions, purchase returns and stocktakes made on another device.
#include <cmath>
#include <unordered_map>

#include "business/business_messages.h"
#include "business/catalogue_rows.h"
#include "business/deleted_documents.h"
#include "business/party_ledgers.h"
#include "business/purchases.h"
#include "business/remote_events.h"
#include "business/stock_layers.h"
#include "common/errors.h"
#include "database/sync_ids.h"

namespace tpos {
namespace {

// The sent number, else the replacement fixed by the aggregate id; a number this device already
// uses gets "-" and the aggregate's first four characters (checked once).
std::string replayedNumber(Db& db, const std::string& takenSql, Params taken, const std::string& number,
                           const std::string& aggregate) {
    // The number goes in front, so the first placeholder of takenSql must be the number; the
    // caller's own parameters fill the later ones.
    taken.insert(taken.begin(), number);
    // With aggregate "7f3a91…" a free "P-12" stays "P-12", and a taken one becomes "P-12-7f3a".
    return db.value(takenSql, taken).is_null() ? number : number + "-" + leading(aggregate, 4);
}

// A product's stock set by hand on another device: its difference, added once.
void applyStockAdjustment(Db& db, const Json& payload) {
    const std::string eventId = payloadText(payload, "event_uuid").value_or("");
    const std::optional<double> difference = payloadNumber(payload, "difference");
    // The event id is required because it is the only mark by which a repeat is recognised. A
    // missing or non-finite difference is refused before it can reach the stock.
    if (eventId.empty() || !difference || !std::isfinite(*difference)) throw FormatError(msg::badStockAdjustment);
    // An event already posted is ignored, so the difference is not added a second time.
    if (_eventPosted(db, eventId)) return;
    const std::optional<Row> product = db.row("SELECT id, quantity, cost_price FROM products WHERE sync_uuid = ?",
                                              {payloadText(payload, "product_uuid").value_or("")});
    // Thrown before anything is written, so the event is not marked as posted.
    if (!product) throw FormatError(msg::adjustedProductNotArrived);

    const long long productId = jsonInt(product->at("id"));
    const std::optional<std::string> created = payloadText(payload, "created_at");
    const std::string time = statedOrOperationTime(db, created);
    const std::string order = replayedOrderTime(db, payload, created);
    // Adds what _placeChange returns for this order time, and not the raw difference, to the stock
    // held now.
    const double stock = jsonDouble(product->at("quantity")) + _placeChange(db, productId, *difference, order);
    db.exec("UPDATE products SET quantity = ? WHERE id = ?", {stock, productId});
    // Under this device's own reference: the sending device's product id means nothing here.
    _movement(db, productId, "adjustment", productId, productReference(productId), *difference > 0 ? *difference : 0,
              *difference < 0 ? -*difference : 0, stock,
              payloadNumber(payload, "unit_cost").value_or(jsonDouble(product->at("cost_price"))), std::nullopt, time,
              order);
    // Recorded after the stock and the movement, so an exception above does not leave the event
    // marked as done.
    _recordEventPosted(db, eventId, "stock_movement", productId, time);
}


// Declared ahead because the two need each other: postPurchaseVersion asks for the returned
// quantities by this kind, and the kind points to postPurchaseVersion.
const ReplayedKind& purchaseKind();

// One line of a purchase as it is posted here.
struct PostedLine {
    // Must be read just before the line is posted. postLine computes the new stock from the
    // quantity in it, so a row fetched before another line of the same product would lose that
    // line's stock.
    Row product;
    // In purchase units, as the supplier sold it. Three cartons of 12 have quantity 3, factor 12
    // and base 36.
    double quantity = 0;
    // Base units in one purchase unit. It must be above 0, since the unit cost is divided by it.
    double factor = 1;
    // In base units: what the stock, the price lot and the movement are changed by.
    double base = 0;
    double cost = 0;  // per purchase unit
    double retail = 0;
    double wholesale = 0;
    double total = 0;
    std::string name;
    std::string syncUuid;
    long long syncVersion = 1;
};

// Writes the line (over the held row when given, which keeps its id), its cost and prices in the
// order of the purchases (orderTime: the document's creation), its price layer, stock and movement.
void postLine(Db& db, long long purchaseId, const std::optional<Json>& heldId, const PostedLine& line,
              const Json& orderTime, const std::string& aggregate, const std::string& number, const StockPlace& place,
              const std::string& createdAt, const std::string& now) {
    // The product row is the state before this line; the stock, cost and prices written below
    // start from it.
    const Row& product = line.product;
    const long long productId = jsonInt(product.at("id"));
    const double stock = jsonDouble(product.at("quantity"));
    // Per base unit: a carton bought at 120 with factor 12 gives 10.
    const double unitCost = line.cost / line.factor;
    // Given the product as it stood before this line, so it has to run before the new lot and the
    // new stock are written.
    _ensurePriceLotsCoverStock(db, product);
    // A line older than one held here records itself and leaves the cost and prices to the later one.
    const PlacedPurchaseLine placed =
        _placePurchaseLine(db, productId, orderTime, aggregate, unitCost, product.at("cost_price"),
                           heldId ? *heldId : Json(nullptr));
    // One list for both statements below, so its order must match the columns of the UPDATE and of
    // the INSERT alike. The UPDATE adds the row id at the end, the INSERT puts the purchase id in
    // front.
    const Params values = {productId,  line.name,  line.quantity,  line.factor,   line.base,
                           line.cost,  line.retail, line.wholesale, line.total,   line.syncUuid,
                           line.syncVersion, placed.replacedCost};
    Json itemId;
    if (heldId) {
        Params update = values;
        update.push_back(*heldId);
        db.exec("UPDATE purchase_items SET product_id = ?, product_name = ?, quantity = ?, conversion_factor = ?, "
                "base_quantity = ?, cost_price = ?, sale_price = ?, wholesale_price = ?, total = ?, sync_uuid = ?, "
                "sync_version = ?, replaced_cost = ?, sync_state = 'synced' WHERE id = ?",
                update);
        // The price lot below refers to the line by this id, whether the row was kept or is new.
        itemId = *heldId;
    } else {
        Params insert = values;
        insert.insert(insert.begin(), purchaseId);
        db.exec("INSERT INTO purchase_items (purchase_id, product_id, product_name, quantity, conversion_factor, "
                "base_quantity, cost_price, sale_price, wholesale_price, total, sync_uuid, sync_version, "
                "replaced_cost, sync_state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'synced')",
                insert);
        itemId = db.lastInsertId();
    }
    // The lot starts with the line's full base quantity, at the line's own retail and wholesale
    // prices.
    db.exec("INSERT INTO product_price_lots (product_id, purchase_item_id, retail_price, wholesale_price, "
            "quantity_remaining, created_at) VALUES (?, ?, ?, ?, ?, ?)",
            {productId, itemId, line.retail, line.wholesale, line.base, createdAt});
    const double after = stock + _placeChange(db, productId, line.base, place.order);
    // Cost and prices are decided separately: the line may set one and leave the other. What it
    // does not set is written back from the product row read before.
    db.exec("UPDATE products SET quantity = ?, cost_price = ?, sale_price = ?, wholesale_price = ?, updated_at = ? "
            "WHERE id = ?",
            {after, placed.setsCost ? Json(unitCost) : product.at("cost_price"),
             placed.setsPrices ? Json(line.retail) : product.at("sale_price"),
             placed.setsPrices ? Json(line.wholesale) : product.at("wholesale_price"), now, productId});
    // Carries the line's own unit cost, even where the product's cost was left as it was.
    _movement(db, productId, "purchase", purchaseId, number, line.base, 0, after, unitCost, std::nullopt, place.at,
              place.order);
}

// Posts a version of a purchase (a "created" or "updated" payload) with all its effects, in place
// of the version held here when there is one (undone without this computer's stock checks), its
// stock changes standing at place. A held line keeps its row where the version names it by its
// sync id. A held line that was returned stays at the quantity returned where the version lowers
// it below that or leaves it out (the version was made without having heard of the return), the
// purchase's total then the sum of its lines: true when one did.
bool postPurchaseVersion(Db& db, const Json& payload, const std::optional<Row>& local, const StockPlace& place,
                         const std::string& now) {
    // Works in a fixed order: resolve the supplier, undo the version held here, write the purchase
    // row, post the lines, then cash and ledger. Some refusals, such as an unknown product, come
    // after writes, so the caller's transaction has to undo those.
    const std::string aggregate = payloadText(payload, "aggregate_uuid").value_or("");
    const Json invoice = payloadMap(payload, "invoice");
    const std::vector<Json> items = payloadMaps(payload, "items");
    if (items.empty()) throw FormatError(msg::remotePurchaseWithoutItems);
    // Archived here or not, the supplier is owed what the other device booked to it.
    const std::optional<Row> supplier = db.row("SELECT id, name FROM suppliers WHERE sync_uuid = ?",
                                               {payloadText(payload, "supplier_uuid").value_or("")});
    if (!supplier) throw FormatError(msg::purchaseSupplierNotArrived);

    // Both stay empty for a purchase that is new here; then there is nothing to match and no
    // returned quantity to protect.
    std::vector<Row> held;
    std::unordered_map<std::string, double> returned;
    if (local) {
        // Read before the reversal and used after it: the matching and the kept lines work from
        // these copies.
        held = db.rows("SELECT * FROM purchase_items WHERE purchase_id = ? ORDER BY id", {local->at("id")});
        returned = _returnedByLine(db, purchaseKind(), local->at("id"));
        // Undone before the loop reads the products, so each line is added to a stock that no
        // longer contains the old version.
        _reversePurchase(db, *local, held, place);
    }

    std::string sent = payloadText(invoice, "invoice_no").value_or("");
    if (sent.empty()) sent = "SYNC-" + leading(aggregate, 8);
    // A purchase held here keeps its number here: the device that edited it may show it under another.
    const std::string heldNumber = local ? jsonString(local->at("invoice_no")) : std::string();
    // For a new purchase the id parameter is null, and "id IS NOT NULL" lets the check see all
    // purchases. For a held one without a number, its own row is left out, so it cannot clash with
    // itself.
    const std::string number =
        !heldNumber.empty() ? heldNumber
                            : replayedNumber(db, "SELECT 1 FROM purchases WHERE invoice_no = ? AND id IS NOT ? LIMIT 1",
                                             {local ? local->at("id") : Json(nullptr)}, sent, aggregate);

    const DocumentVersion version = sentVersion(payload, msg::badPurchaseEvent);
    Row purchase = Row::object();
    purchase["invoice_no"] = number;
    purchase["supplier_id"] = supplier->at("id");
    purchase["supplier_name"] = payloadText(invoice, "supplier_name").value_or(jsonString(supplier->at("name")));
    // Not const: the sent total is replaced further down when a returned line had to be kept.
    double total = payloadNumber(invoice, "total").value_or(0);
    const double paid = payloadNumber(invoice, "paid").value_or(0);
    const std::string method = payloadText(invoice, "payment_method").value_or(msg::cashMethod);
    purchase["total"] = total;
    purchase["paid"] = paid;
    purchase["payment_method"] = method;
    purchase["status"] = "completed";
    purchase["notes"] = nullable(payloadText(invoice, "notes"));
    purchase["due_date"] = nullable(payloadText(invoice, "due_date"));
    purchase["created_at"] = payloadText(invoice, "created_at").value_or(now);
    // Depends on created_at, which is why that column is filled first.
    purchase["order_time"] = documentOrderTime(invoice, jsonString(purchase["created_at"]), local);
    purchase["updated_at"] = payloadText(invoice, "updated_at").value_or(now);
    purchase["version"] = payloadInteger(invoice, "version").value_or(1);
    purchase["sync_uuid"] = aggregate;
    purchase["sync_version"] = version.syncVersion;
    // The version held here, posted again, stays this computer's own where it was.
    purchase["sync_state"] = local && heldVersion(*local) == version ? local->at("sync_state") : Json("synced");
    // Clears a deletion mark that a held purchase may carry, since a posted version is a live one.
    purchase["deleted_at"] = nullptr;
    setVersionColumns(purchase, version);
    long long purchaseId = 0;
    if (local) {
        purchaseId = jsonInt(local->at("id"));
        // Updates in place, so the purchase keeps its id and the rows that refer to it stay
        // attached.
        updateRow(db, "purchases", purchase, purchaseId);
    } else {
        purchaseId = db.insert("purchases", purchase);
    }
    const std::string createdAt = jsonString(purchase["created_at"]);
    // A reference into purchase, so that object must not be changed while the lines are posted.
    const Json& orderTime = purchase["order_time"];

    // Decides for each sent line which held row it takes over and with what quantity. met.lines
    // runs parallel to items, met.kept gives positions in held with the quantity to keep, and
    // met.dropped lists row ids to delete.
    const MetLines met = _meetHeldLines(held, items, returned);
    LinesSum sum;
    for (size_t i = 0; i < items.size(); ++i) {
        const Json& item = items[i];
        // Queried anew in each round, because an earlier line of the same purchase may have
        // changed this product's stock, cost or prices.
        std::optional<Row> product =
            db.row("SELECT * FROM products WHERE sync_uuid = ?", {payloadText(item, "product_uuid").value_or("")});
        if (!product) throw FormatError(msg::purchaseProductNotArrived);
        PostedLine line{.product = std::move(*product)};
        line.quantity = payloadNumber(item, "quantity").value_or(0);
        line.factor = payloadNumber(item, "conversion_factor").value_or(1);
        // The unit cost is the line's cost divided by the factor.
        if (!std::isfinite(line.factor) || !(line.factor > 0)) throw FormatError(msg::badPurchaseFactor);
        // The sent base quantity wins; only without it is quantity times factor used, so 3 at
        // factor 12 gives 36.
        line.base = payloadNumber(item, "base_quantity").value_or(line.quantity * line.factor);
        line.cost = payloadNumber(item, "cost_price").value_or(0);
        // A line sent without a price takes the product's present one, so posting it does not
        // reset the price to 0.
        line.retail = payloadNumber(item, "sale_price").value_or(jsonDouble(line.product.at("sale_price")));
        line.wholesale =
            payloadNumber(item, "wholesale_price").value_or(jsonDouble(line.product.at("wholesale_price"), 0));
        line.total = payloadNumber(item, "total").value_or(line.quantity * line.cost);
        line.name = payloadText(item, "product_name").value_or(jsonString(line.product.at("name")));
        line.syncUuid = payloadText(item, "sync_uuid").value_or(newSyncUuid());
        line.syncVersion = sentVersionNumber(item, "sync_version", msg::badPurchaseEvent).value_or(1);
        // The quantity was raised to what has been returned here, so the sent base and total no
        // longer fit and are worked out again. A version lowering a line to 2 after 5 were
        // returned is posted as 5, with base 60 at factor 12.
        if (met.lines[i].quantity != line.quantity) {
            line.quantity = met.lines[i].quantity;
            line.base = line.quantity * line.factor;
            line.total = purchaseLineTotal(line.quantity, line.cost);
        }
        // Added up for all posted lines, though the sum is only used when a returned line was
        // kept.
        sum.add(line.total, line.base, line.cost / line.factor);
        postLine(db, purchaseId, met.lines[i].heldId, line, orderTime, aggregate, number, place, createdAt, now);
    }
    // Held lines that the version leaves out but that have returns. They are rebuilt from the
    // stored row with the quantity to keep and posted like the sent ones.
    for (const auto& [index, quantity] : met.kept) {
        const Row& row = held[index];
        PostedLine line{.product = *db.row("SELECT * FROM products WHERE id = ?", {row.at("product_id")})};
        line.quantity = quantity;
        // A stored factor that is not a number, such as null, counts as 1.
        line.factor = row.at("conversion_factor").is_number() ? jsonDouble(row.at("conversion_factor")) : 1;
        line.base = line.quantity * line.factor;
        line.cost = jsonDouble(row.at("cost_price"));
        line.retail = jsonDouble(row.at("sale_price"));
        line.wholesale = jsonDouble(row.at("wholesale_price"));
        line.total = purchaseLineTotal(line.quantity, line.cost);
        line.name = jsonString(row.at("product_name"));
        line.syncUuid = jsonString(row.at("sync_uuid"));
        line.syncVersion = jsonInt(row.at("sync_version"), 1);
        sum.add(line.total, line.base, line.cost / line.factor);
        // Passing the row's own id writes the line over itself, so the return lines that refer to
        // it keep their target.
        postLine(db, purchaseId, row.at("id"), line, orderTime, aggregate, number, place, createdAt, now);
    }
    // Removes the held lines that were neither taken over nor kept.
    for (const Json& dropped : met.dropped) db.exec("DELETE FROM purchase_items WHERE id = ?", {dropped});
    if (met.keptReturned) {
        // Assigned to the local total as well as the row, so the supplier entry below books the
        // same sum the purchase shows.
        total = sum.roundedTotal();
        db.exec("UPDATE purchases SET total = ? WHERE id = ?", {total, purchaseId});
    }

    // Only cash touches the cash box; a sum paid by another method still reaches the supplier's
    // ledger below.
    if (paid > 0 && method == msg::cashMethod) {
        insertCashEntry(db, msg::cashOut, msg::purchasesCategory, paid, msg::purchaseInvoicePrefix + number, number,
                        createdAt);
    }
    // What was paid is the debit and the total the credit: a purchase of 500 with 200 paid raises
    // the debt to the supplier by 300.
    _supplierEntry(db, jsonInt(supplier->at("id")), "purchase", purchaseId, number, paid, total, now);
    return met.keptReturned;
}

// Tells the shared document replay how to handle purchases: its tables, queries, payload keys and
// the functions that read, post and remove one. The object is static, so it is built on the first
// call and the returned reference stays valid.
const ReplayedKind& purchaseKind() {
    static const ReplayedKind kind{
        .entityType = "purchase",
        .table = "purchases",
        .hasReturnsSql = "SELECT 1 FROM purchase_returns WHERE purchase_id = ? LIMIT 1",
        .returnedSql = "SELECT i.sync_uuid, SUM(r.quantity) AS returned FROM purchase_items i "
                       "JOIN purchase_return_items r ON r.purchase_item_id = i.id WHERE i.purchase_id = ? "
                       "GROUP BY i.id",
        .lineKey = "purchase_item_uuid",
        .priceKey = "cost_price",
        .badEvent = msg::badPurchaseEvent,
        .held = heldPurchasePayload,
        .post = postPurchaseVersion,
        .remove = _removePurchase,
        .cameBack = nullptr,
    };
    return kind;
}

}  // namespace

// Supplies only the purchase kind; choosing between posting and removing is left to
// _applyDocumentEvent, which calls back through it.
void applyRemotePurchaseEvent(Db& db, const Json& payload) { _applyDocumentEvent(db, payload, purchaseKind()); }

// Writes the return's header, then for each line its row, stock, cost, price lot and movement, and
// last the cash and ledger entries. Lines are checked one at a time after the header is inserted,
// so a refusal there relies on the caller's transaction to take the header back.
void applyRemotePurchaseReturnEvent(Db& db, const Json& payload) {
    const std::string aggregate = payloadText(payload, "aggregate_uuid").value_or("");
    if (aggregate.empty()) throw FormatError(msg::badPurchaseReturnEvent);
    // The aggregate id marks a return already held here; a repeat ends without any change.
    if (!db.value("SELECT 1 FROM purchase_returns WHERE sync_uuid = ?", {aggregate}).is_null()) return;

    const std::vector<Json> elements = payloadMaps(payload, "items");
    const std::optional<Row> found =
        _documentForReturn(db, purchaseKind(), payloadText(payload, "purchase_uuid").value_or(""), elements);
    if (!found) throw FormatError(msg::returnedPurchaseNotArrived);
    // The return is booked on the supplier's ledger at the end, so a purchase without a supplier
    // is refused before the first write.
    if (found->at("supplier_id").is_null()) throw FormatError(msg::returnSupplierMissing);
    const Row& purchase = *found;
    const Json ret = payloadMap(payload, "return");
    const double total = payloadNumber(ret, "total").value_or(0);
    const double refund = payloadNumber(ret, "refund_amount").value_or(0);
    // The placeholder has no further parameters, hence the empty list. A missing number is
    // replaced by "SYNC-PR-" and six characters of the aggregate id.
    const std::string number =
        replayedNumber(db, "SELECT 1 FROM purchase_returns WHERE return_no = ? LIMIT 1", {},
                       payloadText(ret, "return_no").value_or("SYNC-PR-" + leading(aggregate, 6)), aggregate);
    const std::optional<std::string> created = payloadText(ret, "created_at");
    const std::string time = statedOrOperationTime(db, created);
    // The order time places the return among the product's other changes; time is the date shown
    // on its rows.
    const std::string order = replayedOrderTime(db, payload, created);
    const Json supplierId = purchase.at("supplier_id");

    db.exec(
        "INSERT INTO purchase_returns (return_no, purchase_id, supplier_id, total, refund_amount, note, created_at, "
        "sync_uuid, sync_version, sync_state, order_time) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'synced', ?)",
        {number, purchase.at("id"), supplierId, total, refund, nullable(payloadText(ret, "note")), time, aggregate,
         payloadInteger(ret, "sync_version").value_or(1), order});
    // Read straight after the insert, before another insert can replace it; the lines, the
    // movements and the ledger entry refer to it.
    const long long returnId = db.lastInsertId();

    for (const Json& element : elements) {
        // Looked for within the purchase found above, so the sync id of another purchase's line
        // does not match.
        const std::optional<Row> line =
            db.row("SELECT * FROM purchase_items WHERE purchase_id = ? AND sync_uuid = ?",
                   {purchase.at("id"), payloadText(element, "purchase_item_uuid").value_or("")});
        if (!line) throw FormatError(msg::purchaseLineNotArrived);
        const Json productId = line->at("product_id");
        // Read again for each element: a second line of the same product must start from the stock
        // and cost the first one left.
        const Row product = *db.row("SELECT quantity, cost_price FROM products WHERE id = ?", {productId});
        const double quantity = payloadNumber(element, "quantity").value_or(0);
        const double factor = line->at("conversion_factor").is_number() ? jsonDouble(line->at("conversion_factor")) : 1;
        // Turned into base units, the measure of the stock: returning 2 cartons at factor 12 takes
        // out 24.
        const double q = quantity * factor;
        const double Q = jsonDouble(product.at("quantity"));
        // Applied whatever the stock here, as a sale is: the computer that made it checked its own
        // stock, and here the stock may go below 0.
        const double R = Q + _placeChange(db, jsonInt(productId), -q, order);
        // Per purchase unit, like the line's cost, so it is divided by factor wherever a cost per
        // base unit is needed.
        const double cost = payloadNumber(element, "cost_price").value_or(jsonDouble(line->at("cost_price")));
        const double C = jsonDouble(product.at("cost_price"));
        // The cost the return left where it was made, unless a later change holds the cost here; that
        // change, a purchase line, now replaced the return's cost. An event without it backs the
        // quantity out of this computer's own stock; at or beyond that stock there is nothing to
        // spread the cost over, and the cost stays.
        double costLeft = q < Q ? backedOutCost(Q, C, q, cost / factor) : C;
        // A sent cost takes the place of the figure worked out above, subject to later changes
        // known here.
        if (const std::optional<double> sent = payloadNumber(element, "product_cost_after")) {
            const LaterCostChanges later = _laterCostChanges(db, productId, Json(order), Json(aggregate));
            costLeft = later.change ? C : *sent;
            // That line's replaced_cost has to follow, or it would still name the cost from before
            // the return. If the return left 9.5 and a later purchase here set 11, the product
            // stays at 11 and the later line now records 9.5 as the cost it replaced.
            if (!later.nextLineId.is_null()) {
                db.exec("UPDATE purchase_items SET replaced_cost = ? WHERE id = ?", {*sent, later.nextLineId});
            }
        }
        db.exec(
            "INSERT INTO purchase_return_items (purchase_return_id, purchase_item_id, product_id, product_name, "
            "quantity, cost_price, total, sync_uuid, sync_version, sync_state) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'synced')",
            {returnId, line->at("id"), productId,
             payloadText(element, "product_name").value_or(jsonString(line->at("product_name"))), quantity, cost,
             payloadNumber(element, "total").value_or(quantity * cost),
             payloadText(element, "sync_uuid").value_or(newSyncUuid()),
             payloadInteger(element, "sync_version").value_or(1)});
        // Stock and cost are written together from the values above, before the next element reads
        // the product again.
        db.exec("UPDATE products SET quantity = ?, cost_price = ?, updated_at = ? WHERE id = ?",
                {R, costLeft, time, productId});
        // Takes the base quantity from the price lot of this very purchase line, not from the
        // product's lots in general.
        _consumePurchasePriceLot(db, jsonInt(line->at("id")), jsonInt(productId), q);
        _movement(db, jsonInt(productId), "purchase_return", returnId, number, 0, q, R, cost / factor, std::nullopt,
                  time, order);
    }
    // Only money that came back reaches the cash box; a return without a refund leaves it alone.
    if (refund > 0) {
        insertCashEntry(db, msg::cashIn, msg::purchaseReturnsCategory, refund,
                        msg::purchaseReturnPrefix + jsonString(purchase.at("invoice_no")), number, time);
    }
    // The returned value is the debit and the refund the credit: goods worth 200 with 50 refunded
    // lower the debt to the supplier by 150. It is booked with a refund of 0 too.
    _supplierEntry(db, jsonInt(supplierId), "purchase_return", returnId, number, total, refund, time);
}

// Sends hand-made adjustments to applyStockAdjustment and handles confirmed stocktakes itself;
// other actions are refused.
void applyRemoteStockMovementEvent(Db& db, const Json& payload) {
    const std::string action = payloadText(payload, "action").value_or("");
    if (action == "stock_adjusted") return applyStockAdjustment(db, payload);
    if (action != "stocktake_confirmed") throw FormatError(msg::unsupportedStockMovement);
    const std::string aggregate = payloadText(payload, "aggregate_uuid").value_or("");
    if (aggregate.empty()) throw FormatError(msg::badStocktakeId);
    // The aggregate id marks a stocktake already held here, so a repeat does not set the stock
    // again.
    if (!db.value("SELECT 1 FROM stocktakes WHERE sync_uuid = ?", {aggregate}).is_null()) return;

    const Json st = payloadMap(payload, "stocktake");
    const std::string number =
        replayedNumber(db, "SELECT 1 FROM stocktakes WHERE stocktake_no = ? LIMIT 1", {},
                       payloadText(st, "stocktake_no").value_or("SYNC-ST-" + leading(aggregate, 6)), aggregate);
    const std::optional<std::string> created = payloadText(st, "created_at");
    const std::optional<std::string> sentConfirmed = payloadText(st, "confirmed_at");
    // The time of confirmation counts; without it the creation time is used. The order time below
    // makes the same choice, so the date and the place in the product's history rest on the same
    // moment.
    const std::string confirmed = statedOrOperationTime(db, sentConfirmed ? sentConfirmed : created);
    const std::string order = replayedOrderTime(db, payload, sentConfirmed ? sentConfirmed : created);
    db.exec(
        "INSERT INTO stocktakes (stocktake_no, status, note, created_at, confirmed_at, user_id, sync_uuid, "
        "sync_version, sync_state, order_time) VALUES (?, 'confirmed', ?, ?, ?, NULL, ?, ?, 'synced', ?)",
        {number, nullable(payloadText(st, "note")), created.value_or(confirmed), confirmed, aggregate,
         payloadInteger(st, "sync_version").value_or(1), order});
    // Taken before the lines are inserted, since each of them and its movement refers to it.
    const long long stocktakeId = db.lastInsertId();

    for (const Json& element : payloadMaps(payload, "items")) {
        const std::optional<Row> product = db.row("SELECT id, cost_price FROM products WHERE sync_uuid = ?",
                                                  {payloadText(element, "product_uuid").value_or("")});
        // Comes after the header was written, so the caller's transaction has to undo that row.
        if (!product) throw FormatError(msg::stocktakeProductNotArrived);
        const long long productId = jsonInt(product->at("id"));
        const double count = payloadNumber(element, "counted_quantity").value_or(0);
        const double unitCost = payloadNumber(element, "unit_cost").value_or(jsonDouble(product->at("cost_price")));
        // What the books here held at the count's time: this device may have heard of more than the sender.
        const PlacedCount placed = _placeCount(db, productId, count, order, aggregate);
        // Measured against the books here, not against a difference the sender worked out: 40
        // counted where 46 were held gives -6.
        const double difference = count - placed.system;
        db.exec(
            "INSERT INTO stocktake_items (stocktake_id, product_id, system_quantity, counted_quantity, difference, "
            "unit_cost, sync_uuid, sync_version, sync_state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'synced')",
            {stocktakeId, productId, placed.system, count, difference, unitCost,
             payloadText(element, "sync_uuid").value_or(newSyncUuid()),
             payloadInteger(element, "sync_version").value_or(1)});
        // Takes placed.stock and not the count itself: the count belongs to its own point in the
        // product's history, while this column holds the stock now.
        db.exec("UPDATE products SET quantity = ?, updated_at = ? WHERE id = ?", {placed.stock, confirmed, productId});
        // The sign picks the column: a difference of -6 is written as 0 in and 6 out. A count that
        // agrees still leaves a movement, with both at 0.
        _movement(db, productId, "stocktake", stocktakeId, number, difference > 0 ? difference : 0,
                  difference < 0 ? -difference : 0, placed.stock, unitCost, std::nullopt, confirmed, order);
    }
}

}  // namespace tpos
