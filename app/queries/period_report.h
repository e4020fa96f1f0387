#pragma once
// The period report: net sales, cost, expenses and profit over a range of days, the best and
// slowest sellers, low stock, purchases and returns, beside today's receivables, payables,
// stock value and cash.
#include "common/json.h"
#include "common/time_text.h"
#include "database/sql.h"

namespace tpos {

// The 17 members, in this order: sales, cost, expenses, grossProfit, profit, invoices, best,
// low, purchases, saleReturns, purchaseReturns, receivables, payables, inventoryValue, cash,
// slow, invoiceProfits. The range runs from the time text of from to 23:59:59.999 of to's day.
Json report(Db& db, TimePoint from, TimePoint to);

}  // namespace tpos
