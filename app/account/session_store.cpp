/*
 * Keeps the session text in the user's keyring, with process memory as the stand-by. Each keyring
 * call makes one job, runs it through runJob() and reads its result while JobDeleter still guards
 * it. The first failed write creates fallback_, and from then on reads and writes stay in memory
 * until the process ends. makeSessionStore() picks the store at build time by platform.
 */
#include "account/session_store.h"

#include <QDebug>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include "account/windows_secret.h"

namespace tpos {

// QCoro moves from an lvalue given to co_return unless it is a local: return a copy.
QCoro::Task<std::optional<std::string>> MemorySessionStore::read() { co_return std::optional<std::string>(text_); }

QCoro::Task<void> MemorySessionStore::write(std::string text) {
    text_ = std::move(text);
    ++writes_;
    co_return;
}

QCoro::Task<void> MemorySessionStore::clear() {
    text_.reset();
    co_return;
}

KeychainSessionStore::KeychainSessionStore(std::string service, std::string key)
    : service_(std::move(service)), key_(std::move(key)) {}

namespace {

// Runs a keyring job to its end and returns it (deleted later by the caller's guard).
template <class JobT>
QCoro::Task<void> runJob(JobT* job) {
    // By default a job deletes itself after finishing, but the callers still read its error and
    // text after this returns.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);  // never a plain-text file
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

struct JobDeleter {
    // The coroutine can resume inside the job's own finished signal, where a plain delete would
    // destroy the object that is still emitting.
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};

}  // namespace

QCoro::Task<std::optional<std::string>> KeychainSessionStore::read() {
    if (fallback_) co_return co_await fallback_->read();
    std::unique_ptr<QKeychain::ReadPasswordJob, JobDeleter> job(
        new QKeychain::ReadPasswordJob(QString::fromStdString(service_)));
    job->setKey(QString::fromStdString(key_));
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError) {
        // No entry is the normal case before the first sign-in and gives no warning. A failed read
        // does not switch to memory; the next write still tries the keyring.
        if (job->error() != QKeychain::EntryNotFound) {
            qWarning("The keyring could not be read (%s); starting without a saved session.",
                     qPrintable(job->errorString()));
        }
        co_return std::nullopt;
    }
    co_return job->textData().toStdString();
}

QCoro::Task<void> KeychainSessionStore::write(std::string text) {
    if (!fallback_) {
        std::unique_ptr<QKeychain::WritePasswordJob, JobDeleter> job(
            new QKeychain::WritePasswordJob(QString::fromStdString(service_)));
        job->setKey(QString::fromStdString(key_));
        job->setTextData(QString::fromStdString(text));
        co_await runJob(job.get());
        if (job->error() == QKeychain::NoError) co_return;
        qWarning("The keyring is not available (%s); the session is kept in memory for this run only.",
                 qPrintable(job->errorString()));
        // The text that the keyring refused is written to memory just below, so a failure here
        // loses nothing for this run.
        fallback_ = std::make_unique<MemorySessionStore>();
    }
    co_await fallback_->write(std::move(text));
}

// Both places are cleared: an entry saved by an earlier run may still lie in the keyring after the
// switch to memory, and the next start would read it.
QCoro::Task<void> KeychainSessionStore::clear() {
    if (fallback_) co_await fallback_->clear();
    std::unique_ptr<QKeychain::DeletePasswordJob, JobDeleter> job(
        new QKeychain::DeletePasswordJob(QString::fromStdString(service_)));
    job->setKey(QString::fromStdString(key_));
    co_await runJob(job.get());
}

std::unique_ptr<SessionStore> makeSessionStore() {
#ifdef Q_OS_WIN
    return std::make_unique<WindowsSessionStore>(windowsSecretPath());
#else
    return std::make_unique<KeychainSessionStore>();
#endif
}

}  // namespace tpos
