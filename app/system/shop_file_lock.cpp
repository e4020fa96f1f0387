#include "system/shop_file_lock.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#ifdef Q_OS_WIN
#include <QCryptographicHash>

#include <windows.h>
#else
#include <QLockFile>
#endif

namespace tpos {
namespace {

#ifndef Q_OS_WIN
// Links followed at most, as the system itself gives up on a loop of links.
constexpr int kMostLinks = 40;

// The file a path names once its symbolic links (its folders' and its own) are followed. A file
// not there yet, or a link whose target is missing, is the file the link leads to as far as it
// goes, in its folder as it resolves (the path as it is where that folder is missing too).
QString linksFollowed(const QString& path) {
    QFileInfo file(path);
    const QString whole = file.canonicalFilePath();
    if (!whole.isEmpty()) return whole;
    for (int links = 0; links < kMostLinks && file.isSymLink(); ++links) file = QFileInfo(file.symLinkTarget());
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? file.absoluteFilePath() : QDir(folder).filePath(file.fileName());
}
#else
// The file as Windows resolves it: symbolic links and junctions followed, letter case folded. A file
// not there yet is its folder so resolved and its name; a folder not there, the path as it is.
QString resolvedOnWindows(const QString& path) {
    auto finalPath = [](const QString& at) -> QString {
        const QString native = QDir::toNativeSeparators(QFileInfo(at).absoluteFilePath());
        // No access asked: the handle only names the object. Backup semantics let it open a folder.
        HANDLE handle = CreateFileW(reinterpret_cast<LPCWSTR>(native.utf16()), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return {};
        wchar_t buffer[32768];
        const DWORD length = GetFinalPathNameByHandleW(handle, buffer, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        CloseHandle(handle);
        if (length == 0 || length >= 32768) return {};
        QString resolved = QString::fromWCharArray(buffer, static_cast<qsizetype>(length));
        if (resolved.startsWith(QStringLiteral("\\\\?\\UNC\\"))) {
            resolved = QStringLiteral("\\\\") + resolved.mid(8);
        } else if (resolved.startsWith(QStringLiteral("\\\\?\\"))) {
            resolved = resolved.mid(4);
        }
        return resolved;
    };
    const QFileInfo file(path);
    QString resolved = finalPath(file.absoluteFilePath());
    if (resolved.isEmpty()) {
        const QString folder = finalPath(file.absolutePath());
        resolved = folder.isEmpty() ? QDir::toNativeSeparators(file.absoluteFilePath())
                                    : folder + QStringLiteral("\\") + file.fileName();
    }
    return resolved.toLower();
}
#endif

}  // namespace

struct ShopFileLock::Held {
#ifdef Q_OS_WIN
    HANDLE mutex = nullptr;
    ~Held() {
        if (mutex != nullptr) CloseHandle(mutex);
    }
#else
    std::unique_ptr<QLockFile> file;
#endif
};

ShopFileLock::ShopFileLock() : held_(std::make_unique<Held>()) {}

ShopFileLock::~ShopFileLock() = default;

std::unique_ptr<ShopFileLock> ShopFileLock::take(const std::string& shopFile) {
    const QString path = QString::fromStdString(shopFile);
    // The folder the path names, never one a link leads to.
    QDir().mkpath(QFileInfo(path).absolutePath());
    std::unique_ptr<ShopFileLock> lock(new ShopFileLock());
#ifdef Q_OS_WIN
    const QByteArray key = QCryptographicHash::hash(resolvedOnWindows(path).toUtf8(), QCryptographicHash::Sha256).toHex();
    const QString name = QStringLiteral("Local\\TolvanePOS-shop-") + QString::fromLatin1(key);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(name.utf16()));
    if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return nullptr;
    }
    lock->held_->mutex = mutex;
#else
    auto claim = std::make_unique<QLockFile>(linksFollowed(path) + QStringLiteral(".lock"));
    // Never stale by its age: only when the process it names no longer runs on this machine.
    claim->setStaleLockTime(0);
    if (claim->tryLock(0)) {
        lock->held_->file = std::move(claim);
    } else if (claim->error() == QLockFile::LockFailedError) {
        return nullptr;
    }
#endif
    return lock;
}

}  // namespace tpos
