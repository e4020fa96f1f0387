// Job folders of print jobs: one left by a run that ended without removing it goes at the next
// start; one whose program still runs stays.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include "support/temp_db.h"
#include "system/job_folder.h"

namespace tpos::test {
namespace {

// The system's temporary folder is a folder of the test's own while it lives.
class OwnTemporaryFolder {
public:
    OwnTemporaryFolder() : saved_(qgetenv("TMPDIR")) { qputenv("TMPDIR", QByteArray::fromStdString(folder_.path())); }
    ~OwnTemporaryFolder() { qputenv("TMPDIR", saved_); }
    QDir dir() const { return QDir(QString::fromStdString(folder_.path())); }

private:
    TempFolder folder_;
    QByteArray saved_;
};

// A folder in `dir` last changed `age` ago.
void makeFolder(const QDir& dir, const QString& name, std::chrono::seconds age) {
    ASSERT_TRUE(dir.mkpath(name));
    const QByteArray path = QFile::encodeName(dir.filePath(name));
    const timespec when{.tv_sec = time(nullptr) - age.count(), .tv_nsec = 0};
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
}

TEST(JobFolder, AnEarlierRunsFoldersGoAtTheStartAndARunningProgramsStay) {
    OwnTemporaryFolder temporary;
    const QDir dir = temporary.dir();
    QProcess ended;  // a process that has ended: its id names no running program
    ended.start("true");
    ASSERT_TRUE(ended.waitForFinished());
    QProcess late;  // a process that started after its folder was made: it only took the id
    late.start("sleep", {"30"});
    ASSERT_TRUE(late.waitForStarted());
    const QString self = QString::number(QCoreApplication::applicationPid());
    struct Case {
        QString name;
        std::chrono::seconds age;
        bool stays;
    } cases[] = {
        {"tolvane-print-" + QString::number(ended.processId()) + "-aaaaaa", std::chrono::seconds(0), false},
        {"tolvane-print-" + QString::number(late.processId()) + "-bbbbbb", std::chrono::hours(1), false},
        {"tolvane-print-" + self + "-cccccc", std::chrono::seconds(0), true},  // this program's own
        {"tolvane-print-dddddd", std::chrono::minutes(11), false},  // an older build's, past any bound
        {"tolvane-print-eeeeee", std::chrono::seconds(0), true},   // an older build's that may still print
        {"tolvane-other-ffffff", std::chrono::hours(1), true},     // not a job folder
    };
    for (const Case& c : cases) makeFolder(dir, c.name, c.age);
    JobFolder::removeLeftovers();
    for (const Case& c : cases) EXPECT_EQ(dir.exists(c.name), c.stays) << c.name.toStdString();
    late.kill();
    late.waitForFinished();

    // The program ending: its job folders that a job never removed go.
    {
        auto* unfinished = new JobFolder();  // its task never ends
        const QString path = unfinished->path();
        unfinished->write("receipt.bin", "x");
        JobFolder::removeAll();
        EXPECT_FALSE(QDir(path).exists());
    }
}

}  // namespace
}  // namespace tpos::test
