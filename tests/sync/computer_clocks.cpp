/*
 * Lets a test set by hand what the program's clocks and time zone read. The constructor installs
 * three callbacks; wall-clock and zone readings then ask AppDatabase::runningJob() whose database
 * is at work and look up its entry. One mutex guards the time and all three maps.
 */
#include "computer_clocks.h"

#include "database/order_clock.h"

namespace tpos::test {

ComputerClocks::ComputerClocks(TimePoint start) : now_(start) {
    setClockForTesting([this] { return read(); });
    // The clock that only runs on is the true time's: a computer's clock set ahead or behind shows
    // against it as a clock set by hand.
    setSteadyClockForTesting([this] { return trueTime(); });
    setLocalZoneForTesting([this] { return zoneHere(); });
}

// The callbacks hold this object's address, so empty ones must replace them before it goes.
ComputerClocks::~ComputerClocks() {
    setClockForTesting({});
    setSteadyClockForTesting({});
    setLocalZoneForTesting({});
}

void ComputerClocks::set(TimePoint t) {
    const std::lock_guard lock(mutex_);
    now_ = t;
}

void ComputerClocks::advance(std::chrono::microseconds by) {
    const std::lock_guard lock(mutex_);
    now_ += by;
}

TimePoint ComputerClocks::trueTime() const {
    const std::lock_guard lock(mutex_);
    return now_;
}

void ComputerClocks::offset(Device& device, std::chrono::microseconds by) {
    const std::lock_guard lock(mutex_);
    // Replaces an earlier offset rather than adding to it.
    offsets_[&device.database] = by;
}

void ComputerClocks::zone(Device& device, std::chrono::seconds eastOfUtc) {
    const std::lock_guard lock(mutex_);
    zones_[&device.database] = eastOfUtc;
}

void ComputerClocks::restart(Device& device, std::chrono::microseconds by) {
    // The mutex is free again on return, so the job below can read the clock without deadlock.
    offset(device, by);
    device.db([](Db& db) {
        // Only the run field changes; the rest of the stored JSON stays.
        db.exec("UPDATE settings SET value = json_set(value, '$.run', 'an earlier run') WHERE key = ?",
                {kPlatformClockKey});
    });
}

void ComputerClocks::offsetOnThread(std::thread::id thread, std::chrono::microseconds by) {
    const std::lock_guard lock(mutex_);
    threadOffsets_[thread] = by;
}

TimePoint ComputerClocks::read() const {
    const std::lock_guard lock(mutex_);
    const AppDatabase* job = AppDatabase::runningJob();
    // With now_ at 09:00, an offset of -3 minutes reads 08:57.
    if (const auto found = offsets_.find(job); found != offsets_.end()) return now_ + found->second;
    // Inside a job the thread's own offset is ignored.
    if (job != nullptr) return now_;
    const auto thread = threadOffsets_.find(std::this_thread::get_id());
    return thread == threadOffsets_.end() ? now_ : now_ + thread->second;
}

std::optional<std::chrono::seconds> ComputerClocks::zoneHere() const {
    const std::lock_guard lock(mutex_);
    const auto found = zones_.find(AppDatabase::runningJob());
    if (found == zones_.end()) return std::nullopt;
    return found->second;
}

}  // namespace tpos::test
