/*
 * Works out the shop's cash, debts, stock value, profit and net assets from the stored tables each
 * time it is asked. Small reads each give one figure, and financialPosition() combines them.
 * reconcileFinancialPosition() stores the gap to a target as an adjustment, which the next
 * computation adds to net assets. A changed filter or sign in one small read therefore moves the
 * position and any later adjustment.
 */
#include "queries/financial_position.h"

#include <QString>

#include <cmath>

#include "common/errors.h"
#include "common/money.h"
#include "common/number_text.h"
#include "common/text.h"
#include "common/time_text.h"
#include "database/cash_entry_words.h"
#include "database/settings_store.h"
#include "queries/query_parts.h"

namespace tpos {

double openingBalance(Db& db) {
    const auto value = parseNumber(QString::fromStdString(readSetting(db, "opening_balance")));
    // Infinity and NaN are turned to 0 as well, since either would spread into the cash balance
    // and net assets.
    return value && std::isfinite(*value) ? *value : 0;
}

double cashMovements(Db& db) {
    return sumOf(db, "SELECT COALESCE(SUM(CASE WHEN type = ? THEN amount ELSE -amount END), 0) FROM cash_entries",
               {msg::cashIn});
}

// Rounds once, after adding, so rounding errors of the two parts do not add up.
double cashBalance(Db& db) { return roundMoney(openingBalance(db) + cashMovements(db)); }

// Negative balances are left out, not set off against the others: balances of 200 and -50 give
// 200. The supplier total below follows the same rule.
double totalCustomerDebt(Db& db) {
    return sumOf(db, "SELECT COALESCE(SUM(balance), 0) FROM customers WHERE active = 1 AND balance > 0");
}

double totalSupplierDebt(Db& db) {
    return sumOf(db, "SELECT COALESCE(SUM(balance), 0) FROM suppliers WHERE active = 1 AND balance > 0");
}

double inventoryValue(const std::vector<Row>& products) {
    std::vector<std::pair<double, double>> lines;
    lines.reserve(products.size());
    for (const Row& product : products) {
        lines.emplace_back(jsonDouble(product.value("quantity", Json())),
                           jsonDouble(product.value("cost_price", Json())));
    }
    return sumOfProducts(lines);
}

// A stock of 24 with a sale_factor of 12 is 2 sale units. The test for a positive factor also
// prevents a division by zero.
double stockInSaleUnits(const Row& product) {
    const double factor = jsonDouble(product.value("sale_factor", Json()), 1);
    return jsonDouble(product.value("quantity", Json())) / (factor > 0 ? factor : 1);
}

double inventoryValueAtSale(const std::vector<Row>& products) {
    std::vector<std::pair<double, double>> lines;
    lines.reserve(products.size());
    for (const Row& product : products) {
        lines.emplace_back(stockInSaleUnits(product), jsonDouble(product.value("sale_price", Json())));
    }
    return sumOfProducts(lines);
}

// Reads only the two columns needed. A null column reads as 0, as a missing member does in the
// overload for rows, and both use the same summing, so the two agree on the same products.
double inventoryValue(Db& db) {
    std::vector<std::pair<double, double>> lines;
    db.forEach("SELECT quantity, cost_price FROM products WHERE active = 1", {}, [&lines](SQLite::Statement& row) {
        lines.emplace_back(row.getColumn(0).getDouble(), row.getColumn(1).getDouble());
    });
    return sumOfProducts(lines);
}

namespace {

// A returned line's quantity is in its sale line's units, its cost per base unit.
constexpr const char* kReturnedCostSum =
    "SELECT COALESCE(SUM(ri.quantity * COALESCE(si.conversion_factor, 1) * ri.cost_price), 0) FROM ";
// The LEFT JOIN keeps returned lines that have no matching sale line; their factor then counts as
// 1. Returning 2 units of factor 12 at a base cost of 1.5 gives 36. Both queries below must name
// the returned lines ri for these pieces to fit.
constexpr const char* kReturnedLineSale = " LEFT JOIN sale_items si ON si.id = ri.sale_item_id";

}  // namespace

double returnedCost(Db& db) {
    return sumOf(db, std::string(kReturnedCostSum) + "sale_return_items ri" + kReturnedLineSale);
}

// The period must hold exactly two values, start then end, to fill the two question marks.
double returnedCost(Db& db, const Params& period) {
    return sumOf(db,
                 std::string(kReturnedCostSum) + "sale_returns r JOIN sale_return_items ri ON ri.return_id = r.id" +
                     kReturnedLineSale + " WHERE r.created_at BETWEEN ? AND ?",
                 period);
}

Json financialPosition(Db& db) {
    const double inventory = inventoryValue(db);
    const double receivables = totalCustomerDebt(db);
    const double payables = totalSupplierDebt(db);
    const double sales = sumOf(db, "SELECT COALESCE(SUM(total), 0) FROM sales WHERE status = 'completed'");
    const double cost = sumOf(db, "SELECT COALESCE(SUM(cost_total), 0) FROM sales WHERE status = 'completed'");
    const double returns = sumOf(db, "SELECT COALESCE(SUM(total), 0) FROM sale_returns");
    const double returnedGoods = returnedCost(db);
    const double expenses = sumOf(db, "SELECT COALESCE(SUM(amount), 0) FROM expenses WHERE active = 1");
    const double cash = cashBalance(db);
    const double reconciliations =
        sumOf(db, "SELECT COALESCE(SUM(adjustment_amount), 0) FROM financial_reconciliations");

    Json out = Json::object();
    out["inventory"] = inventory;
    out["cash"] = cash;
    out["receivables"] = receivables;
    out["payables"] = payables;
    out["revenue"] = sales - returns;
    out["expenses"] = expenses;
    // Returned goods take their cost out along with their revenue. Sales 1000, returns 100, cost
    // 600, returned cost 60 and expenses 50 give 900 - 540 - 50 = 310.
    out["profit"] = (sales - returns) - (cost - returnedGoods) - expenses;
    out["reconciliations"] = reconciliations;
    out["netAssets"] = inventory + cash + receivables - payables + reconciliations;
    return out;
}

Json reconcileFinancialPosition(Db& db, const std::string& note, double targetNetAssets) {
    if (!std::isfinite(targetNetAssets)) throw InvalidArgument("قيمة التسوية غير صالحة");
    // This figure already includes earlier adjustments, so only the remaining gap is stored: at
    // 9500, a target of 10000 records 500, and repeating it with nothing else changed records 0.
    // The position must be read before the insert, or the new row would count in its own gap.
    const double netAssets = jsonDouble(financialPosition(db).value("netAssets", Json(0.0)));
    db.exec("INSERT INTO financial_reconciliations (target_net_assets, adjustment_amount, note, created_at) "
            "VALUES (?, ?, ?, ?)",
            {targetNetAssets, targetNetAssets - netAssets, trimmedText(note), localTimeText(now())});
    return financialPosition(db);
}

// The id settles the order of rows that share a created_at.
std::vector<Row> financialReconciliations(Db& db) {
    return db.rows("SELECT * FROM financial_reconciliations ORDER BY created_at DESC, id DESC");
}

}  // namespace tpos
