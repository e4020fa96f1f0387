// Purchases, their edits and deletions, purchase returns and stocktakes made on another device.
#include <cmath>

#include "business/business_messages.h"
#include "business/catalogue_rows.h"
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
    taken.insert(taken.begin(), number);
    return db.value(takenSql, taken).is_null() ? number : number + "-" + leading(aggregate, 4);
}

// A product's stock set by hand on another device: its difference, added once.
void applyStockAdjustment(Db& db, const Json& payload) {
    const std::string eventId = payloadText(payload, "event_uuid").value_or("");
    const std::optional<double> difference = payloadNumber(payload, "difference");
    if (eventId.empty() || !difference || !std::isfinite(*difference)) throw FormatError(msg::badStockAdjustment);
    if (_eventPosted(db, eventId)) return;
    const std::optional<Row> product = db.row("SELECT id, quantity, cost_price FROM products WHERE sync_uuid = ?",
                                              {payloadText(payload, "product_uuid").value_or("")});
    if (!product) throw FormatError(msg::adjustedProductNotArrived);

    const long long productId = jsonInt(product->at("id"));
    const std::optional<std::string> created = payloadText(payload, "created_at");
    const std::string time = created.value_or(operationTimeText());
    const std::string order = replayedOrderTime(db, payload, created);
    const double stock = jsonDouble(product->at("quantity")) + _placeChange(db, productId, *difference, order);
    db.exec("UPDATE products SET quantity = ? WHERE id = ?", {stock, productId});
    // Under this device's own reference: the sending device's product id means nothing here.
    _movement(db, productId, "adjustment", productId, productReference(productId), *difference > 0 ? *difference : 0,
              *difference < 0 ? -*difference : 0, stock,
              payloadNumber(payload, "unit_cost").value_or(jsonDouble(product->at("cost_price"))), std::nullopt, time,
              order);
    _recordEventPosted(db, eventId, "stock_movement", productId, time);
}

}  // namespace

