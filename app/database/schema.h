#pragma once
// The shop database's tables and their numbered upgrade steps.
#include <string>

#include "database/sql.h"

namespace tpos {

inline constexpr int kSchemaVersion = 18;

// Creates every table of a new file and its first rows (inside the caller's transaction).
void createSchema(Db& db);
// Runs every step above oldVersion, in order (inside the caller's transaction).
void upgradeSchema(Db& db, int oldVersion);

}  // namespace tpos
