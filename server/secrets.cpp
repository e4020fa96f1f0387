/*
 * Hashes and checks passwords and makes tokens with libsodium; the functions that hash, verify or
 * draw random bytes go through ensureSodium first.
 */
#include "server/secrets.h"

#include <sodium.h>

#include <QByteArray>
#include <stdexcept>

#include "common/json.h"

namespace tpos::platform {
namespace {

void ensureSodium() {
    // The static runs sodium_init once, even when several threads arrive together, and keeps its
    // result, so after a failure later calls throw too.
    static const int ready = sodium_init();
    if (ready < 0) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace

HashCost HashCost::interactive() { return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE}; }
HashCost HashCost::minimal() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

std::string hashPassword(const std::string& password, const HashCost& cost) {
    ensureSodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), cost.opsLimit, cost.memLimit) != 0) {
        throw std::runtime_error("password hashing ran out of memory");
    }
    return std::string(out);
}

bool verifyPassword(const std::string& hash, const std::string& password) {
    ensureSodium();
    // The stored text carries its own salt and cost, so hashes made at another cost still verify.
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string newToken() {
    ensureSodium();
    QByteArray bytes(32, Qt::Uninitialized);
    randombytes_buf(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

std::string tokenDigest(const std::string& token) { return sha256Hex(token); }

}  // namespace tpos::platform
