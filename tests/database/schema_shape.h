#pragma once
// Helpers of the database tests: a text picture of a file's schema, fixture files built from SQL.
#include <string>
#include <vector>

#include "database/sql.h"

namespace tpos::test {

// Every table's columns (PRAGMA table_info), foreign keys and indexes, as text in name order,
// so two files can be compared whatever the spacing of the SQL that made them.
std::string schemaShape(Db& db);

// sqlite_master without root pages: "type|name|tbl_name|sql" in type and name order.
std::vector<std::string> masterRows(Db& db);

// Writes a file at path from fixture SQL files (tests/database/fixtures/) and stamps the version.
void buildFixture(const std::string& path, const std::vector<std::string>& sqlFiles, int version);

long long countRows(Db& db, const std::string& table, const std::string& where = "1");

}  // namespace tpos::test
