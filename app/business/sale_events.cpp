// Sales, their edits and deletions, and sale returns made on another device.
#include <unordered_map>
#include <utility>

#include "business/business_messages.h"
#include "business/deleted_documents.h"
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

// What was returned of each line of the sale (sale units), by the line's sync id.
std::unordered_map<std::string, double> returnedByLine(Db& db, const Json& saleId) {
    std::unordered_map<std::string, double> out;
    for (const Row& row : db.rows("SELECT i.sync_uuid, SUM(r.quantity) AS returned FROM sale_items i "
                                  "JOIN sale_return_items r ON r.sale_item_id = i.id WHERE i.sale_id = ? "
                                  "GROUP BY i.id",
                                  {saleId})) {
        out[jsonString(row.at("sync_uuid"))] += jsonDouble(row.at("returned"));
    }
    return out;
}

// One line of a sale as it is posted here.
struct PostedLine {
    Row product;
    double quantity = 0;
    double factor = 1;
    double base = 0;
    double price = 0;
    double cost = 0;
    double total = 0;
    std::string name;
    std::string syncUuid;
    long long syncVersion = 1;
};

// Writes the line (over the held row when given, which keeps its id) and takes its goods out of
// the stock, the price layers and the movements.
void postLine(Db& db, long long saleId, const std::optional<Json>& heldId, const PostedLine& line,
              const std::string& number, const StockPlace& place) {
    const long long productId = jsonInt(line.product.at("id"));
    const double stock = jsonDouble(line.product.at("quantity"));
    _ensurePriceLotsCoverStock(db, line.product);
    const Params values = {productId,  line.name,  line.quantity, line.factor,   line.base,
                           line.price, line.cost,  line.total,    line.syncUuid, line.syncVersion};
    if (heldId) {
        Params update = values;
        update.push_back(*heldId);
        db.exec("UPDATE sale_items SET product_id = ?, product_name = ?, quantity = ?, conversion_factor = ?, "
                "base_quantity = ?, price = ?, cost_price = ?, total = ?, sync_uuid = ?, sync_version = ?, "
                "sync_state = 'synced' WHERE id = ?",
                update);
    } else {
        Params insert = values;
        insert.insert(insert.begin(), saleId);
        db.exec("INSERT INTO sale_items (sale_id, product_id, product_name, quantity, conversion_factor, "
                "base_quantity, price, cost_price, total, sync_uuid, sync_version, sync_state) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'synced')",
                insert);
    }
    const double after = stock + _placeChange(db, productId, -line.base, place.order);
    db.exec("UPDATE products SET quantity = ? WHERE id = ?", {after, productId});
    _consumePriceLots(db, productId, line.base);
    _movement(db, productId, "sale", saleId, number, 0, line.base, after, line.cost, std::nullopt, place.at,
              place.order);
}

