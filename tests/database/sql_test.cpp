#include <gtest/gtest.h>

#include <functional>

#include "database/sql.h"
#include "support/temp_db.h"

using namespace tpos;

// A statement refused by the database leaves its cached statement ready for the next call: the
// same text with good values works, and its error reaches only the call that caused it.
TEST(Db, RefusedStatementDoesNotFailTheNextCallOfTheSameText) {
    test::TempFolder folder;
    Db db(folder.file("plain.db"));
    db.script("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE); INSERT INTO t (name) VALUES ('a');");

    struct Case {
        const char* call;
        std::function<Json(const std::string& name)> run;
    };
    const Case cases[] = {
        {"exec", [&](const std::string& name) { return Json(db.exec("INSERT INTO t (name) VALUES (?)", {name})); }},
        {"rows",
         [&](const std::string& name) { return Json(db.rows("INSERT INTO t (name) VALUES (?) RETURNING name", {name})); }},
        {"row",
         [&](const std::string& name) { return Json(*db.row("INSERT INTO t (name) VALUES (?) RETURNING name, 1", {name})); }},
        {"value", [&](const std::string& name) { return db.value("INSERT INTO t (name) VALUES (?) RETURNING 'v:' || name", {name}); }},
    };
    const Json expected[] = {1, Json::array({{{"name", "rows"}}}), {{"name", "row"}, {"1", 1}}, "v:value"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        try {
            c.run("a");
            ADD_FAILURE() << c.call << ": the duplicate was stored";
        } catch (const SQLite::Exception& e) {
            EXPECT_NE(std::string(e.what()).find("UNIQUE constraint failed"), std::string::npos) << c.call;
        }
        EXPECT_EQ(c.run(c.call), expected[i]) << c.call;
        EXPECT_THROW(c.run("a"), SQLite::Exception) << c.call;  // refused again, with its own error
    }
    EXPECT_EQ(db.value("SELECT count(*) FROM t"), 5);
}
