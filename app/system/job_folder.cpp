#include "system/job_folder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <chrono>
#include <optional>
#include <set>

#include "common/errors.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tpos {
namespace {

constexpr const char* kPrefix = "tolvane-print-";
// A folder of a build that did not name its process is in use no longer than its one command's
// bound; past this age it is left over.
constexpr std::chrono::minutes kUnnamedFolderAge{10};

// The job folders of this process that are still there. The event loop's thread only.
std::set<QString>& liveFolders() {
    static std::set<QString> folders;
    return folders;
}

// When the process with this id started; none when no such process runs (or the system cannot
// tell).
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

qint64 ownProcessId() { return QCoreApplication::applicationPid(); }

}  // namespace

JobFolder::JobFolder()
    : dir_(QDir::temp().filePath(QString::fromLatin1(kPrefix) + QString::number(ownProcessId()) +
                                 QStringLiteral("-XXXXXX"))) {
    if (!dir_.isValid()) throw BadState("تعذر إنشاء مجلد مهمة الطباعة: " + dir_.errorString().toStdString());
    liveFolders().insert(dir_.path());
}

JobFolder::~JobFolder() { liveFolders().erase(dir_.path()); }

QString JobFolder::path() const { return QDir::toNativeSeparators(dir_.path()); }

QString JobFolder::write(const QString& name, const QByteArray& bytes) {
    const QString file = dir_.filePath(name);
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.flush()) {
        throw BadState("تعذرت كتابة ملف الطباعة: " + out.errorString().toStdString());
    }
    out.close();
    return QDir::toNativeSeparators(file);
}

void JobFolder::removeAll() {
    for (const QString& folder : liveFolders()) QDir(folder).removeRecursively();
    liveFolders().clear();
}

void JobFolder::removeLeftovers() {
    static const QRegularExpression named(QStringLiteral("^") + QString::fromLatin1(kPrefix) + QStringLiteral("([0-9]+)-"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QFileInfoList folders = QDir::temp().entryInfoList({QString::fromLatin1(kPrefix) + u'*'},
                                                             QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& folder : folders) {
        const QDateTime made = folder.lastModified().toUTC();  // no earlier than the folder was made
        const QRegularExpressionMatch owner = named.match(folder.fileName());
        bool left;
        if (!owner.hasMatch()) {
            left = made.addSecs(std::chrono::duration_cast<std::chrono::seconds>(kUnnamedFolderAge).count()) < now;
        } else {
            // A process that started after the folder was made has only taken its owner's id (the
            // start is known to the second).
            const std::optional<QDateTime> started = processStart(owner.captured(1).toLongLong());
            left = !started || (started->isValid() && *started > made.addSecs(1));
        }
        if (left) QDir(folder.filePath()).removeRecursively();
    }
}

void writeFileAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        throw BadState("تعذرت كتابة الملف " + QDir::toNativeSeparators(path).toStdString() + ": " +
                       out.errorString().toStdString());
    }
}

}  // namespace tpos
