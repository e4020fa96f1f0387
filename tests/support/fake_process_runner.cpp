/*
 * Records the processes a caller asks for and starts none. run() and startDetached() both store
 * the request through record(); run() then replies with what answer returns, or exit code 0 when
 * none is set, and startDetached() with detachedStarts.
 */
#include "support/fake_process_runner.h"

#include <QFile>
#include <QFileInfo>

namespace tpos::test {
namespace {

RecordedProcess record(const ProcessRequest& request, bool detached) {
    RecordedProcess recorded{request, detached, {}};
    QStringList candidates = request.arguments;
    candidates += request.environment.values();
    // File contents are read at the time of the call, as the caller may remove the files
    // afterwards. Only a value that is a path as a whole is found, not one inside "--in=path".
    for (const QString& candidate : candidates) {
        if (candidate.isEmpty() || !QFileInfo(candidate).isFile()) continue;
        QFile file(candidate);
        if (file.open(QIODevice::ReadOnly)) recorded.files[candidate] = file.readAll();
    }
    return recorded;
}

}  // namespace

ProcessOutcome exited(int code, QByteArray standardOutput, QByteArray standardError) {
    ProcessOutcome outcome;
    outcome.started = true;
    outcome.exitCode = code;
    outcome.standardOutput = std::move(standardOutput);
    outcome.standardError = std::move(standardError);
    return outcome;
}

QCoro::Task<ProcessOutcome> FakeProcessRunner::run(ProcessRequest request) {
    calls.push_back(record(request, false));
    ProcessOutcome outcome = answer ? answer(request) : exited(0);
    // Taken from the request, replacing whatever the answer had set.
    outcome.decoding = request.decoding;
    co_return outcome;
}

bool FakeProcessRunner::startDetached(ProcessRequest request) {
    calls.push_back(record(request, true));
    return detachedStarts;
}

void FakeProcessRunner::answerAlways(ProcessOutcome outcome) {
    answer = [outcome](const ProcessRequest&) { return outcome; };
}

QStringList FakeProcessRunner::programs() const {
    QStringList names;
    for (const RecordedProcess& call : calls) names << call.request.program;
    return names;
}

}  // namespace tpos::test
