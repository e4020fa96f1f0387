#include "system/process_runner.h"

#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <qcoro/qcoroprocess.h>

#include <chrono>
#include <set>
#include <vector>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>

#include <cstdlib>
#include <cstring>
#include <map>
#endif

namespace tpos {
namespace {

#ifdef Q_OS_LINUX
struct ProcessEntry {
    pid_t parent = 0;
};

// Every process there is now, by id, with its parent, read from /proc/<id>/stat ("id (name) state
// parent ..."; the name may hold blanks and parentheses).
std::map<pid_t, ProcessEntry> readProcesses() {
    std::map<pid_t, ProcessEntry> processes;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return processes;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long id = std::strtol(entry->d_name, &end, 10);
        if (id <= 0 || *end != '\0') continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", id);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;  // gone meanwhile
        char text[512];
        const ssize_t got = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (got <= 0) continue;
        text[got] = '\0';
        const char* close = std::strrchr(text, ')');
        char state = '?';
        int parent = 0;
        if (close == nullptr || std::sscanf(close + 1, " %c %d", &state, &parent) != 2) continue;
        processes[static_cast<pid_t>(id)] = {static_cast<pid_t>(parent)};
    }
    ::closedir(proc);
    return processes;
}

// Ends the command and everything it started, on Linux. A process sent SIGSTOP starts nothing
// more (a fork under way when the signal comes fails and is not tried again before the process
// stops), so whatever stands under the command is stopped, and looked for again, until a look finds
// nothing new; then all of it is killed. The command is a subreaper (see prepare): what one of its
// children left behind when it ended (a daemon's double fork) is still under it, and so is a child
// in a session or process group of its own.
void endTree(pid_t root) {
    std::set<pid_t> found{root};
    ::kill(root, SIGSTOP);
    for (int look = 0; look < 100; ++look) {  // a bound against a tree that somehow grows on
        const std::map<pid_t, ProcessEntry> processes = readProcesses();
        bool grew = false;
        for (const auto& [id, entry] : processes) {
            if (found.count(id) != 0) continue;
            bool under = false;
            pid_t up = entry.parent;
            for (int depth = 0; depth < 64 && up > 1 && !under; ++depth) {
                under = found.count(up) != 0;
                const auto parent = processes.find(up);
                if (parent == processes.end()) break;
                up = parent->second.parent;
            }
            if (under) {
                found.insert(id);
                ::kill(id, SIGSTOP);
                grew = true;
            }
        }
        if (!grew) break;
    }
    for (const pid_t id : found) ::kill(id, SIGKILL);
}
#endif

void prepare(QProcess& process, const ProcessRequest& request, bool awaited) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = request.environment.cbegin(); it != request.environment.cend(); ++it) {
        environment.insert(it.key(), it.value());
    }
    process.setProcessEnvironment(environment);
    process.setProgram(request.program);
    process.setArguments(request.arguments);
#ifdef Q_OS_WIN
    if (!request.nativeArguments.isEmpty()) process.setNativeArguments(request.nativeArguments);
#endif
#ifdef Q_OS_UNIX
    if (awaited) {
        const pid_t program = ::getpid();
        // Runs in the child between fork and exec: only calls safe there. The child leads a
        // process group of its own (a terminal's Ctrl+C reaches the program alone, and elsewhere
        // ending the group ends what it started).
        process.setChildProcessModifier([program] {
            ::setpgid(0, 0);
#ifdef Q_OS_LINUX
            // The kernel kills the child when the program ends, however it ends (a crash,
            // SIGKILL); should the program have ended before this line, the child goes now.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != program) ::_exit(127);
            // What its own children leave behind when they end stays under it, to be found.
            ::prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
        });
    }
#else
    (void)awaited;
#endif
}

// Ends a child and what it started: on Linux the whole tree under it, on other Unix systems its
// process group, elsewhere the child alone.
void end(QProcess& process) {
    const qint64 id = process.processId();
#ifdef Q_OS_LINUX
    if (id > 0) endTree(static_cast<pid_t>(id));
#elif defined(Q_OS_UNIX)
    if (id > 0) ::kill(-static_cast<pid_t>(id), SIGKILL);
#endif
    (void)id;
    process.kill();
}

// Keeps an awaited child in a list while it may run.
class Listed {
public:
    Listed(std::set<QProcess*>& list, QProcess* process) : list_(list), process_(process) { list_.insert(process_); }
    ~Listed() { list_.erase(process_); }
    Listed(const Listed&) = delete;
    Listed& operator=(const Listed&) = delete;

private:
    std::set<QProcess*>& list_;
    QProcess* process_;
};

class SystemProcessRunner final : public ProcessRunner {
public:
    QCoro::Task<ProcessOutcome> run(ProcessRequest request) override {
        ProcessOutcome outcome;
        outcome.decoding = request.decoding;
        if (ending_) {
            outcome.errorString = QStringLiteral("the program is ending");
            co_return outcome;
        }
        QProcess process;
        prepare(process, request, true);
        const Listed listed(running_, &process);
        outcome.started = co_await qCoro(process).start();
        if (!outcome.started) {
            outcome.errorString = process.errorString();
            co_return outcome;
        }
        process.closeWriteChannel();  // no child waits for input from us
        const bool ended = co_await qCoro(process).waitForFinished(request.bound.value_or(std::chrono::milliseconds(-1)));
        if (!ended && process.state() != QProcess::NotRunning) {
            end(process);
            co_await qCoro(process).waitForFinished(std::chrono::seconds(5));
            outcome.timedOut = true;
            outcome.exitCode = -1;
            co_return outcome;
        }
        outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        outcome.standardOutput = process.readAllStandardOutput();
        outcome.standardError = process.readAllStandardError();
        co_return outcome;
    }

    bool startDetached(ProcessRequest request) override {
        QProcess process;
        prepare(process, request, false);  // meant to outlive the program: a link's browser
        return process.startDetached();
    }

    void endAll() override {
        ending_ = true;
        // Ending one may resume its awaiting task at once and take it off the list: a copy is walked.
        std::vector<QPointer<QProcess>> children(running_.begin(), running_.end());
        for (const QPointer<QProcess>& child : children) {
            if (child && child->state() != QProcess::NotRunning) end(*child);
        }
    }

private:
    // The awaited children that may run, and whether the program is ending. The event loop's
    // thread only.
    std::set<QProcess*> running_;
    bool ending_ = false;
};

}  // namespace

QString decodeOutput(const QByteArray& bytes, OutputDecoding decoding) {
    return decoding == OutputDecoding::Utf8 ? QString::fromUtf8(bytes) : QString::fromLocal8Bit(bytes);
}

QString ProcessOutcome::outputText() const { return decodeOutput(standardOutput, decoding); }
QString ProcessOutcome::errorText() const { return decodeOutput(standardError, decoding); }

ProcessRunner& ProcessRunner::system() {
    static SystemProcessRunner* runner = new SystemProcessRunner();  // never released, like every service
    return *runner;
}

}  // namespace tpos
