#pragma once
#include <string>

#include "database/sql.h"

namespace tpos::test {

// The books of a shop, by sync ids: stock, balances, ledgers, cash, documents, their stock
// movements and allocations; with the costs and prices when asked. Products archived here and
// never sent are left out. Two devices that saw the same documents, in whatever order and however
// often, hold the same books, costs and prices included. Without numbers, the documents' numbers
// are left out: each computer suffixes another's document whose number it already uses.
std::string books(Db& db, bool withCosts = true, bool withNumbers = true);

}  // namespace tpos::test
