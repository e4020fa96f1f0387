#pragma once
// Whole files read and written in one piece. A file that matters is never left half-written
// under its name: the bytes go to the name plus ".tmp", reach the disk, and only then is that
// file moved over the name.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

class QFile;

namespace tpos {

// Paths are UTF-8 text everywhere in the program; these cross to std::filesystem and back.
std::filesystem::path fsPath(const std::string& path);
std::string pathText(const std::filesystem::path& path);

// A file written piece by piece under path + ".tmp" and moved over path by commit(), once its
// bytes are on the disk. Dropped without commit (a failure half-way), the ".tmp" file is removed
// and the file at path is as it was. Failures are std::runtime_errors that name the step.
class ReplacingFile {
public:
    explicit ReplacingFile(std::string path);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    void write(std::string_view bytes);
    void commit();

private:
    std::runtime_error failure(const char* what);

    std::string path_;
    std::unique_ptr<QFile> file_;
    bool done_ = false;
    long long written_ = 0;     // bytes written so far
    long long sent_ = 0;        // bytes whose writing to the disk has been started
    long long sentBefore_ = 0;  // where the range started before that one began
};

// Replaces the file at path with these bytes through path + ".tmp". On failure the ".tmp"
// file is removed, the file at path is as it was, and a std::runtime_error names the step.
void writeFileReplacing(const std::string& path, std::string_view bytes);

// The whole content of a file; a std::runtime_error when it cannot be read.
std::string readWholeFile(const std::string& path);

}  // namespace tpos
