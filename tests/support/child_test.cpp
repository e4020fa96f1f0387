/*
 * Runs one test of this same executable in a child process and exchanges lines of text with it. In
 * the parent, ChildTest starts the child, writes to its standard input and picks the marked lines
 * out of its standard output, keeping the others for rest(). In the child, tellParent writes a
 * marked line and heardFromParent runs an event loop until a line arrives. A newline ends each
 * message in both directions.
 */
#include "support/child_test.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <signal.h>
#include <unistd.h>

namespace tpos::test {
namespace {

// Marks the child's lines among what else it writes there (GoogleTest's own lines).
constexpr const char* kMark = "tpos-child: ";

}  // namespace

ChildTest::ChildTest(const QString& test, const QProcessEnvironment& extra, const QList<int>& ignoredSignals) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temporary_.path());
    // Comes after TMPDIR, so a TMPDIR in `extra` replaces the one set above.
    environment.insert(extra);
    process_.setProcessEnvironment(environment);
    // Runs in the child between fork and exec. An ignored signal stays ignored across exec, so the
    // test program starts with it that way.
    process_.setChildProcessModifier([ignoredSignals] {
        for (const int number : ignoredSignals) ::signal(number, SIG_IGN);
    });
    process_.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--gtest_filter=") + test, QStringLiteral("--gtest_also_run_disabled_tests")});
    process_.waitForStarted();
}

ChildTest::~ChildTest() {
    if (process_.state() == QProcess::NotRunning) return;
    resume();
    process_.kill();
    // Waits for the end, so the child is gone before its temporary folder is removed.
    process_.waitForFinished();
}

std::optional<QString> ChildTest::heard(std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    for (;;) {
        while (process_.canReadLine()) {
            const QString line = QString::fromUtf8(process_.readLine());
            // "tpos-child: ready" is returned as "ready"; an unmarked line goes to rest_ instead.
            if (line.startsWith(QLatin1String(kMark))) return line.mid(qsizetype(strlen(kMark))).trimmed();
            rest_ += line;
        }
        // Checked only after the buffered lines are used up, so a line told just before the child
        // ended is still heard.
        if (process_.state() == QProcess::NotRunning || deadline.hasExpired()) return std::nullopt;
        process_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
}

void ChildTest::tell(const QString& line) {
    process_.write((line + u'\n').toUtf8());
    process_.waitForBytesWritten();
}

void ChildTest::stop() { signal(SIGSTOP); }

void ChildTest::resume() { signal(SIGCONT); }

void ChildTest::signal(int number) {
    // A child that ended has no id: kill(0) would signal this program's whole process group.
    const qint64 id = process_.processId();
    if (id > 0) kill(static_cast<pid_t>(id), number);
}

QString ChildTest::rest() {
    process_.waitForReadyRead(100);
    rest_ += QString::fromUtf8(process_.readAllStandardOutput());
    return rest_ + QString::fromUtf8(process_.readAllStandardError());
}

void tellParent(const QString& line) {
    std::fputs((QLatin1String(kMark) + line + u'\n').toUtf8().constData(), stdout);
    // Standard output to a pipe is buffered in blocks; without the flush the line could stay in
    // the child while the parent waits.
    std::fflush(stdout);
}

std::optional<QString> heardFromParent(std::chrono::milliseconds timeout) {
    // Kept between calls: when one read brings two lines, the second is returned by the next call
    // without waiting.
    static std::string read;  // what came after the last line told
    auto take = [&]() -> std::optional<QString> {
        const size_t end = read.find('\n');
        if (end == std::string::npos) return std::nullopt;
        const QString line = QString::fromStdString(read.substr(0, end));
        read.erase(0, end + 1);
        return line;
    };
    if (std::optional<QString> line = take()) return line;
    std::optional<QString> line;
    QEventLoop loop;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &loop, [&] {
        char chunk[256];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            // At the end of input the descriptor stays readable, so the notifier would fire again
            // and again.
            input.setEnabled(false);
            loop.quit();
            return;
        }
        read.append(chunk, static_cast<size_t>(got));
        line = take();
        if (line) loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    loop.exec();
    return line;
}

}  // namespace tpos::test
