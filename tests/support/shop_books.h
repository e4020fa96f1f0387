#pragma once
#include <string>

#include "database/sql.h"

namespace tpos::test {

// The books of a shop, by sync ids: stock, balances, ledgers, cash, documents, their stock
// movements, allocations and each product's history with its running balances; with the costs
// and prices when asked. Products archived here and
// never sent are left out. Two devices that saw the same documents, in whatever order and however
// often, hold the same books, costs and prices included. Without numbers, the documents' numbers
// are left out: each computer suffixes another's document whose number it already uses.
std::string books(Db& db, bool withCosts = true, bool withNumbers = true);

// What breaks the books' own bounds, as a list ("[]" when nothing): a document whose total is not
// its lines' (a sale, a purchase, a return of either), a payment giving more than its amount, a
// sale taking more than it owes, allocations other than spreading every payment again gives
// (tried in a transaction rolled back).
std::string unsoundBooks(Db& db);

}  // namespace tpos::test
