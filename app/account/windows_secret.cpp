/*
 * Stores the session text in a per-user encrypted file by running PowerShell scripts in a child
 * process. Writing sends the text in Base64 through the environment and lets the child encrypt and
 * save it; reading takes the decrypted text from the child's output. The two directions fail
 * differently: a write throws to its caller, while a read turns each failure into "no session".
 */
#include "account/windows_secret.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tpos {

// Base64 keeps the environment value plain ASCII whatever the text holds; the script encrypts the
// decoded bytes.
const char* const kWindowsSecretWriteScript =
    "Add-Type -AssemblyName System.Security\n"
    "$bytes = [Convert]::FromBase64String($env:TPOS_VALUE)\n"
    "$protected = [System.Security.Cryptography.ProtectedData]::Protect($bytes, $null, "
    "[System.Security.Cryptography.DataProtectionScope]::CurrentUser)\n"
    "[System.IO.File]::WriteAllBytes($env:TPOS_PATH, $protected)";

// The output encoding is set before the write so that it matches OutputDecoding::Utf8 in
// readWindowsSecret(). Write, unlike WriteLine, adds no line end to the text.
const char* const kWindowsSecretReadScript =
    "Add-Type -AssemblyName System.Security\n"
    "$bytes = [System.IO.File]::ReadAllBytes($env:TPOS_PATH)\n"
    "$plain = [System.Security.Cryptography.ProtectedData]::Unprotect($bytes, $null, "
    "[System.Security.Cryptography.DataProtectionScope]::CurrentUser)\n"
    "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8\n"
    "[Console]::Out.Write([System.Text.Encoding]::UTF8.GetString($plain))";

// With APPDATA set to C:\Data the result is C:\Data\Tolvane POS\account.session.
std::string windowsSecretPath() {
    QString base;
    if (qEnvironmentVariableIsSet("APPDATA")) {
        base = qEnvironmentVariable("APPDATA");
    } else if (qEnvironmentVariableIsSet("USERPROFILE")) {
        base = qEnvironmentVariable("USERPROFILE");
    } else {
        base = QDir::toNativeSeparators(QDir::currentPath());
    }
    return (base + "\\Tolvane POS\\account.session").toStdString();
}

QCoro::Task<void> writeWindowsSecret(std::string path, std::string text, ProcessRunner& runner) {
    const QString file = QString::fromStdString(path);
    // WriteAllBytes creates the file but not its folders.
    QDir().mkpath(QFileInfo(file).absolutePath());
    ProcessRequest request{.program = "powershell.exe",
                           .arguments = {"-NoProfile", "-Command", kWindowsSecretWriteScript},
                           .environment = {{"TPOS_PATH", file},
                                           {"TPOS_VALUE", QString::fromLatin1(QByteArray::fromStdString(text).toBase64())}},
                           .decoding = OutputDecoding::SystemCodePage};
    const ProcessOutcome outcome = co_await runner.run(std::move(request));
    // A child that did not start has no exit code or error output to show, so it gets a plain
    // runtime_error; a child that failed gives its own error text.
    if (!outcome.started) {
        throw std::runtime_error("powershell.exe could not be started: " + outcome.errorString.toStdString());
    }
    if (outcome.exitCode != 0) {
        throw WindowsSecretException(outcome.errorText().trimmed().toStdString());
    }
}

QCoro::Task<std::optional<std::string>> readWindowsSecret(std::string path, ProcessRunner& runner) {
    const QString file = QString::fromStdString(path);
    // Before the first save there is no file, and no child process is started for it.
    if (!QFileInfo::exists(file)) co_return std::nullopt;
    ProcessRequest request{.program = "powershell.exe",
                           .arguments = {"-NoProfile", "-Command", kWindowsSecretReadScript},
                           .environment = {{"TPOS_PATH", file}},
                           .decoding = OutputDecoding::Utf8};
    const ProcessOutcome outcome = co_await runner.run(std::move(request));
    const QString output = outcome.outputText();
    // The trimmed copy serves the blank test alone; the text is returned as it was written.
    if (!outcome.started || outcome.exitCode != 0 || output.trimmed().isEmpty()) co_return std::nullopt;
    co_return output.toStdString();
}

WindowsSessionStore::WindowsSessionStore(std::string path, ProcessRunner& runner)
    : path_(std::move(path)), runner_(runner) {}

QCoro::Task<std::optional<std::string>> WindowsSessionStore::read() {
    // The runner may throw too, and the interface promises that reading does not fail on account
    // of the storage.
    try {
        co_return co_await readWindowsSecret(path_, runner_);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<void> WindowsSessionStore::write(std::string text) { co_await writeWindowsSecret(path_, text, runner_); }

QCoro::Task<void> WindowsSessionStore::clear() {
    const QString file = QString::fromStdString(path_);
    // The result of the removal is dropped, as the interface ignores failures of clear().
    if (QFileInfo::exists(file)) QFile::remove(file);
    co_return;
}

}  // namespace tpos
