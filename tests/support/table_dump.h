#pragma once
// A text image of every table of a database (and its sqlite_sequence counters), so a test can
// assert that an operation changed nothing at all by comparing two dumps byte for byte.
#include <string>

#include "database/sql.h"

namespace tpos::test {

// Tables by name, rows by rowid; each value tagged with its storage class, reals with 17
// significant digits, so 2 and 2.0 differ and so do nearby doubles.
std::string dumpTables(Db& db);

// The number of rows of a table (the name comes from the test).
long long rowCount(Db& db, const std::string& table);

}  // namespace tpos::test
