/*
 * Keeps two times: now(), held by the clock object in place, and a key time shared by the whole
 * process that outlives such objects.
 */
#include "support/typing_clock.h"

namespace tpos::test {
namespace {

TypingClock*& current() {
    static TypingClock* clock = nullptr;
    return clock;
}

// keyStamp() gives this start as 1,000,000 ms.
std::chrono::microseconds keysAt{1'000'000'000};

}  // namespace

TypingClock::TypingClock() : at_(std::chrono::system_clock::now()) {
    current() = this;
    setClockForTesting([this] { return at_; });
}

TypingClock::~TypingClock() {
    // When a newer clock has taken over, its hook must stay installed.
    if (current() != this) return;
    current() = nullptr;
    setClockForTesting({});
}

void TypingClock::advance(std::chrono::microseconds by) {
    at_ += by;
    keysAt += by;
}

void TypingClock::step(std::chrono::microseconds by) {
    if (current() != nullptr) {
        current()->advance(by);
    } else {
        keysAt += by;
    }
}

quint64 TypingClock::keyStamp() { return static_cast<quint64>(keysAt / std::chrono::milliseconds(1)); }

void TypingClock::moveKeysOnly(std::chrono::microseconds by) { keysAt += by; }

}  // namespace tpos::test
