// The program itself started more than once on one shop file, each copy a process of its own with
// the same data folder. A second start on a shop file a running copy holds says so in Arabic and
// ends once the message is closed, having written nothing; the running copy goes on. A copy ended
// by SIGKILL keeps no start out, and a start on another shop file is never held back. The claim
// follows symbolic links: a shop file reached through a link to it, or through a linked folder, is
// the file held.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <functional>
#include <map>
#include <memory>

#include "support/real_display.h"
#include "support/temp_db.h"
#include "system/shop_file_lock.h"

using namespace tpos;
using namespace tpos::test;

namespace {

const QString kProgram = QStringLiteral(TPOS_OUTPUT_DIR "/tolvane-pos");
const QString kAlreadyOpen = QStringLiteral("البرنامج مفتوح بالفعل على ملف هذا المتجر");

bool waitUntil(const std::function<bool()>& condition, int milliseconds = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > milliseconds) return false;
        QThread::msleep(20);
    }
    return true;
}

// A copy of the program whose data folder is under `appData`, on `display` (offscreen when empty).
std::unique_ptr<QProcess> startProgram(const TempFolder& appData, const QString& display = {}) {
    auto process = std::make_unique<QProcess>();
    process->setProgram(kProgram);
    process->setWorkingDirectory(QString::fromStdString(appData.path()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDATA", QString::fromStdString(appData.path()));
    if (display.isEmpty()) {
        env.insert("QT_QPA_PLATFORM", "offscreen");
    } else {
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", display);
    }
    process->setProcessEnvironment(env);
    process->start();
    EXPECT_TRUE(process->waitForStarted(10000));
    return process;
}

QString dataFolder(const TempFolder& appData) {
    return QDir(QString::fromStdString(appData.path())).filePath(QStringLiteral("Tolvane POS/Data"));
}

// The process that holds the shop file's lock, 0 when none does.
qint64 lockHolder(const TempFolder& appData) {
    QLockFile lock(QDir(dataFolder(appData)).filePath(QStringLiteral("duvrel.db.lock")));
    qint64 pid = 0;
    QString host;
    QString application;
    return lock.getLockInfo(&pid, &host, &application) ? pid : 0;
}

// Every file under the data folder and a digest of what it holds.
std::map<QString, QByteArray> folderState(const TempFolder& appData) {
    std::map<QString, QByteArray> state;
    QDirIterator files(dataFolder(appData), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        state[path] = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
    }
    return state;
}

// Every thread of that process stands still (a stop signal is taken by each thread in its turn).
bool stopped(qint64 pid) {
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly)) continue;  // a thread that ended meanwhile
        const QByteArray line = stat.readAll();
        const qsizetype state = line.lastIndexOf(')') + 2;  // the state follows the command's name
        if (state >= line.size() || line[state] != 'T') return false;
    }
    return true;
}

// What a copy writes to its console until it says the shop file is taken, or ends (20 s at most).
QString consoleUntilRefused(QProcess& process) {
    QString told;
    waitUntil([&] {
        process.waitForReadyRead(20);
        told += QString::fromUtf8(process.readAllStandardError());
        return told.contains(kAlreadyOpen) || process.state() == QProcess::NotRunning;
    });
    return told;
}

// Makes a symbolic link at `at` (its folder made) to `target`.
bool link(const QString& target, const QString& at) {
    QDir().mkpath(QFileInfo(at).absolutePath());
    return QFile::link(target, at);
}

void end(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

}  // namespace

