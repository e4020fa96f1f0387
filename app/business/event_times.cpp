#include "business/event_times.h"

#include <array>
#include <map>
#include <set>
#include <string_view>

#include "business/purchases.h"
#include "common/errors.h"
#include "common/member_reads.h"
#include "common/time_text.h"
#include "database/stock_changes.h"

namespace tpos {
namespace {

bool readable(const Json& value) { return value.is_string() && parseOrderTimeText(value.get<std::string>()); }

// An order time moved: the time the rows hold and the time they take.
struct Move {
    std::string from;
    std::string to;
    bool moves() const { return !from.empty() && from != to; }
};

// A member of the payload that is a map, else the payload itself.
const Json& member(const Json& payload, const char* key) {
    const auto it = payload.find(key);
    return it != payload.end() && it->is_object() ? *it : payload;
}

// The rows to move, and the products whose stock and costs follow.
class Retiming {
public:
    explicit Retiming(Db& db) : db_(db), broughtBack_(broughtBackOrderTimes(db)) {}

    // A change whose members are of the wrong kind (one the pull parked) moves nothing, and the
    // others move as they would. The products it named only have their chains read again.
    void change(const ReceivedChange& c) {
        const size_t before = updates_.size();
        try {
            place(c);
        } catch (const TypeError&) {
            updates_.erase(updates_.begin() + static_cast<std::ptrdiff_t>(before), updates_.end());
        }
    }

private:
    // The move of a stated order time: to the earlier of it and the receipt, from where its rows
    // stand (where a restored or upgraded file's time was brought back to, else the time itself). A
    // change that stated none was placed here by its local time read in this computer's zone, and
    // takes the receipt.
    Move moveOf(const Json& object, const std::optional<std::string>& local, const std::string& receivedAt) {
        const auto stated = object.find("order_time");
        if (stated != object.end() && readable(*stated)) {
            const std::string& text = stated->get_ref<const std::string&>();
            const auto back = broughtBack_.find(text);
            if (back == broughtBack_.end()) return {text, std::min(text, receivedAt)};
            putBack_.push_back(text);
            return {back->second, std::min(text, receivedAt)};
        }
        const std::optional<std::string> placed = local ? orderTimeOfLocalText(*local) : std::nullopt;
        return {placed.value_or(""), receivedAt};
    }

    void place(const ReceivedChange& c) {
        if (!parseOrderTimeText(c.receivedAt) || !c.payload.is_object()) return;
        const Json& p = c.payload;
        const std::string& type = c.entityType;
        const std::string action = payloadText(p, "action").value_or("");
        const std::string aggregate = payloadText(p, "aggregate_uuid").value_or("");
        if (type == "sale" || type == "purchase") {
            const bool sale = type == "sale";
            const char* table = sale ? "sales" : "purchases";
            const Json& invoice = member(p, "invoice");
            const bool created = action == "created" || action.empty();
            // A new document is placed at its creation, an edit and a deletion at their own time.
            const Move place = created             ? moveOf(invoice, payloadText(invoice, "created_at"), c.receivedAt)
                               : action == "deleted" ? moveOf(p, payloadText(p, "deleted_at"), c.receivedAt)
                                                     : moveOf(p, payloadText(invoice, "updated_at"), c.receivedAt);
            const Move version = moveOf(p, payloadText(invoice, created ? "created_at" : "updated_at"), c.receivedAt);
            if (!place.moves() && !version.moves()) return;
            versionOf(table, p, version);
            if (!place.moves()) return;
            const std::optional<Row> doc =
                db_.row(std::string("SELECT id FROM ") + table + " WHERE sync_uuid = ?", {aggregate});
            if (doc && created) rows(table, "order_time", "id = ?", {doc->at("id")}, place);
            if (doc) {
                rows("inventory_movements", "order_time", "reference_id = ? AND reference_type = ?",
                     {doc->at("id"), type}, place, sale ? Goods::stock : Goods::stockAndCost);
            }
            // The undo of an edit or a deletion, and the movements an edit or deletion took away.
            const std::vector<long long> products = productsOf(p);
            if (action == "deleted" || products.empty()) {
                rows("stock_changes", "order_time", "1 = 1", {}, place);
            } else {
                for (const long long product : products) {
                    rows("stock_changes", "order_time", "product_id = ?", {product}, place);
                }
            }
            if (!sale) costs_.insert(products.begin(), products.end());
        } else if (type == "sale_return" || type == "purchase_return") {
            const bool sale = type == "sale_return";
            const char* table = sale ? "sale_returns" : "purchase_returns";
            const Json& ret = member(p, "return");
            const Move place = moveOf(p.contains("order_time") ? p : ret, payloadText(ret, "created_at"), c.receivedAt);
            if (!place.moves()) return;
            const std::optional<Row> doc =
                db_.row(std::string("SELECT id FROM ") + table + " WHERE sync_uuid = ?", {aggregate});
            if (!doc) return;
            rows(table, "order_time", "id = ?", {doc->at("id")}, place);
            rows("inventory_movements", "order_time", "reference_id = ? AND reference_type = ?", {doc->at("id"), type},
                 place, sale ? Goods::stock : Goods::stockAndCost);
        } else if (type == "stock_movement") {
            if (action == "stock_adjusted") {
                const Move place = moveOf(p, payloadText(p, "created_at"), c.receivedAt);
                if (!place.moves()) return;
                const Json product =
                    db_.value("SELECT id FROM products WHERE sync_uuid = ?", {payloadText(p, "product_uuid").value_or("")});
                if (product.is_null()) return;
                rows("inventory_movements", "order_time", "reference_id = ? AND reference_type = 'adjustment'",
                     {product}, place);
            } else {
                const Json& stocktake = member(p, "stocktake");
                const std::optional<std::string> confirmed = payloadText(stocktake, "confirmed_at");
                const Move place = moveOf(p.contains("order_time") ? p : stocktake,
                                          confirmed ? confirmed : payloadText(stocktake, "created_at"), c.receivedAt);
                if (!place.moves()) return;
                const Json doc = db_.value("SELECT id FROM stocktakes WHERE sync_uuid = ?", {aggregate});
                if (doc.is_null()) return;
                rows("stocktakes", "order_time", "id = ?", {doc}, place);
                rows("inventory_movements", "order_time", "reference_id = ? AND reference_type = 'stocktake'", {doc},
                     place);
                for (const Row& item : db_.rows("SELECT product_id FROM stocktake_items WHERE stocktake_id = ?", {doc})) {
                    stock_.insert(jsonInt(item.at("product_id")));
                }
            }
        } else {
            // A payment, account movement or expense: the version it holds.
            const Move version = moveOf(p, std::nullopt, c.receivedAt);
            if (!version.moves()) return;
            for (const char* table : {"customer_ledger", "supplier_ledger", "expenses"}) versionOf(table, p, version);
            // A customer's payment placed by this version among her payments, through later edits.
            if (const std::optional<std::string> eventId = payloadText(p, "event_uuid"))
                rows("customer_ledger", "spread_order_time", "spread_event_uuid = ?", {*eventId}, version, Goods::none);
        }
    }

public:
    bool apply() {
        forgetBroughtBack(db_, putBack_);
        if (updates_.empty()) return false;
        std::map<long long, StockChain> stock;
        std::map<long long, CostChain> costs;
        for (const long long product : stock_) stock.emplace(product, stockChain(db_, product));
        for (const long long product : costs_) costs.emplace(product, _costChain(db_, product));
        for (const Update& u : updates_) {
            db_.exec(std::string("UPDATE ") + u.table + " SET " + u.column + " = ? WHERE rowid = ?", {u.to, u.rowid});
        }
        for (const auto& [product, chain] : stock) followStockChain(db_, product, chain);
        for (const auto& [product, chain] : costs) _followCostChain(db_, product, chain);
        return true;
    }

private:
    enum class Goods { none, stock, stockAndCost };
    struct Update {
        const char* table;
        const char* column;
        long long rowid;
        std::string to;
    };

