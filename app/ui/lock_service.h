#pragma once
// The screen lock: a numeric code chosen in the settings, engaged by hand from the overview page.
// Only a salted digest of the code is stored; a start never begins locked.
#include <QObject>
#include <qcoro/qcorotask.h>

#include <string>

namespace tpos {

class LockService : public QObject {
    Q_OBJECT
public:
    static LockService& instance();

    bool locked() const { return locked_; }
    bool enabled() const { return enabled_; }
    const std::string& codeHash() const { return codeHash_; }

    // Reads the stored record and switch; never engages the lock.
    QCoro::Task<void> load();
    // A new salt and record for this code, stored under lock_code_hash.
    QCoro::Task<void> setCode(std::string code);
    // Switches the lock on (only when a code is stored) or off; off also unlocks.
    QCoro::Task<void> setEnabled(bool on);
    void lock();
    // Unlocks when the code's digest with the stored salt equals the stored digest.
    bool unlock(const std::string& code);

    // SHA-256 of salt + "|" + code, as 64 lowercase hexadecimal digits.
    static std::string digest(const std::string& code, const std::string& salt);
    // "salt:digest" with 12 fresh random bytes of salt in Base64.
    static std::string newRecord(const std::string& code);

    void resetForTesting();

Q_SIGNALS:
    void lockedChanged(bool locked);

private:
    LockService() = default;
    void setLocked(bool value);
    bool locked_ = false;
    bool enabled_ = false;
    std::string codeHash_;
};

// Compares two texts in time that depends only on their lengths.
bool constantTimeEquals(const std::string& a, const std::string& b);

}  // namespace tpos
