/*
 * Ties the process-wide database path to an object's lifetime; the destructor clears it before the
 * folder member is destroyed.
 */
#include "support/temp_app_database.h"

#include "database/app_database.h"

namespace tpos::test {

TempAppDatabase::TempAppDatabase() : path_(folder_.file("duvrel.db")) {
    AppDatabase::instance().setPathForTesting(path_);
}

TempAppDatabase::~TempAppDatabase() { AppDatabase::instance().setPathForTesting(std::nullopt); }

}  // namespace tpos::test
