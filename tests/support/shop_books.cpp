#include "support/shop_books.h"

#include <tuple>

#include "database/payment_spreading.h"
#include "queries/product_queries.h"

namespace tpos::test {

std::string books(Db& db, bool withCosts, bool withNumbers) {
    Json out = Json::object();
    auto add = [&](const char* name, const std::string& sql) { out[name] = db.rows(sql); };
    // A document's number as this computer shows it: two tills that numbered alike each suffix the other's.
    const auto number = [withNumbers](const char* column) { return withNumbers ? std::string(column) + ", " : ""; };
    // A product archived here before it was ever sent (a joining computer's samples) is no part of them.
    add("stock",
        "SELECT sync_uuid, quantity FROM products WHERE active = 1 OR sync_state <> 'local' ORDER BY sync_uuid");
    if (withCosts) {
        add("prices",
            "SELECT sync_uuid, ROUND(cost_price, 6) AS cost, sale_price, wholesale_price "
            "FROM products WHERE active = 1 OR sync_state <> 'local' ORDER BY sync_uuid");
    }
    add("customers", "SELECT sync_uuid, balance FROM customers ORDER BY sync_uuid");
    add("suppliers", "SELECT sync_uuid, balance FROM suppliers ORDER BY sync_uuid");
    add("customer_ledger",
        "SELECT c.sync_uuid, COUNT(*), SUM(l.debit), SUM(l.credit) FROM customer_ledger l "
        "JOIN customers c ON c.id = l.customer_id GROUP BY c.sync_uuid ORDER BY c.sync_uuid");
    add("supplier_ledger",
        "SELECT s.sync_uuid, COUNT(*), SUM(l.debit), SUM(l.credit) FROM supplier_ledger l "
        "JOIN suppliers s ON s.id = l.supplier_id GROUP BY s.sync_uuid ORDER BY s.sync_uuid");
    // A corrected deposit travels as one more movement: the total agrees, not the entries.
    add("cash", "SELECT ROUND(SUM(CASE WHEN type = 'قبض' THEN amount ELSE -amount END), 6) AS net FROM cash_entries");
    add("sales",
        "SELECT sync_uuid, " + number("invoice_no") +
            "customer_name, total, paid, cost_total, sync_version, order_time FROM sales ORDER BY sync_uuid");
    add("sale_items",
        "SELECT s.sync_uuid AS sale, i.sync_uuid, i.quantity, i.base_quantity, i.price, i.total "
        "FROM sale_items i JOIN sales s ON s.id = i.sale_id ORDER BY i.sync_uuid");
    add("sale_returns",
        "SELECT sync_uuid, " + number("return_no") +
            "total, refund_amount, order_time FROM sale_returns ORDER BY sync_uuid");
    add("purchases",
        "SELECT sync_uuid, " + number("invoice_no") +
            "total, paid, sync_version, order_time FROM purchases ORDER BY sync_uuid");
    add("sale_return_items",
        "SELECT r.sync_uuid AS ret, i.sync_uuid AS line, ri.sync_uuid, ri.quantity, ri.total FROM sale_return_items ri "
        "JOIN sale_returns r ON r.id = ri.return_id JOIN sale_items i ON i.id = ri.sale_item_id ORDER BY ri.sync_uuid");
    add("purchase_items",
        "SELECT p.sync_uuid AS purchase, i.sync_uuid, i.quantity, i.base_quantity, i.cost_price, i.sale_price, "
        "i.wholesale_price" + std::string(withCosts ? ", i.replaced_cost" : "") +
            " FROM purchase_items i JOIN purchases p ON p.id = i.purchase_id ORDER BY i.sync_uuid");
    add("purchase_return_items",
        "SELECT r.sync_uuid AS ret, i.sync_uuid AS line, ri.sync_uuid, ri.quantity, ri.total "
        "FROM purchase_return_items ri JOIN purchase_returns r ON r.id = ri.purchase_return_id "
        "JOIN purchase_items i ON i.id = ri.purchase_item_id ORDER BY ri.sync_uuid");
    add("purchase_returns",
        "SELECT sync_uuid, " + number("return_no") +
            "total, refund_amount, order_time FROM purchase_returns ORDER BY sync_uuid");
    // A document's order time (its creation's) places it alike on every computer.
    add("stocktakes", "SELECT sync_uuid" + std::string(withNumbers ? ", stocktake_no" : "") +
                          ", order_time FROM stocktakes ORDER BY sync_uuid");
    // A count's difference is the books' stock at its time against the count, whoever heard of what first.
    add("stocktake_items",
        "SELECT sync_uuid, counted_quantity, system_quantity, difference FROM stocktake_items ORDER BY sync_uuid");
    add("movements",
        "SELECT p.sync_uuid, m.movement_type, COUNT(*), SUM(m.quantity_in), SUM(m.quantity_out) "
        "FROM inventory_movements m JOIN products p ON p.id = m.product_id "
        "WHERE m.movement_type <> 'adjustment' GROUP BY p.sync_uuid, m.movement_type ORDER BY p.sync_uuid, "
        "m.movement_type");
    add("expenses", "SELECT sync_uuid, category, amount, note, active FROM expenses ORDER BY sync_uuid");
    add("closings", "SELECT sync_uuid, expected_amount, counted_amount FROM cash_closings ORDER BY sync_uuid");
    // Which payment (by the event that posted it) gives which sale how much.
    add("allocations",
        "SELECT s.sync_uuid, l.event_uuid, a.amount FROM customer_payment_allocations a "
        "JOIN sales s ON s.id = a.sale_id JOIN customer_ledger l ON l.id = a.ledger_id "
        "ORDER BY s.sync_uuid, l.event_uuid, a.amount");
    // Each product's history as the report reads it, in the shop's order of time with its running
    // balances: each line by its document's sync id (a corrected or deleted document's lines too).
    Json history = Json::array();
    for (const Row& product :
         db.rows("SELECT id, sync_uuid FROM products WHERE active = 1 OR sync_state <> 'local' ORDER BY sync_uuid")) {
        Json lines = Json::array();
        for (const Row& line : productMovementLines(db, jsonInt(product.at("id")), "", 1000000, 0)) {
            lines.push_back(Json::array({line.at("reference_type"), line.value("reference_uuid", Json()),
                                         line.at("quantity_in"), line.at("quantity_out"), line.at("balance_after")}));
        }
        history.push_back(Json{{"sync_uuid", product.at("sync_uuid")}, {"lines", lines}});
    }
    out["history"] = history;
    return out.dump(1);
}

std::string unsoundBooks(Db& db) {
    std::string sql;
    for (const auto& [what, table, lines, column] :
         {std::tuple("sale", "sales", "sale_items", "sale_id"), std::tuple("purchase", "purchases", "purchase_items", "purchase_id"),
          std::tuple("sale return", "sale_returns", "sale_return_items", "return_id"),
          std::tuple("purchase return", "purchase_returns", "purchase_return_items", "purchase_return_id")}) {
        sql += std::string("SELECT '") + what + "' AS what, d.sync_uuid FROM " + table + " d WHERE ABS(d.total - " +
               "(SELECT COALESCE(SUM(total), 0) FROM " + lines + " WHERE " + column + " = d.id)) > 0.005 UNION ALL ";
    }
    sql += "SELECT 'payment', l.event_uuid FROM customer_ledger l JOIN customer_payment_allocations a "
           "ON a.ledger_id = l.id GROUP BY l.id HAVING SUM(a.amount) > l.credit + 0.000001 "
           "UNION ALL SELECT 'owed', s.sync_uuid FROM sales s JOIN customer_payment_allocations a ON a.sale_id = s.id "
           "GROUP BY s.id HAVING SUM(a.amount) > " + kSaleOwed + " + 0.000001";
    Json unsound = db.rows(sql);
    // What spreading every payment again by the rule would change: the allocations a computer
    // reached, change by change, are the rule's.
    const auto allocations = [&db] {
        return db.rows("SELECT ledger_id, sale_id, amount FROM customer_payment_allocations ORDER BY ledger_id, sale_id");
    };
    const Json held = allocations();
    {
        Transaction again(db);
        spreadEveryPayment(db);
        if (allocations() != held) unsound.push_back(Json{{"what", "spread again"}, {"held", held}, {"rule", allocations()}});
    }
    return jsonText(unsound);
}

}  // namespace tpos::test
