#include "support/typing_clock.h"

namespace tpos::test {
namespace {

TypingClock*& current() {
    static TypingClock* clock = nullptr;
    return clock;
}

}  // namespace

TypingClock::TypingClock() : at_(std::chrono::system_clock::now()) {
    current() = this;
    setClockForTesting([this] { return at_; });
}

TypingClock::~TypingClock() {
    if (current() != this) return;
    current() = nullptr;
    setClockForTesting({});
}

void TypingClock::step(std::chrono::microseconds by) {
    if (current() != nullptr) current()->advance(by);
}

}  // namespace tpos::test
