// Sales, their edits and deletions, and sale returns made on another device.
#include "business/business_messages.h"
#include "business/party_ledgers.h"
#include "business/remote_events.h"
#include "business/sales.h"
#include "business/stock_layers.h"
#include "common/errors.h"
#include "database/sync_ids.h"

namespace tpos {
namespace {

bool hasReturns(Db& db, const Json& saleId) {
    return !db.value("SELECT 1 FROM sale_returns WHERE sale_id = ? LIMIT 1", {saleId}).is_null();
}

// The number a replayed document is stored under: the sent one, else a replacement fixed by the
// aggregate id; a number this device already uses gets the aggregate's first characters.
std::string replayedNumber(Db& db, const char* takenSql, Params takenParams, std::optional<std::string> sent,
                           const std::string& fallback, const std::string& aggregate) {
    std::string number = sent.value_or(fallback);
    takenParams.insert(takenParams.begin(), number);
    if (!db.value(takenSql, takenParams).is_null()) number += "-" + leading(aggregate, 4);
    return number;
}

}  // namespace

void applyRemoteSaleEvent(Db& db, const Json& payload) {
    const std::string aggregate = payloadText(payload, "aggregate_uuid").value_or("");
    const std::string action = payloadText(payload, "action").value_or("");
    if (aggregate.empty() || (action != "created" && action != "updated" && action != "deleted"))
        throw FormatError(msg::badSaleEvent);

    const std::optional<Row> local = db.row("SELECT * FROM sales WHERE sync_uuid = ?", {aggregate});
    if (lateDocumentEvent(db, local, action, payload, aggregate)) return;
    if (action == "deleted" && !local) return;  // nothing of it here
    // Undoing it would take away the lines its returns point to: refused, as a local edit is.
    if (local && hasReturns(db, local->at("id"))) {
        throw FormatError(action == "deleted" ? msg::deleteSaleWithReturns : msg::editSaleWithReturns);
    }
    const std::string t = operationTimeText();
    const StockPlace place = replayedDocumentPlace(db, payload, action, local.has_value(), t);
    if (local) {
        const auto items = db.rows("SELECT * FROM sale_items WHERE sale_id = ? ORDER BY id", {local->at("id")});
        _reverseSale(db, *local, items, place);
        db.exec("DELETE FROM sale_items WHERE sale_id = ?", {local->at("id")});
    }
    if (action == "deleted") {
        db.exec("DELETE FROM customer_payment_allocations WHERE sale_id = ?", {local->at("id")});
        db.exec("DELETE FROM sales WHERE id = ?", {local->at("id")});
        _recordDocumentDeleted(db, aggregate, "sale", jsonInt(local->at("id")), place.at);
        return;
    }

    const Json& invoice = payloadMap(payload, "invoice");
    const std::vector<Json> items = payloadMaps(payload, "items");
    if (items.empty()) throw FormatError(msg::remoteSaleWithoutItems);

    // The sale's customer, archived here or not, owes what the sale left owing, as on the device
    // that made it; a customer that has not arrived yet would leave that debt off its account for
    // good, so the sale waits for it.
    Json customerId = nullptr;
    const std::string customerUuid = payloadText(payload, "customer_uuid").value_or("");
    if (!customerUuid.empty()) {
        customerId = db.value("SELECT id FROM customers WHERE sync_uuid = ?", {customerUuid});
        if (customerId.is_null()) throw FormatError(msg::saleCustomerNotArrived);
    }
    std::optional<std::string> sentNumber = payloadText(invoice, "invoice_no");
    if (sentNumber && sentNumber->empty()) sentNumber.reset();
    // A sale held here keeps its number here: the device that edited it may show it under another.
    const std::string held = local ? jsonString(local->at("invoice_no")) : std::string();
    const std::string number =
        !held.empty() ? held
                      : replayedNumber(db, "SELECT 1 FROM sales WHERE invoice_no = ? AND id IS NOT ? LIMIT 1",
                                       {local ? local->at("id") : Json(nullptr)}, sentNumber,
                                       "SYNC-" + leading(aggregate, 8), aggregate);

    Row sale = Row::object();
    sale["invoice_no"] = number;
    sale["customer_id"] = customerId;
    sale["customer_name"] = payloadText(invoice, "customer_name").value_or(msg::walkInCustomer);
    const double total = payloadNumber(invoice, "total").value_or(0);
    const double paid = payloadNumber(invoice, "paid").value_or(0);
    sale["total"] = total;
    sale["paid"] = paid;
    sale["payment_method"] = payloadText(invoice, "payment_method").value_or(msg::cashMethod);
    sale["price_mode"] = payloadText(invoice, "price_mode").value_or("retail");
    sale["cost_total"] = payloadNumber(invoice, "cost_total").value_or(0);
    sale["status"] = "completed";
    sale["notes"] = nullable(payloadText(invoice, "notes"));
    sale["due_date"] = nullable(payloadText(invoice, "due_date"));
    sale["created_at"] = payloadText(invoice, "created_at").value_or(t);
    sale["order_time"] = documentOrderTime(invoice, jsonString(sale["created_at"]));
    sale["updated_at"] = payloadText(invoice, "updated_at").value_or(t);
    sale["version"] = payloadInteger(invoice, "version").value_or(1);
    sale["sync_uuid"] = aggregate;
    sale["sync_version"] = payloadInteger(invoice, "sync_version").value_or(1);
    sale["sync_state"] = "synced";
    sale["deleted_at"] = nullptr;
    long long saleId = 0;
    if (local) {
        saleId = jsonInt(local->at("id"));
        updateRow(db, "sales", sale, saleId);
        // As on the computer that edited it: payments stay allocated to the sale (trimmed below to
        // what it still owes) unless it changed hands.
        if (local->at("customer_id") != customerId) {
            db.exec("DELETE FROM customer_payment_allocations WHERE sale_id = ?", {saleId});
        }
    } else {
        saleId = db.insert("sales", sale);
    }

    for (const Json& item : items) {
        std::optional<Row> product =
            db.row("SELECT * FROM products WHERE sync_uuid = ?", {payloadText(item, "product_uuid").value_or("")});
        if (!product) throw FormatError(msg::saleProductNotArrived);
        const long long productId = jsonInt(product->at("id"));
        const double q = payloadNumber(item, "quantity").value_or(0);
        const double f = payloadNumber(item, "conversion_factor").value_or(1);
        const double b = payloadNumber(item, "base_quantity").value_or(q * f);
        const double price = payloadNumber(item, "price").value_or(0);
        const double cost = payloadNumber(item, "cost_price").value_or(0);
        const double stock = jsonDouble(product->at("quantity"));
        _ensurePriceLotsCoverStock(db, *product);
        db.exec(
            "INSERT INTO sale_items (sale_id, product_id, product_name, quantity, conversion_factor, base_quantity, "
            "price, cost_price, total, sync_uuid, sync_version, sync_state) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'synced')",
            {saleId, productId, payloadText(item, "product_name").value_or(jsonString(product->at("name"))), q, f, b,
             price, cost, payloadNumber(item, "total").value_or(q * price),
             payloadText(item, "sync_uuid").value_or(newSyncUuid()), payloadInteger(item, "sync_version").value_or(1)});
        const double after = stock + _placeChange(db, productId, -b, place.order);
        db.exec("UPDATE products SET quantity = ? WHERE id = ?", {after, productId});
        _consumePriceLots(db, productId, b);
        _movement(db, productId, "sale", saleId, number, 0, b, after, cost, std::nullopt, place.at, place.order);
    }

    if (paid > 0) {
        insertCashEntry(db, msg::cashIn, msg::salesCategory, paid, msg::saleInvoicePrefix + number, number,
                        jsonString(sale["created_at"]));
    }
    if (!customerId.is_null()) _customerEntry(db, jsonInt(customerId), "sale", saleId, number, total, paid, t);
    _normalizeSaleAllocations(db, saleId, total - paid > 0 ? total - paid : 0);
}

void applyRemoteSaleReturnEvent(Db& db, const Json& payload) {
    const std::string aggregate = payloadText(payload, "aggregate_uuid").value_or("");
    if (aggregate.empty()) throw FormatError(msg::badSaleReturnEvent);
    if (!db.value("SELECT 1 FROM sale_returns WHERE sync_uuid = ?", {aggregate}).is_null()) return;

    const std::optional<Row> sale =
        db.row("SELECT * FROM sales WHERE sync_uuid = ?", {payloadText(payload, "sale_uuid").value_or("")});
    if (!sale) throw FormatError(msg::returnedSaleNotArrived);
    const Json& ret = payloadMap(payload, "return");
    const double total = payloadNumber(ret, "total").value_or(0);
    const double refund = payloadNumber(ret, "refund_amount").value_or(0);
    const std::string number =
        replayedNumber(db, "SELECT 1 FROM sale_returns WHERE return_no = ? LIMIT 1", {}, payloadText(ret, "return_no"),
                       "SYNC-R-" + leading(aggregate, 6), aggregate);
    const std::optional<std::string> created = payloadText(ret, "created_at");
    const std::string c = created.value_or(operationTimeText());
    const std::string order = replayedOrderTime(db, payload, created);

    db.exec(
        "INSERT INTO sale_returns (return_no, sale_id, customer_id, total, refund_amount, note, created_at, "
        "sync_uuid, sync_version, sync_state, order_time) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'synced', ?)",
        {number, sale->at("id"), sale->at("customer_id"), total, refund, nullable(payloadText(ret, "note")), c,
         aggregate, payloadInteger(ret, "sync_version").value_or(1), order});
    const long long returnId = db.lastInsertId();

    for (const Json& element : payloadMaps(payload, "items")) {
        const std::optional<Row> line = db.row("SELECT * FROM sale_items WHERE sale_id = ? AND sync_uuid = ?",
                                               {sale->at("id"), payloadText(element, "sale_item_uuid").value_or("")});
        if (!line) throw FormatError(msg::returnedLineNotArrived);
        const double q = payloadNumber(element, "quantity").value_or(0);
        const double f = line->at("conversion_factor").is_number() ? jsonDouble(line->at("conversion_factor")) : 1;
        const Json productId = line->at("product_id");
        db.exec(
            "INSERT INTO sale_return_items (return_id, sale_item_id, product_id, product_name, quantity, price, "
            "cost_price, total, sync_uuid, sync_version, sync_state) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'synced')",
            {returnId, line->at("id"), productId,
             payloadText(element, "product_name").value_or(jsonString(line->at("product_name"))), q,
             payloadNumber(element, "price").value_or(jsonDouble(line->at("price"))),
             payloadNumber(element, "cost_price").value_or(jsonDouble(line->at("cost_price"))),
             payloadNumber(element, "total").value_or(0), payloadText(element, "sync_uuid").value_or(newSyncUuid()),
             payloadInteger(element, "sync_version").value_or(1)});
        db.exec("UPDATE products SET quantity = quantity + ? WHERE id = ?",
                {_placeChange(db, jsonInt(productId), q * f, order), productId});
        const double stock = jsonDouble(db.value("SELECT quantity FROM products WHERE id = ?", {productId}));
        _movement(db, jsonInt(productId), "sale_return", returnId, number, q * f, 0, stock,
                  jsonDouble(line->at("cost_price")), std::nullopt, c, order);
    }
    if (refund > 0) {
        insertCashEntry(db, msg::cashOut, msg::saleReturnsCategory, refund, msg::returnPrefix + number, number, c);
    }
    if (!sale->at("customer_id").is_null()) {
        _customerEntry(db, jsonInt(sale->at("customer_id")), "sale_return", returnId, number, refund, total, c);
    }
}

}  // namespace tpos
