#pragma once
// The shop's true time and each computer's own clock and zone. A computer reads the true time
// plus its offset (a clock behind or ahead) and writes its local times in its zone (a fixed
// offset from UTC; the process's zone where none is set). A reading outside any computer's job is
// the true time (the platform's, the synchronisers' on the test's thread), or on a thread given an
// offset (a computer's program running apart from the platform) the true time plus that.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "common/time_text.h"
#include "sync_fixture.h"

namespace tpos::test {

class ComputerClocks {
public:
    explicit ComputerClocks(TimePoint start);
    ~ComputerClocks();
    ComputerClocks(const ComputerClocks&) = delete;
    ComputerClocks& operator=(const ComputerClocks&) = delete;

    // Moves the true time.
    void set(TimePoint t);
    void advance(std::chrono::microseconds by);
    TimePoint trueTime() const;
    // The device's clock from now on: the true time plus this (negative: behind).
    void offset(Device& device, std::chrono::microseconds by);
    // The device's zone from now on, east of UTC.
    void zone(Device& device, std::chrono::seconds eastOfUtc);
    // The device starts again with its clock that far from the true time (a move no hand made
    // while it ran), before it speaks to the platform: until then it knows only the difference it
    // read last time.
    void restart(Device& device, std::chrono::microseconds by);
    // The clock of that thread outside any computer's job from now on: the true time plus this.
    void offsetOnThread(std::thread::id thread, std::chrono::microseconds by);

private:
    TimePoint read() const;
    std::optional<std::chrono::seconds> zoneHere() const;

    mutable std::mutex mutex_;
    TimePoint now_;
    std::map<const AppDatabase*, std::chrono::microseconds> offsets_;
    std::map<const AppDatabase*, std::chrono::seconds> zones_;
    std::map<std::thread::id, std::chrono::microseconds> threadOffsets_;
};

}  // namespace tpos::test
