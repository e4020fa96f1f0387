#pragma once
// Where the shop's database file lives, and the first-run takeover of a file left by an older
// installation.
#include <string>
#include <vector>

namespace tpos {

// "Tolvane POS/Data" under APPDATA, else under USERPROFILE/AppData/Roaming, else under the
// user's data folder (systems without those variables).
std::string dataFolderFromEnvironment();

// Where exports and manual backups are written: "Documents/Tolvane POS" under USERPROFILE;
// without it, under the working folder on Windows and the home folder elsewhere.
std::string exportFolderFromEnvironment();

// Where an older installation may have left "duvrel.db", in the order they are tried: beside
// the program, in its "data" folder, in the working folder.
std::vector<std::string> legacyDatabaseLocations(const std::string& programFolder, const std::string& workingFolder);

// When no file is at target, copies the first existing candidate (other than target itself) to
// it. The copy goes to target + ".tmp" first and is renamed into place, so a copy cut short is
// never opened as the shop's database. A candidate with a log beside it (write-ahead or a
// journal) is copied through SQLite, which reads the file and its log as one. Returns whether a
// file was copied.
bool adoptLegacyFile(const std::string& target, const std::vector<std::string>& candidates);

}  // namespace tpos
