#pragma once
// The restore: the whole business content of the shop replaced by a backup file's (backups.h).
// A recovery backup of the current data is written while the swap runs; the swap is one
// transaction that empties the tables (the synchroniser's too), checks the file completely as its
// rows go in, and keeps this computer's own settings; then the catalogue is queued and the
// pictures are written. A refusal or failure before the commit leaves the shop exactly as it was,
// and a file refused by the check leaves no recovery backup behind.
//
// The file is read once as a stream of JSON events, so a large shop's file never becomes one JSON
// value of all its rows in memory.
#include <string>
#include <string_view>

#include "database/sql.h"

namespace tpos {

// The sync_metadata key under which a restore keeps the stream position the synchroniser had
// read to (0 when it never read the stream). The stream is read again from its start, and until
// that re-read reaches the stream's end the key stays: each event may be one the restored file
// already holds, posted or deleted, whichever computer made it; and up to the position kept this
// computer's own changes are read like another computer's, since the file may lack them.
inline constexpr const char* kRestoredCursorKey = "restored_cursor";
// The last outbox row a restore queued: the rows up to it carry the file's catalogue, which goes
// to the shop only where the shop lacks the record or holds an older version of it; where the shop
// holds the same version or a newer one, this computer takes the shop's row.
inline constexpr const char* kRestoredOutboxKey = "restored_outbox";
// Set once the catalogue was queued for the platform: the synchroniser's first pass queues it
// otherwise. A restore queues its own.
inline constexpr const char* kCatalogueBackfilledKey = "catalogue_backfilled";

// Swaps the data for the backup's, checked against the format and the tables' columns (format
// errors with the Arabic texts of the file's faults, nothing kept), with the recovery backup written.
void restoreBackupBytes(Db& db, std::string_view bytes);
// The same from a file, read a piece at a time, so a large shop's file is never held whole in
// memory.
void restoreBackupFile(Db& db, const std::string& path);

// Where restored pictures are written: "product-images" beside the database file.
std::string productImageFolder(const std::string& databasePath);

}  // namespace tpos
