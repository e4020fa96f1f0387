#pragma once
// The platform's own SQLite file: accounts, their members and devices, and sign-in sessions.
// Passwords are stored as slow hashes and tokens as digests only.
#include <memory>
#include <string>

#include "database/sql.h"

namespace tpos::platform {

// Opens (creating when new) the platform's database; an empty path keeps it in memory.
std::unique_ptr<Db> openPlatformDatabase(const std::string& path);

}  // namespace tpos::platform
