/*
 * Saves, edits, deletes and takes returns on sales made on this device, and builds the event
 * payloads that tell other devices of them. Each public operation runs in one transaction that
 * checks its input, writes the rows, moves stock, cash and customer ledger, audits, queues the
 * event and commits last. An edit is a reversal of the old sale followed by a posting of the new
 * lines, so _reverseSale has to run before products are read again. Deletion goes through
 * _removeSale, which the replay of remote events uses too. The row, its stock changes and its
 * event share one order time, by which versions are later compared.
 */
#include "business/sales.h"

#include <cmath>
#include <unordered_map>

#include "business/allocations.h"
#include "business/business_messages.h"
#include "business/deleted_documents.h"
#include "business/party_ledgers.h"
#include "business/stock_layers.h"
#include "common/errors.h"
#include "database/sync_ids.h"

namespace tpos {
namespace {

// One checked sale line, with what it posts.
struct SaleLine {
    long long productId = 0;
    double quantity = 0;  // sale units
    double price = 0;     // per sale unit
    double cost = 0;      // per base unit
    double factor = 1;
    double baseQuantity = 0;
    double total = 0;
    double costTotal = 0;
    OptionalId heldId;  // the stored line of the edited sale it came from (sale_item_id)
};

// Throws on the first value that does not hold, so a line that comes back can be posted as it is.
// The product must be in the map that readLineProducts filled for the same items.
SaleLine checkSaleLine(const Json& line, const std::unordered_map<long long, LineProduct>& products,
                       const std::string& priceMode) {
    SaleLine out;
    out.productId = lineProductId(line);
    const auto found = products.find(out.productId);
    if (found == products.end()) throw BadState(msg::productMissingOrInactive);
    const LineProduct& product = found->second;

    // cart_quantity goes before quantity; with neither there, the value is null and is refused as
    // not a number.
    const Json quantity = isPresent(line, "cart_quantity") ? line.at("cart_quantity") : line.value("quantity", Json());
    if (!quantity.is_number()) throw InvalidArgument(msg::badSaleQuantity);
    out.quantity = quantity.get<double>();
    if (!std::isfinite(out.quantity) || !(out.quantity > 0)) throw InvalidArgument(msg::quantityNotPositive);

    // A price on the line wins over the product's own. Without one, the wholesale price is used
    // only in wholesale mode and when above zero: a wholesale price of 0 and a sale price of 15
    // give 15.
    if (const auto price = optionalNumber(line, "price")) {
        out.price = *price;
    } else {
        const double wholesale = jsonDouble(product.wholesalePrice);
        out.price = priceMode == "wholesale" && wholesale > 0 ? wholesale : jsonDouble(product.salePrice);
    }
    // The cost is taken from the product, whatever the line says, and is kept on the sale line so
    // that later returns use it.
    out.cost = jsonDouble(product.costPrice);
    if (const auto factor = optionalNumber(line, "conversion_factor")) {
        out.factor = *factor;
    } else {
        out.factor = jsonDouble(product.saleFactor, 1);
    }
    if (!std::isfinite(out.price) || out.price < 0 || !std::isfinite(out.cost) || out.cost < 0)
        throw InvalidArgument(msg::badSalePrice);
    if (!std::isfinite(out.factor) || !(out.factor > 0)) throw InvalidArgument(msg::badSaleFactor);
    requireAmountInRange(out.price);

    // Only a whole number names a held line; with anything else the line goes on without a held
    // id.
    if (const auto held = line.find("sale_item_id"); held != line.end() && held->is_number_integer())
        out.heldId = held->get<long long>();

    // The price is per sale unit and the cost per base unit, so the two amounts use different
    // quantities. 2 boxes of 6 at 12 a box, costing 1.5 a piece: base quantity 12, total 24, cost
    // 18.
    out.baseQuantity = out.factor * out.quantity;
    out.total = lineAmount(out.quantity, out.price);
    out.costTotal = lineAmount(out.baseQuantity, out.cost);
    // Finite factors can still overflow when multiplied, so the products are checked as well as
    // the inputs.
    requireFinite(out.baseQuantity, msg::quantityNotPositive);
    requireFinite(out.total, msg::badSalePrice);
    requireFinite(out.costTotal, msg::badSalePrice);
    requireAmountInRange(out.total);
    return out;
}

// Return lines point at sale lines by id and count against their quantity, so saveSale and
// deleteSale refuse a sale for which this is true.
bool saleHasReturns(Db& db, long long saleId) {
    return !db.value("SELECT 1 FROM sale_returns WHERE sale_id = ? LIMIT 1", {saleId}).is_null();
}

// The id order matters: saveSale refers to held lines by their index in this list.
std::vector<Row> saleItems(Db& db, long long saleId) {
    return db.rows("SELECT * FROM sale_items WHERE sale_id = ? ORDER BY id", {saleId});
}

// The "sale" event of a new or edited sale, from its rows as they were stored: the sale and its
// lines in id order, each line followed by its product's sync id.
Json saleEventPayload(Db& db, const Row& sale, const std::vector<Row>& items, const std::string& action,
                      const Json& eventId, const Json& orderTime) {
    // Row ids mean nothing on another device, so the customer travels by sync id, null when the
    // sale has none.
    Json customerUuid = nullptr;
    if (!sale.at("customer_id").is_null()) {
        customerUuid = db.value("SELECT sync_uuid FROM customers WHERE id = ?", {sale.at("customer_id")});
    }
    return documentEventPayload(eventId, sale,
                                {{"action", action}, {"customer_uuid", customerUuid}, {"order_time", orderTime}},
                                "invoice", items);
}

// Each returned line carries the sale line it returns as it stands here: a computer whose edit
// removed that line (not knowing of the return) takes it back from it.
Json returnEventPayload(Db& db, long long returnId, const Json& saleUuid, const std::string& orderTime) {
    // The row must exist already; returnSale calls this after its inserts, within the same
    // transaction.
    const Row ret = *db.row("SELECT * FROM sale_returns WHERE id = ?", {returnId});
    // The left joins keep a returned line in the event even when its sale line or product row is
    // gone; the sync id is then null.
    auto items = db.rows("SELECT r.*, s.sync_uuid AS sale_item_uuid, p.sync_uuid AS product_uuid "
                         "FROM sale_return_items r LEFT JOIN sale_items s ON s.id = r.sale_item_id "
                         "LEFT JOIN products p ON p.id = r.product_id WHERE r.return_id = ? ORDER BY r.id",
                         {returnId});
    for (Row& item : items) {
        const std::optional<Row> line = db.row("SELECT * FROM sale_items WHERE id = ?", {item.at("sale_item_id")});
        if (line) {
            Json kept = _financialRowPayload(*line);
            // The stored line knows its product only by local id, so the sync id found by the join
            // is added to it.
            kept["product_uuid"] = item.at("product_uuid");
            item["line"] = std::move(kept);
        }
    }
    return documentEventPayload(ret, {{"sale_uuid", saleUuid}, {"order_time", orderTime}}, "return", items);
}

}  // namespace

// Gives the held sale the shape of a sent event, with the event id and order time of the version
// it holds. Posted again, it is therefore recognised as that same version and keeps its sync
// state.
Json heldSalePayload(Db& db, const Row& sale) {
    const std::vector<Row> items =
        db.rows("SELECT i.*, p.sync_uuid AS product_uuid FROM sale_items i "
                "LEFT JOIN products p ON p.id = i.product_id WHERE i.sale_id = ? ORDER BY i.id",
                {sale.at("id")});
    return saleEventPayload(db, sale, items, "updated", sale.at("version_event_uuid"), sale.at("version_order_time"));
}

// Takes the sale out with all its effects and records what is needed to bring it back. It neither
// checks for returns nor commits: both are left to the caller.
void _removeSale(Db& db, const Row& sale, const StockPlace& place, bool here, const std::string& timeText) {
    const Json& saleId = sale.at("id");
    // The payload, the place and the last stock change are read before anything is undone, since
    // afterwards the rows they come from are altered or gone.
    DeletedDocument deleted{.syncUuid = jsonString(sale.at("sync_uuid")),
                            .entityType = "sale",
                            .document = heldSalePayload(db, sale),
                            .placed = _documentPlace(db, "sale", sale),
                            .changesAfter = _lastStockChange(db),
                            .here = here,
                            .deletion = place};
    // Copied before the allocations are deleted below; saleCameBack reads them to make payments
    // name the sale again.
    deleted.allocations = db.rows(
        "SELECT ledger_id, customer_id, amount, created_at FROM customer_payment_allocations WHERE sale_id = ? "
        "ORDER BY id",
        {saleId});
    _reverseSale(db, sale, saleItems(db, jsonInt(saleId)), place);
    // Together with changesAfter this brackets the stock changes that the reversal made, so
    // nothing else may change stock between the two readings.
    deleted.changesUpTo = _lastStockChange(db);
    // The payments it held go to the other sales they name.
    const std::vector<long long> payments =
        sale.at("customer_id").is_null() ? std::vector<long long>() : _paymentsOnSale(db, jsonInt(saleId));
    db.exec("DELETE FROM customer_payment_allocations WHERE sale_id = ?", {saleId});
    db.exec("DELETE FROM sale_items WHERE sale_id = ?", {saleId});
    db.exec("DELETE FROM sales WHERE id = ?", {saleId});
    _settleAllocations(db, {.payments = payments});
    _recordDocumentDeleted(db, deleted, jsonInt(saleId), timeText);
}

Json saveSale(Db& db, const SaveSaleArgs& a) {
    if (a.items.empty()) throw InvalidArgument(msg::emptySale);
    if (!std::isfinite(a.paid) || a.paid < 0) throw InvalidArgument(msg::badPaid);

    Transaction tx(db);
    // An operation id that was already carried out answers with its first result, so a repeated
    // request does not post the sale twice.
    if (Json stored = _idempotentResult(db, a.operationId); !stored.is_null()) return stored;

    const OperationTimes times = _operationTimes(db);
    const std::string& t = times.local;
    std::optional<Row> old;
    std::vector<Row> oldItems;
    if (a.saleId) {
        if (saleHasReturns(db, *a.saleId)) throw BadState(msg::editSaleWithReturns);
        old = db.row("SELECT * FROM sales WHERE id = ?", {*a.saleId});
        if (!old) throw BadState(msg::invoiceNotFound);
        oldItems = saleItems(db, *a.saleId);
        // Undone before the products are read, so the new lines are posted against stock that has
        // the old goods back. With 7 in stock and an old line of 3 given back whole, a new line of
        // 5 starts from 10 and leaves 5.
        _reverseSale(db, *old, oldItems, {t, times.order});
    }

    auto products = readLineProducts(db, a.items, true);
    std::vector<SaleLine> lines;
    lines.reserve(a.items.size());
    double linesTotal = 0;
    double linesCost = 0;
    double quantity = 0;
    for (const Json& item : a.items) {
        lines.push_back(checkSaleLine(item, products, a.priceMode));
        linesTotal += lines.back().total;
        linesCost += lines.back().costTotal;
        quantity += lines.back().quantity;
    }
    const double total = roundMoney(linesTotal);
    const double costTotal = roundMoney(linesCost);
    requireFinite(total, msg::badSalePrice);
    requireFinite(costTotal, msg::badSalePrice);
    requireFinite(quantity, msg::quantityNotPositive);
    requireAmountInRange(total);
    // The caller's total may differ by half a cent at most: 24.50 against an expected 24.00 is
    // refused. The negated form refuses NaN too.
    if (a.expectedTotal && !(std::abs(total - *a.expectedTotal) <= 0.005)) throw BadState(msg::pricesChanged);
    double paid = roundMoney(a.paid);
    // Money above the total is not recorded: 30 handed over for a sale of 24 is stored as 24, with
    // a balance of 0.
    if (paid > total) paid = total;
    // A rest within kTolerance counts as paid. A larger one needs a customer to owe it, and only
    // then is the due date stored.
    const bool unpaidRest = paid + kTolerance < total;
    if (unpaidRest && !a.customerId) throw BadState(msg::creditNeedsCustomer);

    std::string invoiceNo;
    if (old && !old->at("invoice_no").is_null()) {
        invoiceNo = jsonString(old->at("invoice_no"));
    } else {
        invoiceNo = _nextVisibleNumber(db, "sales");
    }
    // The sync id stays the same through edits, as other devices know the sale by it; one is made
    // only where the old row has none.
    std::string syncUuid = old ? jsonString(old->at("sync_uuid")) : std::string();
    if (syncUuid.empty()) syncUuid = newSyncUuid();
    // Must rise with each edit, because replacesHeld looks at this number before any time.
    const long long syncVersion = old ? nextSyncVersion(jsonInt(old->at("sync_version"), 0)) : 1;
    // The same id goes into the row and the event, so this device and the others compare the
    // version by the same pair.
    const std::string eventId = newSyncUuid();

    Row sale = Row::object();
    sale["invoice_no"] = invoiceNo;
    sale["customer_id"] = nullable(a.customerId);
    sale["customer_name"] = a.customerName;
    sale["total"] = total;
    sale["paid"] = paid;
    sale["payment_method"] = a.paymentMethod;
    sale["price_mode"] = a.priceMode;
    sale["cost_total"] = costTotal;
    sale["status"] = "completed";
    sale["notes"] = nullable(a.note);
    sale["due_date"] = unpaidRest ? nullable(a.dueDate) : Json(nullptr);
    sale["updated_at"] = t;
    sale["sync_uuid"] = syncUuid;
    sale["sync_version"] = syncVersion;
    // versionArrival reads "pending" as an edit made here, which lets it notice a remote version
    // that would replace it.
    sale["sync_state"] = "pending";
    sale["deleted_at"] = nullptr;
    sale["version_order_time"] = times.order;
    sale["version_event_uuid"] = eventId;
    // The sale and its lines as stored, for the event: the statements that write them answer them.
    Row stored;
    long long saleId = 0;
    // For each new line, the index in oldItems of the held line it goes on from, or nothing when
    // it is to be inserted. For a new sale all stay empty.
    std::vector<std::optional<size_t>> kept(lines.size());
    if (!old) {
        // Set only on creation: an edit leaves the sale at its first date and place in the order.
        sale["created_at"] = t;
        sale["order_time"] = times.order;
        stored = db.insertReturning("sales", sale);
        saleId = jsonInt(stored.at("id"));
    } else {
        saleId = *a.saleId;
        sale["version"] = jsonInt(old->at("version"), 1) + 1;
        stored = updateRowReturning(db, "sales", sale, saleId);
        std::vector<SentLine> sent;
        sent.reserve(lines.size());
        for (const SaleLine& line : lines)
            sent.push_back({.productId = line.productId, .factor = line.factor, .heldId = line.heldId});
        kept = _linesKeptByProduct(oldItems, sent);
        // Held lines that no new line goes on from are removed before the posting; the others are
        // overwritten in place below.
        _deleteLinesNotKept(db, "sale_items", oldItems, kept);
    }

    std::vector<Row> storedItems;
    storedItems.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const SaleLine& line = lines[i];
        // The product as the earlier lines of this sale left it.
        LineProduct& product = products.at(line.productId);
        const double stock = jsonDouble(product.quantity);
        // An updated line keeps its id and sync id, and its sync version goes up; an inserted one
        // starts with a new sync id at version 1.
        Row item = kept[i] ? *db.row("UPDATE sale_items SET product_id = ?, product_name = ?, quantity = ?, "
                                     "conversion_factor = ?, base_quantity = ?, price = ?, cost_price = ?, total = ?, "
                                     "sync_version = ?, sync_state = 'pending' WHERE id = ? RETURNING *",
                                     {line.productId, product.name, line.quantity, line.factor, line.baseQuantity,
                                      line.price, line.cost, line.total,
                                      nextSyncVersion(jsonInt(oldItems[*kept[i]].at("sync_version"), 0)),
                                      oldItems[*kept[i]].at("id")})
                           : *db.row("INSERT INTO sale_items (sale_id, product_id, product_name, quantity, "
                                     "conversion_factor, base_quantity, price, cost_price, total, sync_uuid, "
                                     "sync_version, sync_state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 'pending') "
                                     "RETURNING *",
                                     {saleId, line.productId, product.name, line.quantity, line.factor,
                                      line.baseQuantity, line.price, line.cost, line.total, newSyncUuid()});
        // Not a column of sale_items: it is added for the event, where the receiver finds the
        // product by it.
        item["product_uuid"] = product.syncUuid;
        storedItems.push_back(std::move(item));
        // Stock moves by what _placeChange answers for this order time, not by the base quantity
        // directly.
        const double after = stock + _placeChange(db, line.productId, -line.baseQuantity, times.order);
        db.exec("UPDATE products SET quantity = ? WHERE id = ?", {after, line.productId});
        // Carried over for later lines of the same product: from 10, lines of 3 and 2 leave 7 and
        // then 5. Without it the second line would start from 10 again and overwrite the first.
        product.quantity = after;
        // Takes the stock from before this line, not the lowered one.
        _coverStockAndConsume(db, line.productId, stock, product.salePrice, product.wholesalePrice, line.baseQuantity);
        _movementAt(db, line.productId, product.warehouseId, "sale", saleId, invoiceNo, 0, line.baseQuantity, after,
                    line.cost, a.userId, t, times.order);
    }

