/*
 * Turns dates, search text and single-value queries into the forms the reads use.
 */
#include "queries/query_parts.h"

namespace tpos {

// The first ten characters are the date, as in "2026-03-14".
std::string dayText(TimePoint t) { return localTimeText(t).substr(0, 10); }

std::string containsPattern(const std::string& text) { return "%" + text + "%"; }

double sumOf(Db& db, const std::string& sql, const Params& params) { return jsonDouble(db.value(sql, params)); }

}  // namespace tpos
