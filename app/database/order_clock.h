#pragma once
// The shop's one order of time. Every change a computer posts carries an order time, UTC to the
// microsecond, that every computer compares alike: the later of this computer's clock and the
// latest order time it holds, plus a step (a hybrid logical clock). So a change comes after
// everything its computer had heard of, whatever its clock or its zone says. The latest order
// time held is a computer-bound setting (never in a backup, kept through a restore), raised in the
// transaction of every local operation and every change applied here.
//
// An order time stands beside a document's own local time and never replaces it: people see
// their own computer's dates.
#include <chrono>
#include <optional>
#include <string>

#include "common/time_text.h"
#include "database/sql.h"

namespace tpos {

inline constexpr const char* kOrderClockKey = "order_clock";

// A heard order time this far ahead of this computer's clock is said in the sync status.
inline constexpr std::chrono::minutes kClockAheadNotice{5};

// The order time of an operation whose clock reading is `clock`, stored as the latest held.
std::string nextOrderTime(Db& db, TimePoint clock);
// The latest order time held here; none before the first.
std::optional<TimePoint> latestOrderTime(Db& db);
// Raises the latest order time held to one heard, when it is later; a text that is no order time
// changes nothing. False for such a text.
bool heardOrderTime(Db& db, const std::string& orderTime);

// The order time of a local time text from before order times, or from a computer still on an
// earlier version: the text read in this computer's zone. A text that is no local time stays as
// it is.
std::string orderTimeOfLocal(const std::string& localTime);

// Gives every stored row without an order time the order time of its local time, and raises the
// latest order time held to the latest stored (an upgrade, a restored file).
void fillOrderTimes(Db& db);

}  // namespace tpos
