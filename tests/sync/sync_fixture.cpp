/*
 * Builds the two computers the sync tests share and steps their synchronisers by hand. A pass
 * settles, syncs and settles again, so that nothing already running mixes in and nothing it asked
 * for is left over. The sign-in comes before useful passes, and b can sign in only to the account
 * a has registered.
 */
#include "sync_fixture.h"

#include "common/time_text.h"

namespace tpos::test {

using std::chrono::milliseconds;

SyncTimings shortTimings() {
    SyncTimings t;
    t.periodic = std::chrono::hours(1);  // passes start only when a test asks, nudges or messages
    t.nudge = milliseconds(40);
    t.liveOpen = milliseconds(3000);
    t.liveReconnect = {milliseconds(20), milliseconds(50), milliseconds(100), milliseconds(300), milliseconds(600)};
    return t;
}

namespace {

// Gives the store away but keeps a plain pointer to it, which is good for as long as the new owner
// holds the store.
std::unique_ptr<SessionStore> keptStore(MemorySessionStore*& kept) {
    auto store = std::make_unique<MemorySessionStore>();
    kept = store.get();
    return store;
}

}  // namespace

Device::Device(SyncTimings timings)
    : database(folder.file("duvrel.db")),
      account(keptStore(session), auth, database),
      sync(account, database, timings) {}

Device::~Device() { settle(); }

long long Device::count(const std::string& table) {
    return jsonInt(value("SELECT COUNT(*) FROM " + quoteIdentifier(table)));
}

void Device::settle() {
    EXPECT_TRUE(QTest::qWaitFor([this] { return !sync.running() && !sync.nudgePending(); }, 30000));
}

void Device::pass() {
    settle();
    wait(sync.syncNow());
    settle();
}

SyncTest::SyncTest() : a(std::make_unique<Device>()), b(std::make_unique<Device>()) {}

SyncTest::~SyncTest() {
    b.reset();
    a.reset();
    setClockForTesting({});
}

void SyncTest::signInBoth() {
    wait(a->account.registerAccount("سامي", "secret1", "03 123 456", "دكان سامي"));
    wait(b->account.signIn("03 123 456", "secret1"));
    ASSERT_TRUE(a->account.signedIn());
    ASSERT_TRUE(b->account.signedIn());
    ASSERT_NE(a->deviceId(), b->deviceId());
}

}  // namespace tpos::test
