#pragma once
// Emptying parts of the shop's data on the owner's request, one section at a time, each in one
// transaction: "sales", "purchases", "customers", "suppliers", "products", "expenses", "cash",
// "fresh_start" (documents gone, catalogue and the parties' balances kept as opening entries)
// and "all_business_data". Sections that documents still depend on are refused with a state
// error; an unknown section with an invalid-argument error. Nothing is queued for the other
// devices. Synchronous body on the open connection.
#include <string>

#include "database/sql.h"

namespace tpos {

void deleteSection(Db& db, const std::string& section);

}  // namespace tpos
