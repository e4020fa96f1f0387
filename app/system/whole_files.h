#pragma once
// Whole files read and written in one piece. A file that matters is never left half-written
// under its name: the bytes go to the name plus ".tmp", reach the disk, and only then is that
// file moved over the name.
#include <filesystem>
#include <string>
#include <string_view>

namespace tpos {

// Paths are UTF-8 text everywhere in the program; these cross to std::filesystem and back.
std::filesystem::path fsPath(const std::string& path);
std::string pathText(const std::filesystem::path& path);

// Replaces the file at path with these bytes through path + ".tmp". On failure the ".tmp"
// file is removed, the file at path is as it was, and a std::runtime_error names the step.
void writeFileReplacing(const std::string& path, std::string_view bytes);

// The whole content of a file; a std::runtime_error when it cannot be read.
std::string readWholeFile(const std::string& path);

}  // namespace tpos
