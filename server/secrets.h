#pragma once
// Passwords kept only as libsodium's salted slow hash (Argon2id), tokens made of 32 random bytes
// and kept only as their SHA-256.
#include <cstddef>
#include <string>

namespace tpos::platform {

// Cost of the password hash. The defaults are libsodium's interactive limits; tests lower them.
struct HashCost {
    unsigned long long opsLimit;
    std::size_t memLimit;
    static HashCost interactive();
    static HashCost minimal();
};

// Throws when libsodium cannot be initialised or runs out of memory.
std::string hashPassword(const std::string& password, const HashCost& cost);
bool verifyPassword(const std::string& hash, const std::string& password);

// A new token: 32 random bytes as unpadded Base64url text (43 characters).
std::string newToken();
// What is stored of a token.
std::string tokenDigest(const std::string& token);

}  // namespace tpos::platform
