#include "system/job_folder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>

#include <chrono>
#include <optional>
#include <set>

#include "common/errors.h"

#ifdef Q_OS_WIN
#include <windows.h>
#include <aclapi.h>
#ifdef _MSC_VER
#pragma comment(lib, "advapi32")
#endif
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace tpos {
namespace {

constexpr const char* kPrefix = "tolvane-print-";
// The files a job writes; nothing else is ever removed from a job folder.
const QStringList& jobFiles() {
    static const QStringList names{QStringLiteral("receipt.bin"), QStringLiteral("send-receipt.ps1")};
    return names;
}
// A folder of a build that did not name its process is in use no longer than its one command's
// bound; past this age it is left over.
constexpr std::chrono::minutes kUnnamedFolderAge{10};
constexpr int kSuffixLength = 6;

// The names job folders had and have. Locked: held by a lock while its job lives (this version).
// Named: the process's id, without a lock. Unnamed: the system's suffix alone.
enum class Form { Locked, Named, Unnamed };
struct FolderName {
    Form form;
    qint64 owner = 0;
};

std::optional<FolderName> folderName(const QString& name) {
    static const QRegularExpression locked(QStringLiteral("^tolvane-print-lock-([0-9]{1,18})-[A-Za-z0-9]{6}$"));
    static const QRegularExpression named(QStringLiteral("^tolvane-print-([0-9]{1,18})-[A-Za-z0-9]{6}$"));
    static const QRegularExpression unnamed(QStringLiteral("^tolvane-print-[A-Za-z0-9]{6}$"));
    if (const QRegularExpressionMatch match = locked.match(name); match.hasMatch()) {
        return FolderName{Form::Locked, match.captured(1).toLongLong()};
    }
    if (const QRegularExpressionMatch match = named.match(name); match.hasMatch()) {
        return FolderName{Form::Named, match.captured(1).toLongLong()};
    }
    if (unnamed.match(name).hasMatch()) return FolderName{Form::Unnamed};
    return std::nullopt;
}

QString newFolderName() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    for (int i = 0; i < kSuffixLength; ++i) {
        suffix += QLatin1Char(letters[QRandomGenerator::system()->bounded(int(sizeof letters) - 1)]);
    }
    return QString::fromLatin1(kPrefix) + QStringLiteral("lock-") + QString::number(QCoreApplication::applicationPid()) +
           u'-' + suffix;
}

// The job folders of this process that are still there. The event loop's thread only.
std::set<JobFolder*>& liveFolders() {
    static std::set<JobFolder*> folders;
    return folders;
}

// When the process with this id started; none when no such process runs (or the system cannot
// tell). Judges the folders of the version that named its process but held no lock.
std::optional<QDateTime> processStart(qint64 id) {
#ifdef Q_OS_WIN
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) return std::nullopt;
    DWORD code = 0;
    FILETIME created{}, exited{}, kernel{}, user{};
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE &&
                         GetProcessTimes(process, &created, &exited, &kernel, &user);
    CloseHandle(process);
    if (!running) return std::nullopt;
    // 100 ns steps since 1601-01-01.
    const qint64 steps = (static_cast<qint64>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return QDateTime::fromMSecsSinceEpoch(steps / 10000 - 11644473600000LL, Qt::UTC);
#else
    if (id <= 0 || (::kill(static_cast<pid_t>(id), 0) != 0 && errno != EPERM)) return std::nullopt;
    // /proc/<id>/stat: its 22nd field is the start in clock ticks after the boot, whose time
    // /proc/stat's "btime" gives in seconds.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(id));
    QFile system(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly) || !system.open(QIODevice::ReadOnly)) return QDateTime();  // runs; start unknown
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    qint64 boot = -1;
    for (const QByteArray& line : system.readAll().split('\n')) {
        if (line.startsWith("btime ")) boot = line.mid(6).trimmed().toLongLong();
    }
    bool ok = false;
    const qint64 ticks = fields.size() > 19 ? fields[19].toLongLong(&ok) : 0;  // fields from the 3rd
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (!ok || boot < 0 || perSecond <= 0) return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(boot * 1000 + ticks * 1000 / perSecond, Qt::UTC);
#endif
}

