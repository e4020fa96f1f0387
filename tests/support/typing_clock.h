#pragma once
// The clock a test types on: it stands still until the test moves it on. Keys typed by hand come
// 150 ms apart on it and a reader's keys 10 ms apart, stamped by it as the window system stamps
// them, so the window's scan guard tells a person from a reader by the same timing as in the
// shop, however fast the test sends them.
#include <QtGlobal>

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

    // Moves now() on, and the keys' stamps with it.
    void advance(std::chrono::microseconds by);
    TimePoint at() const { return at_; }

    // Moves the clock in place on, when there is one; the keys' stamps move either way.
    static void step(std::chrono::microseconds by);

    // The window system's clock of the keys tests send: the stamp of a key pressed now, in whole
    // milliseconds. One for every test of the program, so stamps only go forward.
    static quint64 keyStamp();
    // Moves the keys' clock alone: keys that waited while the program was busy were pressed
    // apart but are handled at once.
    static void moveKeysOnly(std::chrono::microseconds by);

private:
    TimePoint at_;
};

}  // namespace tpos::test
