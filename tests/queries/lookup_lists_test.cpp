/*
 * Checks that saving, renaming and archiving units and categories changes the row and queues a
 * matching sync_outbox entry, and that warehouses are saved without one. The tests run an
 * operation, then compare the stored row with the newest outbox entry, whose base version is the
 * row's version before the change. Refused calls are checked through their exceptions and table
 * dumps. The last test goes through AppQueries, where results and exceptions come back by way of
 * wait.
 */
#include "queries/lookup_lists.h"

#include "common/errors.h"
#include "queries/app_queries.h"
#include "queries_fixture.h"
#include "support/temp_app_database.h"

namespace tpos::test {
namespace {

class LookupListsTest : public QueriesTest {
protected:
    // The highest id is the entry written last, so call this right after the operation under test.
    // The outbox must not be empty, as the optional is dereferenced unchecked.
    Row lastOutbox() { return *db().row("SELECT * FROM sync_outbox ORDER BY id DESC LIMIT 1"); }
    Row rowOf(const char* table, long long id) {
        // A table name cannot be a bound parameter, so it is joined into the statement; the id is
        // bound. The row must exist.
        return *db().row(std::string("SELECT * FROM ") + table + " WHERE id = ?", {id});
    }
};

TEST_F(LookupListsTest, SavingANewNameQueuesTheRowWithoutItsLocalMembers) {
    const long long id = saveLookup(db(), "units", "  صندوق  ");
    const Row unit = rowOf("units", id);
    EXPECT_EQ(unit["name_ar"], "صندوق");
    EXPECT_EQ(unit["sync_version"], 1);
    EXPECT_EQ(unit["sync_state"], "pending");
    EXPECT_EQ(unit["created_at"], "2026-03-14T09:00:00.000");
    const Row outbox = lastOutbox();
    EXPECT_EQ(outbox["entity_type"], "unit");
    EXPECT_EQ(outbox["entity_uuid"], unit["sync_uuid"]);
    EXPECT_EQ(outbox["operation_type"], "upsert");
    // Version 1 was made from nothing, so its base is 0.
    EXPECT_EQ(outbox["base_version"], 0);
    EXPECT_TRUE(outbox["payload_hash"].is_null());
    EXPECT_EQ(outbox["created_at"], "2026-03-14T09:00:00.000");
    // The payload must equal the stored row less its local id and its sync state. Comparing whole
    // objects means a new column in units shows up here as well, unless the payload carries it.
    Json expected = unit;
    expected.erase("id");
    expected.erase("sync_state");
    EXPECT_EQ(Json::parse(jsonString(outbox["payload_json"])), expected);
    EXPECT_EQ(units(db()).back()["name_ar"], "لتر");  // by name: صندوق sorts before لتر
}

TEST_F(LookupListsTest, RenamingArchivingAndBringingBackRaiseTheVersion) {
    // Starting from 3 tells the row's own counter from a constant: the rename gives 4 on base 3,
    // the archiving 5 on base 4, and the return 6.
    db().exec("UPDATE categories SET sync_version = 3 WHERE id = 2");
    EXPECT_EQ(saveLookup(db(), "categories", "أدوات مكتبية", 2), 2);
    EXPECT_EQ(rowOf("categories", 2)["sync_version"], 4);
    EXPECT_EQ(lastOutbox()["base_version"], 3);

    archiveLookup(db(), "categories", 2);
    const Row archived = rowOf("categories", 2);
    EXPECT_EQ(archived["active"], 0);
    EXPECT_EQ(archived["sync_version"], 5);
    EXPECT_EQ(archived["deleted_at"], "2026-03-14T09:00:00.000");
    const Row deletion = lastOutbox();
    EXPECT_EQ(deletion["operation_type"], "delete");
    EXPECT_EQ(deletion["base_version"], 4);
    // A deletion sends just the row's sync id and the time, not its other columns.
    EXPECT_EQ(Json::parse(jsonString(deletion["payload_json"])),
              (Json{{"sync_uuid", archived["sync_uuid"]}, {"deleted_at", "2026-03-14T09:00:00.000"}}));
    for (const Row& r : categories(db())) EXPECT_NE(r["id"], 2);

    // Saving an archived row by its id revives it: active is set, deleted_at cleared, and the
    // change queued as an upsert.
    saveLookup(db(), "categories", "أدوات مكتبية", 2);
    const Row back = rowOf("categories", 2);
    EXPECT_EQ(back["active"], 1);
    EXPECT_TRUE(back["deleted_at"].is_null());
    EXPECT_EQ(back["sync_version"], 6);
    EXPECT_EQ(lastOutbox()["operation_type"], "upsert");

    // "بالوزن" has no sync id yet: it gets one when first saved.
    saveLookup(db(), "categories", "بالوزن", 4);
    // 36 characters is the length of a UUID written with its hyphens.
    EXPECT_EQ(jsonString(rowOf("categories", 4)["sync_uuid"]).size(), 36u);
}

TEST_F(LookupListsTest, RefusalsWriteNothing) {
    const std::string before = dumpTables(db());
    // products is a table too, but not one that may be edited as a lookup list. A bad table name
    // raises InvalidArgument, a missing row BadState.
    expectError<InvalidArgument>([&] { saveLookup(db(), "products", "x"); }, "جدول غير صالح");
    expectError<InvalidArgument>([&] { archiveLookup(db(), "units; DROP TABLE units", 1); }, "جدول غير صالح");
    expectError<BadState>([&] { saveLookup(db(), "units", "x", 99); }, "السجل غير موجود");
    expectError<BadState>([&] { archiveLookup(db(), "units", 99); }, "السجل غير موجود");
    // A name another row holds, also an archived one, leaves neither row nor outbox entry.
    EXPECT_THROW(saveLookup(db(), "units", " علبة "), std::exception);
    archiveLookup(db(), "units", 3);
    // Taken after the archiving, which does write, so that the two refusals below can be compared
    // with it.
    const std::string archived = dumpTables(db());
    EXPECT_THROW(saveLookup(db(), "units", "كرتون"), std::exception);
    // Renaming another unit to the archived name is refused just as adding it anew is.
    EXPECT_THROW(saveLookup(db(), "units", "كرتون", 1), std::exception);
    EXPECT_EQ(dumpTables(db()), archived);
    // Shows that the dump does notice a change, which gives the equality above its weight.
    EXPECT_NE(before, archived);
}

TEST_F(LookupListsTest, WarehousesAndTheOneInUse) {
    struct Case {
        const char* setting;
        long long id;
    };
    EXPECT_EQ(activeWarehouseId(db()), 1);
    // Text that is not a whole number falls back to warehouse 1: "2.5" is not cut down to 2.
    // Blanks around a number are ignored, so " 4 " gives 4.
    for (const Case& c : {Case{"", 1}, Case{"abc", 1}, Case{"2.5", 1}, Case{"3", 3}, Case{" 4 ", 4}}) {
        db().exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('active_warehouse_id', ?)", {c.setting});
        EXPECT_EQ(activeWarehouseId(db()), c.id) << c.setting;
    }
    expectError<InvalidArgument>([&] { saveWarehouse(db(), "   "); }, "اسم المستودع مطلوب");
    const long long id = saveWarehouse(db(), " الفرع ");
    const Row w = *db().row("SELECT name, active, sync_uuid, sync_version, sync_state FROM warehouses WHERE id = ?", {id});
    // A warehouse stays on this computer: no sync id, state "local", and no outbox entry below.
    EXPECT_EQ(w, (Json{{"name", "الفرع"}, {"active", 1}, {"sync_uuid", nullptr}, {"sync_version", 1},
                       {"sync_state", "local"}}));
    EXPECT_THROW(saveWarehouse(db(), "الفرع"), std::exception);
    EXPECT_EQ(count("sync_outbox"), 0);
    ASSERT_EQ(warehouses(db()).size(), 2u);
    EXPECT_EQ(warehouses(db())[0]["name"], "الفرع");
}

// The screens' entry point runs the same reads on the database thread.
TEST(AppQueriesTest, ScreensReadThroughTheDatabaseThread) {
    // Declared first so that the database is there before the queries run and until the test ends.
    TempAppDatabase temp;
    AppQueries& q = AppQueries::instance();
    EXPECT_EQ(wait(q.products({.sortBy = "newest", .limit = 1})).at(0)["id"], 3);
    // Five units exist beforehand, so the new id lies above 5 and the list grows to six.
    EXPECT_GT(wait(q.saveLookup("units", "صندوق")), 5);
    EXPECT_EQ(wait(q.units()).size(), 6u);
    // The exception is thrown while the call runs on the database thread, and wait raises it here
    // with its type kept.
    EXPECT_THROW(wait(q.saveLookup("sales", "x")), InvalidArgument);
    EXPECT_EQ(wait(q.cashBalance()), 0.0);
    EXPECT_EQ(wait(q.report(now(), now())).size(), 17u);
}

}  // namespace
}  // namespace tpos::test
