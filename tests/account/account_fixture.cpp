/*
 * Sets up and tears down an account service for each test, and gathers the secrets the test used.
 * The constructor points the application database at a temporary file before the first service is
 * built. The destructor reads passwords and tokens from the platform's request log and the live
 * service, then resets the service, clock and database path, which are shared by the whole
 * process.
 */
#include "account_fixture.h"

#include "common/time_text.h"

namespace tpos::test {

std::set<std::string>& rememberedSecrets() {
    static std::set<std::string> secrets;
    return secrets;
}

AccountTest::AccountTest() {
    AppDatabase::instance().setPathForTesting(database.path());
    restart(std::nullopt);
}

AccountTest::~AccountTest() {
    // Whatever crossed the wire as a password or token is a secret the log must not show.
    for (const tpos::platform::LoggedRequest& r : platform->requests()) {
        const Json body = r.json();
        for (const char* name : {"password", "refreshToken"}) {
            if (body.is_object() && body.contains(name) && body[name].is_string()) {
                rememberedSecrets().insert(body[name].get<std::string>());
            }
        }
        // "Bearer " takes 7 characters, so only a longer header holds a token.
        const QByteArray bearer = r.header("authorization");
        if (bearer.size() > 7) rememberedSecrets().insert(bearer.mid(7).toStdString());
    }
    if (account && account->accessToken()) rememberedSecrets().insert(*account->accessToken());
    account.reset();
    setClockForTesting({});
    AppDatabase::instance().setPathForTesting(std::nullopt);
}

void AccountTest::restart(std::optional<std::string> session) {
    // The old account service goes first because it was built on the AuthService replaced next.
    account.reset();
    auth = std::make_unique<AuthService>();
    auto memory = std::make_unique<MemorySessionStore>();
    memory->setText(std::move(session));
    // Taken before the move below, which leaves `memory` empty.
    store = memory.get();
    account = std::make_unique<AccountService>(std::move(memory), *auth);
}

void AccountTest::registerOwner() {
    wait(account->registerAccount("سامي", "secret1", "03 123 456", "دكان سامي"));
    ASSERT_TRUE(account->signedIn());
}

}  // namespace tpos::test