// Whether a folder of the versions before the lock is left over, by the rule those versions
// kept: `made` is no earlier than the folder was made.
bool leftUnlocked(const FolderName& name, const QDateTime& made) {
    if (name.form == Form::Unnamed) {
        return made.addSecs(std::chrono::duration_cast<std::chrono::seconds>(kUnnamedFolderAge).count()) <
               QDateTime::currentDateTimeUtc();
    }
    // A process that started after the folder was made has only taken its owner's id (the start is
    // known to the second).
    const std::optional<QDateTime> started = processStart(name.owner);
    return !started || (started->isValid() && *started > made.addSecs(1));
}

// A folder's lock, as a job takes it or a clean-up tries it. Unsupported: the file system keeps no
// such locks, so no clean-up can take it either.
enum class Lock { Held, Busy, Unsupported };

// The platform's side: a job folder opened without following a link, as a real directory of this
// user; its lock; and the removal of its files by name through it.
#ifdef Q_OS_WIN

constexpr qintptr kNone = -1;

std::wstring wide(const QString& path) { return QDir::toNativeSeparators(path).toStdWString(); }

bool ownedByThisUser(HANDLE object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool same = false;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        alignas(TOKEN_USER) unsigned char buffer[256];  // the user's SID follows the structure
        DWORD size = 0;
        if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
            same = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) != FALSE;
        }
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return same;
}

