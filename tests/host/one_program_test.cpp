// The program itself started more than once on one shop file, each copy a process of its own with
// the same data folder. A second start on a shop file a running copy holds says so in Arabic and
// ends once the message is closed, having written nothing; the running copy goes on. A copy ended
// by SIGKILL keeps no start out, and a start on another shop file is never held back.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <functional>
#include <map>
#include <memory>

#include "support/real_display.h"
#include "support/temp_db.h"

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
    QString told;
    ASSERT_TRUE(waitUntil([&] {
        second->waitForReadyRead(20);
        told += QString::fromUtf8(second->readAllStandardError());
        return told.contains(kAlreadyOpen) || second->state() == QProcess::NotRunning;
    })) << told.toStdString();
    EXPECT_TRUE(told.contains(kAlreadyOpen)) << told.toStdString();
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
