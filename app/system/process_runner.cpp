#include "system/process_runner.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <qcoro/qcoroprocess.h>

#include <chrono>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <unistd.h>
#endif


namespace tpos {
namespace {

void prepare(QProcess& process, const ProcessRequest& request) {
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
    // A bounded child leads a process group of its own, so that ending it ends what it started
    // (a script's own commands) too.
    if (request.bound) process.setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
}

// Ends a child past its bound, with its process group where it leads one.
void end(QProcess& process) {
#ifdef Q_OS_UNIX
    const qint64 id = process.processId();
    if (id > 0) ::kill(-static_cast<pid_t>(id), SIGKILL);
#endif
    process.kill();
}

class SystemProcessRunner final : public ProcessRunner {
public:
    QCoro::Task<ProcessOutcome> run(ProcessRequest request) override {
        QProcess process;
        prepare(process, request);
        ProcessOutcome outcome;
        outcome.decoding = request.decoding;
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
        prepare(process, request);
        return process.startDetached();
    }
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
