#include "database/sync_repository.h"

#include "database/app_database.h"
#include "database/order_clock.h"

namespace tpos {

void queueOutboxRowWithHash(Db& db, long long baseVersion, const std::string& entityType,
                            const std::string& entityUuid, const std::string& timeText,
                            const std::string& operationType, const Json& payload);

SyncRepository& SyncRepository::instance() {
    static SyncRepository repository;
    return repository;
}

void SyncRepository::queueInTransaction(Db& db, long long baseVersion, const std::string& entityType,
                                        const std::string& entityUuid, const std::string& timeText,
                                        const std::string& operationType, const Json& payload) {
    // An order time ahead of this computer's clock only because a restored or upgraded file raised
    // it goes with that clock, so no computer takes it for a clock ahead.
    const auto orderTime = payload.is_object() ? payload.find("order_time") : payload.end();
    if (orderTime != payload.end() && orderTime->is_string()) {
        if (const std::optional<std::string> clock = clockTimeOfRaised(db, orderTime->get<std::string>())) {
            Json said = payload;
            said["clock_time"] = *clock;
            queueOutboxRowWithHash(db, baseVersion, entityType, entityUuid, timeText, operationType, said);
            AppDatabase::outboxWritten();
            return;
        }
    }
    queueOutboxRowWithHash(db, baseVersion, entityType, entityUuid, timeText, operationType, payload);
    // The pass it leads to reads the outbox only after this transaction has ended.
    AppDatabase::outboxWritten();
}

}  // namespace tpos
