/*
 * Checks how settings and catalogue rows are written and queued in the sync outbox. A setting goes
 * through writeSetting, which also queues a row when the key is a shared one; business records go
 * through SyncRepository inside the caller's transaction; queueCatalogueForSync queues the active
 * catalogue rows in one go. The tests then read the source tables and sync_outbox back with SQL
 * and compare versions, payload text, digests and order. The last test goes through AppDatabase,
 * where jobs are waited for and a listener is told of new outbox rows.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>

#include "common/time_text.h"
#include "database/app_database.h"
#include "database/settings_store.h"
#include "database/sync_ids.h"
#include "database/sync_repository.h"
#include "support/temp_db.h"

using namespace tpos;

namespace {

// Fixes the clock for one test, so the stored time texts can be spelled out.
class FixedClock {
public:
    // The lambda holds its own copy of the time, since it goes on being called after the
    // constructor has returned.
    explicit FixedClock(TimePoint t) { setClockForTesting([t] { return t; }); }
    // The override is cleared by the destructor, so it does not reach later tests even when an
    // ASSERT leaves the test early.
    ~FixedClock() { setClockForTesting({}); }
};

TimePoint at2026() {
    using namespace std::chrono;
    // The fields are all different, so a mix-up of two of them would show in the expected text
    // 2026-01-02T03:04:05.678Z.
    return sys_days{2026y / 1 / 2} + 3h + 4min + 5s + 678ms;
}

long long outboxCount(Db& db) { return jsonInt(db.value("SELECT COUNT(*) FROM sync_outbox")); }

}  // namespace

// A key that was never written reads as empty text and not as an error, so a caller of readSetting
// cannot tell it from a stored empty value.
TEST(Settings, ReadingGivesTheValueOrEmptyText) {
    test::TempDatabase temp;
    EXPECT_EQ(readSetting(temp.db(), "currency"), "$");
    EXPECT_EQ(readSetting(temp.db(), "never_written"), "");
}

TEST(Settings, SharedKeyIsVersionedAndQueuedInOneTransaction) {
    // Declared before the database, so the clock is already fixed when the file is created and
    // stays fixed until the file is closed.
    FixedClock clock(at2026());
    test::TempDatabase temp;
    Db& db = temp.db();
    writeSetting(db, "currency", "ل.ل");

    const std::string uuid = _settingSyncUuid("currency");
    const Row row = *db.row("SELECT * FROM settings WHERE key = 'currency'");
    EXPECT_EQ(row["value"], "ل.ل");
    EXPECT_EQ(row["sync_uuid"], uuid);
    EXPECT_EQ(row["sync_version"], 2);
    EXPECT_EQ(row["sync_state"], "pending");
    EXPECT_EQ(row["updated_at"], "2026-01-02T03:04:05.678Z");

    const auto outbox = db.rows("SELECT * FROM sync_outbox");
    ASSERT_EQ(outbox.size(), 1u);
    const Row& o = outbox[0];
    EXPECT_EQ(o["entity_type"], "store_setting");
    EXPECT_EQ(o["entity_uuid"], uuid);
    EXPECT_EQ(o["operation_type"], "upsert");
    // The base version is the one the change was made on: the seeded row had version 1, and the
    // write raised the row and its payload to 2.
    EXPECT_EQ(o["base_version"], 1);
    // The payload is compared as text, so the order of its keys counts, and its time is the same
    // as the row's updated_at.
    EXPECT_EQ(o["payload_json"], R"({"key":"currency","value":"ل.ل","sync_uuid":")" + uuid +
                                     R"(","sync_version":2,"updated_at":"2026-01-02T03:04:05.678Z"})");
    // The shop database's own writer leaves the digest out; only the business writer adds it.
    EXPECT_TRUE(o["payload_hash"].is_null());
    EXPECT_EQ(o["status"], "pending");
    EXPECT_EQ(o["attempts"], 0);
    EXPECT_EQ(o["created_at"], "2026-01-02T03:04:05.678Z");
    EXPECT_EQ(o["updated_at"], o["created_at"]);
    EXPECT_EQ(jsonString(o["operation_uuid"]).size(), 36u);
}

TEST(Settings, WhichKeysAreShared) {
    struct Case {
        const char* key;
        bool queued;
        long long baseVersion;  // of the outbox row
        long long version;      // of the row afterwards
    };
    const Case cases[] = {
        {"pos_drafts", false, 0, 1},
        {"business_phone", true, 0, 1},  // a shared key written for the first time
        {"receipt_logo_size", true, 0, 1},
        {"opening_balance", true, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // A new database for each key keeps the outbox count down to that key's own writes.
        test::TempDatabase temp;
        Db& db = temp.db();
        writeSetting(db, c.key, "1");
        writeSetting(db, c.key, "2");
        EXPECT_EQ(readSetting(db, c.key), "2");
        const Row row = *db.row("SELECT * FROM settings WHERE key = ?", {c.key});
        // Two writes of a shared key leave two outbox rows; the second is not merged into the
        // first.
        EXPECT_EQ(outboxCount(db), c.queued ? 2 : 0);
        if (c.queued) {
            // The table gives the version after the first write, and the second adds one:
            // business_phone goes from 1 to 2, opening_balance from 2 to 3.
            EXPECT_EQ(row["sync_version"], c.version + 1);
            EXPECT_EQ(db.value("SELECT base_version FROM sync_outbox ORDER BY id LIMIT 1"), c.baseVersion);
        } else {
            EXPECT_TRUE(row["sync_uuid"].is_null());
            // A key that is not shared keeps version 1 through both writes and gets neither a sync
            // id nor a time.
            EXPECT_EQ(row["sync_version"], 1);
            EXPECT_EQ(row["sync_state"], "local");
            EXPECT_TRUE(row["updated_at"].is_null());
        }
    }
}

TEST(Outbox, BusinessWriterHashesTheStoredText) {
    test::TempDatabase temp;
    Db& db = temp.db();
    Json payload = Json::object();
    payload["name"] = "دفتر ملاحظات";
    payload["total"] = 20.0;
    payload["lines"] = 2;
    {
        // The writer joins a transaction that the caller opens and commits, so the business change
        // and its outbox row are stored together or not at all.
        Transaction tx(db);
        SyncRepository::instance().queueInTransaction(db, 3, "sale", "e-1", "2026-01-02T03:04:05.678", "event", payload);
        tx.commit();
    }
    const Row o = *db.row("SELECT * FROM sync_outbox");
    // Keys keep the order they were added in, and 20.0 keeps its decimal point. The digest is
    // taken over exactly this text, so any other way of writing it would change the hash.
    EXPECT_EQ(o["payload_json"], R"({"name":"دفتر ملاحظات","total":20.0,"lines":2})");
    EXPECT_EQ(o["payload_hash"], sha256Hex(jsonString(o["payload_json"])));
    EXPECT_EQ(o["base_version"], 3);
    EXPECT_EQ(o["operation_type"], "event");

    // A refused row takes the caller's whole transaction with it.
    {
        Transaction tx(db);
        db.exec("UPDATE products SET quantity = 0");
        // The operation type "update" breaks the table's check. The exception is caught here and
        // the block ends without a commit, which undoes the UPDATE above as well.
        EXPECT_THROW(SyncRepository::instance().queueInTransaction(db, 0, "sale", "e-2", "t", "update", payload),
                     SQLite::Exception);
    }
    EXPECT_EQ(outboxCount(db), 1);
    // This is the seeded stock; it would be 0 if the UPDATE had survived.
    EXPECT_EQ(db.value("SELECT SUM(quantity) FROM products"), 68.0);
}

TEST(Outbox, CatalogueIsQueuedWithIdsFilled) {
    FixedClock clock(at2026());
    test::TempDatabase temp;
    Db& db = temp.db();
    // The seed gives 3 products, 4 categories and 5 units, and there are no customers or suppliers
    // yet.
    EXPECT_EQ(queueCatalogueForSync(db), 12);
    EXPECT_EQ(jsonString(db.value("SELECT sync_uuid FROM categories WHERE name_ar = 'بالوزن'")).size(), 36u);
    // Sorting the types by their smallest outbox id shows the order in which they were first
    // queued.
    EXPECT_EQ(jsonString(db.value("SELECT group_concat(entity_type) FROM (SELECT entity_type FROM sync_outbox "
                                  "GROUP BY entity_type ORDER BY MIN(id))")),
              "product,category,unit");
    const Row first = *db.row("SELECT * FROM sync_outbox ORDER BY id LIMIT 1");
    const Row product = *db.row("SELECT * FROM products WHERE id = 1");
    Json expected = product;
    expected.erase("id");
    expected.erase("image_path");
    EXPECT_EQ(first["payload_json"], jsonText(expected));
    EXPECT_EQ(first["entity_uuid"], product["sync_uuid"]);
    EXPECT_EQ(first["base_version"], 1);
    EXPECT_EQ(first["created_at"], "2026-01-02T03:04:05.678Z");
    EXPECT_TRUE(first["payload_hash"].is_null());
    // Queueing the catalogue does not mark the row as pending, unlike writing a shared setting.
    EXPECT_EQ(product["sync_state"], "local");

    // Archived rows stay out; with none active nothing is queued.
    for (const char* table : {"products", "categories", "units"}) {
        db.exec(std::string("UPDATE ") + table + " SET active = 0");
    }
    EXPECT_EQ(queueCatalogueForSync(db), 0);
    // The rows queued by the first call are still there; archiving their sources does not withdraw
    // them.
    EXPECT_EQ(outboxCount(db), 12);
}

// Every queued payload is its row's columns but the id and the picture, in column order, as JSON
// text; a row without a sync id gets one, in the table and in its payload.
TEST(Outbox, EveryQueuedPayloadIsItsRowWithoutIdAndPicture) {
    test::TempDatabase temp;
    Db& db = temp.db();
    // Values that are easy to write wrongly as JSON: a quote, a backslash, a control byte, a line
    // break, Arabic, a sum that is not exactly 0.3, and a very large number. Version 7 marks this
    // row for the base version check.
    db.exec("UPDATE products SET name = ?, barcode = NULL, image_path = '/p/1.jpg', sale_price = 0.1 + 0.2, "
            "quantity = 1e22, sync_version = 7 WHERE id = 1",
            {std::string("a\"b\\c\x01\n \xD8\xAF")});
    db.exec("UPDATE products SET sync_uuid = NULL WHERE id = 2");
    db.exec("INSERT INTO customers (name, notes, created_at) VALUES ('Ali', 'x\ty', 't')");
    db.exec("INSERT INTO suppliers (name, created_at, sync_uuid) VALUES ('Nour', 't', '')");
    // Enough rows for the outbox to take them several to a statement, and a few over.
    for (int i = 0; i < 150; ++i) {
        // Even numbers bring their own id and odd ones have none, so rows of both kinds lie next
        // to each other in one statement.
        db.exec("INSERT INTO customers (name, created_at, sync_uuid) VALUES (?, 't', ?)",
                {"زبون " + std::to_string(i), i % 2 == 0 ? Json("c-" + std::to_string(i)) : Json(nullptr)});
    }
    const int queued = queueCatalogueForSync(db);
    // Each row as one written alone: a new operation id, an upsert without a digest, pending, at one time.
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM sync_outbox WHERE operation_type = 'upsert' AND payload_hash IS NULL "
                       "AND status = 'pending' AND attempts = 0 AND created_at = updated_at "
                       "AND created_at = (SELECT MIN(created_at) FROM sync_outbox) AND length(operation_uuid) = 36"),
              queued);
    EXPECT_EQ(db.value("SELECT COUNT(DISTINCT operation_uuid) FROM sync_outbox"), queued);
    const std::vector<Row> outbox = db.rows("SELECT entity_type, entity_uuid, base_version, payload_json FROM sync_outbox");
    ASSERT_EQ(static_cast<int>(outbox.size()), queued);
    const std::map<std::string, std::string> tables = {{"product", "products"}, {"customer", "customers"},
        {"supplier", "suppliers"}, {"category", "categories"}, {"unit", "units"}};
    std::set<std::string> entities;
    for (const Row& o : outbox) {
        const std::string entity = jsonString(o["entity_type"]);
        entities.insert(entity);
        // The row is looked up by the id in the outbox, so an id that was put in the payload but
        // not in the table fails here.
        const std::optional<Row> row =
            db.row("SELECT * FROM " + tables.at(entity) + " WHERE sync_uuid = ?", {o["entity_uuid"]});
        ASSERT_TRUE(row) << o["payload_json"];
        Json expected = *row;
        expected.erase("id");
        expected.erase("image_path");
        EXPECT_EQ(o["payload_json"], jsonText(expected));
        // A row whose sync_version is NULL is queued with base version 0.
        EXPECT_EQ(o["base_version"], (*row)["sync_version"].is_null() ? Json(0) : (*row)["sync_version"]);
    }
    EXPECT_EQ(entities.size(), tables.size());
    EXPECT_EQ(jsonInt(db.value("SELECT COUNT(*) FROM sync_outbox WHERE base_version = 7")), 1);
    // Table after table, each in the order its rows are read.
    const auto column = [&db](const std::string& sql, const std::string& name) {
        std::vector<Json> out;
        for (const Row& r : db.rows(sql)) out.push_back(r[name]);
        return out;
    };
    // Selecting all columns matters: a query for sync_uuid alone could be answered from an index,
    // in another order.
    EXPECT_EQ(column("SELECT entity_uuid FROM sync_outbox WHERE entity_type = 'customer' ORDER BY id", "entity_uuid"),
              column("SELECT * FROM customers WHERE active = 1", "sync_uuid"));
    std::vector<Json> runs;
    for (const Json& entity : column("SELECT entity_type FROM sync_outbox ORDER BY id", "entity_type")) {
        // Neighbours of the same type shrink to one entry, so a type that came up again later
        // would appear twice and fail the comparison.
        if (runs.empty() || runs.back() != entity) runs.push_back(entity);
    }
    EXPECT_EQ(runs, (std::vector<Json>{"product", "customer", "supplier", "category", "unit"}));
}

// The synchroniser's nudge: the business writer and the catalogue re-queue tell the listener of the
// database whose job wrote; the shared settings wait for the next pass.
TEST(Outbox, WritersTellTheListenerOfTheirDatabase) {
    test::TempFolder folder;
    AppDatabase database(folder.file("duvrel.db"));
    // Atomic because the listener may be called on another thread than the one that reads the
    // count.
    std::atomic<int> told = 0;
    database.setOutboxListener([&told] { ++told; });
    auto queue = [](Db& db) {
        Transaction tx(db);
        SyncRepository::instance().queueInTransaction(db, 0, "sale", "e-1", "t", "event", Json::object());
        tx.commit();
    };
    // Waiting for the job comes first, and the listener must have been told by the time its result
    // is here.
    test::wait(database.run(queue));
    EXPECT_EQ(told, 1);
    // Twelve rows are queued, but the listener is told once for the whole call.
    EXPECT_EQ(test::wait(database.queueCatalogueForSync()), 12);
    EXPECT_EQ(told, 2);
    test::wait(database.setSetting("currency", "€"));
    EXPECT_EQ(told, 2);
    // With the listener cleared, the next job still queues its row and the count stays at 2.
    database.setOutboxListener({});
    test::wait(database.run(queue));
    EXPECT_EQ(told, 2);
}
