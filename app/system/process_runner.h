#pragma once
// The one way the application starts other programs: a program and an argument list (never a
// command string), variables added to the application's own environment, and how the child's
// output is decoded. A child is either awaited to its end or started without waiting. Tests put
// a fake runner in place of the system's and check the exact program, arguments and environment.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tpos {

enum class OutputDecoding {
    Utf8,
    SystemCodePage,  // the local 8-bit encoding of the system
};

struct ProcessRequest {
    QString program;
    QStringList arguments;
    QMap<QString, QString> environment;  // added to (or replacing) the application's own variables
    OutputDecoding decoding = OutputDecoding::Utf8;
    // Windows only: text appended to the command line as it stands, for a program (the command
    // interpreter) that parses its command line by rules of its own. Empty elsewhere.
    QString nativeArguments;
    // How long an awaited child may run: past it the child is ended with what it started (on
    // Linux everything under it, see endAll) and the outcome says timedOut. None: as long as it
    // takes (a chooser that waits on the user).
    std::optional<std::chrono::milliseconds> bound;
};

struct ProcessOutcome {
    bool started = false;
    int exitCode = -1;  // -1 when the child crashed or never started
    QByteArray standardOutput;
    QByteArray standardError;
    QString errorString;  // why it could not be started
    bool timedOut = false;  // ended by the request's bound
    OutputDecoding decoding = OutputDecoding::Utf8;

    QString outputText() const;
    QString errorText() const;
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Starts the program and waits for its end; never throws for the child's own failure.
    virtual QCoro::Task<ProcessOutcome> run(ProcessRequest request) = 0;
    // Starts the program without waiting for it; false when it could not be started. A detached
    // child is meant to outlive the program (a link's browser).
    virtual bool startDetached(ProcessRequest request) = 0;
    // The program is ending: every awaited child still running is ended with whatever it started,
    // and no child is started after (run answers not started). On Linux an awaited child also
    // ends when the program does, however it ends (the kernel's parent-death signal), though what
    // it started then lives on unless it ends with it.
    virtual void endAll() {}

    // The runner of this system (QProcess), one for the process.
    static ProcessRunner& system();
};

QString decodeOutput(const QByteArray& bytes, OutputDecoding decoding);

}  // namespace tpos
