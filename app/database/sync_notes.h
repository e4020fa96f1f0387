#pragma once
// What applying other computers' changes tells the people at this computer, once, through the
// sync status: a document of theirs that took another computer's version, a deleted document
// that came back. The replays write a note in the transaction of the change they apply (a change
// rolled back leaves none); the status shows the latest kSyncNotesShown notes of the last day.
#include <string>
#include <vector>

#include "database/sql.h"

namespace tpos {

inline constexpr size_t kSyncNotesShown = 3;

// Adds a note, in Arabic, said once.
void _noteForSyncStatus(Db& db, const std::string& text);
// The notes to show, oldest first.
std::vector<std::string> syncNotes(Db& db);

}  // namespace tpos
