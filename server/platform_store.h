#pragma once
// The platform's own SQLite file: accounts, their members and devices, and sign-in sessions.
// Passwords are stored as slow hashes and tokens as digests only; failed sign-ins are counted here
// too, so a restart forgets none.
#include <memory>
#include <string>

#include "database/sql.h"

namespace tpos::platform {

// Opens the platform's database, creating it when the file does not exist; an empty path keeps
// it in memory. An existing file of 0 bytes is refused unless createEmpty is set.
std::unique_ptr<Db> openPlatformDatabase(const std::string& path, bool createEmpty = false);

}  // namespace tpos::platform
