#pragma once
// The clock a test types on: it stands still until the test moves it on. Keys typed by hand come
// 150 ms apart on it and a reader's keys 10 ms apart, so the window's scan guard tells a person
// from a reader by the same timing as in the shop, however fast the test sends them.
#include <chrono>

#include "common/time_text.h"

namespace tpos::test {

inline constexpr std::chrono::microseconds kHandGap{150'000};
inline constexpr std::chrono::microseconds kReaderGap{10'000};

class TypingClock {
public:
    TypingClock();  // now() reads this clock from here on
    ~TypingClock();  // the real clock again
    TypingClock(const TypingClock&) = delete;
    TypingClock& operator=(const TypingClock&) = delete;

    void advance(std::chrono::microseconds by) { at_ += by; }
    TimePoint at() const { return at_; }

    // Moves the clock in place on, when there is one.
    static void step(std::chrono::microseconds by);

private:
    TimePoint at_;
};

}  // namespace tpos::test
