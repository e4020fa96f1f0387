#pragma once
// The session file of Windows: "account.session", encrypted for the current Windows user with
// the system's per-user data protection by a PowerShell child process. The path and the data
// travel in the child's environment (TPOS_PATH, TPOS_VALUE), never on its command line.
// Built on every system so that tests can check the exact command through a fake runner; the
// application uses it only on Windows.
#include <optional>
#include <stdexcept>
#include <string>

#include <qcoro/qcorotask.h>

#include "account/session_store.h"
#include "system/process_runner.h"

namespace tpos {

// A protected write that failed; message() is the Arabic sentence with the child's error output.
class WindowsSecretException : public std::runtime_error {
public:
    explicit WindowsSecretException(const std::string& detail)
        : std::runtime_error("تعذر حفظ البيانات بأمان على هذا الجهاز: " + detail) {}
    std::string message() const { return what(); }
};

// The two PowerShell scripts, line by line as they are run.
extern const char* const kWindowsSecretWriteScript;
extern const char* const kWindowsSecretReadScript;

// APPDATA, else USERPROFILE, else the working folder, then "\Tolvane POS\account.session".
std::string windowsSecretPath();

QCoro::Task<void> writeWindowsSecret(std::string path, std::string text,
                                     ProcessRunner& runner = ProcessRunner::system());
QCoro::Task<std::optional<std::string>> readWindowsSecret(std::string path,
                                                          ProcessRunner& runner = ProcessRunner::system());

class WindowsSessionStore : public SessionStore {
public:
    explicit WindowsSessionStore(std::string path, ProcessRunner& runner = ProcessRunner::system());
    QCoro::Task<std::optional<std::string>> read() override;
    QCoro::Task<void> write(std::string text) override;
    QCoro::Task<void> clear() override;

private:
    std::string path_;
    ProcessRunner& runner_;
};

}  // namespace tpos