// The folder opened with the right to delete it and shared with no one who would delete or
// rename it: while a job holds it so, no other program opens it so, which is the lock. A junction
// or link is opened as itself and refused.
qintptr openFolder(qintptr, const QString& parent, const QString& name, QDateTime* modified) {
    HANDLE folder = CreateFileW(wide(parent + u'/' + name).c_str(), DELETE | FILE_LIST_DIRECTORY | READ_CONTROL |
                                                                      FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return kNone;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(folder, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !ownedByThisUser(folder)) {
        CloseHandle(folder);
        return kNone;
    }
    if (modified != nullptr) {
        const qint64 steps = (static_cast<qint64>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                             info.ftLastWriteTime.dwLowDateTime;
        *modified = QDateTime::fromMSecsSinceEpoch(steps / 10000 - 11644473600000LL, Qt::UTC);
    }
    return reinterpret_cast<qintptr>(folder);
}

Lock lockFolder(qintptr) { return Lock::Held; }  // the open is the lock

bool makeFolder(qintptr, const QString& parent, const QString& name) {
    return CreateDirectoryW(wide(parent + u'/' + name).c_str(), nullptr) != FALSE;
}

qintptr openParent(const QString&) { return kNone; }

bool stillThere(qintptr, const QString&, qintptr) { return true; }  // held, it cannot be renamed

void closeHandle(qintptr handle) {
    if (handle != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

// The folder cannot be renamed or replaced while it is held, so its files are reached by name.
bool removeFolder(qintptr, const QString& parent, const QString& name, qintptr folder) {
    const QString path = parent + u'/' + name;
    QStringList files;
    WIN32_FIND_DATAW entry{};
    HANDLE listing = FindFirstFileW(wide(path + QStringLiteral("/*")).c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) return false;
    bool own = true;
    do {
        const QString file = QString::fromWCharArray(entry.cFileName);
        if (file == QStringLiteral(".") || file == QStringLiteral("..")) continue;
        if (!jobFiles().contains(file) ||
            (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
            own = false;
            break;
        }
        files << file;
    } while (FindNextFileW(listing, &entry));
    FindClose(listing);
    if (!own) return false;
    for (const QString& file : files) {
        if (!DeleteFileW(wide(path + u'/' + file).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    }
    FILE_DISPOSITION_INFO gone{TRUE};  // the empty folder goes as the handle closes
    return SetFileInformationByHandle(reinterpret_cast<HANDLE>(folder), FileDispositionInfo, &gone, sizeof gone) != FALSE;
}

QStringList entriesOf(qintptr, const QString& parent) {
    return QDir(parent).entryList({QString::fromLatin1(kPrefix) + u'*'}, QDir::AllEntries | QDir::Hidden | QDir::System |
                                                                             QDir::NoDotAndDotDot);
}

QString createFile(qintptr, const QString& parent, const QString& name, const QString& file, const QByteArray& bytes) {
    const QString path = parent + u'/' + name + u'/' + file;
    HANDLE out = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (out == INVALID_HANDLE_VALUE) throw BadState("تعذرت كتابة ملف الطباعة: " + std::to_string(GetLastError()));
    DWORD written = 0;
    const bool ok = WriteFile(out, bytes.constData(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == static_cast<DWORD>(bytes.size());
    CloseHandle(out);
    if (!ok) throw BadState("تعذرت كتابة ملف الطباعة: " + std::to_string(GetLastError()));
    return QDir::toNativeSeparators(path);
}

#else

constexpr qintptr kNone = -1;

QByteArray encoded(const QString& name) { return QFile::encodeName(name); }

bool ownFolderInfo(const struct stat& info) {
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

qintptr openFolder(qintptr parent, const QString&, const QString& name, QDateTime* modified) {
    // O_NOFOLLOW with O_DIRECTORY: a link fails to open, whatever it points at.
    const int folder = ::openat(static_cast<int>(parent), encoded(name).constData(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return kNone;
    struct stat info {};
    if (::fstat(folder, &info) != 0 || !ownFolderInfo(info)) {
        ::close(folder);
        return kNone;
    }
    if (modified != nullptr) {
        *modified = QDateTime::fromMSecsSinceEpoch(qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000, Qt::UTC);
    }
    return folder;
}

// Held by the job's own open folder while it lives; another program's attempt fails at once.
Lock lockFolder(qintptr folder) {
    if (::flock(static_cast<int>(folder), LOCK_EX | LOCK_NB) == 0) return Lock::Held;
    return errno == EWOULDBLOCK || errno == EINTR ? Lock::Busy : Lock::Unsupported;
}

bool makeFolder(qintptr parent, const QString&, const QString& name) {
    return ::mkdirat(static_cast<int>(parent), encoded(name).constData(), 0700) == 0;
}

qintptr openParent(const QString& path) {
    const int parent = ::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return parent < 0 ? kNone : parent;
}

void closeHandle(qintptr handle) {
    if (handle >= 0) ::close(static_cast<int>(handle));
}

// The entry of that name in the parent is still the folder opened (not removed, or replaced).
bool stillThere(qintptr parent, const QString& name, qintptr folder) {
    struct stat opened {}, there {};
    return ::fstat(static_cast<int>(folder), &opened) == 0 &&
           ::fstatat(static_cast<int>(parent), encoded(name).constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           opened.st_dev == there.st_dev && opened.st_ino == there.st_ino;
}

// The job's files, removed by name through the folder as it was opened (a link among them is only
// a name: removing it follows nothing), then the folder, once it is still the one opened.
bool removeFolder(qintptr parentHandle, const QString&, const QString& name, qintptr folderHandle) {
    const int parent = static_cast<int>(parentHandle);
    const int folder = static_cast<int>(folderHandle);
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return false;
    DIR* listing = ::fdopendir(listed);
    if (listing == nullptr) {
        ::close(listed);
        return false;
    }
    QList<QByteArray> files;
    bool own = true;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray file(entry->d_name);
        if (file == "." || file == "..") continue;
        struct stat info {};
        if (!jobFiles().contains(QFile::decodeName(file)) || ::fstatat(folder, file.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != ::geteuid()) {
            own = false;
            break;
        }
        files << file;
    }
    ::closedir(listing);
    if (!own) return false;
    for (const QByteArray& file : files) {
        if (::unlinkat(folder, file.constData(), 0) != 0 && errno != ENOENT) return false;
    }
    return stillThere(parentHandle, name, folderHandle) &&
           ::unlinkat(parent, encoded(name).constData(), AT_REMOVEDIR) == 0;
}

QStringList entriesOf(qintptr parentHandle, const QString&) {
    QStringList names;
    const int listed = ::openat(static_cast<int>(parentHandle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return names;
    DIR* listing = ::fdopendir(listed);
    if (listing == nullptr) {
        ::close(listed);
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name.startsWith(QLatin1String(kPrefix))) names << name;
    }
    ::closedir(listing);
    return names;
}

QString createFile(qintptr folderHandle, const QString& parent, const QString& name, const QString& file,
                   const QByteArray& bytes) {
    const int out = ::openat(static_cast<int>(folderHandle), encoded(file).constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) throw BadState(std::string("تعذرت كتابة ملف الطباعة: ") + std::strerror(errno));
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(out, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            const int error = errno;
            ::close(out);
            throw BadState(std::string("تعذرت كتابة ملف الطباعة: ") + std::strerror(error));
        }
        done += written;
    }
    ::close(out);
    return QDir::toNativeSeparators(parent + u'/' + name + u'/' + file);
}

#endif

}  // namespace

JobFolder::JobFolder() : parent_(QDir::tempPath()) {
    parentHandle_ = openParent(parent_);
#ifndef Q_OS_WIN
    if (parentHandle_ == kNone) throw BadState("تعذر إنشاء مجلد مهمة الطباعة: " + parent_.toStdString());
#endif
    // A clean-up of another copy may take a folder in the moment between its making and its lock:
    // then it is no longer there as it was made, and another is made.
    for (int attempt = 0; attempt < 16 && folder_ == kNone; ++attempt) {
        const QString name = newFolderName();
        if (!makeFolder(parentHandle_, parent_, name)) continue;
        const qintptr folder = openFolder(parentHandle_, parent_, name, nullptr);
        if (folder == kNone) continue;
        if (lockFolder(folder) == Lock::Busy || !stillThere(parentHandle_, name, folder)) {
            closeHandle(folder);
            continue;
        }
        name_ = name;
        folder_ = folder;
    }
    if (folder_ == kNone) {
        closeHandle(parentHandle_);
        throw BadState("تعذر إنشاء مجلد مهمة الطباعة في " + QDir::toNativeSeparators(parent_).toStdString());
    }
    liveFolders().insert(this);
}

JobFolder::~JobFolder() {
    remove();
    liveFolders().erase(this);
}

void JobFolder::remove() {
    if (folder_ == kNone) return;
    removeFolder(parentHandle_, parent_, name_, folder_);  // a failure is ignored
    closeHandle(folder_);
    closeHandle(parentHandle_);
    folder_ = kNone;
    parentHandle_ = kNone;
}

QString JobFolder::path() const { return QDir::toNativeSeparators(parent_ + u'/' + name_); }

QString JobFolder::write(const QString& name, const QByteArray& bytes) {
    if (!jobFiles().contains(name) || folder_ == kNone) throw BadState("تعذرت كتابة ملف الطباعة: " + name.toStdString());
    return createFile(folder_, parent_, name_, name, bytes);
}

void JobFolder::removeAll() {
    for (JobFolder* folder : liveFolders()) folder->remove();
    liveFolders().clear();
}

void JobFolder::removeLeftovers() {
    const QString parent = QDir::tempPath();
    const qintptr parentHandle = openParent(parent);
#ifndef Q_OS_WIN
    if (parentHandle == kNone) return;
#endif
    for (const QString& entry : entriesOf(parentHandle, parent)) {
        const std::optional<FolderName> name = folderName(entry);
        if (!name) continue;
        QDateTime modified;
        const qintptr folder = openFolder(parentHandle, parent, entry, &modified);
        if (folder == kNone) continue;  // a link, another's, or held by a job of a running program
        // Locked while it is judged and removed, so two programs starting at once do not both.
        const bool left = lockFolder(folder) == Lock::Held && (name->form == Form::Locked || leftUnlocked(*name, modified));
        if (left) removeFolder(parentHandle, parent, entry, folder);
        closeHandle(folder);
    }
    closeHandle(parentHandle);
}

void writeFileAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        throw BadState("تعذرت كتابة الملف " + QDir::toNativeSeparators(path).toStdString() + ": " +
                       out.errorString().toStdString());
    }
}

}  // namespace tpos
