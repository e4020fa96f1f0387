#include "account/windows_secret.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <qcoro/qcoroprocess.h>

namespace tpos {

const char* const kWindowsSecretWriteScript =
    "Add-Type -AssemblyName System.Security\n"
    "$bytes = [Convert]::FromBase64String($env:TPOS_VALUE)\n"
    "$protected = [System.Security.Cryptography.ProtectedData]::Protect($bytes, $null, "
    "[System.Security.Cryptography.DataProtectionScope]::CurrentUser)\n"
    "[System.IO.File]::WriteAllBytes($env:TPOS_PATH, $protected)";

const char* const kWindowsSecretReadScript =
    "Add-Type -AssemblyName System.Security\n"
    "$bytes = [System.IO.File]::ReadAllBytes($env:TPOS_PATH)\n"
    "$plain = [System.Security.Cryptography.ProtectedData]::Unprotect($bytes, $null, "
    "[System.Security.Cryptography.DataProtectionScope]::CurrentUser)\n"
    "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8\n"
    "[Console]::Out.Write([System.Text.Encoding]::UTF8.GetString($plain))";

QCoro::Task<ProcessOutcome> runSecretProcess(QString program, QStringList arguments, QProcessEnvironment environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    ProcessOutcome outcome;
    outcome.started = co_await qCoro(process).start(program, arguments);
    if (!outcome.started) {
        outcome.errorString = process.errorString();
        co_return outcome;
    }
    co_await qCoro(process).waitForFinished(std::chrono::milliseconds(-1));
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.standardOutput = process.readAllStandardOutput();
    outcome.standardError = process.readAllStandardError();
    co_return outcome;
}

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

QCoro::Task<void> writeWindowsSecret(std::string path, std::string text, SecretProcessRunner run) {
    const QString file = QString::fromStdString(path);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TPOS_PATH", file);
    environment.insert("TPOS_VALUE", QString::fromLatin1(QByteArray::fromStdString(text).toBase64()));
    const QStringList arguments{"-NoProfile", "-Command", kWindowsSecretWriteScript};
    const ProcessOutcome outcome = co_await run("powershell.exe", arguments, environment);
    if (!outcome.started) {
        throw std::runtime_error("powershell.exe could not be started: " + outcome.errorString.toStdString());
    }
    if (outcome.exitCode != 0) {
        throw WindowsSecretException(QString::fromLocal8Bit(outcome.standardError).trimmed().toStdString());
    }
}

QCoro::Task<std::optional<std::string>> readWindowsSecret(std::string path, SecretProcessRunner run) {
    const QString file = QString::fromStdString(path);
    if (!QFileInfo::exists(file)) co_return std::nullopt;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TPOS_PATH", file);
    const QStringList arguments{"-NoProfile", "-Command", kWindowsSecretReadScript};
    const ProcessOutcome outcome = co_await run("powershell.exe", arguments, environment);
    const QString output = QString::fromUtf8(outcome.standardOutput);
    if (!outcome.started || outcome.exitCode != 0 || output.trimmed().isEmpty()) co_return std::nullopt;
    co_return output.toStdString();
}

WindowsSessionStore::WindowsSessionStore(std::string path, SecretProcessRunner run)
    : path_(std::move(path)), run_(std::move(run)) {}

QCoro::Task<std::optional<std::string>> WindowsSessionStore::read() {
    try {
        co_return co_await readWindowsSecret(path_, run_);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<void> WindowsSessionStore::write(std::string text) { co_await writeWindowsSecret(path_, text, run_); }

QCoro::Task<void> WindowsSessionStore::clear() {
    const QString file = QString::fromStdString(path_);
    if (QFileInfo::exists(file)) QFile::remove(file);
    co_return;
}

}  // namespace tpos