TEST(OneProgram, ASecondStartOnAHeldShopFileSaysSoAndWritesNothing) {
    Xvfb xvfb;
    if (!xvfb.running()) GTEST_SKIP() << "no X display can start here";
    XTestKeys keys(xvfb.display());
    ASSERT_TRUE(keys.ready());
    TempFolder appData;
    TempFolder elsewhere;

    std::unique_ptr<QProcess> first = startProgram(appData);
    const qint64 firstPid = first->processId();
    ASSERT_TRUE(waitUntil([&] {
        return lockHolder(appData) == firstPid && QFile::exists(QDir(dataFolder(appData)).filePath("duvrel.db"));
    })) << first->readAllStandardError().toStdString();
    // Held still while the second copy runs, so that the file changes only if the second writes.
    ::kill(static_cast<pid_t>(firstPid), SIGSTOP);
    ASSERT_TRUE(waitUntil([&] { return stopped(firstPid); }));
    const std::map<QString, QByteArray> before = folderState(appData);

    std::unique_ptr<QProcess> second = startProgram(appData, xvfb.display());
    const QString told = consoleUntilRefused(*second);
    ASSERT_TRUE(told.contains(kAlreadyOpen)) << told.toStdString();
    // Enter closes the message, and the program ends.
    for (int i = 0; i < 80 && second->state() != QProcess::NotRunning; ++i) {
        keys.tap("Return");
        keys.sync();
        second->waitForFinished(250);
    }
    ASSERT_EQ(second->state(), QProcess::NotRunning);
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(folderState(appData), before);

    ::kill(static_cast<pid_t>(firstPid), SIGCONT);
    EXPECT_FALSE(first->waitForFinished(500));
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(lockHolder(appData), firstPid);

    // Ended where it stands: the next start takes the shop file at once and goes on.
    first->kill();
    ASSERT_TRUE(first->waitForFinished(10000));
    ASSERT_EQ(lockHolder(appData), firstPid);  // left behind
    std::unique_ptr<QProcess> third = startProgram(appData);
    EXPECT_TRUE(waitUntil([&] { return lockHolder(appData) == third->processId(); }, 10000));
    // Another shop file is not held back by it.
    std::unique_ptr<QProcess> fourth = startProgram(elsewhere);
    EXPECT_TRUE(waitUntil([&] { return lockHolder(elsewhere) == fourth->processId(); }, 10000));
    EXPECT_EQ(third->state(), QProcess::Running);
    EXPECT_EQ(fourth->state(), QProcess::Running);
    end(*third);
    end(*fourth);
    EXPECT_FALSE(QString::fromUtf8(third->readAllStandardError()).contains(kAlreadyOpen));
    EXPECT_FALSE(QString::fromUtf8(fourth->readAllStandardError()).contains(kAlreadyOpen));
}

// A data folder whose shop file is a symbolic link to the shop file of a running copy: the second
// start is refused with the message, and makes nothing beside the link.
TEST(OneProgram, ASecondStartThroughALinkToTheShopFileIsRefused) {
    TempFolder appData;
    TempFolder linked;
    std::unique_ptr<QProcess> first = startProgram(appData);
    const QString shopFile = QDir(dataFolder(appData)).filePath(QStringLiteral("duvrel.db"));
    ASSERT_TRUE(waitUntil([&] { return lockHolder(appData) == first->processId() && QFile::exists(shopFile); }))
        << first->readAllStandardError().toStdString();
    ASSERT_TRUE(link(shopFile, QDir(dataFolder(linked)).filePath(QStringLiteral("duvrel.db"))));

    std::unique_ptr<QProcess> second = startProgram(linked);
    const QString told = consoleUntilRefused(*second);
    EXPECT_TRUE(told.contains(kAlreadyOpen)) << told.toStdString();
    EXPECT_EQ(QDir(dataFolder(linked)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("duvrel.db")});
    end(*second);
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(lockHolder(appData), first->processId());
    end(*first);
}

