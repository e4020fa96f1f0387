#pragma once
// Two computers of one shop in this process, each with its own shop database, account service and
// synchroniser, and the shop platform between them on a loopback port: every request is real
// HTTP, every live message a real WebSocket frame. Intervals are shortened; nothing sleeps.
#include <gtest/gtest.h>

#include <QTest>

#include <functional>
#include <memory>
#include <string>

#include "account/account_service.h"
#include "account/auth_service.h"
#include "account/session_store.h"
#include "database/app_database.h"
#include "support/local_platform.h"
#include "support/temp_db.h"
#include "sync/sync_service.h"

namespace tpos::test {

// Intervals a test can wait through: the nudge in 40 ms, live reconnections from 20 ms.
SyncTimings shortTimings();

struct Device {
    explicit Device(SyncTimings timings = shortTimings());
    ~Device();

    // Runs a job on this device's database and waits for its result.
    template <class F>
    auto db(F job) {
        return wait(database.run(std::move(job)));
    }
    // One pass of its own, awaited: after any pass already running, and before any it asks for.
    void pass();
    Json value(const std::string& sql, const Params& params = {}) {
        return db([sql, params](Db& d) { return d.value(sql, params); });
    }
    long long count(const std::string& table);
    std::string deviceId() const { return account.state() ? account.state()->deviceId : std::string(); }
    // Waits (running the event loop) until no pass runs and no nudge is pending.
    void settle();

    TempFolder folder;
    AppDatabase database;
    AuthService auth;
    MemorySessionStore* session = nullptr;  // the account's, where its tokens are kept
    AccountService account;
    SyncService sync;
};

class SyncTest : public ::testing::Test {
protected:
    SyncTest();
    ~SyncTest() override;

    // The owner registers on a and signs in on b: two devices of one shop.
    void signInBoth();
    // Runs the event loop until the condition holds; false after the time limit.
    static bool eventually(const std::function<bool()>& condition, int milliseconds = 10000) {
        return QTest::qWaitFor(condition, milliseconds);
    }
    size_t requestsTo(const char* path) { return platform->requestsTo(path).size(); }

    LocalPlatform platform;
    std::unique_ptr<Device> a;
    std::unique_ptr<Device> b;
};

}  // namespace tpos::test