    if (paid > 0) {
        // The invoice number is the entry's reference, and _reverseSale finds the entry by that
        // number and this category.
        insertCashEntry(db, msg::cashIn, msg::salesCategory, paid, msg::saleInvoicePrefix + invoiceNo, invoiceNo, t);
    }
    if (a.customerId) {
        _customerEntry(db, *a.customerId, "sale", saleId, invoiceNo, total, paid, t, std::nullopt, msg::badSalePrice);
    }
    // What the payments allocated to it (or naming it) give follows its new total, paid amount and
    // customer: those of an old customer no longer count as paid by the new one. No payment names a
    // new sale yet.
    if (old && (a.customerId || !old->at("customer_id").is_null())) _settleAllocations(db, {.sales = {saleId}});

    Json oldValues = nullptr;
    // Both were read before the reversal, so the audit shows the sale as it stood before the edit.
    if (old) oldValues = Json{{"sale", *old}, {"items", oldItems}};
    _audit(db, a.userId, old ? "edit_sale" : "create_sale", "sale", saleId, invoiceNo, oldValues,
           Json{{"sale", sale}, {"items", a.items}}, t, a.auditSource);

    // Built from the rows that the statements returned, so the event carries what was stored and
    // not what was asked for.
    queueEvent(db, "sale", saleEventPayload(db, stored, storedItems, old ? "updated" : "created", eventId, times.order),
               t);