void applyRemotePurchaseEvent(Db& db, const Json& payload) {
    const std::string aggregate = payloadText(payload, "aggregate_uuid").value_or("");
    const std::string action = payloadText(payload, "action").value_or("");
    if (aggregate.empty() || (action != "created" && action != "updated" && action != "deleted"))
        throw FormatError(msg::badPurchaseEvent);

    const std::optional<Row> local = db.row("SELECT * FROM purchases WHERE sync_uuid = ?", {aggregate});
    if (lateDocumentEvent(db, local, action, payload, aggregate)) return;
    if (action == "deleted" && !local) return;  // nothing of it here
    const std::string now = operationTimeText();
    const StockPlace place = replayedDocumentPlace(db, payload, action, local.has_value(), now);
    if (local) {
        // Its returns point to its lines: it can be neither replaced nor removed.
        if (!db.value("SELECT 1 FROM purchase_returns WHERE purchase_id = ? LIMIT 1", {local->at("id")}).is_null()) {
            throw FormatError(action == "deleted" ? msg::deletePurchaseWithReturns : msg::editPurchaseWithReturns);
        }
        _reversePurchase(db, *local,
                         db.rows("SELECT * FROM purchase_items WHERE purchase_id = ? ORDER BY id", {local->at("id")}),
                         place);
        db.exec("DELETE FROM purchase_items WHERE purchase_id = ?", {local->at("id")});
    }
    if (action == "deleted") {
        db.exec("DELETE FROM purchases WHERE id = ?", {local->at("id")});
        _recordDocumentDeleted(db, aggregate, "purchase", jsonInt(local->at("id")), place.at);
        return;
    }

    const Json invoice = payloadMap(payload, "invoice");
    const std::vector<Json> lines = payloadMaps(payload, "items");
    if (lines.empty()) throw FormatError(msg::remotePurchaseWithoutItems);
    // Archived here or not, the supplier is owed what the other device booked to it.
    const std::optional<Row> supplier = db.row("SELECT id, name FROM suppliers WHERE sync_uuid = ?",
                                               {payloadText(payload, "supplier_uuid").value_or("")});
    if (!supplier) throw FormatError(msg::purchaseSupplierNotArrived);
    std::string sent = payloadText(invoice, "invoice_no").value_or("");
    if (sent.empty()) sent = "SYNC-" + leading(aggregate, 8);
    // A purchase held here keeps its number here: the device that edited it may show it under another.
    const std::string held = local ? jsonString(local->at("invoice_no")) : std::string();
    const std::string number =
        !held.empty() ? held
                      : replayedNumber(db, "SELECT 1 FROM purchases WHERE invoice_no = ? AND id IS NOT ? LIMIT 1",
                                       {local ? local->at("id") : Json(nullptr)}, sent, aggregate);

    Row purchase = Row::object();
    purchase["invoice_no"] = number;
    purchase["supplier_id"] = supplier->at("id");
    purchase["supplier_name"] = payloadText(invoice, "supplier_name").value_or(jsonString(supplier->at("name")));
    const double total = payloadNumber(invoice, "total").value_or(0);
    const double paid = payloadNumber(invoice, "paid").value_or(0);
    const std::string method = payloadText(invoice, "payment_method").value_or(msg::cashMethod);
    purchase["total"] = total;
    purchase["paid"] = paid;
    purchase["payment_method"] = method;
    purchase["status"] = "completed";
    purchase["notes"] = nullable(payloadText(invoice, "notes"));
    purchase["due_date"] = nullable(payloadText(invoice, "due_date"));
    purchase["created_at"] = payloadText(invoice, "created_at").value_or(now);
    purchase["order_time"] = documentOrderTime(invoice, jsonString(purchase["created_at"]));
    purchase["updated_at"] = payloadText(invoice, "updated_at").value_or(now);
    purchase["version"] = payloadInteger(invoice, "version").value_or(1);
    purchase["sync_uuid"] = aggregate;
    purchase["sync_version"] = payloadInteger(invoice, "sync_version").value_or(1);
    purchase["sync_state"] = "synced";
    purchase["deleted_at"] = nullptr;
    long long purchaseId = 0;
    if (local) {
        purchaseId = jsonInt(local->at("id"));
        updateRow(db, "purchases", purchase, purchaseId);
    } else {
        purchaseId = db.insert("purchases", purchase);
    }
    const std::string createdAt = jsonString(purchase["created_at"]);
    const Json& orderTime = purchase["order_time"];

    for (const Json& line : lines) {
        const std::optional<Row> product =
            db.row("SELECT * FROM products WHERE sync_uuid = ?", {payloadText(line, "product_uuid").value_or("")});
        if (!product) throw FormatError(msg::purchaseProductNotArrived);
        const long long productId = jsonInt(product->at("id"));
        const double quantity = payloadNumber(line, "quantity").value_or(0);
        const double factor = payloadNumber(line, "conversion_factor").value_or(1);
        // The unit cost is the line's cost divided by the factor.
        if (!std::isfinite(factor) || !(factor > 0)) throw FormatError(msg::badPurchaseFactor);
        const double base = payloadNumber(line, "base_quantity").value_or(quantity * factor);
        const double cost = payloadNumber(line, "cost_price").value_or(0);
        const double retail = payloadNumber(line, "sale_price").value_or(jsonDouble(product->at("sale_price")));
        const double wholesale =
            payloadNumber(line, "wholesale_price").value_or(jsonDouble(product->at("wholesale_price"), 0));
        const double stock = jsonDouble(product->at("quantity"));
        const double unitCost = cost / factor;
        _ensurePriceLotsCoverStock(db, *product);
        // A line older than one held here records itself and leaves the cost and prices to the later one.
        const PlacedPurchaseLine placed =
            _placePurchaseLine(db, productId, orderTime, aggregate, unitCost, product->at("cost_price"));
        db.exec(
            "INSERT INTO purchase_items (purchase_id, product_id, product_name, quantity, conversion_factor, "
            "base_quantity, cost_price, sale_price, wholesale_price, total, sync_uuid, sync_version, sync_state, "
            "replaced_cost) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'synced', ?)",
            {purchaseId, productId, payloadText(line, "product_name").value_or(jsonString(product->at("name"))),
             quantity, factor, base, cost, retail, wholesale, payloadNumber(line, "total").value_or(quantity * cost),
             payloadText(line, "sync_uuid").value_or(newSyncUuid()), payloadInteger(line, "sync_version").value_or(1),
             placed.replacedCost});
        const long long itemId = db.lastInsertId();
        db.exec(
            "INSERT INTO product_price_lots (product_id, purchase_item_id, retail_price, wholesale_price, "
            "quantity_remaining, created_at) VALUES (?, ?, ?, ?, ?, ?)",
            {productId, itemId, retail, wholesale, base, createdAt});
        const double after = stock + _placeChange(db, productId, base, place.order);
        db.exec(
            "UPDATE products SET quantity = ?, cost_price = ?, sale_price = ?, wholesale_price = ?, updated_at = ? "
            "WHERE id = ?",
            {after, placed.setsCost ? Json(unitCost) : product->at("cost_price"),
             placed.setsPrices ? Json(retail) : product->at("sale_price"),
             placed.setsPrices ? Json(wholesale) : product->at("wholesale_price"), now, productId});
        _movement(db, productId, "purchase", purchaseId, number, base, 0, after, unitCost, std::nullopt, place.at,
                  place.order);
    }

    if (paid > 0 && method == msg::cashMethod) {
        insertCashEntry(db, msg::cashOut, msg::purchasesCategory, paid, msg::purchaseInvoicePrefix + number, number,
                        createdAt);
    }
    _supplierEntry(db, jsonInt(supplier->at("id")), "purchase", purchaseId, number, paid, total, now);
}

