#pragma once
// Where the signed-in device's tokens survive a restart: one small secret text (the session's
// JSON) kept protected for the current user. On Windows it is the "account.session" file under
// the user's data protection (windows_secret.h); elsewhere it is the user's keyring. Where no
// keyring runs, the session is kept in memory for this run only: it is never written in the clear.
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

namespace tpos {

class SessionStore {
public:
    virtual ~SessionStore() = default;
    // The stored text, or none. Never fails on account of the storage.
    virtual QCoro::Task<std::optional<std::string>> read() = 0;
    // Replaces the stored text; a failure goes to the caller.
    virtual QCoro::Task<void> write(std::string text) = 0;
    // Removes the stored text; failures are ignored.
    virtual QCoro::Task<void> clear() = 0;
};

// Keeps the text in this process only: the form where no keyring runs, and the tests' store.
class MemorySessionStore : public SessionStore {
public:
    QCoro::Task<std::optional<std::string>> read() override;
    QCoro::Task<void> write(std::string text) override;
    QCoro::Task<void> clear() override;

    const std::optional<std::string>& text() const { return text_; }
    void setText(std::optional<std::string> text) { text_ = std::move(text); }
    int writes() const { return writes_; }

private:
    std::optional<std::string> text_;
    int writes_ = 0;
};

// The user's keyring through QtKeychain (the Secret Service on Linux). Falls back to memory for
// the rest of the run when the keyring cannot be used.
class KeychainSessionStore : public SessionStore {
public:
    explicit KeychainSessionStore(std::string service = "Tolvane POS", std::string key = "account.session");
    QCoro::Task<std::optional<std::string>> read() override;
    QCoro::Task<void> write(std::string text) override;
    QCoro::Task<void> clear() override;
    bool usingMemory() const { return fallback_ != nullptr; }

private:
    std::string service_;
    std::string key_;
    std::unique_ptr<MemorySessionStore> fallback_;
};

// The store of this system: the Windows session file on Windows, the keyring elsewhere.
std::unique_ptr<SessionStore> makeSessionStore();

}  // namespace tpos
