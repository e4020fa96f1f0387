// A push never sends more than the platform takes: batches are cut by size as well as count, and
// a change too big for any request is set aside while the rest goes on.
#include "business/catalogue_rows.h"
#include "support/shop_books.h"
#include "sync/sync_store.h"
#include "sync_fixture.h"

namespace tpos::test {
namespace {

TEST_F(SyncTest, AChangeTooBigForThePlatformIsSetAsideAndTheRestIsDelivered) {
    // The computer's push fits the platform's own limit.
    EXPECT_LE(SyncTimings{}.pushBodyBytes, static_cast<size_t>(platform::ServerLimits{}.largeBodyBytes));
    // Both lowered alike, so that a few small names are too much.
    const qint64 limit = 64 * 1024;
    platform->options().limits.largeBodyBytes = limit;
    SyncTimings timings = shortTimings();
    timings.pushBodyBytes = static_cast<size_t>(limit);
    a = std::make_unique<Device>(timings);
    signInBoth();
    a->pass();
    b->pass();
    // A name of n bytes: the three of 40% of the limit fit no request together, the one of the
    // whole limit fits none alone.
    auto productNamed = [&](size_t bytes) {
        const std::string name(bytes, 'x');
        return a->db([name](Db& db) {
            const long long id = saveProduct(db, {.product = Json{{"name", name}, {"quantity", 3}}, .userId = 1});
            return jsonString(db.value("SELECT sync_uuid FROM products WHERE id = ?", {id}));
        });
    };
    const std::string huge = productNamed(static_cast<size_t>(limit));
    std::vector<std::string> large;
    for (int i = 0; i < 3; ++i) large.push_back(productNamed(static_cast<size_t>(limit) * 2 / 5));
    platform->clearRequests();
    a->pass();

    const auto pushes = platform->requestsTo("/api/v2/sync/push");
    ASSERT_GE(pushes.size(), 2u);
    for (const auto& push : pushes) EXPECT_LE(push.body.size(), limit);
    const Row setAside = a->db([huge](Db& db) {
        return *db.row("SELECT status, last_error_code FROM sync_outbox WHERE entity_uuid = ?", {huge});
    });
    EXPECT_EQ(setAside["status"], "conflict");
    EXPECT_EQ(setAside["last_error_code"], "PAYLOAD_TOO_LARGE");
    EXPECT_EQ(a->count("sync_outbox"), 1);
    const SyncStatus status = a->sync.status();
    EXPECT_EQ(status.state, CloudSyncState::failing);
    EXPECT_EQ(status.conflicts, 1);
    ASSERT_TRUE(status.detail());
    EXPECT_TRUE(status.detail()->starts_with("1 تغيير موقوف لا يُرسل (أكبر مما تقبله المنصة)")) << *status.detail();

    // Set aside, it is never sent again; what follows it still goes.
    const std::string later = productNamed(10);
    platform->clearRequests();
    a->pass();
    for (const auto& push : platform->requestsTo("/api/v2/sync/push")) {
        EXPECT_EQ(push.json()["operations"].size(), 1u);
        EXPECT_EQ(push.json()["operations"][0]["entityUuid"], later);
    }
    b->pass();
    for (const std::string& uuid : large) {
        EXPECT_EQ(b->value("SELECT length(name) FROM products WHERE sync_uuid = ?", {uuid}), limit * 2 / 5);
    }
    EXPECT_EQ(b->value("SELECT COUNT(*) FROM products WHERE sync_uuid IN (?, ?)", {huge, later}), 1);
    EXPECT_EQ(b->count("sync_failures"), 0);
    // Both books agree on everything but the product that never left A.
    auto booksOf = [&](Device& d) {
        Json all = Json::parse(d.db([](Db& db) { return books(db); }));
        for (auto& [part, rows] : all.items()) {
            Json kept = Json::array();
            for (const Json& row : rows) {
                if (row.empty() || row.begin().value() != huge) kept.push_back(row);
            }
            rows = kept;
        }
        return all.dump(1);
    };
    EXPECT_EQ(booksOf(*b), booksOf(*a));
}

}  // namespace
}  // namespace tpos::test