void applyRemotePurchaseReturnEvent(Db& db, const Json& payload) {
    const std::string aggregate = payloadText(payload, "aggregate_uuid").value_or("");
    if (aggregate.empty()) throw FormatError(msg::badPurchaseReturnEvent);
    if (!db.value("SELECT 1 FROM purchase_returns WHERE sync_uuid = ?", {aggregate}).is_null()) return;

    const std::optional<Row> purchase =
        db.row("SELECT * FROM purchases WHERE sync_uuid = ?", {payloadText(payload, "purchase_uuid").value_or("")});
    if (!purchase) throw FormatError(msg::returnedPurchaseNotArrived);
    if (purchase->at("supplier_id").is_null()) throw FormatError(msg::returnSupplierMissing);
    const Json ret = payloadMap(payload, "return");
    const double total = payloadNumber(ret, "total").value_or(0);
    const double refund = payloadNumber(ret, "refund_amount").value_or(0);
    const std::string number =
        replayedNumber(db, "SELECT 1 FROM purchase_returns WHERE return_no = ? LIMIT 1", {},
                       payloadText(ret, "return_no").value_or("SYNC-PR-" + leading(aggregate, 6)), aggregate);
    const std::optional<std::string> created = payloadText(ret, "created_at");
    const std::string time = created.value_or(operationTimeText());
    const std::string order = replayedOrderTime(db, payload, created);
    const Json supplierId = purchase->at("supplier_id");

    db.exec(
        "INSERT INTO purchase_returns (return_no, purchase_id, supplier_id, total, refund_amount, note, created_at, "
        "sync_uuid, sync_version, sync_state, order_time) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'synced', ?)",
        {number, purchase->at("id"), supplierId, total, refund, nullable(payloadText(ret, "note")), time, aggregate,
         payloadInteger(ret, "sync_version").value_or(1), order});
    const long long returnId = db.lastInsertId();

    for (const Json& element : payloadMaps(payload, "items")) {
        const std::optional<Row> line =
            db.row("SELECT * FROM purchase_items WHERE purchase_id = ? AND sync_uuid = ?",
                   {purchase->at("id"), payloadText(element, "purchase_item_uuid").value_or("")});
        if (!line) throw FormatError(msg::purchaseLineNotArrived);
        const Json productId = line->at("product_id");
        const Row product = *db.row("SELECT quantity, cost_price FROM products WHERE id = ?", {productId});
        const double quantity = payloadNumber(element, "quantity").value_or(0);
        const double factor = line->at("conversion_factor").is_number() ? jsonDouble(line->at("conversion_factor")) : 1;
        const double q = quantity * factor;
        const double Q = jsonDouble(product.at("quantity"));
        // Goods a count here saw leave nothing to check: they were gone from its shelf.
        const double moved = _placeChange(db, jsonInt(productId), -q, order);
        if (moved != 0 && q > Q + kTolerance) throw FormatError(msg::stockShortForRemoteReturn);
        const double cost = payloadNumber(element, "cost_price").value_or(jsonDouble(line->at("cost_price")));
        const double R = Q + moved;
        const double C = jsonDouble(product.at("cost_price"));
        // The cost the return left where it was made, unless a later change holds the cost here; that
        // change, a purchase line, now replaced the return's cost. An event without it backs the
        // quantity out of this computer's own stock.
        double costLeft = backedOutCost(Q, C, q, cost / factor);
        if (const std::optional<double> sent = payloadNumber(element, "product_cost_after")) {
            const LaterCostChanges later = _laterCostChanges(db, productId, Json(order), Json(aggregate));
            costLeft = later.change ? C : *sent;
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
        db.exec("UPDATE products SET quantity = ?, cost_price = ?, updated_at = ? WHERE id = ?",
                {R, costLeft, time, productId});
        _consumePurchasePriceLot(db, jsonInt(line->at("id")), jsonInt(productId), q);
        _movement(db, jsonInt(productId), "purchase_return", returnId, number, 0, q, R, cost / factor, std::nullopt,
                  time, order);
    }
    if (refund > 0) {
        insertCashEntry(db, msg::cashIn, msg::purchaseReturnsCategory, refund,
                        msg::purchaseReturnPrefix + jsonString(purchase->at("invoice_no")), number, time);
    }
    _supplierEntry(db, jsonInt(supplierId), "purchase_return", returnId, number, total, refund, time);
}

void applyRemoteStockMovementEvent(Db& db, const Json& payload) {
    const std::string action = payloadText(payload, "action").value_or("");
    if (action == "stock_adjusted") return applyStockAdjustment(db, payload);
    if (action != "stocktake_confirmed") throw FormatError(msg::unsupportedStockMovement);
    const std::string aggregate = payloadText(payload, "aggregate_uuid").value_or("");
    if (aggregate.empty()) throw FormatError(msg::badStocktakeId);
    if (!db.value("SELECT 1 FROM stocktakes WHERE sync_uuid = ?", {aggregate}).is_null()) return;

    const Json st = payloadMap(payload, "stocktake");
    const std::string number =
        replayedNumber(db, "SELECT 1 FROM stocktakes WHERE stocktake_no = ? LIMIT 1", {},
                       payloadText(st, "stocktake_no").value_or("SYNC-ST-" + leading(aggregate, 6)), aggregate);
    const std::optional<std::string> created = payloadText(st, "created_at");
    const std::optional<std::string> sentConfirmed = payloadText(st, "confirmed_at");
    const std::string confirmed = sentConfirmed.value_or(created.value_or(operationTimeText()));
    const std::string order = replayedOrderTime(db, payload, sentConfirmed ? sentConfirmed : created);
    db.exec(
        "INSERT INTO stocktakes (stocktake_no, status, note, created_at, confirmed_at, user_id, sync_uuid, "
        "sync_version, sync_state, order_time) VALUES (?, 'confirmed', ?, ?, ?, NULL, ?, ?, 'synced', ?)",
        {number, nullable(payloadText(st, "note")), created.value_or(confirmed), confirmed, aggregate,
         payloadInteger(st, "sync_version").value_or(1), order});
    const long long stocktakeId = db.lastInsertId();

    for (const Json& element : payloadMaps(payload, "items")) {
        const std::optional<Row> product = db.row("SELECT id, cost_price FROM products WHERE sync_uuid = ?",
                                                  {payloadText(element, "product_uuid").value_or("")});
        if (!product) throw FormatError(msg::stocktakeProductNotArrived);
        const long long productId = jsonInt(product->at("id"));
        const double count = payloadNumber(element, "counted_quantity").value_or(0);
        const double unitCost = payloadNumber(element, "unit_cost").value_or(jsonDouble(product->at("cost_price")));
        // What the books here held at the count's time: this device may have heard of more than the sender.
        const PlacedCount placed = _placeCount(db, productId, count, order, aggregate);
        const double difference = count - placed.system;
        db.exec(
            "INSERT INTO stocktake_items (stocktake_id, product_id, system_quantity, counted_quantity, difference, "
            "unit_cost, sync_uuid, sync_version, sync_state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'synced')",
            {stocktakeId, productId, placed.system, count, difference, unitCost,
             payloadText(element, "sync_uuid").value_or(newSyncUuid()),
             payloadInteger(element, "sync_version").value_or(1)});
        db.exec("UPDATE products SET quantity = ?, updated_at = ? WHERE id = ?", {placed.stock, confirmed, productId});
        _movement(db, productId, "stocktake", stocktakeId, number, difference > 0 ? difference : 0,
                  difference < 0 ? -difference : 0, placed.stock, unitCost, std::nullopt, confirmed, order);
    }
}

}  // namespace tpos
