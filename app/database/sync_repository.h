#pragma once
// The outbox writer the business operations use for every row they queue.
#include <string>

#include "common/json.h"
#include "database/sql.h"

namespace tpos {

class SyncRepository {
public:
    static SyncRepository& instance();

    // Inserts one outbox row with the SHA-256 of its stored payload text, in the caller's open
    // transaction, then arms the synchroniser's two-second nudge. A payload whose order time a
    // restored or upgraded file keeps ahead of this computer's clock also says that clock
    // ("clock_time", database/order_clock.h).
    void queueInTransaction(Db& db, long long baseVersion, const std::string& entityType,
                            const std::string& entityUuid, const std::string& timeText,
                            const std::string& operationType, const Json& payload);
};

}  // namespace tpos
