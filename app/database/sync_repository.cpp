#include "database/sync_repository.h"

#include "database/app_database.h"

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
    queueOutboxRowWithHash(db, baseVersion, entityType, entityUuid, timeText, operationType, payload);
    // The pass it leads to reads the outbox only after this transaction has ended.
    AppDatabase::outboxWritten();
}

}  // namespace tpos
