// Pulled row changes and shared settings applied to one shop database by their version, and the
// status texts the account page shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "business/remote_events.h"
#include "common/time_text.h"
#include "database/app_database.h"
#include "database/order_clock.h"
#include "database/settings_store.h"
#include "database/sync_ids.h"
#include "support/table_dump.h"
#include "support/temp_db.h"
#include "sync/sync_status.h"
#include "sync/sync_store.h"

namespace tpos::test {
namespace {

Json change(const std::string& type, const std::string& uuid, Json version, Json payload, Json deletedAt = nullptr) {
    return Json{{"sequence", 1},      {"entityType", type},     {"entityUuid", uuid},       {"version", version},
                {"payload", payload}, {"deletedAt", deletedAt}, {"originDeviceId", "other"}};
}

class RemoteChangesTest : public ::testing::Test {
protected:
    // Applies one change as a pulled page does; false when it was parked.
    bool apply(const Json& c) {
        applyPulledPage(db(), Json{{"items", Json::array({c})}, {"nextCursor", ++cursor}}, cursor - 1,
                        std::string("me"));
        return rowCount(db(), "sync_failures") == 0;
    }
    Row product(const std::string& uuid) { return *db().row("SELECT * FROM products WHERE sync_uuid = ?", {uuid}); }
    Db& db() { return temp.db(); }