    // The rows of the table that the condition picks and that hold the move's time take its new time.
    void rows(const char* table, const char* column, const std::string& condition, Params params, const Move& move,
              Goods goods = Goods::stock) {
        if (!move.moves()) return;
        const bool products = std::string_view(table) == "inventory_movements" ||
                              std::string_view(table) == "stock_changes";
        params.push_back(move.from);
        for (const Row& row : db_.rows(std::string("SELECT rowid AS moved") + (products ? ", product_id" : "") +
                                           " FROM " + table + " WHERE " + condition + " AND " + column + " = ?",
                                       params)) {
            updates_.push_back({table, column, jsonInt(row.at("moved")), move.to});
            if (!products) continue;
            const long long product = jsonInt(row.at("product_id"));
            if (goods != Goods::none) stock_.insert(product);
            if (goods == Goods::stockAndCost) costs_.insert(product);
        }
    }

    // The version a document or a payment holds, posted by this event.
    void versionOf(const char* table, const Json& payload, const Move& move) {
        const std::optional<std::string> eventId = payloadText(payload, "event_uuid");
        if (!eventId) return;
        rows(table, "version_order_time", "version_event_uuid = ?", {*eventId}, move, Goods::none);
    }

    // The products a sale's or purchase's lines name, known here.
    std::vector<long long> productsOf(const Json& payload) {
        std::vector<long long> out;
        const auto items = payload.find("items");
        if (items == payload.end() || !items->is_array()) return out;
        for (const Json& item : *items) {
            const std::optional<std::string> uuid = item.is_object() ? payloadText(item, "product_uuid") : std::nullopt;
            if (!uuid) continue;
            const Json id = db_.value("SELECT id FROM products WHERE sync_uuid = ?", {*uuid});
            if (id.is_number_integer()) out.push_back(id.get<long long>());
        }
        return out;
    }

    Db& db_;
    std::map<std::string, std::string> broughtBack_;
    std::vector<std::string> putBack_;  // the times brought back whose changes were met
    std::vector<Update> updates_;
    std::set<long long> stock_;
    std::set<long long> costs_;
};

}  // namespace

bool _retimeChanges(Db& db, const std::vector<ReceivedChange>& changes) {
    Retiming retiming(db);
    for (const ReceivedChange& change : changes) retiming.change(change);
    return retiming.apply();
}

}  // namespace tpos
