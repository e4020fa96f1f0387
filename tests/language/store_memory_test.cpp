// The taught aliases and the packaging rows, over the shop database.
#include <gtest/gtest.h>

#include "database/app_database.h"
#include "language/store_memory.h"
#include "support/temp_app_database.h"

namespace tpos {
namespace {

using test::wait;

class StoreMemoryTest : public ::testing::Test {
protected:
    Json sql(const std::string& query) {
        // The job captures the query by value, so it does not depend on the caller's string while
        // it waits to run on the database.
        auto job = [query](Db& db) { return Json(db.rows(query)); };
        return wait(AppDatabase::instance().run(std::move(job)));
    }
    void script(const std::string& text) {
        auto job = [text](Db& db) { db.script(text); };
        wait(AppDatabase::instance().run(std::move(job)));
    }

    // Members are built in declaration order and destroyed in reverse, so the temporary database
    // is set up before memory_ takes the instance and is torn down after it.
    test::TempAppDatabase temp_;
    StoreMemory memory_{AppDatabase::instance()};
};

TEST_F(StoreMemoryTest, RememberMovesAndCountsForgetMarksDeleted) {
    script("INSERT INTO products (id, name, created_at) VALUES (12, 'شاي', 'x'), (15, 'شاي 2', 'x')");
    wait(memory_.rememberAlias("  الشّاي الأخضر ", 12));
    // The query does not filter on deleted_at, so it also sees rows that were forgotten. The uuid
    // is checked only for presence.
    Json rows = sql("SELECT id, product_id, alias, normalized_alias, source, times_used, user_id, sync_uuid IS NOT NULL "
                    "AS has_uuid, deleted_at FROM product_aliases");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["alias"], "الشّاي الأخضر");
    EXPECT_EQ(rows[0]["normalized_alias"], "الشاي الاخضر");
    EXPECT_EQ(rows[0]["source"], "confirmed");
    EXPECT_EQ(rows[0]["times_used"], 1);
    EXPECT_EQ(rows[0]["has_uuid"], 1);

    wait(memory_.rememberAlias("الشاي الاخضر", 12));
    // All three spellings normalize to the same text, so they share one row. Its count goes 1, 2,
    // 3, while product and alias text follow the latest call, including the double space.
    wait(memory_.rememberAlias("الشاي  الاخضر", 15));
    rows = sql("SELECT id, product_id, alias, times_used FROM product_aliases");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["product_id"], 15);
    EXPECT_EQ(rows[0]["alias"], "الشاي  الاخضر");
    EXPECT_EQ(rows[0]["times_used"], 3);

    // These texts normalize to nothing, so neither call may add a row.
    for (const char* nothing : {"", "   ", "؟؟"}) {
        wait(memory_.rememberAlias(nothing, 12));
        wait(memory_.forgetAlias(nothing));
    }
    EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM product_aliases")[0]["n"], 1);

    // The row is found by normalized text, as this spelling with أ was never stored.
    wait(memory_.forgetAlias("الشاي الأخضر"));
    EXPECT_TRUE(wait(memory_.aliases()).empty());
    EXPECT_TRUE(wait(memory_.aliasesWithProducts()).empty());
    wait(memory_.rememberAlias("الشاي الأخضر", 12));
    rows = sql("SELECT times_used, deleted_at IS NULL AS live FROM product_aliases ORDER BY id");
    // Teaching a forgotten alias again starts a new row with a count of 1; the deleted row keeps
    // its 3.
    EXPECT_EQ(rows.dump(), R"([{"times_used":3,"live":0},{"times_used":1,"live":1}])");
    EXPECT_EQ(jsonText(Json(wait(memory_.aliases()))),
              R"([{"product_id":12,"alias":"الشاي الأخضر","normalized_alias":"الشاي الاخضر","times_used":1}])");
    EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM sync_outbox")[0]["n"], 0);
}

TEST_F(StoreMemoryTest, AliasesWithProductsLeftJoinNewestFirst) {
    script(R"SQL(
PRAGMA foreign_keys = OFF;
INSERT INTO products (id, name, active, created_at) VALUES (20, 'قهوة', 0, 'x');
INSERT INTO product_aliases (product_id, alias, normalized_alias, times_used, created_at, updated_at) VALUES
  (20, 'بن', 'بن', 2, 'x', '2026-01-01T00:00:00.000'),
  (77, 'غايب', 'غايب', 1, 'x', '2026-02-01T00:00:00.000');
PRAGMA foreign_keys = ON;
)SQL");
    // The alias without a product stays in the list with null product fields, and the inactive
    // product is listed with product_active 0.
    EXPECT_EQ(jsonText(Json(wait(memory_.aliasesWithProducts()))),
              R"([{"alias":"غايب","product_id":77,"times_used":1,"updated_at":"2026-02-01T00:00:00.000","product_name":null,"product_active":null},)"
              R"({"alias":"بن","product_id":20,"times_used":2,"updated_at":"2026-01-01T00:00:00.000","product_name":"قهوة","product_active":0}])");
}

TEST_F(StoreMemoryTest, PackagingRowsLeaveOutInactiveAndDeleted) {
    // Each of the last two rows fails one condition only: باكيت is inactive but not deleted, and
    // صندوق is deleted but still active. كروز is inserted before قطعة, so the expected order comes
    // from the level.
    script(R"SQL(
INSERT INTO products (id, name, created_at) VALUES (30, 'سجائر', 'x');
INSERT INTO product_packaging (product_id, unit_name, factor_to_below, level, active, deleted_at, created_at) VALUES
  (30, 'كروز', 10, 1, 1, NULL, 'x'),
  (30, 'قطعة', 1, 0, 1, NULL, 'x'),
  (30, 'باكيت', 20, 2, 0, NULL, 'x'),
  (30, 'صندوق', 50, 3, 1, 'y', 'x');
)SQL");
    const auto rows = wait(memory_.packagingRows(30));
    // This must be an ASSERT, because the lines below index into the rows.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["unit_name"], "قطعة");
    EXPECT_EQ(rows[1]["unit_name"], "كروز");
    EXPECT_TRUE(rows[1].contains("sync_uuid"));
}

}  // namespace
}  // namespace tpos
