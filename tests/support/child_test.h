#pragma once
// This test program run again as a child process, running one test of its own: one named
// DISABLED_..., so it runs only when a parent asks for it. Parent and child talk in lines (the
// child's marked on its standard output, the parent's on the child's standard input), and the
// parent can stop the whole child and let it go, as a machine that holds a program still does.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <optional>

namespace tpos::test {

class ChildTest {
public:
    // Starts the program with only `test` (Suite.DISABLED_Name), its environment plus `extra`,
    // and these signals ignored, as a shell's nohup or background leaves them. Its temporary folder
    // (TMPDIR, unless `extra` names one) is a folder of this test's, removed with it: a child that
    // is killed leaves nothing of its own behind.
    ChildTest(const QString& test, const QProcessEnvironment& extra, const QList<int>& ignoredSignals = {});
    // Ends the child if it still runs.
    ~ChildTest();
    ChildTest(const ChildTest&) = delete;
    ChildTest& operator=(const ChildTest&) = delete;

    // The next line the child told (tellParent), none when it told none within the timeout or ended.
    std::optional<QString> heard(std::chrono::milliseconds timeout);
    // Tells the child a line (heardFromParent).
    void tell(const QString& line);
    // SIGSTOP and SIGCONT: every thread of the child stands still, then runs on.
    void stop();
    void resume();
    // Sends the child a signal (SIGTERM: as the system asks a program to end).
    void signal(int number);
    // What else the child wrote, its own test's output among it: to show when it failed.
    QString rest();

private:
    QTemporaryDir temporary_;  // outlives the child: made first, removed last
    QProcess process_;
    QString rest_;
};

// In the child: tells the parent a line (one line of text).
void tellParent(const QString& line);
// In the child: runs the event loop until the parent tells a line; none within the timeout.
std::optional<QString> heardFromParent(std::chrono::milliseconds timeout);

}  // namespace tpos::test
