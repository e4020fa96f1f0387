#pragma once
// Two devices of one shop in two files: B starts as a copy of this test's database, and what is
// posted here afterwards reaches B as the events the outbox holds.
#include <memory>
#include <string>
#include <vector>

#include "business/sales.h"
#include "business_fixture.h"
#include "sale_args.h"
#include "database/app_database.h"
#include "sync/sync_store.h"

namespace tpos::test {

class RemoteEventsTest : public BusinessTest {
protected:
    // Device B starts as a copy of this one; what is posted here afterwards reaches it as events.
    void SetUp() override {
        BusinessTest::SetUp();
        addSuppliers();
        db().exec("VACUUM INTO ?", {folder_.file("b.db")});
        b_ = openShopDatabase(folder_.file("b.db"));
        mark_ = jsonInt(db().value("SELECT COALESCE(MAX(id), 0) FROM sync_outbox"));
        auditAtCopy_ = rowCount(b(), "audit_log");
        outboxAtCopy_ = rowCount(b(), "sync_outbox");
    }
    Db& b() { return *b_; }

    // The events queued here since the copy, as the platform would hand them on.
    std::vector<Json> stream() {
        std::vector<Json> changes;
        for (const Row& row : db().rows("SELECT * FROM sync_outbox WHERE id > ? ORDER BY id", {mark_})) {
            changes.push_back(Json{{"sequence", row["id"]},
                                   {"entityType", row["entity_type"]},
                                   {"entityUuid", row["entity_uuid"]},
                                   {"version", 1},
                                   {"payload", Json::parse(jsonString(row["payload_json"]))},
                                   {"originDeviceId", "device-a"}});
        }
        return changes;
    }
    // Delivers every change to B as the pull does; returns how many were parked.
    long long deliver(const std::vector<Json>& changes) {
        applyPulledPage(b(), Json{{"items", changes}}, 0, std::string("device-b"));
        return rowCount(b(), "sync_failures");
    }
    // One event straight into B, in a transaction of its own that rolls back on failure.
    void replay(const std::string& type, const Json& payload) {
        Transaction tx(b());
        _applyRemote(b(), Json{{"entityType", type}, {"payload", payload}}, std::nullopt);
        tx.commit();
    }

private:
    TempFolder folder_;
    std::unique_ptr<Db> b_;
    long long mark_ = 0;

protected:
    long long auditAtCopy_ = 0;
    long long outboxAtCopy_ = 0;
};

}  // namespace tpos::test
