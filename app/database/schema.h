#pragma once
// The shop database's tables and their numbered upgrade steps.
#include <string>

#include "database/sql.h"

namespace tpos {

inline constexpr int kSchemaVersion = 29;

// Creates every table of a new file and its first rows (inside the caller's transaction): the
// six first tables, their first rows, then the same steps an upgrade from version 1 runs, so a
// new file and an upgraded one have the same tables, columns and indexes.
void createSchema(Db& db);
// Runs every step above oldVersion, in order (inside the caller's transaction).
void upgradeSchema(Db& db, int oldVersion);

// The six tables of the first version, as the first release made them.
void createBaseTables(Db& db);
// The three sample products of a new file.
void _seed(Db& db);
// Archives, on this file only (no outbox row), the sample products still as _seed wrote them:
// never edited, sent, received, sold, bought, counted or moved. Returns how many.
int archiveUntouchedSamples(Db& db);

}  // namespace tpos