// Posts a version of a sale (a "created" or "updated" payload) with all its effects, in place of
// the version held here when there is one, its stock changes standing at place. A held line keeps
// its row where the version names it by its sync id. A held line that was returned stays at the
// quantity returned where the version lowers it below that or leaves it out (the version was made
// without having heard of the return): true when one did.
bool postSaleVersion(Db& db, const Json& payload, const std::optional<Row>& local, const StockPlace& place,
                     const std::string& t) {
    const std::string aggregate = payloadText(payload, "aggregate_uuid").value_or("");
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

    std::vector<Row> held;
    std::unordered_map<std::string, double> returned;
    if (local) {
        held = db.rows("SELECT * FROM sale_items WHERE sale_id = ? ORDER BY id", {local->at("id")});
        returned = returnedByLine(db, local->at("id"));
        _reverseSale(db, *local, held, place);
    }

    std::optional<std::string> sentNumber = payloadText(invoice, "invoice_no");
    if (sentNumber && sentNumber->empty()) sentNumber.reset();
    // A sale held here keeps its number here: the device that edited it may show it under another.
    const std::string heldNumber = local ? jsonString(local->at("invoice_no")) : std::string();
    const std::string number =
        !heldNumber.empty() ? heldNumber
                            : replayedNumber(db, "SELECT 1 FROM sales WHERE invoice_no = ? AND id IS NOT ? LIMIT 1",
                                             {local ? local->at("id") : Json(nullptr)}, sentNumber,
                                             "SYNC-" + leading(aggregate, 8), aggregate);

    const DocumentVersion version = sentVersion(payload);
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
    sale["sync_version"] = version.syncVersion;
    // The version held here, posted again, stays this computer's own where it was.
    sale["sync_state"] = local && heldVersion(*local) == version ? local->at("sync_state") : Json("synced");
    sale["deleted_at"] = nullptr;
    setVersionColumns(sale, version);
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

    std::vector<bool> heldKept(held.size(), false);
    bool keptReturned = false;
    for (const Json& item : items) {
        std::optional<Row> product =
            db.row("SELECT * FROM products WHERE sync_uuid = ?", {payloadText(item, "product_uuid").value_or("")});
        if (!product) throw FormatError(msg::saleProductNotArrived);
        PostedLine line{.product = std::move(*product)};
        line.quantity = payloadNumber(item, "quantity").value_or(0);
        line.factor = payloadNumber(item, "conversion_factor").value_or(1);
        line.base = payloadNumber(item, "base_quantity").value_or(line.quantity * line.factor);
        line.price = payloadNumber(item, "price").value_or(0);
        line.cost = payloadNumber(item, "cost_price").value_or(0);
        line.total = payloadNumber(item, "total").value_or(line.quantity * line.price);
        line.name = payloadText(item, "product_name").value_or(jsonString(line.product.at("name")));
        line.syncUuid = payloadText(item, "sync_uuid").value_or(newSyncUuid());
        line.syncVersion = payloadInteger(item, "sync_version").value_or(1);
        std::optional<Json> heldId;
        for (size_t i = 0; i < held.size() && !heldId; ++i) {
            if (!heldKept[i] && jsonString(held[i].at("sync_uuid")) == line.syncUuid) {
                heldKept[i] = true;
                heldId = held[i].at("id");
            }
        }
        const auto back = returned.find(line.syncUuid);
        if (heldId && back != returned.end() && line.quantity < back->second) {
            line.quantity = back->second;
            line.base = line.quantity * line.factor;
            line.total = lineAmount(line.quantity, line.price);
            keptReturned = true;
        }
        postLine(db, saleId, heldId, line, number, place);
    }
    for (size_t i = 0; i < held.size(); ++i) {
        if (heldKept[i]) continue;
        const Row& row = held[i];
        const auto back = returned.find(jsonString(row.at("sync_uuid")));
        if (back == returned.end()) {
            db.exec("DELETE FROM sale_items WHERE id = ?", {row.at("id")});
            continue;
        }
        PostedLine line{.product = *db.row("SELECT * FROM products WHERE id = ?", {row.at("product_id")})};
        line.quantity = back->second;
        line.factor = row.at("conversion_factor").is_number() ? jsonDouble(row.at("conversion_factor")) : 1;
        line.base = line.quantity * line.factor;
        line.price = jsonDouble(row.at("price"));
        line.cost = jsonDouble(row.at("cost_price"));
        line.total = lineAmount(line.quantity, line.price);
        line.name = jsonString(row.at("product_name"));
        line.syncUuid = jsonString(row.at("sync_uuid"));
        line.syncVersion = jsonInt(row.at("sync_version"), 1);
        postLine(db, saleId, row.at("id"), line, number, place);
        keptReturned = true;
    }

    if (paid > 0) {
        insertCashEntry(db, msg::cashIn, msg::salesCategory, paid, msg::saleInvoicePrefix + number, number,
                        jsonString(sale["created_at"]));
    }
    if (!customerId.is_null()) _customerEntry(db, jsonInt(customerId), "sale", saleId, number, total, paid, t);
    _normalizeSaleAllocations(db, saleId, total - paid > 0 ? total - paid : 0);
    return keptReturned;
}

// The sale a return names: the one held here; else, deleted here by a deletion made without
// having heard of the return, the sale brought back with all its effects; else none yet.
std::optional<Row> returnedSale(Db& db, const std::string& saleUuid) {
    if (std::optional<Row> sale = db.row("SELECT * FROM sales WHERE sync_uuid = ?", {saleUuid})) return sale;
    const std::optional<DeletedDocument> deleted = _deletedDocument(db, saleUuid);
    if (!deleted || !deleted->document.is_object()) return std::nullopt;
    _undoDeletion(db, *deleted);
    postSaleVersion(db, deleted->document, std::nullopt, deleted->placed, operationTimeText());
    std::optional<Row> sale = db.row("SELECT * FROM sales WHERE sync_uuid = ?", {saleUuid});
    // The payments allocated to it that are still booked here count for it again, within what it owes.
    for (const Json& allocation : deleted->allocations) {
        db.exec("INSERT INTO customer_payment_allocations (ledger_id, customer_id, sale_id, amount, created_at) "
                "SELECT id, ?, ?, ?, ? FROM customer_ledger WHERE id = ? AND customer_id = ?",
                {allocation.at("customer_id"), sale->at("id"), allocation.at("amount"), allocation.at("created_at"),
                 allocation.at("ledger_id"), sale->at("customer_id")});
    }
    const double owed = jsonDouble(sale->at("total")) - jsonDouble(sale->at("paid"));
    _normalizeSaleAllocations(db, jsonInt(sale->at("id")), owed > 0 ? owed : 0);
    if (deleted->here) noteDocument(db, "sale", jsonString(sale->at("invoice_no")), msg::cameBackForReturn);
    return sale;
}