    Json result = Json::object();
    result["id"] = saleId;
    result["invoice_no"] = invoiceNo;
    result["total"] = total;
    result["paid"] = paid;
    result["balance"] = total - paid;
    result["quantity"] = quantity;
    // Stored in the same transaction as the sale, for the check at the top to find when the
    // request comes again.
    _saveIdempotentResult(db, a.operationId, "confirm_sale", "sale", saleId, result, t);
    tx.commit();
    return result;
}

// Undoes stock, price lots, movements, the cash entry and the customer's ledger entry, and leaves
// the sale, its lines and its allocations to the caller. The row passed must be the one the sale
// was posted with, since its number and customer lead to what is removed.
void _reverseSale(Db& db, const Json& sale, const std::vector<Row>& items, const StockPlace& place) {
    const Json& saleId = sale.at("id");
    const StockDocument document{"sale", sale.at("invoice_no"), sale.value("sync_uuid", Json())};
    // Read before the loop, so that _keepMovements can tell the changes made by this undo from
    // earlier ones.
    const long long undoneAfter = _lastStockChange(db);
    for (const Row& item : items) {
        const Json& base = item.at("base_quantity");
        // A line without a base quantity counts its sale quantity as base units, as if its factor
        // were 1.
        const double b = base.is_null() ? jsonDouble(item.at("quantity")) : jsonDouble(base);
        const long long productId = jsonInt(item.at("product_id"));
        db.exec("UPDATE products SET quantity = quantity + ? WHERE id = ?",
                {_placeStockUndo(db, productId, b, place, document), productId});
        _restoreCurrentPriceLot(db, productId, b);
    }
    // Has to come before the delete on the next line, which removes the sale's movements.
    _keepMovements(db, "sale", saleId, place, undoneAfter);
    db.exec("DELETE FROM inventory_movements WHERE reference_type = 'sale' AND reference_id = ?", {saleId});
    db.exec("DELETE FROM cash_entries WHERE reference = ? AND category = ?", {sale.at("invoice_no"), msg::salesCategory});
    if (!sale.at("customer_id").is_null()) {
        db.exec("DELETE FROM customer_ledger WHERE reference_type = 'sale' AND reference_id = ?", {saleId});
        // The balance is worked out again only once the sale's ledger entry is gone.
        _recalculateCustomer(db, jsonInt(sale.at("customer_id")));
    }
}

