#pragma once
// The settings store and the shop database's own outbox writer, as synchronous functions on the
// open connection (AppDatabase's async entry points run them on the database thread).
#include <string>

#include "common/json.h"
#include "database/sql.h"

namespace tpos {

// "yes" on a computer that signed in to an existing shop account rather than registering it
// (computer-bound: a restore keeps it). Its untouched sample products stay its own.
inline constexpr const char* kJoinedAccountKey = "joined_account";

// The value of a setting, or "" when it has none.
std::string readSetting(Db& db, const std::string& key);
// Stores a setting. A shared key also gets its derived sync id, a raised version, the state
// "pending" and one outbox row, in one transaction; a device-local key is just replaced.
void writeSetting(Db& db, const std::string& key, const std::string& value);

// Inserts one outbox row without a digest and without a nudge, in the caller's transaction.
void _queueRawSync(Db& db, long long baseVersion, const std::string& entityType, const std::string& entityUuid,
                   const std::string& timeText, const std::string& operationType, const Json& payload);

// Queues every active product, customer, supplier, category and unit (filling missing sync ids)
// in one transaction; returns how many rows were queued. Nudges the synchroniser when above 0.
// On a computer that joined an account, the untouched sample products are archived here first
// and never queued: the shop already has its own.
// restored: the catalogue of a restored file, each row sent as made on the version before its own,
// so the platform takes it only where the shop lacks the record or holds an older version; where
// the shop holds the same version or a newer one the platform refuses it, and the row gives way.
int queueCatalogueForSync(Db& db, bool restored = false);

}  // namespace tpos
