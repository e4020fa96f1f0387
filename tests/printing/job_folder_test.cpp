// Job folders of print jobs: one left by a run that ended without removing it goes at the next
// start; one whose program still runs stays; nothing else in the shared temporary folder is touched,
// through a link or in a folder that only looks like a job's.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>

#include "support/child_test.h"
#include "support/temp_db.h"
#include "system/job_folder.h"

using namespace std::chrono_literals;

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

// Sets the entry's last change `age` ago; a link's own, not its target's.
void setAge(const QString& path, std::chrono::seconds age) {
    const timespec when{.tv_sec = time(nullptr) - age.count(), .tv_nsec = 0};
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0) << path.toStdString();
}

// A folder in `dir` as a job makes one (only its user may write in it), last changed `age` ago.
void makeFolder(const QDir& dir, const QString& name, std::chrono::seconds age) {
    ASSERT_TRUE(dir.mkpath(name));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath(name)).constData(), 0700), 0);
    setAge(dir.filePath(name), age);
}

void writeFile(const QString& path, const QByteArray& bytes = "x") {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) << path.toStdString();
}

// The child: another copy of the program printing, its job folder held until the parent says.
TEST(JobFolderSubject, DISABLED_HoldsAJobFolder) {
    JobFolder folder;
    folder.write(QStringLiteral("receipt.bin"), "receipt");
    tellParent(folder.path());
    heardFromParent(60s);
}

TEST(JobFolder, AnEarlierRunsFoldersGoAtTheStartAndNothingElse) {
    OwnTemporaryFolder temporary;
    const QDir dir = temporary.dir();
    TempFolder elsewhere;  // the user's own folders outside the temporary folder: the shop's data folder
    const QDir outside(QString::fromStdString(elsewhere.path()));
    QProcess ended;  // a process that has ended: its id names no running program
    ended.start("true");
    ASSERT_TRUE(ended.waitForFinished());
    const QString dead = QString::number(ended.processId());
    QProcess late;  // a process that started after its folder was made: it only took the id
    late.start("sleep", {"30"});
    ASSERT_TRUE(late.waitForStarted());
    // Another copy of the program, printing: its folder reads older than its start, as after the
    // clock was set forward.
    QProcessEnvironment environment;
    environment.insert("TMPDIR", dir.path());
    ChildTest other(QStringLiteral("JobFolderSubject.DISABLED_HoldsAJobFolder"), environment);
    const QString othersFolder = other.heard(20s).value_or(QString());
    ASSERT_TRUE(othersFolder.startsWith(dir.path())) << other.rest().toStdString();
    setAge(othersFolder, 1h);

    const QString self = QString::number(QCoreApplication::applicationPid());
    const auto link = [&](const QString& target) {
        return [&, target](const QString& name) {
            ASSERT_TRUE(QFile::link(outside.filePath(target), dir.filePath(name)));
            setAge(outside.filePath(target), 1h);
            setAge(dir.filePath(name), 1h);
        };
    };
    const auto jobFiles = [&](std::chrono::seconds age, QStringList files) {
        return [&, age, files](const QString& name) {
            makeFolder(dir, name, age);
            for (const QString& file : files) writeFile(dir.filePath(name + "/" + file));
            setAge(dir.filePath(name), age);
        };
    };
    // The shop's data folder and another folder of the user's, each with a subfolder.
    for (const QString file : {"shop/shop.db", "shop/backups/daily.db", "notes/list.txt", "notes/old/2024.txt"}) {
        writeFile(outside.filePath(file));
    }
    struct Case {
        QString name;
        std::function<void(const QString&)> make;
        bool stays;
        QStringList files;  // what must be in it after
    } cases[] = {
        {"tolvane-print-" + dead + "-aaaaaa", jobFiles(0s, {}), false, {}},
        {"tolvane-print-" + QString::number(late.processId()) + "-bbbbbb", jobFiles(1h, {}), false, {}},
        {"tolvane-print-" + self + "-cccccc", jobFiles(0s, {}), true, {}},  // this program's own
        {"tolvane-print-dddddd", jobFiles(11min, {}), false, {}},  // an older build's, past any bound
        {"tolvane-print-eeeeee", jobFiles(0s, {}), true, {}},      // an older build's that may still print
        {"tolvane-other-ffffff", jobFiles(1h, {}), true, {}},      // not a job folder
        // Leftovers of a killed run, with what its job wrote: gone, whichever version made them.
        {"tolvane-print-lock-" + dead + "-gggggg", jobFiles(0s, {"receipt.bin", "send-receipt.ps1"}), false, {}},
        {"tolvane-print-lock-" + self + "-hhhhhh", jobFiles(0s, {"receipt.bin"}), false, {}},  // no lock held
        {"tolvane-print-" + dead + "-iiiiii", jobFiles(0s, {"receipt.bin"}), false, {}},
        // Links named as job folders, to the shop's data folder and to the user's notes.
        {"tolvane-print-" + dead + "-jjjjjj", link("shop"), true, {"shop.db", "backups/daily.db"}},
        {"tolvane-print-lock-" + dead + "-kkkkkk", link("shop"), true, {"shop.db", "backups/daily.db"}},
        {"tolvane-print-llllll", link("notes"), true, {"list.txt", "old/2024.txt"}},
        // Folders of the user's named as job folders: what is not a job's stays, with the folder.
        {"tolvane-print-" + dead + "-mmmmmm", jobFiles(11min, {"notes.txt"}), true, {"notes.txt"}},
        {"tolvane-print-nnnnnn", jobFiles(11min, {"receipt.bin", "draft/receipt.bin"}), true,
         {"receipt.bin", "draft/receipt.bin"}},
        {"tolvane-print-notes", jobFiles(11min, {"list.txt"}), true, {"list.txt"}},
        {"tolvane-print-2024-reports", jobFiles(11min, {"list.txt"}), true, {"list.txt"}},
    };
    for (const Case& c : cases) c.make(c.name);

    JobFolder::removeLeftovers();

    for (const Case& c : cases) {
        EXPECT_EQ(QFileInfo::exists(dir.filePath(c.name)), c.stays) << c.name.toStdString();
        for (const QString& file : c.files) EXPECT_TRUE(QFile::exists(dir.filePath(c.name + "/" + file))) << file.toStdString();
    }
    for (const QString file : {"shop/shop.db", "shop/backups/daily.db", "notes/list.txt", "notes/old/2024.txt"}) {
        EXPECT_TRUE(QFile::exists(outside.filePath(file))) << file.toStdString();
    }
    EXPECT_TRUE(QFile::exists(othersFolder + "/receipt.bin"));  // another copy still prints
    late.kill();
    late.waitForFinished();

    // That copy's job ends: its folder goes with it.
    other.tell(QStringLiteral("done"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(othersFolder); }, 10000));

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
