#pragma once
// Failed sign-ins counted per phone number and member, and per client address, in a table of
// the platform's data file, so a restart forgets nothing. The table is bounded: past its size
// the rows that changed longest ago go first. Tries whose password is still being checked count
// as well, so parallel guesses cannot pass the limit before the first of them fails.
#include <memory>
#include <string>
#include <unordered_map>

#include "database/sql.h"
#include "server/server_limits.h"

namespace tpos::platform {

class SignInLimits {
public:
    SignInLimits(Db& db, const ServerLimits& limits);

    // What one try counts against: the member (by the phone and the member's name) and the client.
    struct Keys {
        std::string member;
        std::string client;
    };
    static Keys keysFor(const std::string& phone, const std::string& memberName, const std::string& client);

    // One try in progress. It counts until it ends: as a failure, as a success (which clears the
    // member's failures), or, dropped without either, as nothing.
    class Attempt {
    public:
        ~Attempt();
        void failed();
        void succeeded();

    private:
        friend class SignInLimits;
        Attempt(SignInLimits& limits, Keys keys);
        // Stops counting the try as in flight; false when it had already ended.
        bool end();
        SignInLimits& limits_;
        Keys keys_;
        bool ended_ = false;
    };

    // A new try, or none when the member's or the client's failures have reached their limit.
    std::shared_ptr<Attempt> begin(const Keys& keys);

private:
    int inFlightOf(const std::string& key) const;
    int failuresOf(const std::string& key, long long now);
    void recordFailure(const std::string& key, long long now);
    void forget(const std::string& key);

    Db& db_;
    const ServerLimits& limits_;
    long long rows_ = 0;
    std::unordered_map<std::string, int> inFlight_;
};

}  // namespace tpos::platform