void deleteSale(Db& db, const DeleteSaleArgs& a) {
    Transaction tx(db);
    const auto sale = db.row("SELECT * FROM sales WHERE id = ?", {a.id});
    if (!sale) throw BadState(msg::saleNotFound);
    if (saleHasReturns(db, a.id)) throw BadState(msg::deleteSaleWithReturns);
    // Read for the audit while the lines still exist; _removeSale deletes them.
    const std::vector<Row> items = saleItems(db, a.id);
    const OperationTimes times = _operationTimes(db);
    const std::string& t = times.local;
    // The event, the stock undo and the deletion record share one set of times, so the deletion
    // has the same place on every device that receives it.
    queueEvent(db, "sale", deletedDocumentPayload(*sale, times), t);
    _removeSale(db, *sale, {t, times.order}, true, t);
    _audit(db, a.userId, "delete_sale", "sale", a.id, jsonString(sale->at("invoice_no")),
           Json{{"sale", *sale}, {"items", items}}, nullptr, t);
    tx.commit();
}

Json returnSale(Db& db, const ReturnSaleArgs& a) {
    if (a.items.empty()) throw InvalidArgument(msg::noReturnItems);

    Transaction tx(db);
    // Only a completed sale takes returns; one with any other status is reported as not found.
    const auto sale = db.row("SELECT * FROM sales WHERE id = ? AND status = 'completed'", {a.saleId});
    if (!sale) throw BadState(msg::saleNotFound);

    // A checked return line: the stored sale line, and the returned amount in sale units and in
    // base units.
    struct ReturnLine {
        Row line;
        double quantity = 0;
        double baseQuantity = 0;
    };
    std::vector<ReturnLine> lines;
    double linesTotal = 0;
    double linesCost = 0;
    for (const Json& entry : a.items) {
        const long long saleItemId = requiredId(entry.value("sale_item_id", Json()), "sale_item_id");
        auto line = db.row("SELECT * FROM sale_items WHERE id = ? AND sale_id = ?", {saleItemId, a.saleId});
        if (!line) throw BadState(msg::returnLineNotInSale);
        const Json& q = entry.value("quantity", Json());
        if (!q.is_number()) throw TypeError("return quantity is not a number");
        const double quantity = q.get<double>();
        double returned = jsonDouble(
            db.value("SELECT COALESCE(SUM(quantity), 0) FROM sale_return_items WHERE sale_item_id = ?", {saleItemId}));
        // The same sale line may appear twice in one request, and its earlier entries are not in
        // the database yet. Of 5 sold with 2 returned before, entries of 2 and 2 fail at the
        // second: 4 are taken, 1 is left.
        for (const ReturnLine& earlier : lines) {
            if (jsonInt(earlier.line.at("id")) == saleItemId) returned += earlier.quantity;
        }
        // The negated test refuses NaN along with zero and negative quantities.
        if (!(quantity > 0) || quantity > jsonDouble(line->at("quantity")) - returned)
            throw InvalidArgument(msg::returnAboveAvailable);
        const double factor = jsonDouble(line->at("conversion_factor"), 1);
        // Valued at the price and cost stored on the sale line, so later price changes of the
        // product do not alter the return.
        linesTotal += lineAmount(quantity, jsonDouble(line->at("price")));
        linesCost += lineAmount(factor * quantity, jsonDouble(line->at("cost_price")));
        lines.push_back({std::move(*line), quantity, factor * quantity});
    }
    const double total = roundMoney(linesTotal);
    const double cost = roundMoney(linesCost);
    const double refund = roundMoney(a.refund);
    // Anything but a finite amount within the return total would reach the cash box and ledger.
    if (!std::isfinite(refund) || refund < 0 || refund > total) throw InvalidArgument(msg::badRefund);

    const OperationTimes times = _operationTimes(db);
    const std::string& t = times.local;
    const std::string returnNo = freeClockNumber(db, "R-", "sale_returns", "return_no");
    db.exec("INSERT INTO sale_returns (return_no, sale_id, customer_id, total, refund_amount, note, created_at, "
            "sync_uuid, sync_version, sync_state, order_time) VALUES (?, ?, ?, ?, ?, NULL, ?, ?, 1, 'pending', ?)",
            {returnNo, a.saleId, sale->at("customer_id"), total, refund, t, newSyncUuid(), times.order});
    const long long returnId = db.lastInsertId();

    for (const ReturnLine& r : lines) {
        const Row& line = r.line;
        const double price = jsonDouble(line.at("price"));
        db.exec("INSERT INTO sale_return_items (return_id, sale_item_id, product_id, product_name, quantity, price, "
                "cost_price, total, sync_uuid, sync_version, sync_state) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 'pending')",
                {returnId, line.at("id"), line.at("product_id"), line.at("product_name"), r.quantity, line.at("price"),
                 line.at("cost_price"), r.quantity * price, newSyncUuid()});
        const long long productId = jsonInt(line.at("product_id"));
        db.exec("UPDATE products SET quantity = quantity + ? WHERE id = ?",
                {_placeChange(db, productId, r.baseQuantity, times.order), productId});
        // Read back after the update, so each movement shows the stock that this line left,
        // including when two lines return the same product.
        const double stock = jsonDouble(db.value("SELECT quantity FROM products WHERE id = ?", {productId}));
        _movement(db, productId, "sale_return", returnId, returnNo, r.baseQuantity, 0, stock,
                  jsonDouble(line.at("cost_price")), a.userId, t, times.order);
    }
    // Only the refunded part leaves the cash box; a return without a refund makes no cash entry.
    if (refund > 0) {
        insertCashEntry(db, msg::cashOut, msg::saleReturnsCategory, refund, msg::returnPrefix + returnNo, returnNo, t);
    }
    if (!sale->at("customer_id").is_null()) {
        // The amounts stand the other way round than for a sale, which passes its total and then
        // what was paid. With 14 owed, a return of 12 without a refund leaves 2.
        _customerEntry(db, jsonInt(sale->at("customer_id")), "sale_return", returnId, returnNo, refund, total, t);
        // What the return credited lowers what the sale owes, and what payments give it.
        _settleAllocations(db, {.sales = {a.saleId}});
    }
    Json newValues = Json::object();
    newValues["sale_id"] = a.saleId;
    newValues["total"] = total;
    newValues["refund"] = refund;
    newValues["cost"] = cost;
    newValues["items"] = a.items;
    _audit(db, a.userId, "return_sale", "sale_return", returnId, returnNo, nullptr, newValues, t);
    // Queued after the return and its lines are inserted, because the payload is read back from
    // those rows.
    queueEvent(db, "sale_return", returnEventPayload(db, returnId, sale->at("sync_uuid"), times.order), t);

    Json result = Json::object();
    result["id"] = returnId;
    result["return_no"] = returnNo;
    result["total"] = total;
    result["refund"] = refund;
    tx.commit();
    return result;
}

}  // namespace tpos
