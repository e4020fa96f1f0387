/*
 * Turns a database into text in two nested queries: the outer one lists the tables from SQLite's
 * catalogue, the inner one reads each table's rows, and values are appended by storage class. Row
 * counts use the same identifier quoting.
 */
#include "support/table_dump.h"

#include <SQLiteCpp/Column.h>
#include <sqlite3.h>

#include <cstdio>

namespace tpos::test {

std::string dumpTables(Db& db) {
    std::string out;
    SQLite::Statement tables(db.raw(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    while (tables.executeStep()) {
        const std::string name = tables.getColumn(0).getString();
        out += "== " + name + "\n";
        // A table declared WITHOUT ROWID has no such column, so this statement would throw on one.
        SQLite::Statement rows(db.raw(), "SELECT * FROM " + quoteIdentifier(name) + " ORDER BY rowid");
        const int n = rows.getColumnCount();
        while (rows.executeStep()) {
            for (int i = 0; i < n; ++i) {
                const SQLite::Column c = rows.getColumn(i);
                if (i > 0) out += " | ";
                switch (c.getType()) {
                    case SQLITE_NULL:
                        out += "NULL";
                        break;
                    case SQLITE_INTEGER:
                        out += "i:" + std::to_string(c.getInt64());
                        break;
                    case SQLITE_FLOAT: {
                        char buf[40];
                        // Seventeen digits bring a finite double back exactly: 0.1 is written
                        // r:0.10000000000000001. The longest such text, sign and exponent
                        // included, is 26 characters and fits the buffer.
                        std::snprintf(buf, sizeof buf, "r:%.17g", c.getDouble());
                        out += buf;
                        break;
                    }
                    default:
                        out += "t:" + c.getString();
                        break;
                }
            }
            out += "\n";
        }
    }
    return out;
}

long long rowCount(Db& db, const std::string& table) {
    return jsonInt(db.value("SELECT COUNT(*) FROM " + quoteIdentifier(table)));
}

}  // namespace tpos::test
