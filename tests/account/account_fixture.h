#pragma once
// An account service on a fresh shop database, talking to the platform server in this process,
// with its session in memory. Every password and token a test used is remembered, and the test
// program's log is checked for them at the end (log_guard.cpp).
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "account/account_service.h"
#include "account/auth_service.h"
#include "account/session_store.h"
#include "database/app_database.h"
#include "support/local_platform.h"
#include "support/temp_db.h"

namespace tpos::test {

// Secrets that must not appear in the log of the test program.
std::set<std::string>& rememberedSecrets();

class AccountTest : public ::testing::Test {
protected:
    AccountTest();
    ~AccountTest() override;

    // A new service, as at the next start of the application, with the given saved session.
    void restart(std::optional<std::string> session);
    // Registers the owner through the account service ("03 123 456", "secret1").
    void registerOwner();

    std::string setting(const std::string& key) { return wait(AppDatabase::instance().setting(key)); }
    void setSetting(const std::string& key, const std::string& value) {
        wait(AppDatabase::instance().setSetting(key, value));
    }
    // The logged requests on a path (without query).
    size_t requestsTo(const char* path) { return platform->requestsTo(path).size(); }
    Json lastBodyTo(const char* path) {
        const auto requests = platform->requestsTo(path);
        return requests.empty() ? Json() : requests.back().json();
    }

    TempDatabase database;
    LocalPlatform platform;
    std::unique_ptr<AuthService> auth;
    MemorySessionStore* store = nullptr;  // owned by the account service
    std::unique_ptr<AccountService> account;
};

}  // namespace tpos::test
