#pragma once
// Pieces the reads share: the outstanding amount of a sale, day bounds of a date-time, the LIKE
// pattern of a search text and sums read as doubles.
#include <string>

#include "common/json.h"
#include "common/time_text.h"
#include "database/sql.h"

namespace tpos {

// What is still owed on the sale aliased "s": total − paid − its allocations.
inline constexpr const char* kSaleOutstanding =
    "s.total - s.paid - COALESCE((SELECT SUM(a.amount) FROM customer_payment_allocations a WHERE a.sale_id = s.id), 0)";

// The local day of a date-time: "2026-03-14".
std::string dayText(TimePoint t);

// "%" + text + "%": "%" and "_" inside the text stay wildcards, as the search fields have always worked.
std::string containsPattern(const std::string& text);

// A single number read as a double (a sum over no rows is 0).
double sumOf(Db& db, const std::string& sql, const Params& params = {});

}  // namespace tpos