// The claim in this process, as each start takes it: refused wherever the path leads to the file
// held (its own path, a relative one, a link to it, a link to that link, a linked folder); another
// file is claimed. The lock file lies beside the file it guards, wherever the path to it went.
TEST(ShopFileClaim, FollowsSymbolicLinksToTheFileItGuards) {
    TempFolder root;
    const QDir at(QString::fromStdString(root.path()));
    const QString shop = at.filePath(QStringLiteral("a/Data/duvrel.db"));
    ASSERT_TRUE(QDir().mkpath(at.filePath(QStringLiteral("a/Data"))));
    {
        QFile file(shop);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(link(shop, at.filePath(QStringLiteral("b/Data/duvrel.db"))));
    ASSERT_TRUE(link(at.filePath(QStringLiteral("b/Data/duvrel.db")), at.filePath(QStringLiteral("c/duvrel.db"))));
    ASSERT_TRUE(link(at.filePath(QStringLiteral("a/Data")), at.filePath(QStringLiteral("d"))));
    // A link whose target is written relative to the link's own folder.
    ASSERT_TRUE(link(QStringLiteral("../../a/Data/duvrel.db"), at.filePath(QStringLiteral("e/Data/duvrel.db"))));

    struct Case {
        const char* name;
        QString path;
        bool refused;
    } cases[] = {
        {"the same path", shop, true},
        {"a relative path", QDir::current().relativeFilePath(shop), true},
        {"a link to the file", at.filePath(QStringLiteral("b/Data/duvrel.db")), true},
        {"a link to that link", at.filePath(QStringLiteral("c/duvrel.db")), true},
        {"a link written relative to its folder", at.filePath(QStringLiteral("e/Data/duvrel.db")), true},
        {"a linked folder", at.filePath(QStringLiteral("d/duvrel.db")), true},
        {"another file in a linked folder", at.filePath(QStringLiteral("d/other.db")), false},
    };
    for (const Case& held : {cases[0], cases[2]}) {
        SCOPED_TRACE(std::string("held through ") + held.name);
        std::unique_ptr<ShopFileLock> claim = ShopFileLock::take(held.path.toStdString());
        ASSERT_TRUE(claim);
        EXPECT_TRUE(QFile::exists(shop + QStringLiteral(".lock")));
        EXPECT_FALSE(QFileInfo::exists(at.filePath(QStringLiteral("b/Data/duvrel.db.lock"))));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(ShopFileLock::take(c.path.toStdString()) == nullptr, c.refused);
        }
    }
}

// Before the shop file exists, a start claims it (its folder made) with the lock file beside it. A
// link whose target is missing is claimed too, with no folder made where it leads; its lock file
// lies beside the file the link would create, when that file's folder is there.
TEST(ShopFileClaim, AFileNotThereYetIsClaimed) {
    TempFolder root;
    const QDir at(QString::fromStdString(root.path()));
    {
        std::unique_ptr<ShopFileLock> claim = ShopFileLock::take(at.filePath(QStringLiteral("new/Data/duvrel.db")).toStdString());
        EXPECT_TRUE(claim);
        EXPECT_TRUE(QFile::exists(at.filePath(QStringLiteral("new/Data/duvrel.db.lock"))));
    }
    ASSERT_TRUE(link(at.filePath(QStringLiteral("nowhere/Data/duvrel.db")), at.filePath(QStringLiteral("lost/duvrel.db"))));
    {
        std::unique_ptr<ShopFileLock> claim = ShopFileLock::take(at.filePath(QStringLiteral("lost/duvrel.db")).toStdString());
        EXPECT_TRUE(claim);
        EXPECT_FALSE(QFileInfo::exists(at.filePath(QStringLiteral("nowhere"))));
    }
    ASSERT_TRUE(QDir().mkpath(at.filePath(QStringLiteral("there"))));
    ASSERT_TRUE(link(at.filePath(QStringLiteral("there/duvrel.db")), at.filePath(QStringLiteral("waiting/duvrel.db"))));
    std::unique_ptr<ShopFileLock> claim = ShopFileLock::take(at.filePath(QStringLiteral("waiting/duvrel.db")).toStdString());
    EXPECT_TRUE(claim);
    EXPECT_TRUE(QFile::exists(at.filePath(QStringLiteral("there/duvrel.db.lock"))));
    EXPECT_FALSE(QFile::exists(at.filePath(QStringLiteral("there/duvrel.db"))));
    EXPECT_FALSE(ShopFileLock::take(at.filePath(QStringLiteral("there/duvrel.db")).toStdString()));
}
