#pragma once
// Points the process-wide AppDatabase at a fresh file in a temporary folder for one test, and
// back to nothing afterwards (the next test opens its own).
#include <string>

#include "support/temp_db.h"

namespace tpos::test {

class TempAppDatabase {
public:
    TempAppDatabase();
    ~TempAppDatabase();
    TempAppDatabase(const TempAppDatabase&) = delete;
    TempAppDatabase& operator=(const TempAppDatabase&) = delete;

    std::string path() const { return path_; }
    const TempFolder& folder() const { return folder_; }

private:
    TempFolder folder_;
    std::string path_;
};

}  // namespace tpos::test
