// What applying other computers' changes says once in the sync status: the latest few notes, for
// a day; a note written in a change that is rolled back is not said.
#include <gtest/gtest.h>

#include "common/time_text.h"
#include "database/sync_notes.h"
#include "support/temp_db.h"

namespace tpos::test {
namespace {

using namespace std::chrono;

TEST(SyncNotes, TheLatestNotesOfTheLastDayAreSaid) {
    TimePoint at = sys_days{2026y / 3 / 14} + 9h;
    setClockForTesting([&at] { return at; });
    TempDatabase temp;
    Db& db = temp.db();
    EXPECT_TRUE(syncNotes(db).empty());
    for (const char* note : {"1", "2", "3", "4"}) {
        _noteForSyncStatus(db, note);
        at += 1h;
    }
    EXPECT_EQ(syncNotes(db), (std::vector<std::string>{"2", "3", "4"}));
    {
        Transaction change(db);
        _noteForSyncStatus(db, "rolled back");
    }
    EXPECT_EQ(syncNotes(db), (std::vector<std::string>{"2", "3", "4"}));
    at += 22h;  // "2" was said 25 hours ago
    EXPECT_EQ(syncNotes(db), (std::vector<std::string>{"3", "4"}));
    setClockForTesting({});
}

}  // namespace
}  // namespace tpos::test
