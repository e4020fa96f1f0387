#pragma once
// The time texts stored in documents, ledgers and sync rows.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace tpos {

using TimePoint = std::chrono::system_clock::time_point;

// The one clock every operation reads (once per operation). Tests may replace it.
TimePoint now();
void setClockForTesting(std::function<TimePoint()> clock);  // empty function restores the real clock
// A clock that nobody sets by hand: it only runs on, so a wall clock changed while the program runs
// shows against it. Tests may replace it.
TimePoint steadyNow();
void setSteadyClockForTesting(std::function<TimePoint()> clock);  // empty function restores the real one
// Counts the replacements of either clock: readings of the clock that only runs on compare only
// within one of them.
int clockGeneration();
// Tests: the local zone as a fixed offset east of UTC, asked at every reading or writing of a
// local time text (so it may answer for the computer whose job runs on the calling thread); none,
// or an empty function, is the system's zone.
void setLocalZoneForTesting(std::function<std::optional<std::chrono::seconds>()> zone);

// The platform's clock as one of its answers gave it: a time it read somewhere between the
// request going out and its answer coming in (both by steadyNow()), truncated to its precision
// (a second for the Date header, a millisecond for the platform's own member).
struct PlatformReading {
    TimePoint platform;
    TimePoint arrived;
    TimePoint sent = arrived;
    std::chrono::microseconds precision = std::chrono::seconds(1);
};

// "2026-12-14T13:05:09.123" plus three more digits of microseconds unless they are all zero.
std::string localTimeText(TimePoint t);
// The local date and time to the minute, as the screens show a moment: "2026-12-14 13:05".
std::string localMinuteText(TimePoint t);
// The same for UTC, followed by "Z".
std::string utcTimeText(TimePoint t);
// Reads a local time text back (the form above, with 1 to 6 digits of fraction or none), to the
// microsecond. None for any other text.
std::optional<TimePoint> parseLocalTimeText(const std::string& text);
// An order time: UTC to the microsecond, always of the same width ("2026-12-14T11:05:09.123000Z"),
// so two of them compare as texts as their moments do, on every computer.
std::string orderTimeText(TimePoint t);
// Reads an order time back; none for any other text, and none for a moment before 1970 or from
// the year 2200 on, which no clock of a shop's computer reads (and which a time point of the
// program could not hold beyond 2262).
std::optional<TimePoint> parseOrderTimeText(const std::string& text);
// The earliest order time: a row whose time cannot be read stands before every other.
inline constexpr const char* kEarliestOrderTime = "1970-01-01T00:00:00.000000Z";
// Reads a UTC time text ending in "Z" with 0 to 6 digits of fraction (an order time, or the
// platform's older time texts), in the same years as an order time; none for any other text.
std::optional<TimePoint> parseUtcTimeText(const std::string& text);
// The date and time as HTTP writes it: "Wed, 16 Dec 2026 00:51:08 GMT".
std::string httpDateText(TimePoint t);
// Reads that form back, to the second; none for any other text.
std::optional<TimePoint> parseHttpDate(const std::string& text);
// The platform's time as its answers give it beside the Date header: UTC to the millisecond,
// "2026-12-16T00:51:08.123Z".
std::string platformTimeText(TimePoint t);
// Reads a UTC time text (as parseUtcTimeText) and the precision its digits give it: a second
// without a fraction, a millisecond with three digits.
std::optional<std::pair<TimePoint, std::chrono::microseconds>> parsePlatformTime(const std::string& text);
// The order time of a local time text read in this computer's zone; none when it is no such text.
std::optional<std::string> orderTimeOfLocalText(const std::string& text);
// Milliseconds since 1970-01-01 00:00 UTC.
long long millisSinceEpoch(TimePoint t);

}  // namespace tpos
