#pragma once
// The restore: the whole business content of the shop replaced by a backup file's (backups.h).
// The file is checked completely before anything is written; a recovery backup of the current
// data is written next; the swap is one transaction that also empties the synchroniser's
// tables and keeps this computer's own settings; then the catalogue is queued and the pictures
// are written. A failure before the commit leaves the shop exactly as it was.
//
// The file is read as a stream of JSON events, twice (to check it, then to insert its rows), so a
// large shop's file never becomes one JSON value of all its rows in memory.
#include <string>
#include <string_view>

#include "database/sql.h"

namespace tpos {

// Checks the backup file against the format and the tables' columns (format errors with the Arabic
// texts of the file's faults, nothing written), then writes the recovery backup and swaps the
// data for the file's.
void restoreBackupBytes(Db& db, std::string_view bytes);
// The same from a file, read a piece at a time in each pass, so a large shop's file is never
// held whole in memory.
void restoreBackupFile(Db& db, const std::string& path);

// Where restored pictures are written: "product-images" beside the database file.
std::string productImageFolder(const std::string& databasePath);

}  // namespace tpos