// Every line a return takes goods back from stands in the sale at no less than all that was
// returned of it: a line that an edit made without having heard of the return lowered below that,
// or left out, comes back at that quantity, the sale posted again where its stock changes stand.
void holdReturnedLines(Db& db, const Row& sale, const std::vector<Json>& elements) {
    const std::unordered_map<std::string, double> returned = returnedByLine(db, sale.at("id"));
    Json document = heldSalePayload(db, sale);
    if (!_holdReturnedQuantities(document, elements, "sale_item_uuid", "price", returned)) return;
    postSaleVersion(db, document, sale, _documentPlace(db, "sale", sale), operationTimeText());
    noteDocument(db, "sale", jsonString(sale.at("invoice_no")), msg::keptReturnedQuantity);
}

}  // namespace

void applyRemoteSaleEvent(Db& db, const Json& payload) {
    const std::string aggregate = payloadText(payload, "aggregate_uuid").value_or("");
    const std::string action = payloadText(payload, "action").value_or("");
    if (aggregate.empty() || (action != "created" && action != "updated" && action != "deleted"))
        throw FormatError(msg::badSaleEvent);

    const std::optional<Row> local = db.row("SELECT * FROM sales WHERE sync_uuid = ?", {aggregate});
    const std::string t = operationTimeText();
    if (action == "deleted") {
        // Nothing of it here; or it has returns, which its deletion had not heard of: the
        // document stays with them, on every computer.
        if (!local || hasReturns(db, local->at("id"))) return;
        const StockPlace place = replayedDocumentPlace(db, payload, action, true, t);
        _removeSale(db, *local, place, false, place.at);
        return;
    }

    switch (versionArrival(local, !local && _documentDeleted(db, aggregate), payload)) {
    case VersionArrival::late: return;
    case VersionArrival::whileDeleted: {
        const std::optional<DeletedDocument> deleted = _deletedDocument(db, aggregate);
        if (deleted->document.is_object() && replacesHeld(sentVersion(payload), sentVersion(deleted->document))) {
            _keepDeletedVersion(db, aggregate, payload, replayedDocumentPlace(db, payload, action, true, t));
        }
        return;
    }
    case VersionArrival::overOwnEdit:
        noteDocument(db, "sale", jsonString(local->at("invoice_no")), msg::tookOtherEdit);
        break;
    case VersionArrival::post: break;
    }
    const StockPlace place = replayedDocumentPlace(db, payload, action, local.has_value(), t);
    if (postSaleVersion(db, payload, local, place, t) && local) {
        noteDocument(db, "sale", jsonString(local->at("invoice_no")), msg::keptReturnedQuantity);
    }
}

void applyRemoteSaleReturnEvent(Db& db, const Json& payload) {
    const std::string aggregate = payloadText(payload, "aggregate_uuid").value_or("");
    if (aggregate.empty()) throw FormatError(msg::badSaleReturnEvent);
    if (!db.value("SELECT 1 FROM sale_returns WHERE sync_uuid = ?", {aggregate}).is_null()) return;

    const std::optional<Row> found = returnedSale(db, payloadText(payload, "sale_uuid").value_or(""));
    if (!found) throw FormatError(msg::returnedSaleNotArrived);
    const std::vector<Json> elements = payloadMaps(payload, "items");
    holdReturnedLines(db, *found, elements);
    const Row sale = *db.row("SELECT * FROM sales WHERE id = ?", {found->at("id")});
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
        {number, sale.at("id"), sale.at("customer_id"), total, refund, nullable(payloadText(ret, "note")), c, aggregate,
         payloadInteger(ret, "sync_version").value_or(1), order});
    const long long returnId = db.lastInsertId();

    for (const Json& element : elements) {
        const std::optional<Row> line = db.row("SELECT * FROM sale_items WHERE sale_id = ? AND sync_uuid = ?",
                                               {sale.at("id"), payloadText(element, "sale_item_uuid").value_or("")});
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
    if (!sale.at("customer_id").is_null()) {
        _customerEntry(db, jsonInt(sale.at("customer_id")), "sale_return", returnId, number, refund, total, c);
    }
}

}  // namespace tpos
