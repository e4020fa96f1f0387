/*
 * Replaces a file as a whole and reads one as a whole, over QFile. Bytes handed to ReplacingFile
 * collect in a temporary file beside the target; commit() flushes, syncs, closes and renames it,
 * in that order, so the rename comes only after the sync succeeded. done_ records whether the
 * destructor still has to remove the temporary file: failure() and commit() set it once they take
 * over that duty. An object that has failed or been committed is closed and cannot be written
 * again.
 */
#include "system/whole_files.h"

#include <QFile>
#include <QString>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tpos {
namespace {

std::runtime_error fileError(const char* what, const std::string& path, const QString& reason) {
    return std::runtime_error(std::string(what) + " " + path + ": " + reason.toStdString());
}

bool syncToDisk(QFile& file) {
#ifdef Q_OS_WIN
    return _commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

}  // namespace

// The char8_t string makes std::filesystem read the bytes as UTF-8. From a plain std::string,
// Windows would take them in its own code page and garble non-ASCII names.
std::filesystem::path fsPath(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string pathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// file_ is built from path_, so path_ must stay declared before it in the class. When open fails
// the constructor throws and the destructor does not run.
ReplacingFile::ReplacingFile(std::string path)
    : path_(std::move(path)), file_(std::make_unique<QFile>(QString::fromStdString(path_ + ".tmp"))) {
    if (!file_->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw fileError("could not create", path_ + ".tmp", file_->errorString());
    }
}

ReplacingFile::~ReplacingFile() {
    if (done_) return;
    file_->close();
    QFile::remove(file_->fileName());
}

std::runtime_error ReplacingFile::failure(const char* what) {
    // The reason is copied first, because closing the file resets its error text.
    const QString reason = file_->errorString();
    done_ = true;
    file_->close();
    QFile::remove(file_->fileName());
    return fileError(what, path_ + ".tmp", reason);
}

void ReplacingFile::write(std::string_view bytes) {
    qint64 written = 0;
    // One write may take fewer bytes than offered, so the loop goes on from where it stopped. An
    // empty view writes nothing.
    while (written < static_cast<qint64>(bytes.size())) {
        const qint64 n = file_->write(bytes.data() + written, static_cast<qint64>(bytes.size()) - written);
        if (n <= 0) throw failure("could not write");
        written += n;
    }
    written_ += written;
#ifdef Q_OS_LINUX
    // A large file's pages are sent to the disk as it grows, a few megabytes behind the writing:
    // left to the final flush, hundreds of megabytes would go at once, and every commit of the
    // shop's database waiting for the disk meanwhile would wait for them too.
    constexpr qint64 kWriteBehind = 4 << 20;
    // With 1 MiB pieces, the fourth starts 0–4 MiB on its way; the eighth waits for that range,
    // then starts 4–8 MiB. flush() comes first because the kernel cannot send bytes still in Qt's
    // buffer.
    if (written_ - sent_ >= kWriteBehind) {
        if (!file_->flush()) throw failure("could not write");
        const int fd = file_->handle();
        if (sent_ > 0) ::sync_file_range(fd, sentBefore_, sent_ - sentBefore_, SYNC_FILE_RANGE_WAIT_BEFORE |
                                                                                   SYNC_FILE_RANGE_WRITE |
                                                                                   SYNC_FILE_RANGE_WAIT_AFTER);
        ::sync_file_range(fd, sent_, written_ - sent_, SYNC_FILE_RANGE_WRITE);
        sentBefore_ = sent_;
        sent_ = written_;
    }
#endif
}

void ReplacingFile::commit() {
    // flush() before the sync, since fsync covers only what has left Qt's buffer.
    if (!file_->flush() || !syncToDisk(*file_)) throw failure("could not flush");
    file_->close();
    // From here a failed rename removes the temporary file itself, so the destructor must not.
    done_ = true;
    const std::string temporary = path_ + ".tmp";
    std::error_code ec;
    std::filesystem::rename(fsPath(temporary), fsPath(path_), ec);
    if (ec) {
        QFile::remove(QString::fromStdString(temporary));
        throw fileError("could not move", temporary,
                        QString::fromStdString(ec.message()) + " -> " + QString::fromStdString(path_));
    }
}

void writeFileReplacing(const std::string& path, std::string_view bytes) {
    ReplacingFile file(path);
    file.write(bytes);
    file.commit();
}

std::string readWholeFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) throw fileError("could not open", path, file.errorString());
    const QByteArray bytes = file.readAll();
    // readAll() returns what it got even after an error, so only this check keeps a partial read
    // from passing as the whole file.
    if (file.error() != QFileDevice::NoError) throw fileError("could not read", path, file.errorString());
    return bytes.toStdString();
}

}  // namespace tpos
