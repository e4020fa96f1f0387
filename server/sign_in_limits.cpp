#include "server/sign_in_limits.h"

#include "common/json.h"
#include "common/time_text.h"

namespace tpos::platform {
namespace {

long long nowMs() { return millisSinceEpoch(now()); }

}  // namespace

SignInLimits::SignInLimits(Db& db, const ServerLimits& limits) : db_(db), limits_(limits) {
    rows_ = jsonInt(db_.value("SELECT COUNT(*) FROM sign_in_failures"));
}

// Keys are digests: of fixed length whatever was typed, and without the addresses in the clear.
SignInLimits::Keys SignInLimits::keysFor(const std::string& phone, const std::string& memberName,
                                         const std::string& client) {
    return {sha256Hex("member\n" + phone + "\n" + memberName), sha256Hex("client\n" + client)};
}

std::shared_ptr<SignInLimits::Attempt> SignInLimits::begin(const Keys& keys) {
    const long long t = nowMs();
    if (failuresOf(keys.member, t) + inFlightOf(keys.member) >= limits_.signInFailureLimit ||
        failuresOf(keys.client, t) + inFlightOf(keys.client) >= limits_.signInAddressFailureLimit) {
        return nullptr;
    }
    return std::shared_ptr<Attempt>(new Attempt(*this, keys));
}

int SignInLimits::inFlightOf(const std::string& key) const {
    const auto it = inFlight_.find(key);
    return it == inFlight_.end() ? 0 : it->second;
}

int SignInLimits::failuresOf(const std::string& key, long long now) {
    const auto row = db_.row("SELECT failures, window_start_ms FROM sign_in_failures WHERE key = ?", {key});
    if (!row) return 0;
    const long long windowMs = std::chrono::milliseconds(limits_.signInFailureWindow).count();
    return jsonInt((*row)["window_start_ms"]) + windowMs <= now ? 0 : static_cast<int>(jsonInt((*row)["failures"]));
}

void SignInLimits::recordFailure(const std::string& key, long long now) {
    const long long windowStart = now - std::chrono::milliseconds(limits_.signInFailureWindow).count();
    Transaction tx(db_);
    const auto row = db_.row("SELECT window_start_ms FROM sign_in_failures WHERE key = ?", {key});
    if (!row) {
        db_.exec("INSERT INTO sign_in_failures (key, failures, window_start_ms, last_ms) VALUES (?, 1, ?, ?)",
                 {key, now, now});
        if (++rows_ > limits_.signInTableRows) {
            const long long excess = rows_ - limits_.signInTableRows;
            db_.exec("DELETE FROM sign_in_failures WHERE key IN "
                     "(SELECT key FROM sign_in_failures ORDER BY last_ms, key LIMIT ?)",
                     {excess});
            rows_ -= excess;
        }
    } else if (jsonInt((*row)["window_start_ms"]) <= windowStart) {
        // The earlier window is over: counting starts again.
        db_.exec("UPDATE sign_in_failures SET failures = 1, window_start_ms = ?, last_ms = ? WHERE key = ?",
                 {now, now, key});
    } else {
        db_.exec("UPDATE sign_in_failures SET failures = failures + 1, last_ms = ? WHERE key = ?", {now, key});
    }
    tx.commit();
}

void SignInLimits::forget(const std::string& key) { rows_ -= db_.exec("DELETE FROM sign_in_failures WHERE key = ?", {key}); }

SignInLimits::Attempt::Attempt(SignInLimits& limits, Keys keys) : limits_(limits), keys_(std::move(keys)) {
    ++limits_.inFlight_[keys_.member];
    ++limits_.inFlight_[keys_.client];
}

SignInLimits::Attempt::~Attempt() { end(); }

// An ended try stops counting at once, not when the last holder of this object lets go of it:
// the next try may come before that, and must see this one's failure only once.
bool SignInLimits::Attempt::end() {
    if (ended_) return false;
    ended_ = true;
    for (const std::string* key : {&keys_.member, &keys_.client}) {
        auto it = limits_.inFlight_.find(*key);
        if (it != limits_.inFlight_.end() && --it->second <= 0) limits_.inFlight_.erase(it);
    }
    return true;
}

void SignInLimits::Attempt::failed() {
    if (!end()) return;
    const long long t = nowMs();
    Transaction tx(limits_.db_);
    limits_.recordFailure(keys_.member, t);
    limits_.recordFailure(keys_.client, t);
    tx.commit();
}

void SignInLimits::Attempt::succeeded() {
    if (!end()) return;
    // The client's count stays: its own account's sign-in must not clear guesses at others.
    limits_.forget(keys_.member);
}

}  // namespace tpos::platform
