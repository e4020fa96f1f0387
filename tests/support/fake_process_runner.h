#pragma once
// A process runner that starts nothing: it records every request (awaited or detached) with the
// contents of the files its arguments and added variables name at that moment (a job folder is
// gone once the job ends), and answers with the outcome the test chose.
#include <functional>
#include <map>
#include <vector>

#include "system/process_runner.h"

namespace tpos::test {

struct RecordedProcess {
    ProcessRequest request;
    bool detached = false;
    std::map<QString, QByteArray> files;  // path -> bytes, for each argument or variable naming a file
};

class FakeProcessRunner : public ProcessRunner {
public:
    QCoro::Task<ProcessOutcome> run(ProcessRequest request) override;
    bool startDetached(ProcessRequest request) override;

    // The answer to an awaited request; by default started with exit code 0 and no output.
    std::function<ProcessOutcome(const ProcessRequest&)> answer;
    bool detachedStarts = true;
    std::vector<RecordedProcess> calls;

    // Answers every awaited request with this outcome.
    void answerAlways(ProcessOutcome outcome);
    const RecordedProcess& last() const { return calls.back(); }
    // The recorded programs in call order, e.g. "powershell.exe", "rundll32.exe".
    QStringList programs() const;
};

// A started child that ended with this code and these outputs.
ProcessOutcome exited(int code, QByteArray standardOutput = {}, QByteArray standardError = {});

}  // namespace tpos::test
