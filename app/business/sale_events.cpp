// Sales, their edits and deletions, and sale returns made on another device.
#include <unordered_map>
#include <utility>

#include "business/allocations.h"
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

const ReplayedKind& saleKind();

// The number a replayed document is stored under: the sent one, else a replacement fixed by the
// aggregate id; a number this device already uses gets the aggregate's first characters.
std::string replayedNumber(Db& db, const char* takenSql, Params takenParams, std::optional<std::string> sent,
                           const std::string& fallback, const std::string& aggregate) {
    std::string number = sent.value_or(fallback);
    takenParams.insert(takenParams.begin(), number);
    if (!db.value(takenSql, takenParams).is_null()) number.append("-").append(leading(aggregate, 4));
    return number;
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
// without having heard of the return), the sale's total and cost then the sum of its lines: true
// when one did.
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
        returned = _returnedByLine(db, saleKind(), local->at("id"));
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

    const DocumentVersion version = sentVersion(payload, msg::badSaleEvent);
    Row sale = Row::object();
    sale["invoice_no"] = number;
    sale["customer_id"] = customerId;
    sale["customer_name"] = payloadText(invoice, "customer_name").value_or(msg::walkInCustomer);
    double total = payloadNumber(invoice, "total").value_or(0);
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
    sale["order_time"] = documentOrderTime(invoice, jsonString(sale["created_at"]), local);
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
    } else {
        saleId = db.insert("sales", sale);
    }

    const MetLines met = _meetHeldLines(held, items, returned);
    LinesSum sum;
    for (size_t i = 0; i < items.size(); ++i) {
        const Json& item = items[i];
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
        line.syncVersion = sentVersionNumber(item, "sync_version", msg::badSaleEvent).value_or(1);
        if (met.lines[i].quantity != line.quantity) {
            line.quantity = met.lines[i].quantity;
            line.base = line.quantity * line.factor;
            line.total = lineAmount(line.quantity, line.price);
        }
        sum.add(line.total, line.base, line.cost);
        postLine(db, saleId, met.lines[i].heldId, line, number, place);
    }
    for (const auto& [index, quantity] : met.kept) {
        const Row& row = held[index];
        PostedLine line{.product = *db.row("SELECT * FROM products WHERE id = ?", {row.at("product_id")})};
        line.quantity = quantity;
        line.factor = row.at("conversion_factor").is_number() ? jsonDouble(row.at("conversion_factor")) : 1;
        line.base = line.quantity * line.factor;
        line.price = jsonDouble(row.at("price"));
        line.cost = jsonDouble(row.at("cost_price"));
        line.total = lineAmount(line.quantity, line.price);
        line.name = jsonString(row.at("product_name"));
        line.syncUuid = jsonString(row.at("sync_uuid"));
        line.syncVersion = jsonInt(row.at("sync_version"), 1);
        sum.add(line.total, line.base, line.cost);
        postLine(db, saleId, row.at("id"), line, number, place);
    }
    for (const Json& dropped : met.dropped) db.exec("DELETE FROM sale_items WHERE id = ?", {dropped});
    if (met.keptReturned) {
        total = sum.roundedTotal();
        db.exec("UPDATE sales SET total = ?, cost_total = ? WHERE id = ?", {total, sum.roundedCost(), saleId});
    }

    if (paid > 0) {
        insertCashEntry(db, msg::cashIn, msg::salesCategory, paid, msg::saleInvoicePrefix + number, number,
                        jsonString(sale["created_at"]));
    }
    if (!customerId.is_null()) _customerEntry(db, jsonInt(customerId), "sale", saleId, number, total, paid, t);
    // As on the computer that made the version: the payments that name the sale give it what it
    // owes now, in their order of time; those of a customer it no longer has, nothing.
    if (!customerId.is_null() || (local && !local->at("customer_id").is_null()))
        _settleAllocations(db, {.sales = {saleId}});
    return met.keptReturned;
}

// A sale brought back for a return takes back what the payments naming it (their versions now
// standing) give it, which its posting settled. A payment that was allocated to it when it was
// deleted and has never named its sales since (deleted before payments kept them) names it again.
void saleCameBack(Db& db, const Row& sale, const DeletedDocument& deleted) {
    std::vector<long long> payments;
    for (const Json& allocation : deleted.allocations) {
        const long long ledgerId = jsonInt(allocation.at("ledger_id"));
        if (_nameSaleAgain(db, ledgerId, jsonString(sale.at("sync_uuid")))) payments.push_back(ledgerId);
    }
    if (!payments.empty()) _settleAllocations(db, {.payments = payments});
}

const ReplayedKind& saleKind() {
    static const ReplayedKind kind{
        .entityType = "sale",
        .table = "sales",
        .hasReturnsSql = "SELECT 1 FROM sale_returns WHERE sale_id = ? LIMIT 1",
        .returnedSql = "SELECT i.sync_uuid, SUM(r.quantity) AS returned FROM sale_items i "
                       "JOIN sale_return_items r ON r.sale_item_id = i.id WHERE i.sale_id = ? GROUP BY i.id",
        .lineKey = "sale_item_uuid",
        .priceKey = "price",
        .badEvent = msg::badSaleEvent,
        .held = heldSalePayload,
        .post = postSaleVersion,
        .remove = _removeSale,
        .cameBack = saleCameBack,
    };
    return kind;
}

}  // namespace

void applyRemoteSaleEvent(Db& db, const Json& payload) { _applyDocumentEvent(db, payload, saleKind()); }

void applyRemoteSaleReturnEvent(Db& db, const Json& payload) {
    const std::string aggregate = payloadText(payload, "aggregate_uuid").value_or("");
    if (aggregate.empty()) throw FormatError(msg::badSaleReturnEvent);
    if (!db.value("SELECT 1 FROM sale_returns WHERE sync_uuid = ?", {aggregate}).is_null()) return;

    const std::vector<Json> elements = payloadMaps(payload, "items");
    const std::optional<Row> found =
        _documentForReturn(db, saleKind(), payloadText(payload, "sale_uuid").value_or(""), elements);
    if (!found) throw FormatError(msg::returnedSaleNotArrived);
    const Row& sale = *found;
    const Json& ret = payloadMap(payload, "return");
    const double total = payloadNumber(ret, "total").value_or(0);
    const double refund = payloadNumber(ret, "refund_amount").value_or(0);
    const std::string number =
        replayedNumber(db, "SELECT 1 FROM sale_returns WHERE return_no = ? LIMIT 1", {}, payloadText(ret, "return_no"),
                       "SYNC-R-" + leading(aggregate, 6), aggregate);
    const std::optional<std::string> created = payloadText(ret, "created_at");
    const std::string c = statedOrOperationTime(db, created);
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
        // What the return credited lowers what the sale owes, and what payments give it.
        _settleAllocations(db, {.sales = {jsonInt(sale.at("id"))}});
    }
}

}  // namespace tpos
