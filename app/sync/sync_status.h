#pragma once
// What the synchroniser last found, as the account page shows it: a state, what waits, what
// failed, the last good pass and the live channel. A value; a change is a new value.
#include <optional>
#include <string>
#include <vector>

#include "common/time_text.h"

namespace tpos {

// A number of minutes as the status says a clock is off: in minutes, hours from 2 hours, days from
// 2 days, the noun agreeing with the number ("1 ساعة", "2 ساعتين", "3 ساعات", "11 ساعة").
std::string durationWords(long long minutes);

enum class CloudSyncState { off, offline, syncing, synced, pending, failing };

// "CloudSyncState." and the value's name.
std::string toString(CloudSyncState state);

struct SyncStatus {
    CloudSyncState state = CloudSyncState::off;
    long long pending = 0;                 // outbox rows waiting: "pending", "failed" or "conflict"
    long long failures = 0;                // pulled changes parked in sync_failures
    long long conflicts = 0;               // outbox rows in "conflict": set aside, never sent
    std::optional<std::string> conflictCode;  // the error of the oldest of them
    std::optional<TimePoint> lastSuccess;  // end of the last good pass in this run, by the corrected clock
    std::optional<std::string> code;       // reason of a failed pass: the platform's code, or our own failure's text
    bool ownFailure = false;               // the code is a failure text of ours, shown as an Arabic sentence
    bool liveConnected = false;
    // A computer of the shop whose clock is ahead of this one's (its name, else the start of its
    // id), and by how many minutes.
    std::optional<std::string> clockAheadOf;
    long long clockAheadMinutes = 0;
    // This computer's own clock off the platform's by more than the notice: minutes, ahead when
    // positive.
    std::optional<long long> ownClockOffMinutes;
    // What applying the others' changes said once: a document that took another computer's
    // version, one that came back, the latest of the last day (database/sync_notes.h).
    std::vector<std::string> notes;

    // The status while nobody is signed in; also the first one.
    static SyncStatus offStatus() { return {}; }

    SyncStatus copyWith(bool live) const;
    // One line for the state, never empty.
    std::string label() const;
    // The failures, the changes set aside (with the error of the oldest), the reason (a platform
    // code as it stands, our own failures in one Arabic sentence), the computer whose clock is
    // ahead, the notes and the last good pass (in local time, Latin digits), joined by " · "; none
    // when there is nothing to say.
    std::optional<std::string> detail() const;

    bool operator==(const SyncStatus&) const = default;
};

}  // namespace tpos
