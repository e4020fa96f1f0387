/*
 * Keeps the state of the screen lock in one process-wide object: the stored record, whether the
 * lock is switched on, and whether it is engaged now. load() fills the record and the switch from
 * the settings, while setCode() and setEnabled() change them in memory first and then write them
 * back. Locking and unlocking go through setLocked(), the one place that emits lockedChanged.
 */
#include "ui/lock_service.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <array>

#include "common/json.h"
#include "database/app_database.h"

namespace tpos {

LockService& LockService::instance() {
    static LockService* service = new LockService();  // never released
    return *service;
}

std::string LockService::digest(const std::string& code, const std::string& salt) {
    return sha256Hex(salt + "|" + code);
}

std::string LockService::newRecord(const std::string& code) {
    std::array<quint32, 3> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    // Three words of 4 bytes give 12 bytes, which Base64 turns into 16 characters without padding.
    const QByteArray salt =
        QByteArray(reinterpret_cast<const char*>(words.data()), sizeof words).toBase64();
    return salt.toStdString() + ":" + digest(code, salt.toStdString());
}

bool constantTimeEquals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // XOR leaves a bit wherever two bytes differ and OR keeps it, so the loop needs no early exit.
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QCoro::Task<void> LockService::load() {
    codeHash_ = co_await AppDatabase::instance().setting("lock_code_hash");
    const std::string on = co_await AppDatabase::instance().setting("lock_enabled");
    enabled_ = on == "1" && !codeHash_.empty();
}

QCoro::Task<void> LockService::setCode(std::string code) {
    codeHash_ = newRecord(code);
    co_await AppDatabase::instance().setSetting("lock_code_hash", codeHash_);
}

QCoro::Task<void> LockService::setEnabled(bool on) {
    enabled_ = on && !codeHash_.empty();
    co_await AppDatabase::instance().setSetting("lock_enabled", enabled_ ? "1" : "0");
    if (!enabled_) setLocked(false);
}

void LockService::lock() {
    if (enabled_) setLocked(true);
}

bool LockService::unlock(const std::string& code) {
    const auto colon = codeHash_.find(':');
    // Neither Base64 nor hexadecimal digits contain a colon, so a record from newRecord() has
    // exactly one. An empty record has none, and no code opens it.
    if (colon == std::string::npos || codeHash_.find(':', colon + 1) != std::string::npos) return false;
    const std::string salt = codeHash_.substr(0, colon);
    if (!constantTimeEquals(digest(code, salt), codeHash_.substr(colon + 1))) return false;
    setLocked(false);
    return true;
}

void LockService::setLocked(bool value) {
    if (locked_ == value) return;
    locked_ = value;
    Q_EMIT lockedChanged(value);
}

void LockService::resetForTesting() {
    locked_ = false;
    enabled_ = false;
    codeHash_.clear();
}

}  // namespace tpos
