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
    const QFileInfo file(QString::fromStdString(shopFile));
    QDir().mkpath(file.absolutePath());
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    const QString resolved = QDir(folder.isEmpty() ? file.absolutePath() : folder).filePath(file.fileName());
    std::unique_ptr<ShopFileLock> lock(new ShopFileLock());
#ifdef Q_OS_WIN
    const QByteArray key =
        QCryptographicHash::hash(QDir::toNativeSeparators(resolved).toLower().toUtf8(), QCryptographicHash::Sha256).toHex();
    const QString name = QStringLiteral("Local\\TolvanePOS-shop-") + QString::fromLatin1(key);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(name.utf16()));
    if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return nullptr;
    }
    lock->held_->mutex = mutex;
#else
    auto claim = std::make_unique<QLockFile>(resolved + QStringLiteral(".lock"));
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
