#include "system/process_runner.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <qcoro/qcoroprocess.h>

#include <chrono>

#include "common/work_in_flight.h"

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
}

class SystemProcessRunner final : public ProcessRunner {
public:
    QCoro::Task<ProcessOutcome> run(ProcessRequest request) override {
        const CountedWork counted;  // until the caller runs on: a popup may follow it (a print's)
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
        co_await qCoro(process).waitForFinished(std::chrono::milliseconds(-1));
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
