#pragma once
// Pieces the reads share: what is still owed on a sale or a purchase, day bounds of a date-time,
// the LIKE pattern of a search text and sums read as doubles.
#include <string>

#include "common/json.h"
#include "common/time_text.h"
#include "database/payment_spreading.h"
#include "database/sql.h"

namespace tpos {

// What is still owed on the sale aliased "s": what it owes (kSaleOwed, database/payment_spreading.h)
// less its allocations, never below 0.
inline const std::string kSaleOutstanding =
    "MAX(0, " + kSaleOwed +
    " - COALESCE((SELECT SUM(a.amount) FROM customer_payment_allocations a WHERE a.sale_id = s.id), 0))";
// What is still owed on the purchase aliased "p": total − paid − what its returns to the supplier
// credited (each return's total less what the supplier refunded), to the cent, never below 0.
inline const std::string kPurchaseOutstanding =
    "MAX(0, ROUND(p.total - p.paid - COALESCE((SELECT SUM(r.total - r.refund_amount) FROM purchase_returns r "
    "WHERE r.purchase_id = p.id), 0), 2))";

// The local day of a date-time: "2026-03-14".
std::string dayText(TimePoint t);

// "%" + text + "%": "%" and "_" inside the text stay wildcards, as the search fields have always worked.
std::string containsPattern(const std::string& text);

// A single number read as a double (a sum over no rows is 0).
double sumOf(Db& db, const std::string& sql, const Params& params = {});

}  // namespace tpos
