#include "schema_shape.h"

#include <QFile>

#include <algorithm>
#include <stdexcept>

#include "common/json.h"

namespace tpos::test {
namespace {

std::string text(const Json& v) { return v.is_null() ? "NULL" : jsonString(v); }

std::string withoutSpaces(std::string s) {
    // The lambda takes unsigned char because std::isspace is undefined for negative values, which
    // the bytes of Arabic text are where char is signed.
    s.erase(std::remove_if(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); }), s.end());
    return s;
}

}  // namespace

std::string schemaShape(Db& db) {
    std::string out;
    for (const Row& t : db.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                                "ORDER BY name")) {
        const std::string table = jsonString(t["name"]);
        const std::string q = quoteIdentifier(table);
        out += "table " + table + "\n";
        for (const Row& c : db.rows("PRAGMA table_info(" + q + ")")) {
            out += "  column " + text(c["cid"]) + " " + text(c["name"]) + " " + text(c["type"]) + " notnull=" +
                   text(c["notnull"]) + " default=" + text(c["dflt_value"]) + " pk=" + text(c["pk"]) + "\n";
        }
        for (const Row& f : db.rows("PRAGMA foreign_key_list(" + q + ")")) {
            out += "  fk " + text(f["from"]) + " -> " + text(f["table"]) + "(" + text(f["to"]) +
                   ") on delete " + text(f["on_delete"]) + "\n";
        }
        // index_list does not promise name order, so the lines are gathered and sorted first.
        std::vector<std::string> indexes;
        for (const Row& i : db.rows("PRAGMA index_list(" + q + ")")) {
            const std::string name = jsonString(i["name"]);
            std::string line = "  index " + (name.rfind("sqlite_autoindex", 0) == 0 ? std::string("<auto>") : name) +
                               " unique=" + text(i["unique"]) + " partial=" + text(i["partial"]) + " on";
            for (const Row& k : db.rows("PRAGMA index_xinfo(" + quoteIdentifier(name) + ")")) {
                // index_xinfo also lists the columns SQLite appends to reach the row, with key 0;
                // a key column without a name is an expression.
                if (jsonInt(k["key"]) == 1) line += " " + (k["name"].is_null() ? "<expr>" : text(k["name"]));
            }
            const Json sql = db.value("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?", {name});
            if (!sql.is_null()) line += " sql=" + withoutSpaces(jsonString(sql));
            indexes.push_back(line + "\n");
        }
        std::sort(indexes.begin(), indexes.end());
        for (const std::string& i : indexes) out += i;
    }
    return out;
}

std::vector<std::string> masterRows(Db& db) {
    std::vector<std::string> out;
    for (const Row& r : db.rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name")) {
        out.push_back(text(r["type"]) + "|" + text(r["name"]) + "|" + text(r["tbl_name"]) + "|" + text(r["sql"]));
    }
    return out;
}

void buildFixture(const std::string& path, const std::vector<std::string>& sqlFiles, int version) {
    Db db(path);
    for (const std::string& name : sqlFiles) {
        QFile file(QString(TPOS_TEST_DATA_DIR "/database/fixtures/") + QString::fromStdString(name));
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("no fixture " + name);
        db.script(file.readAll().toStdString());
    }
    db.setUserVersion(version);
}

// The condition is pasted in as SQL text, so it must be a whole expression; the default 1 holds
// for every row.
long long countRows(Db& db, const std::string& table, const std::string& where) {
    return jsonInt(db.value("SELECT COUNT(*) FROM " + quoteIdentifier(table) + " WHERE " + where));
}

}  // namespace tpos::test
