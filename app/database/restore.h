#pragma once
// The restore: the whole business content of the shop replaced by a backup file's (backups.h).
// The file is checked completely before anything is written; a recovery backup of the current
// data is written next; the swap is one transaction that also empties the synchroniser's
// tables and keeps this computer's own settings; then the catalogue is queued and the pictures
// are written. A failure before the commit leaves the shop exactly as it was.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "database/sql.h"

namespace tpos {

// A backup file that passed every check that needs no database.
struct CheckedBackup {
    Json tables = Json::object();  // the present tables' row arrays, by name
    bool hasPictures = false;      // "product_images" is an object
    // Each picture member whose name is digits only, with its decoded bytes, in file order.
    std::vector<std::pair<std::string, std::string>> pictures;
};

// Decodes and checks a backup file; format errors with the Arabic texts of the file's faults.
// Runs on any thread.
CheckedBackup checkBackupFile(std::string_view bytes);

// Checks every row's member names against its table's columns, then writes the recovery
// backup and swaps the data (see above). Database thread.
void restoreCheckedBackup(Db& db, const CheckedBackup& backup);

// Both steps on the connection's thread.
void restoreBackupBytes(Db& db, std::string_view bytes);

// Where restored pictures are written: "product-images" beside the database file.
std::string productImageFolder(const std::string& databasePath);

}  // namespace tpos
