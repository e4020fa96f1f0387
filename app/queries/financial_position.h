#pragma once
// The shop's money over its whole history: the cash box balance, what customers owe, the
// financial position, and the reconciliations that bring net assets to a counted value.
#include <string>
#include <vector>

#include "common/json.h"
#include "database/sql.h"

namespace tpos {

// Opening balance plus money in minus money out, rounded to 2 decimals.
double cashBalance(Db& db);
// The setting opening_balance read as every stored number is; 0 when it is missing or no number.
double openingBalance(Db& db);
// Every cash entry: money in ("قبض") minus money out (any other type); not rounded.
double cashMovements(Db& db);
// The positive balances of active customers (what they owe) and of active suppliers (what the shop owes).
double totalCustomerDebt(Db& db);
double totalSupplierDebt(Db& db);
// The stock of these product rows at cost: quantity × cost_price (a missing member counts 0),
// summed by sumOfProducts, so every page that values a stock shows one figure for it.
double inventoryValue(const std::vector<Row>& products);
// The stock at cost of the active products of every warehouse.
double inventoryValue(Db& db);
// A product row's stock counted in its sale unit: quantity ÷ sale_factor (a missing factor, or one
// that is no positive number, counts 1), the number sale_price is the price of.
double stockInSaleUnits(const Row& product);
// The stock of these product rows at sale prices: the stock in sale units × sale_price, summed as
// inventoryValue sums.
double inventoryValueAtSale(const std::vector<Row>& products);
// What the returned goods cost: each returned line's quantity, counted in its sale line's units,
// times that line's factor and its cost per base unit. Of every return, or of those made between
// the two local time texts of the period (both ends counted).
double returnedCost(Db& db);
double returnedCost(Db& db, const Params& period);

// {inventory, cash, receivables, payables, revenue, expenses, profit, reconciliations, netAssets}.
Json financialPosition(Db& db);

// Records target − computed net assets as an adjustment, then returns the position again.
// An infinite or NaN target is refused ("قيمة التسوية غير صالحة") and nothing is written.
Json reconcileFinancialPosition(Db& db, const std::string& note, double targetNetAssets);

// Every reconciliation, newest first.
std::vector<Row> financialReconciliations(Db& db);

}  // namespace tpos
