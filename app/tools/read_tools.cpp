// The read tools: products and stock, parties and their accounts, the cash box, the books'
// figures, invoices, period summaries and stock suggestions. Nothing here writes.
#include <QString>

#include <algorithm>
#include <cmath>

#include "account/auth_service.h"
#include "business/business_frame.h"
#include "common/money.h"
#include "common/text.h"
#include "common/time_text.h"
#include "language/arabic_text.h"
#include "language/store_memory.h"
#include "queries/document_queries.h"
#include "queries/financial_position.h"
#include "queries/ledgers.h"
#include "queries/product_queries.h"
#include "tools/tool_work.h"

namespace tpos::tools {
namespace {

using Mcp = TolvaneMcpTools;

// A missing query becomes empty text, which the searches treat as "no filter".
std::string queryOf(const Json& args) { return Mcp::string(args, "query", true).value_or(""); }

// Turns a total that the database returned as an integer into a floating-point number, so the
// answer has one number type whatever the rows held.
Json asDouble(const Json& value) { return jsonDouble(value); }

// For queries that yield a single figure. The statements passed in wrap SUM in COALESCE, so a
// period without rows gives 0 instead of null.
double sum(Db& db, const std::string& sql, const Params& params) { return jsonDouble(db.value(sql, params)); }

// Rows scored by the similarity of their name to the query (1 for an empty query), kept at
// 0.48 or more, best first, at most limit.
std::vector<std::pair<Row, double>> scoredByName(std::vector<Row> rows, const std::string& query, int limit) {
    const QString wanted = QString::fromStdString(trimmedText(query));
    std::vector<std::pair<Row, double>> kept;
    for (Row& row : rows) {
        const double score =
            wanted.isEmpty() ? 1.0 : ArabicText::similarity(QString::fromStdString(jsonString(row["name"])), wanted);
        // Example with limit 2 and scores 0.5, 0.9, 0.47, 0.9: the 0.47 is dropped here, the sort
        // puts the two 0.9 rows first in their original order, and the cut removes the 0.5.
        if (score >= 0.48) kept.emplace_back(std::move(row), score);
    }
    // Stable, so rows with equal scores keep the order of the read. With an empty query every
    // score is 1 and the result is simply the first rows as read.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    // The cut has to come after the sort, or a better match further down would be lost. The cast
    // relies on limit being at least 1, which Mcp::limit ensures.
    if (kept.size() > size_t(limit)) kept.resize(size_t(limit));
    return kept;
}

// A table name cannot be a bound parameter, so it is joined into the SQL text. It comes only from
// these two literals, never from the arguments.
const char* partyTable(Party party) { return party == Party::customers ? "customers" : "suppliers"; }

// The quantity of a product sold in completed sales of the period, in base units.
const char* kSoldInPeriod =
    "(SELECT COALESCE(SUM(i.quantity * i.conversion_factor), 0) FROM sale_items i JOIN sales s ON s.id = i.sale_id "
    "WHERE i.product_id = p.id AND s.status = 'completed' AND s.created_at >= ? AND s.created_at <= ?)";

}  // namespace

// Names are scored in memory, so up to 2000 products are read first and the caller's limit applies
// only after ranking. Passing that limit to the read would rank just the first few products.
Json searchProducts(Db& db, const Json& args, const ToolUser& user) {
    const std::string query = queryOf(args);
    const int limit = Mcp::limit(args);
    ProductsArgs read;
    read.limit = 2000;
    read.allWarehouses = true;
    const bool viewCost = userCan(user, "view_cost");
    Json out = Json::array();
    for (auto& [row, score] : scoredByName(products(db, read), query, limit)) {
        Json item = withoutKeys(row, {"image_path", "price_lots"});
        // Without the view_cost right both cost fields are removed from the answer. Any further
        // field that reveals cost has to be added here too.
        if (!viewCost) item = withoutKeys(item, {"cost_price", "last_purchase_cost"});
        item["match_confidence"] = score;
        out.push_back(std::move(item));
    }
    return out;
}

// The same view_cost right as in the search is handed on to productAnswer, which shapes the
// product's answer.
Json getProduct(Db& db, const Json& args, const ToolUser& user) {
    return productAnswer(activeProduct(db, Mcp::integer(args, "product_id")), userCan(user, "view_cost"));
}

Json getStock(Db& db, const Json& args, const ToolUser&) {
    const long long id = Mcp::integer(args, "product_id");
    const Row product = activeProduct(db, id);
    Json out = Json::object();
    out["product_id"] = id;
    out["name"] = product["name"];
    out["quantity"] = product["quantity"];
    // A product without a base unit is reported in its plain unit, so the quantity does not lose
    // its unit when unit is set.
    out["base_unit"] = product["base_unit"].is_null() ? product["unit"] : product["base_unit"];
    return out;
}

// The product id narrows the movements inside the query itself, so limit counts movements of this
// product only.
Json productMovements(Db& db, const Json& args, const ToolUser&) {
    const long long id = Mcp::integer(args, "product_id");
    InventoryMovementsArgs read;
    read.productId = id;
    return inventoryMovements(db, Mcp::limit(args), read);
}

// All active parties are read and scored before the limit applies. ORDER BY name matters because
// the scoring keeps the read order for ties: an empty query lists parties by name.
Json searchParties(Db& db, Party party, const Json& args) {
    const std::string query = queryOf(args);
    const int limit = Mcp::limit(args);
    const std::string sql = std::string("SELECT * FROM ") + partyTable(party) + " WHERE active = 1 ORDER BY name";
    Json out = Json::array();
    for (auto& [row, score] : scoredByName(db.rows(sql), query, limit)) {
        row["match_confidence"] = score;
        out.push_back(std::move(row));
    }
    return out;
}

// The id's key depends on the party, so a customer_id sent for a supplier counts as a missing
// argument.
Json partyBalance(Db& db, Party party, const Json& args) {
    return activeParty(db, party, Mcp::integer(args, party == Party::customers ? "customer_id" : "supplier_id"));
}

// Takes only the id; no period or limit is read, in line with the statement tools' schemas.
Json partyStatement(Db& db, Party party, const Json& args) {
    if (party == Party::customers) return customerLedger(db, Mcp::integer(args, "customer_id"));
    return supplierLedger(db, Mcp::integer(args, "supplier_id"));
}

Json cashboxBalance(Db& db, const Json&, const ToolUser&) { return Json::object({{"balance", cashBalance(db)}}); }

Json inventoryValue(Db& db, const Json&, const ToolUser&) {
    // Every warehouse, valued as the reports and the inventory value page value it: a sale price
    // is the price of one sale unit.
    const std::vector<Row> products =
        db.rows("SELECT quantity, cost_price, sale_price, sale_factor FROM products WHERE active = 1");
    // The tpos:: prefix is needed: inside this namespace the plain name finds this function itself
    // and hides the one that values rows.
    return Json::object({{"value_at_cost", tpos::inventoryValue(products)},
                         {"value_at_sale", inventoryValueAtSale(products)}});
}

// Qualified for the same reason as in inventoryValue, since the function it calls has the same
// name.
Json financialPosition(Db& db, const Json&, const ToolUser&) { return tpos::financialPosition(db); }

Json salesInvoice(Db& db, const Json& args, const ToolUser&) {
    const long long id = Mcp::integer(args, "invoice_id");
    const auto invoice = saleById(db, id);
    // The next line dereferences invoice, so a missing one has to leave the function here. The
    // code not_found lets the model tell a wrong id from a failed read.
    if (!invoice) fail("not_found", "فاتورة البيع غير موجودة");
    return Json::object({{"invoice", *invoice}, {"items", saleItems(db, id)}});
}

Json purchaseInvoice(Db& db, const Json& args, const ToolUser&) {
    const long long id = Mcp::integer(args, "invoice_id");
    const auto invoice = purchaseById(db, id);
    if (!invoice) fail("not_found", "فاتورة الشراء غير موجودة");
    return Json::object({{"invoice", *invoice}, {"items", purchaseItems(db, id)}});
}

// The text filter is handed to the sales query together with the limit, whereas searchPurchases
// filters its rows here.
Json searchSales(Db& db, const Json& args, const ToolUser&) {
    const std::string query = queryOf(args);
    return sales(db, Mcp::limit(args), query);
}

// Matches the query as a piece of the invoice number, supplier name or creation time. Number and
// name are compared in lower case; a query of 2024-03 finds a purchase created at
// 2024-03-05T10:00. At most 1000 purchases are examined.
Json searchPurchases(Db& db, const Json& args, const ToolUser&) {
    const QString query = QString::fromStdString(queryOf(args)).toLower();
    const int limit = Mcp::limit(args);
    Json out = Json::array();
    for (Row& row : purchases(db, 1000)) {
        // Checked before each row, so the loop ends once enough matches are collected, and they
        // stay in the order purchases returned them.
        if (out.size() >= size_t(limit)) break;
        const bool kept = query.isEmpty() ||
                          QString::fromStdString(jsonString(row["invoice_no"])).toLower().contains(query) ||
                          QString::fromStdString(jsonString(row["supplier_name"])).toLower().contains(query) ||
                          QString::fromStdString(jsonString(row["created_at"])).contains(query);
        if (kept) out.push_back(std::move(row));
    }
    return out;
}

// Serves the sales, purchase and profit summaries. The bounds are inclusive and are echoed in the
// answer, so the reader sees which period was used when defaults applied.
Json summary(Db& db, Summary kind, const Json& args) {
    const auto [from, to] = Mcp::period(args);
    const Params period = {from, to};
    Json out = Json::object();
    out["from"] = from;
    out["to"] = to;
    if (kind == Summary::purchases) {
        const double bought = sum(db,
                                  "SELECT COALESCE(SUM(total), 0) FROM purchases WHERE status = 'completed' "
                                  "AND created_at >= ? AND created_at <= ?",
                                  period);
        // Returns count by their own date, not by that of the original purchase. A return of older
        // goods therefore lowers this period's net figure, which can even fall below zero.
        const double returned = sum(
            db, "SELECT COALESCE(SUM(total), 0) FROM purchase_returns WHERE created_at >= ? AND created_at <= ?", period);
        // purchases is net: 1000 bought and 150 returned gives purchases 850 and returns 150.
        // Subtracting returns from it again would count them twice.
        out["purchases"] = bought - returned;
        out["returns"] = returned;
        return out;
    }
    // Read only after the purchases branch has returned, since limit does nothing but size
    // top_products.
    const int limit = Mcp::limit(args);
    const double sold = sum(db,
                            "SELECT COALESCE(SUM(total), 0) FROM sales WHERE status = 'completed' "
                            "AND created_at >= ? AND created_at <= ?",
                            period);
    const double cost = sum(db,
                            "SELECT COALESCE(SUM(cost_total), 0) FROM sales WHERE status = 'completed' "
                            "AND created_at >= ? AND created_at <= ?",
                            period);
    const double returns =
        sum(db, "SELECT COALESCE(SUM(total), 0) FROM sale_returns WHERE created_at >= ? AND created_at <= ?", period);
    // The cost belonging to goods that came back in the period; it is taken off the cost of sales
    // below, as the returns are taken off the sales.
    const double returnedGoods = returnedCost(db, period);
    const double expenses = sum(db,
                                "SELECT COALESCE(SUM(amount), 0) FROM expenses WHERE active = 1 "
                                "AND expense_date >= ? AND expense_date <= ?",
                                period);
    // Counts completed sales only; a return lowers the sales figure but not this count.
    const long long invoices = jsonInt(db.value(
        "SELECT COUNT(*) FROM sales WHERE status = 'completed' AND created_at >= ? AND created_at <= ?", period));
    Json top = Json::array();
    // Ranked by quantity in base units, not by money: 3 units with a conversion factor of 12 count
    // as 36. Grouping by the name stored on the line as well as by id keeps lines with different
    // names in separate rows. Returned goods are not subtracted here.
    for (Row& row : db.rows("SELECT i.product_name, SUM(i.quantity * i.conversion_factor) AS quantity, "
                            "SUM(i.total) AS total FROM sale_items i JOIN sales s ON s.id = i.sale_id "
                            "WHERE s.status = 'completed' AND s.created_at >= ? AND s.created_at <= ? "
                            "GROUP BY i.product_id, i.product_name ORDER BY quantity DESC LIMIT ?",
                            {from, to, limit})) {
        row["quantity"] = asDouble(row["quantity"]);
        row["total"] = asDouble(row["total"]);
        top.push_back(std::move(row));
    }
    out["sales"] = sold - returns;
    out["invoice_count"] = invoices;
    out["returns"] = returns;
    // Cost, expenses and profit are added for the profit summary alone, so the sales summary does
    // not show them.
    if (kind == Summary::profit) {
        out["cost"] = cost - returnedGoods;
        out["expenses"] = expenses;
        // Example: sold 1000, returns 100, cost 600, returned cost 60 and expenses 50 give sales
        // 900, cost 540 and profit 900 - 540 - 50 = 310. The terms match the fields above, so a
        // change to one must be made in both places.
        out["profit"] = sold - returns - cost + returnedGoods - expenses;
    }
    out["top_products"] = std::move(top);
    return out;
}

// Reaching the threshold already counts, so a product with quantity 5 and low_stock 5 is listed,
// and so is one where both are 0. The smallest quantities come first.
Json lowStock(Db& db, const Json& args, const ToolUser&) {
    return db.rows("SELECT id, name, quantity, low_stock, base_unit, unit FROM products "
                   "WHERE active = 1 AND quantity <= low_stock ORDER BY quantity LIMIT ?",
                   {Mcp::limit(args)});
}

Json topDebtors(Db& db, const Json& args, const ToolUser&) {
    // A missing or null minimum means 0, and the comparison is strict, so by default only balances
    // above zero appear.
    double minimum = 0;
    if (args.is_object() && args.contains("minimum") && !args["minimum"].is_null()) {
        // The type is checked before the conversion. A value of another kind ends the call as
        // operation_failed, because this is a plain runtime_error.
        if (!args["minimum"].is_number()) throw std::runtime_error("minimum is not a number");
        minimum = args["minimum"].get<double>();
    }
    return db.rows("SELECT id, name, balance FROM customers WHERE active = 1 AND balance > ? "
                   "ORDER BY balance DESC LIMIT ?",
                   {minimum, Mcp::limit(args)});
}

Json reorderSuggestions(Db& db, const Json& args, const ToolUser&) {
    const auto [from, to] = Mcp::period(args);
    const int limit = Mcp::limit(args);
    Json out = Json::array();
    // The placeholders are filled by position: the two inside kSoldInPeriod come first in the SQL
    // text, then LIMIT, hence from, to, limit.
    for (Row& row : db.rows(std::string("SELECT p.id, p.name, p.quantity, p.low_stock, ") + kSoldInPeriod +
                                " AS sold FROM products p WHERE p.active = 1 AND p.quantity <= p.low_stock "
                                "ORDER BY sold DESC, p.quantity ASC LIMIT ?",
                            {from, to, limit})) {
        row["sold"] = asDouble(row["sold"]);
        // Aims to refill to twice the threshold: low_stock 10 and quantity 4 suggest 16, and a
        // quantity of -3 suggests 23. The floor of 0 matters only for a negative threshold. Sales
        // in the period affect the order of the rows, not this amount.
        row["suggested_quantity"] =
            std::max(0.0, jsonDouble(row["low_stock"]) * 2 - jsonDouble(row["quantity"]));
        out.push_back(std::move(row));
    }
    return out;
}

Json slowProducts(Db& db, const Json& args, const ToolUser&) {
    const auto [from, to] = Mcp::period(args);
    const int limit = Mcp::limit(args);
    Json out = Json::array();
    // Products with no sales in the period count as 0 through COALESCE and so come first, sorted
    // by name among themselves. Stock is not a condition, so products with nothing on hand are
    // listed too.
    for (Row& row : db.rows(std::string("SELECT p.id, p.name, p.quantity, ") + kSoldInPeriod +
                                " AS sold FROM products p WHERE p.active = 1 ORDER BY sold ASC, p.name LIMIT ?",
                            {from, to, limit})) {
        row["sold"] = asDouble(row["sold"]);
        out.push_back(std::move(row));
    }
    return out;
}

Json packagingRules(Db& db, const Json& args, const ToolUser&) {
    const Row product = activeProduct(db, Mcp::integer(args, "product_id"));
    Json out = Json::object();
    out["name"] = product["name"];
    const Json ladder = ladderFor(db, product).toJson();
    // Copies the ladder's keys to the top level of the answer. The unit and factor fields are set
    // afterwards, so they win if the ladder uses the same keys.
    for (auto it = ladder.begin(); it != ladder.end(); ++it) out[it.key()] = it.value();
    // Without a purchase unit of its own the product is bought in its plain unit; the sale unit
    // falls back the same way.
    out["purchase_unit"] = product["purchase_unit"].is_null() ? product["unit"] : product["purchase_unit"];
    out["sale_unit"] = product["sale_unit"].is_null() ? product["unit"] : product["sale_unit"];
    // A factor that is not a number becomes 1, meaning no conversion, so the answer always carries
    // a usable multiplier for both units.
    out["purchase_factor"] = product["purchase_factor"].is_number() ? jsonDouble(product["purchase_factor"]) : 1.0;
    out["sale_factor"] = product["sale_factor"].is_number() ? jsonDouble(product["sale_factor"]) : 1.0;
    return out;
}

}  // namespace tpos::tools