    TempDatabase temp;
    long long cursor = 0;
};

TEST_F(RemoteChangesTest, RowsAreWrittenByVersionAndKeepTheirStock) {
    ASSERT_TRUE(apply(change("product", "p-1", 5, Json{{"name", "زيت"}, {"quantity", 7}, {"id", 99}, {"balance", 1}})));
    Row p = product("p-1");
    EXPECT_EQ(p["name"], "زيت");
    EXPECT_EQ(p["quantity"], 7.0);
    EXPECT_NE(p["id"], 99);
    EXPECT_EQ(p["sync_version"], 5);
    EXPECT_EQ(p["sync_state"], "synced");
    EXPECT_EQ(p["category"], "عام");
    EXPECT_EQ(p["low_stock"], 5.0);
    EXPECT_EQ(jsonString(p["created_at"]).back(), 'Z');

    ASSERT_TRUE(apply(change("product", "p-1", 5.9, Json{{"name", "not newer"}})));  // truncated to 5
    EXPECT_EQ(product("p-1")["name"], "زيت");
    ASSERT_TRUE(apply(change("product", "p-1", 6, Json{{"name", "زيت زيتون"}, {"quantity", 100}})));
    EXPECT_EQ(product("p-1")["name"], "زيت زيتون");
    EXPECT_EQ(product("p-1")["quantity"], 7.0);  // only documents move a known product's stock

    db().exec("UPDATE products SET sync_state = 'pending', name = 'محلي' WHERE sync_uuid = 'p-1'");
    ASSERT_TRUE(apply(change("product", "p-1", 9, Json{{"name", "بعيد"}})));
    EXPECT_EQ(product("p-1")["name"], "محلي");

    ASSERT_TRUE(apply(change("product", "p-2", 1, Json{{"active", 1}}, "2026-12-01T10:00:00.000Z")));
    EXPECT_EQ(product("p-2")["active"], 0);
    EXPECT_EQ(product("p-2")["name"], "منتج متزامن");
    EXPECT_EQ(product("p-2")["deleted_at"], "2026-12-01T10:00:00.000Z");

    ASSERT_TRUE(apply(change("customer", "c-1", 1, Json{{"name", "Ali"}, {"balance", 50}})));
    EXPECT_EQ(db().value("SELECT balance FROM customers WHERE sync_uuid = 'c-1'"), 0.0);

    // This device's own changes, and kinds this device does not keep, change nothing.
    Json own = change("product", "p-9", 1, Json{{"name", "x"}});
    own["originDeviceId"] = "me";
    applyPulledPage(db(), Json{{"items", Json::array({own, change("ledger", "x", 1, Json::object())})}}, 0,
                    std::string("me"));
    EXPECT_EQ(db().value("SELECT COUNT(*) FROM products WHERE sync_uuid = 'p-9'"), 0);
    EXPECT_EQ(rowCount(db(), "sync_failures"), 0);
}

// A restored file's catalogue row that has not gone yet, met by the shop's row of its own version,
// is the shop's already: its outbox row goes, and the row keeps what the file holds, a purchase's
// cost and prices included (they raise no version, so the platform's row may hold older ones).
TEST_F(RemoteChangesTest, ARestoredRowWaitingToGoMetByTheShopsRowOfItsVersionStaysAsTheFileHoldsIt) {
    ASSERT_TRUE(apply(change("product", "p-1", 3, Json{{"name", "دفتر"}, {"cost_price", 2.5}})));
    db().exec("UPDATE products SET cost_price = 2.2 WHERE sync_uuid = 'p-1'");  // as the file holds it
    queueCatalogueForSync(db(), true);
    db().exec("INSERT INTO sync_metadata (key, value, updated_at) SELECT 'restored_outbox', MAX(id), 'now' "
              "FROM sync_outbox");
    const long long queued = rowCount(db(), "sync_outbox");
    EXPECT_EQ(db().value("SELECT base_version FROM sync_outbox WHERE entity_uuid = 'p-1'"), 2);

    ASSERT_TRUE(apply(change("product", "p-1", 3, Json{{"name", "دفتر"}, {"cost_price", 2.5}})));
    EXPECT_EQ(product("p-1")["cost_price"], 2.2);
    EXPECT_EQ(rowCount(db(), "sync_outbox"), queued - 1);
    // A later version of the shop's is taken as always.
    ASSERT_TRUE(apply(change("product", "p-1", 4, Json{{"name", "دفتر"}, {"cost_price", 9}})));
    EXPECT_EQ(product("p-1")["cost_price"], 9.0);
}

// A time of receipt is read only where it is one: garbage, a text just outside the years a clock
// holds, one of seven digits of fraction or a megabyte long, or no text at all, is none, and the
// stock change of a computer on the version before order times stands at its own local time, as
// from a platform that gives no receipt. It neither moves this computer's clock nor stops the page.
TEST_F(RemoteChangesTest, ATimeOfReceiptThatIsNoneLeavesAChangeAtItsLocalTime) {
    using namespace std::chrono;
    setClockForTesting([] { return TimePoint(sys_days{2026y / 3 / 14} + 10h); });
    setLocalZoneForTesting([] { return std::optional(seconds(0)); });
    struct Restore {
        ~Restore() {
            setClockForTesting({});
            setLocalZoneForTesting({});
        }
    } restore;
    ASSERT_TRUE(apply(change("product", "p-1", 1, Json{{"name", "شاي"}, {"quantity", 50}})));
    const std::string local = "2026-03-14T09:00:00.000000Z";  // what its local time reads here
    const std::pair<Json, std::string> cases[] = {
        {"2026-03-14T08:00:00.000000Z", "2026-03-14T08:00:00.000000Z"},
        {"2026-03-14T08:00:00.5Z", "2026-03-14T08:00:00.500000Z"},  // the platform's older form
        {"2200-01-01T00:00:00.000000Z", local},
        {"1969-12-31T23:59:59.999999Z", local},
        {"2026-03-14T08:00:00.0000000Z", local},
        {std::string("2026-03-14T08:00:00.000000Z") + std::string(1 << 20, '0'), local},
        {"غير وقت", local},
        {"", local},
        {1773475200, local},
        {Json::object(), local},
    };
    Json items = Json::array();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string id = "adjusted-" + std::to_string(i);
        Json c = change("stock_movement", id, nullptr,
                        Json{{"event_uuid", id},
                             {"action", "stock_adjusted"},
                             {"product_uuid", "p-1"},
                             {"difference", -1.0},
                             {"unit_cost", 1.0},
                             {"created_at", "2026-03-14T09:00:00.000"}});
        c["createdAt"] = cases[i].first;
        items.push_back(std::move(c));
    }
    const std::string clock = readSetting(db(), kOrderClockKey);
    applyPulledPage(db(), Json{{"items", items}, {"nextCursor", 20}}, cursor, std::string("me"));
    EXPECT_EQ(rowCount(db(), "sync_failures"), 0);
    const std::vector<Row> placed =
        db().rows("SELECT order_time FROM inventory_movements WHERE reference_type = 'adjustment' ORDER BY id");
    ASSERT_EQ(placed.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(placed[i].at("order_time"), cases[i].second) << i;
    }
    EXPECT_EQ(product("p-1")["quantity"], 50.0 - static_cast<double>(std::size(cases)));
    EXPECT_EQ(readSetting(db(), kOrderClockKey), clock);
}

// The re-reading of the stream after an upgrade moves the rows of every change it can read to its
// receipt; a change whose members are of the wrong kind (parked when it was pulled) moves nothing
// and stops nothing: the re-reading goes on to its end.
TEST_F(RemoteChangesTest, TheReReadingOfTheStreamPassesOverAChangeItCannotRead) {
    ASSERT_TRUE(apply(change("product", "p-1", 1, Json{{"name", "شاي"}, {"quantity", 50}})));
    // Stored by a version before receipts, at the time a clock a year ahead stated.
    const Json ahead = Json{{"event_uuid", "ahead"},        {"action", "stock_adjusted"},
                            {"product_uuid", "p-1"},        {"difference", -1.0},
                            {"unit_cost", 1.0},             {"created_at", "2027-03-14T09:00:00.000"},
                            {"order_time", "2027-03-14T09:00:00.000000Z"}};
    ASSERT_TRUE(apply(change("stock_movement", "ahead", nullptr, ahead)));
    db().exec("INSERT INTO sync_metadata (key, value, updated_at) VALUES (?, '0', 'now')", {kOrderMendCursorKey});

    const Json unreadable[] = {
        Json{{"event_uuid", "bad-1"}, {"action", Json::object()}},
        Json{{"event_uuid", "bad-2"},
             {"action", "edited"},
             {"aggregate_uuid", "s-1"},
             {"order_time", "2027-03-14T10:00:00.000000Z"},
             {"items", Json::array({Json{{"product_uuid", Json::array()}}})}},
    };
    Json items = Json::array();
    for (const Json& payload : unreadable) items.push_back(change("sale", jsonString(payload["event_uuid"]), nullptr, payload));
    items.push_back(change("stock_movement", "ahead", nullptr, ahead));
    for (Json& item : items) item["createdAt"] = "2026-03-14T09:00:00.000000Z";
    EXPECT_EQ(mendOrderTimesPage(db(), Json{{"items", items}, {"nextCursor", 3}, {"hasMore", false}}, 0, 3), 3);
    EXPECT_FALSE(orderMendCursor(db()).has_value());
    EXPECT_EQ(db().value("SELECT order_time FROM inventory_movements WHERE reference_type = 'adjustment'"),
              "2026-03-14T09:00:00.000000Z");
    EXPECT_EQ(product("p-1")["quantity"], 49.0);
}

TEST_F(RemoteChangesTest, FailuresAreParkedReplacedAndClearedByAChangeThatApplies) {
    EXPECT_FALSE(apply(change("product", "p-1", "six", Json{{"name", "x"}})));
    EXPECT_FALSE(apply(change("product", "p-1", 1, "not a map")));
    const Row parked = *db().row("SELECT * FROM sync_failures");
    EXPECT_EQ(rowCount(db(), "sync_failures"), 1);  // one row per record, the latest failure
    EXPECT_EQ(parked["entity_uuid"], "p-1");
    EXPECT_EQ(Json::parse(jsonString(parked["payload_json"]))["payload"], "not a map");
    EXPECT_TRUE(apply(change("product", "p-1", 1, Json{{"name", "زيت"}})));
    EXPECT_EQ(_cursor(db()), 3);

    // A non-object item fails the page before anything of it is written.
    const std::string before = dumpTables(db());
    EXPECT_THROW(applyPulledPage(db(), Json{{"items", Json::array({change("unit", "u", 1, Json::object()), 5})}}, 3,
                                 std::nullopt),
                 std::runtime_error);
    EXPECT_EQ(dumpTables(db()), before);
}

TEST_F(RemoteChangesTest, WithoutAReplayOfEventsNothingIsAppliedOrParked) {
    // A program whose start-up handed over no replay would otherwise skip events and lose them.
    struct Unwired {
        Unwired() { useRemoteEventReplay(nullptr); }
        ~Unwired() { useRemoteEventReplay(applyRemoteEvent); }
    } unwired;
    db().exec("INSERT INTO sync_failures (entity_type, entity_uuid, payload_json, error, sequence, created_at) "
              "VALUES ('sale', 's-1', '{}', 'x', 1, '2026-12-01T10:00:00.000Z')");
    const std::string before = dumpTables(db());
    EXPECT_THROW(applyPulledPage(db(),
                                 Json{{"items", Json::array({change("sale", "s-2", 1, Json::object()),
                                                             change("unit", "u", 1, Json{{"name_ar", "علبة"}})})},
                                      {"nextCursor", 2}},
                                 1, std::string("me")),
                 std::logic_error);
    EXPECT_THROW(retryParkedChanges(db(), std::string("me")), std::logic_error);
    EXPECT_EQ(dumpTables(db()), before);
}

TEST_F(RemoteChangesTest, CategoriesOfTheSameNameBecomeOneUnderTheSmallerId) {
    const std::string mine = jsonString(db().value("SELECT sync_uuid FROM categories WHERE name_ar = 'بالوزن'"));
    const std::string local = mine.empty() ? std::string("ffff") : mine;
    db().exec("UPDATE categories SET sync_uuid = ? WHERE name_ar = 'بالوزن'", {local});
    ASSERT_TRUE(apply(change("category", "zzzz", 1, Json{{"name_ar", "بالوزن"}})));  // larger: this one stays
    EXPECT_EQ(db().value("SELECT sync_uuid FROM categories WHERE name_ar = 'بالوزن'"), local);
    ASSERT_TRUE(apply(change("category", "0000", 1, Json{{"name_ar", "بالوزن"}, {"name_en", "By weight"}})));
    const Row row = *db().row("SELECT * FROM categories WHERE name_ar = 'بالوزن'");
    EXPECT_EQ(row["sync_uuid"], "0000");
    EXPECT_EQ(row["name_en"], "By weight");
    EXPECT_EQ(db().value("SELECT COUNT(*) FROM categories WHERE name_ar = 'بالوزن'"), 1);
}

TEST_F(RemoteChangesTest, SharedSettingsByVersion) {
    const std::string uuid = _settingSyncUuid("business_name");
    auto setting = [&](const char* key, Json version, const char* value) {
        return change("store_setting", uuid, version, Json{{"key", key}, {"value", value}});
    };
    ASSERT_TRUE(apply(setting("business_name", 3, "دكان")));
    const Row row = *db().row("SELECT * FROM settings WHERE key = 'business_name'");
    EXPECT_EQ(row["value"], "دكان");
    EXPECT_EQ(row["sync_version"], 3);
    EXPECT_EQ(row["sync_state"], "synced");
    ASSERT_TRUE(apply(setting("business_name", 2, "قديم")));
    EXPECT_EQ(db().value("SELECT value FROM settings WHERE key = 'business_name'"), "دكان");
    db().exec("UPDATE settings SET sync_state = 'pending' WHERE key = 'business_name'");
    ASSERT_TRUE(apply(setting("business_name", 4, "بعيد")));
    EXPECT_EQ(db().value("SELECT value FROM settings WHERE key = 'business_name'"), "دكان");
    ASSERT_TRUE(apply(change("store_setting", "x", 9, Json{{"key", "lock_code_hash"}, {"value", "0000"}})));
    EXPECT_TRUE(db().value("SELECT value FROM settings WHERE key = 'lock_code_hash'").is_null());
    // A sync id another setting holds is refused instead of taking that row's place.
    EXPECT_FALSE(apply(change("store_setting", uuid, 9, Json{{"key", "currency"}, {"value", "€"}})));
    EXPECT_EQ(db().value("SELECT value FROM settings WHERE key = 'business_name'"), "دكان");
}

TEST(SyncStatusText, LabelsAndDetails) {
    SyncStatus s;
    EXPECT_EQ(s.label(), "المزامنة متوقفة");
    EXPECT_EQ(s.detail(), std::nullopt);
    EXPECT_EQ(toString(s.state), "CloudSyncState.off");
    s.state = CloudSyncState::pending;
    s.pending = 3;
    EXPECT_EQ(s.label(), "3 تغيير بانتظار الإرسال");
    EXPECT_EQ(s.detail(), std::nullopt);

    // A pass that ended at 11:07 UTC reads 14:07 three hours east of UTC.
    const char* zone = std::getenv("TZ");
    const std::string saved = zone != nullptr ? zone : "";
    setenv("TZ", "UTC-3", 1);
    tzset();
    s.state = CloudSyncState::failing;
    s.failures = 2;
    s.code = "SESSION_EXPIRED";
    using namespace std::chrono;
    s.lastSuccess = sys_days{2026y / 3 / 5} + 11h + 7min + 30s;
    EXPECT_EQ(s.label(), "المزامنة تحتاج انتباهك");
    EXPECT_EQ(*s.detail(),
              "2 تغيير يُعاد إرساله · السبب: انتهت الجلسة، سجّل الدخول من جديد · آخر مزامنة ناجحة: "
              "2026-03-05 14:07");
    if (zone != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();

    SyncStatus failing;
    failing.state = CloudSyncState::failing;
    failing.code = "HTTP_502";
    EXPECT_EQ(*failing.detail(), "السبب: HTTP_502");
    const SyncStatus live = failing.copyWith(true);
    EXPECT_TRUE(live.liveConnected);
    EXPECT_EQ(live.label(), failing.label());
    EXPECT_EQ(live.detail(), failing.detail());
    EXPECT_EQ(live.copyWith(false), failing);

    SyncStatus noted;
    noted.state = CloudSyncState::synced;
    noted.notes = {"فاتورة البيع رقم 8 أخذت تعديلاً", "فاتورة الشراء رقم 2 عادت"};
    EXPECT_EQ(*noted.detail(), "فاتورة البيع رقم 8 أخذت تعديلاً · فاتورة الشراء رقم 2 عادت");
}

// How far a clock is off, its noun agreeing with its number as Arabic has it.
TEST(SyncStatusText, ClocksOffSayHowFarInWords) {
    const std::pair<long long, const char*> cases[] = {
        {6, "6 دقائق"},          {10, "10 دقائق"},           {11, "11 دقيقة"},      {119, "119 دقيقة"},
        {120, "2 ساعتين"},       {180, "3 ساعات"},           {600, "10 ساعات"},     {24 * 60, "24 ساعة"},
        {48 * 60, "2 يومين"},    {365 * 24 * 60, "365 يومًا"}, {7 * 24 * 60, "7 أيام"}, {1, "1 دقيقة"},
        {2, "2 دقيقتين"},        {90, "90 دقيقة"},
    };
    for (const auto& [minutes, words] : cases) EXPECT_EQ(durationWords(minutes), words) << minutes;

    SyncStatus clocks;
    clocks.state = CloudSyncState::synced;
    clocks.ownClockOffMinutes = -180;
    clocks.clockAheadOf = "C-till";
    clocks.clockAheadMinutes = 9;
    EXPECT_EQ(*clocks.detail(),
              "ساعة هذا الكمبيوتر متأخرة بنحو 3 ساعات · ساعة الكمبيوتر «C-till» متقدمة على ساعة المنصة بنحو 9 دقائق");
}

}  // namespace
}  // namespace tpos::test
