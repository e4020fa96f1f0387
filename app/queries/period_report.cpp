#include "queries/period_report.h"

#include "queries/financial_position.h"
#include "queries/query_parts.h"

namespace tpos {

Json report(Db& db, TimePoint from, TimePoint to) {
    // Both ends are compared as text with the stored times; the last day counts whole.
    const Params range{localTimeText(from), dayText(to) + "T23:59:59.999"};

    // One pass over the period's completed sales gives their total, their cost and their count.
    const Row sold = *db.row(
        "SELECT COALESCE(SUM(total), 0) AS total, COALESCE(SUM(cost_total), 0) AS cost, COUNT(*) AS count "
        "FROM sales WHERE status = 'completed' AND created_at BETWEEN ? AND ?",
        range);
    const double sales = jsonDouble(sold.at("total"));
    const double cost = jsonDouble(sold.at("cost"));
    const long long invoices = jsonInt(sold.at("count"));
    const double saleReturns =
        sumOf(db, "SELECT COALESCE(SUM(total), 0) FROM sale_returns WHERE created_at BETWEEN ? AND ?", range);
    const double returnedCost = sumOf(db,
                                      "SELECT COALESCE(SUM(ri.quantity * ri.cost_price), 0) FROM sale_return_items ri "
                                      "JOIN sale_returns r ON r.id = ri.return_id WHERE r.created_at BETWEEN ? AND ?",
                                      range);
    const double expenses = sumOf(
        db, "SELECT COALESCE(SUM(amount), 0) FROM expenses WHERE active = 1 AND expense_date BETWEEN ? AND ?", range);
    std::vector<Row> best = db.rows(
        "SELECT si.product_name, SUM(si.quantity) AS quantity, SUM(si.total) AS total FROM sales s "
        "JOIN sale_items si ON si.sale_id = s.id WHERE s.status = 'completed' AND s.created_at BETWEEN ? AND ? "
        "GROUP BY si.product_id, si.product_name ORDER BY quantity DESC LIMIT 10",
        range);
    std::vector<Row> low =
        db.rows("SELECT * FROM products WHERE active = 1 AND quantity <= low_stock ORDER BY quantity ASC LIMIT 30");
    const double purchases = sumOf(
        db, "SELECT COALESCE(SUM(total), 0) FROM purchases WHERE status = 'completed' AND created_at BETWEEN ? AND ?",
        range);
    const double purchaseReturns =
        sumOf(db, "SELECT COALESCE(SUM(total), 0) FROM purchase_returns WHERE created_at BETWEEN ? AND ?", range);
    const double receivables = totalCustomerDebt(db);
    const double payables = totalSupplierDebt(db);
    const double stockValue = inventoryValue(db);
    // Every active product, also those the period's completed sales never touched (sold 0). The
    // period's lines are summed first, so the catalogue is joined to one row per product sold.
    std::vector<Row> slow = db.rows(
        "SELECT p.name, p.quantity, p.sale_price, COALESCE(t.sold, 0) AS sold FROM products p LEFT JOIN ("
        "SELECT si.product_id, SUM(si.quantity) AS sold FROM sales s JOIN sale_items si ON si.sale_id = s.id "
        "WHERE s.status = 'completed' AND s.created_at BETWEEN ? AND ? GROUP BY si.product_id) t "
        "ON t.product_id = p.id WHERE p.active = 1 ORDER BY sold ASC, p.name LIMIT 20",
        range);
    std::vector<Row> invoiceProfits = db.rows(
        "SELECT invoice_no, customer_name, total, paid, total - cost_total AS profit, created_at FROM sales "
        "WHERE status = 'completed' AND created_at BETWEEN ? AND ? ORDER BY created_at DESC LIMIT 100",
        range);
    const double cash = cashBalance(db);

    Json out = Json::object();
    out["sales"] = sales - saleReturns;
    out["cost"] = cost - returnedCost;
    out["expenses"] = expenses;
    out["grossProfit"] = sales - saleReturns - cost + returnedCost;
    out["profit"] = sales - saleReturns - cost + returnedCost - expenses;
    out["invoices"] = invoices;
    out["best"] = std::move(best);
    out["low"] = std::move(low);
    out["purchases"] = purchases - purchaseReturns;
    out["saleReturns"] = saleReturns;
    out["purchaseReturns"] = purchaseReturns;
    out["receivables"] = receivables;
    out["payables"] = payables;
    out["inventoryValue"] = stockValue;
    out["cash"] = cash;
    out["slow"] = std::move(slow);
    out["invoiceProfits"] = std::move(invoiceProfits);
    return out;
}

}  // namespace tpos
