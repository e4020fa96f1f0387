// The synchroniser's passes: when they start, how the push goes out in batches and comes back,
// and the status each outcome publishes.
#include <QSignalSpy>

#include "common/time_text.h"
#include "database/settings_store.h"
#include "database/sync_repository.h"
#include "sync/sync_store.h"
#include "sync_fixture.h"

namespace tpos::test {
namespace {

// Queues n customer rows on the device without a nudge, so only the test starts passes.
void queueCustomers(Device& device, int n) {
    // Customer row and outbox row are written in one transaction, so a pass cannot find one
    // without the other.
    device.db([n](Db& db) {
        Transaction tx(db);
        for (int i = 0; i < n; ++i) {
            // The number in the sync id is the row's place in the queue, which lets a test name
            // the row it expects at the head of a batch. A second call on the same device would
            // repeat the ids.
            const std::string uuid = "customer-" + std::to_string(i);
            db.exec(
                "INSERT INTO customers (name, created_at, sync_uuid, sync_version, sync_state) "
                "VALUES (?, '2026-12-14', ?, 1, 'pending')",
                {"زبون " + std::to_string(i), uuid});
            _queueRawSync(db, 0, "customer", uuid, "2026-12-14T10:00:00.000", "upsert",
                          Json{{"name", "زبون " + std::to_string(i)}});
        }
        tx.commit();
    });
}

// Gives the number of operations in each push since the requests were last cleared, in sending
// order, so a test can read both how many pushes went out and how they were filled.
std::vector<size_t> pushSizes(platform::PlatformServer& server) {
    std::vector<size_t> sizes;
    for (const auto& request : server.requestsTo("/api/v2/sync/push"))
        sizes.push_back(request.json()["operations"].size());
    return sizes;
}

class SyncPassTest : public SyncTest {
protected:
    void SetUp() override {
        signInBoth();
        a->pass();  // the sample catalogue goes out once
        // The pushes and pulls of the sign-in and the first pass are dropped, so the tests count
        // from zero.
        platform->clearRequests();
    }
};

TEST_F(SyncPassTest, ABurstOfNudgesGivesOnePassAndRequestsDuringAPassOneMore) {
    QSignalSpy passes(&a->sync, &SyncService::passFinished);
    a->sync.nudge();
    a->sync.nudge();
    a->sync.nudge();
    ASSERT_TRUE(passes.wait(5000));
    // The wait is meant to run out: 300 ms is several times the 40 ms nudge, so a second pass
    // started by the other two nudges would show up in it.
    EXPECT_FALSE(QTest::qWaitFor([&] { return passes.count() > 1; }, 300));
    EXPECT_EQ(passes.count(), 1);

    // A pass held at its pull; two more asked for meanwhile give exactly one further pass.
    platform->scriptNext("/api/v2/sync/pull", {.hold = true});
    passes.clear();
    // Not awaited yet, because the pass cannot end while its pull is held; waiting here would
    // block the test for good.
    auto first = a->sync.syncNow();
    ASSERT_TRUE(eventually([&] { return platform->heldCount("/api/v2/sync/pull") == 1; }));
    EXPECT_EQ(a->sync.status().state, CloudSyncState::syncing);
    wait(a->sync.syncNow());  // returns at once: only a rerun is noted
    wait(a->sync.syncNow());
    EXPECT_EQ(passes.count(), 0);
    platform->releaseHeld("/api/v2/sync/pull");
    wait(std::move(first));
    // Two in total: the held pass, then one rerun that stands for both requests made meanwhile.
    ASSERT_TRUE(eventually([&] { return passes.count() == 2 && !a->sync.running(); }));
    EXPECT_FALSE(QTest::qWaitFor([&] { return passes.count() > 2; }, 300));
}

TEST_F(SyncPassTest, RowsGoOutInBatchesOfAHundredOldestFirst) {
    queueCustomers(*a, 250);
    a->pass();
    EXPECT_EQ(pushSizes(platform.server()), (std::vector<size_t>{100, 100, 50}));
    const auto pushes = platform->requestsTo("/api/v2/sync/push");
    // The field counts the rows of this batch and not the 250 in the outbox. The second batch then
    // starts at customer-100, just after customer-0 to customer-99.
    EXPECT_EQ(pushes[0].json()["pendingOperations"], 100);
    EXPECT_EQ(pushes[1].json()["operations"][0]["entityUuid"], "customer-100");
    EXPECT_EQ(a->count("sync_outbox"), 0);
    EXPECT_EQ(a->value("SELECT COUNT(*) FROM customers WHERE sync_state = 'synced' AND sync_version = 1"), 250);

    // The stored payload texts go out byte for byte.
    a->db([](Db& db) {
        Transaction tx(db);
        // Both values can be written in more than one way, 0.00005 also as 5e-05 and the Arabic
        // letters also as escapes, so encoding the payload anew could show in the body.
        SyncRepository::instance().queueInTransaction(db, 0, "sale", "e-1", "t", "event",
                                                      Json{{"cost_price", 0.00005}, {"name", "دفتر"}});
        tx.commit();
    });
    // Read before the pass, since an accepted row leaves the outbox.
    const std::string stored = jsonString(a->value("SELECT payload_json FROM sync_outbox"));
    a->pass();
    const QByteArray body = platform->requestsTo("/api/v2/sync/push").back().body;
    EXPECT_TRUE(body.contains(QByteArray::fromStdString(R"("payload":)" + stored + "}")));
}

TEST_F(SyncPassTest, AConflictIsRebasedAndSentAgainInTheSamePass) {
    queueCustomers(*a, 1);
    // The imposed answer claims version 7, though the platform holds no such customer. The first
    // push meets it, the second goes out on base 7 and meets the platform's real answer, and the
    // last goes out on base 0 and is taken as version 1.
    platform->stream().imposeOnNextPush({.status = "conflict", .error = "VERSION_CONFLICT", .serverVersion = 7});
    a->pass();
    const auto pushes = platform->requestsTo("/api/v2/sync/push");
    ASSERT_GE(pushes.size(), 2u);
    EXPECT_EQ(pushes[1].json()["operations"][0]["baseVersion"], 7);
    // The platform never had version 7 of it: rebased to 0 and taken as new.
    EXPECT_EQ(pushes.back().json()["operations"][0]["baseVersion"], 0);
    EXPECT_EQ(a->count("sync_outbox"), 0);
    EXPECT_EQ(a->value("SELECT sync_version FROM customers WHERE sync_uuid = 'customer-0'"), 1);
}

TEST_F(SyncPassTest, RefusalsWaitOneTwoFiveFifteenThirtyAndThenSixtyMinutes) {
    TimePoint clock = std::chrono::system_clock::now();
    setClockForTesting([&clock] { return clock; });
    queueCustomers(*a, 1);
    std::vector<long long> waited;
    for (int refusal = 1; refusal <= 7; ++refusal) {
        // Holds for one push, so each round of the loop has to impose its own refusal.
        platform->stream().imposeOnNextPush({.status = "rejected", .error = "QUOTA"});
        const size_t sent = pushSizes(platform.server()).size();
        a->pass();
        // Exactly one push more: a refused row is not tried again within the same pass.
        ASSERT_EQ(pushSizes(platform.server()).size(), sent + 1);
        const Row row = a->db([](Db& db) { return *db.row("SELECT * FROM sync_outbox"); });
        EXPECT_EQ(row["status"], "failed");
        EXPECT_EQ(row["attempts"], refusal);
        EXPECT_EQ(row["last_error_code"], "QUOTA");
        long long minutes = 0;
        // Both sides are UTC texts of one layout, so comparing them as text compares the times.
        // The clock goes forward a minute at a time until the row is due, and the steps taken are
        // the delay; a row due exactly now counts as due.
        while (jsonString(row["next_attempt_at"]) > utcTimeText(clock)) {
            clock += std::chrono::minutes(1);
            ++minutes;
        }
        waited.push_back(minutes);
        // Not a minute earlier.
        clock -= std::chrono::seconds(1);
        // One second short of the due time the pass sends nothing. The clock then returns to the
        // due time, so the next round's push goes out.
        a->pass();
        EXPECT_EQ(pushSizes(platform.server()).size(), sent + 1);
        clock += std::chrono::seconds(1);
    }
    // The sixth refusal reaches the longest delay and the seventh stays there. A row waiting for
    // its turn leaves the status at pending, not failing.
    EXPECT_EQ(waited, (std::vector<long long>{1, 2, 5, 15, 30, 60, 60}));
    EXPECT_EQ(a->sync.status().state, CloudSyncState::pending);
    a->pass();
    EXPECT_EQ(a->count("sync_outbox"), 0);
}

TEST_F(SyncPassTest, AnswersThatMoveNothingEndTheirDrain) {
    queueCustomers(*a, 3);
    // The answer is a success that settles none of the 3 rows. A drain that went on until the
    // outbox was empty would send the same batch without end, so one push is expected.
    platform->scriptNext("/api/v2/sync/push", {.status = 200, .body = R"({"results":[]})"});
    a->pass();
    EXPECT_EQ(pushSizes(platform.server()), (std::vector<size_t>{3}));
    EXPECT_EQ(a->count("sync_outbox"), 3);
    // A result naming no operation of the batch changes nothing either.
    platform->scriptNext(
        "/api/v2/sync/push",
        {.status = 200, .body = R"({"results":[{"operationId":"other","status":"applied","version":1}]})"});
    a->pass();
    EXPECT_EQ(pushSizes(platform.server()), (std::vector<size_t>{3, 3}));
    // Rows without a result are not treated as refused: they keep no attempt and no delay, and so
    // go out in the next pass.
    EXPECT_EQ(a->value("SELECT COUNT(*) FROM sync_outbox WHERE status = 'pending' AND attempts = 0"), 3);

    // More to come, but no cursor to go on from: the page is not asked for again.
    platform->scriptNext("/api/v2/sync/pull", {.status = 200, .body = R"({"items":[],"hasMore":true})"});
    platform->clearRequests();
    a->pass();
    // Asking again without a new cursor would fetch the same page over and over. The push of this
    // pass is answered normally, so the 3 rows leave at last.
    EXPECT_EQ(requestsTo("/api/v2/sync/pull"), 1u);
    EXPECT_EQ(a->count("sync_outbox"), 0);
}

TEST_F(SyncPassTest, TheStatusTellsOfflineExpiredAndSynced) {
    queueCustomers(*a, 2);
    platform->stopListening();
    a->pass();
    EXPECT_EQ(a->sync.status().state, CloudSyncState::offline);
    EXPECT_EQ(a->sync.status().pending, 2);
    EXPECT_EQ(a->sync.status().label(), "بلا إنترنت — سيُرسل لاحقاً");
    ASSERT_TRUE(platform->listenAgain());

    a->pass();
    EXPECT_EQ(a->sync.status().state, CloudSyncState::synced);
    ASSERT_TRUE(a->sync.status().lastSuccess);
    // Kept aside to show that the failing pass below leaves the time of the last good one as it
    // was.
    const TimePoint good = *a->sync.status().lastSuccess;
    EXPECT_EQ(a->value("SELECT value FROM sync_metadata WHERE key = 'last_sync_success'"), utcTimeText(good));

    platform->expireAccessToken(a->deviceId());
    // Both tokens have to expire, since a valid refresh token could still renew the access token
    // and the pass would go through.
    platform->expireRefreshToken(a->deviceId());
    a->pass();
    const SyncStatus expired = a->sync.status();
    EXPECT_EQ(expired.state, CloudSyncState::failing);
    EXPECT_EQ(expired.code, "SESSION_EXPIRED");
    EXPECT_EQ(expired.lastSuccess, good);
    EXPECT_NE(expired.detail()->find("السبب: انتهت الجلسة، سجّل الدخول من جديد"), std::string::npos);
}

TEST_F(SyncPassTest, ALostConnectionIsOfflineAndOurOwnFailuresReadInArabic) {
    queueCustomers(*a, 2);
    const std::string ours = "السبب: خطأ غير متوقع أثناء المزامنة، وستُعاد المحاولة تلقائياً · ";
    struct Case {
        // Answers to consecutive pushes, used up within one pass; the dropped connection needs two
        // because of the second try.
        std::vector<platform::ScriptedAnswer> pushAnswers;
        CloudSyncState state;
        std::string reason;  // the detail's part before the last good pass
    };
    const Case cases[] = {
        // Closed before any answer, on Qt's second try too.
        {{{.closeUnanswered = true}, {.closeUnanswered = true}}, CloudSyncState::offline, ""},
        {{{.status = 200, .body = "<html>صيانة</html>"}}, CloudSyncState::failing, ours},
        {{{.status = 200, .body = R"({"results":"none"})"}}, CloudSyncState::failing, ours},
        {{{.status = 503, .body = ""}}, CloudSyncState::failing, "السبب: HTTP_503 · "},
    };
    for (const Case& c : cases) {
        for (const platform::ScriptedAnswer& answer : c.pushAnswers) platform->scriptNext("/api/v2/sync/push", answer);
        a->pass();
        const SyncStatus status = a->sync.status();
        EXPECT_EQ(status.state, c.state) << c.reason;
        // Nothing is taken in these cases, so the same 2 rows are there for the next case to push.
        EXPECT_EQ(status.pending, 2);
        EXPECT_EQ(status.code.has_value(), !c.reason.empty()) << c.reason;
        ASSERT_TRUE(status.detail());
        // The pass in SetUp succeeded, so there is a last good time to show. When offline the
        // reason is empty and the detail starts with that time directly.
        EXPECT_TRUE(status.detail()->starts_with(c.reason + "آخر مزامنة ناجحة: ")) << *status.detail();
    }
}

TEST_F(SyncPassTest, SigningOutDuringAPassEndsItOff) {
    platform->scriptNext("/api/v2/sync/pull", {.hold = true});
    auto pass = a->sync.syncNow();
    ASSERT_TRUE(eventually([&] { return platform->heldCount("/api/v2/sync/pull") == 1; }));
    // The sign-out happens while the pull is unanswered, so the pass gets its answer with no
    // session left. It must end with the status off and not publish an outcome of its own.
    wait(a->account.signOut());
    platform->releaseHeld("/api/v2/sync/pull");
    wait(std::move(pass));
    EXPECT_EQ(a->sync.status(), SyncStatus::offStatus());
    // Signed out, a pass touches nothing.
    platform->clearRequests();
    a->pass();
    EXPECT_TRUE(platform->requests().empty());
    a->sync.nudge();
    EXPECT_FALSE(a->sync.nudgePending());
}

TEST_F(SyncPassTest, TheLiveChannelRetriesRefusedOpeningsWithGrowingDelays) {
    QSignalSpy scheduled(&b->sync, &SyncService::liveReconnectScheduled);
    platform->refuseLiveHandshakes(6);
    b->sync.start();
    ASSERT_TRUE(eventually([&] { return b->sync.liveOpen(); }));
    std::vector<int> delays;
    for (const auto& call : scheduled) delays.push_back(call[0].toInt());
    // The first five refusals walk through the list of shortTimings and the sixth repeats its last
    // entry, 600 ms. The seventh opening succeeds.
    EXPECT_EQ(delays, (std::vector<int>{20, 50, 100, 300, 600, 600}));
    EXPECT_TRUE(b->sync.status().liveConnected);

    // A message starts a pass; a channel that breaks is tried again after the first delay.
    QSignalSpy passes(&b->sync, &SyncService::passFinished);
    // Passes left from the opening are finished and their signals cleared, so that the next one
    // counted comes from the message.
    b->settle();
    passes.clear();
    platform->notifyLive(jsonString(platform->database().value("SELECT id FROM accounts")));
    ASSERT_TRUE(passes.wait(5000));
    scheduled.clear();
    platform->stopListening();
    ASSERT_TRUE(platform->listenAgain());
    ASSERT_TRUE(scheduled.wait(5000));
    // The delay is back at 20 ms and not at 600, because the successful opening in between started
    // the list afresh.
    EXPECT_EQ(scheduled.front()[0].toInt(), 20);
    ASSERT_TRUE(eventually([&] { return b->sync.liveOpen(); }));

    // Signing out closes it for good.
    wait(b->account.signOut());
    EXPECT_FALSE(b->sync.liveOpen());
    EXPECT_EQ(b->sync.status(), SyncStatus::offStatus());
    EXPECT_TRUE(eventually([&] { return platform->liveConnectionCount() == 0; }));
    scheduled.clear();
    // Waits 700 ms, longer than the longest delay of 600, for a reconnection that must not be
    // scheduled.
    EXPECT_FALSE(scheduled.wait(700));
}

}  // namespace
}  // namespace tpos::test
