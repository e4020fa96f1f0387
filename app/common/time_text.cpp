/*
 * Converts between time points and the fixed-width texts for local, UTC, order, HTTP and platform
 * times, and supplies the clocks. Writers split a time into whole seconds and microseconds, then
 * print calendar fields. Readers share readTimeFields for the layout, then turn the fields into
 * seconds by calendar arithmetic or, for the system's zone, mktime. Replacement clocks and the
 * test zone are shared by all threads, each behind its own mutex.
 */
#include "common/time_text.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <time.h>
#include <mutex>
#include <utility>

namespace tpos {
namespace {

std::mutex clockMutex;
// A static inside a function is built at first use, so code that runs during static initialization
// can already ask for the time.
std::function<TimePoint()>& clockOverride() {
    static std::function<TimePoint()> f;
    return f;
}

// Raised by the setters of both clocks, because steadyNow may answer from either replacement.
std::atomic<int> generation{0};

std::mutex steadyMutex;
std::function<TimePoint()>& steadyOverride() {
    static std::function<TimePoint()> f;
    return f;
}

std::mutex zoneMutex;
std::function<std::optional<std::chrono::seconds>()>& zoneOverride() {
    static std::function<std::optional<std::chrono::seconds>()> f;
    return f;
}

// The test's fixed zone, when one is set for the calling thread.
std::optional<std::chrono::seconds> testZone() {
    // The function is called with the lock held, so it must not set the zone itself: the mutex is
    // not recursive.
    std::lock_guard lock(zoneMutex);
    if (!zoneOverride()) return std::nullopt;
    return zoneOverride()();
}

// Seconds since 1970-01-01 00:00 of a date and time of day taken as UTC; none for a date that
// does not exist (31 April and the like).
std::optional<long long> civilSeconds(int year, int month, int day, int hour, int minute, int second) {
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    // Catches days the month lacks, such as 29 February outside a leap year; readTimeFields only
    // checks that the day is 1 to 31.
    if (!date.ok()) return std::nullopt;
    // Days become seconds before the time of day is added: 1970-01-02 00:01:05 is 86400 + 65 =
    // 86465.
    return sys_days(date).time_since_epoch() / std::chrono::seconds(1) + hour * 3600LL + minute * 60LL + second;
}

// Reads "2026-12-13T20:36:41" and then, when the text goes on, "." and 1 to 6 digits of fraction
// (exactly 6 when sixDigits), then the tail; the fields and the microseconds.
struct TimeFields {
    int year, month, day, hour, minute, second;
    long long micros = 0;
};
std::optional<TimeFields> readTimeFields(const std::string& text, const std::string& tail, bool sixDigits) {
    const auto digits = [&](size_t at, size_t count, int& out) {
        if (at + count > text.size()) return false;
        out = 0;
        for (size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    TimeFields f{};
    // The length test stands first: the comparison of the tail and the fixed positions after it
    // rely on at least 19 characters before the tail.
    if (text.size() < 19 + tail.size() || text.compare(text.size() - tail.size(), tail.size(), tail) != 0 ||
        !digits(0, 4, f.year) || text[4] != '-' || !digits(5, 2, f.month) || text[7] != '-' || !digits(8, 2, f.day) ||
        text[10] != 'T' || !digits(11, 2, f.hour) || text[13] != ':' || !digits(14, 2, f.minute) || text[16] != ':' ||
        !digits(17, 2, f.second)) {
        return std::nullopt;
    }
    const size_t end = text.size() - tail.size();
    if (end > 19) {
        // The digits after the point at position 19. A point with nothing after it gives 0 and is
        // refused.
        const size_t fraction = end - 20;
        int value = 0;
        if (text[19] != '.' || fraction < 1 || fraction > 6 || !digits(20, fraction, value)) return std::nullopt;
        f.micros = value;
        // Scales to microseconds: ".5" reads as 5 and is multiplied by ten five times, giving
        // 500000.
        for (size_t i = fraction; i < 6; ++i) f.micros *= 10;
    }
    // 19 characters, the point and six digits make 26.
    if (sixDigits && end != 26) return std::nullopt;
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 || f.hour > 23 || f.minute > 59 || f.second > 59)
        return std::nullopt;
    return f;
}

// The years an order time may fall in.
constexpr int kFirstOrderYear = 1970;
// Exclusive for order times: the last year accepted is 2199.
constexpr int kOrderYearsEnd = 2200;

std::optional<TimePoint> utcFields(const TimeFields& f) {
    if (f.year < kFirstOrderYear || f.year >= kOrderYearsEnd) return std::nullopt;
    const auto seconds = civilSeconds(f.year, f.month, f.day, f.hour, f.minute, f.second);
    if (!seconds) return std::nullopt;
    return TimePoint(std::chrono::seconds(*seconds)) + std::chrono::microseconds(f.micros);
}

// Indexed by tm_wday, where Sunday is 0. HTTP dates use English names whatever the locale, so they
// are spelled out here.
constexpr const char* kWeekDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Whole seconds since 1970 and the microseconds past them (0 to 999999, also before 1970).
std::pair<long long, long long> secondsAndMicros(TimePoint t) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    long long secs = us / 1000000;
    long long frac = us % 1000000;
    // Division rounds toward zero, so a time before 1970 leaves a negative rest. One microsecond
    // before 1970 gives 0 and -1, which becomes second -1 and 999999 microseconds.
    if (frac < 0) {
        frac += 1000000;
        secs -= 1;
    }
    return {secs, frac};
}

std::string format(TimePoint t, bool utc) {
    const auto [secs, frac] = secondsAndMicros(t);
    const std::optional<std::chrono::seconds> zone = utc ? std::nullopt : testZone();
    // With a fixed zone the offset is added first and the sum is read as UTC, which yields the
    // local fields without the system's zone.
    const std::time_t tt = static_cast<std::time_t>(secs + (zone ? zone->count() : 0));
    std::tm tm{};
    if (utc || zone)
        gmtime_r(&tt, &tm);
    else
        localtime_r(&tt, &tm);
    char buf[64];
    const int ms = static_cast<int>(frac / 1000);
    const int micro = static_cast<int>(frac % 1000);
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    std::string out(buf, static_cast<size_t>(n));
    // 123456 microseconds give ".123" and then "456"; 123000 stop at ".123".
    if (micro != 0) {
        n = std::snprintf(buf, sizeof buf, "%03d", micro);
        out.append(buf, static_cast<size_t>(n));
    }
    if (utc) out += 'Z';
    return out;
}

}  // namespace

TimePoint now() {
    std::lock_guard lock(clockMutex);
    // Called under the lock, so a replacement clock must not call now() or setClockForTesting.
    if (clockOverride()) return clockOverride()();
    return std::chrono::system_clock::now();
}

void setClockForTesting(std::function<TimePoint()> clock) {
    std::lock_guard lock(clockMutex);
    clockOverride() = std::move(clock);
    ++generation;
}

int clockGeneration() { return generation.load(); }

TimePoint steadyNow() {
    {
        // The block releases this lock before the wall clock's is taken, so the two are not held
        // together here.
        std::lock_guard lock(steadyMutex);
        if (steadyOverride()) return steadyOverride()();
    }
    {
        // A test that moves the wall clock without this one moves both together.
        std::lock_guard lock(clockMutex);
        if (clockOverride()) return clockOverride()();
    }
#ifdef CLOCK_BOOTTIME
    // Runs on while the computer sleeps, as the wall clock does.
    timespec ts{};
    // This counts from the start of the computer, so the result is no calendar date; only
    // differences between readings mean something.
    if (clock_gettime(CLOCK_BOOTTIME, &ts) == 0) {
        return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                         std::chrono::nanoseconds(ts.tv_nsec)));
    }
#endif
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::steady_clock::now().time_since_epoch()));
}

void setSteadyClockForTesting(std::function<TimePoint()> clock) {
    std::lock_guard lock(steadyMutex);
    steadyOverride() = std::move(clock);
    ++generation;
}

void setLocalZoneForTesting(std::function<std::optional<std::chrono::seconds>()> zone) {
    // The clock generation stays as it is: a zone affects local texts, not clock readings.
    std::lock_guard lock(zoneMutex);
    zoneOverride() = std::move(zone);
}

std::string localTimeText(TimePoint t) { return format(t, false); }
std::string utcTimeText(TimePoint t) { return format(t, true); }

std::string localMinuteText(TimePoint t) {
    // The first 16 characters end at the minute, and position 10 is the "T". Seconds are cut, not
    // rounded: 13:05:59 shows as 13:05.
    std::string text = format(t, false).substr(0, 16);
    text[10] = ' ';
    return text;
}

std::optional<TimePoint> parseLocalTimeText(const std::string& text) {
    const std::optional<TimeFields> f = readTimeFields(text, "", false);
    // A day away from the order years on either side, so no zone takes a readable text out of them.
    if (!f || f->year < kFirstOrderYear - 1 || f->year > kOrderYearsEnd) return std::nullopt;
    if (const std::optional<std::chrono::seconds> zone = testZone()) {
        const auto seconds = civilSeconds(f->year, f->month, f->day, f->hour, f->minute, f->second);
        if (!seconds) return std::nullopt;
        // The fields were counted as if they were UTC, so the offset east comes off: 13:05 at two
        // hours east is 11:05 UTC.
        return TimePoint(std::chrono::seconds(*seconds) - *zone) + std::chrono::microseconds(f->micros);
    }
    std::tm tm{};
    tm.tm_year = f->year - 1900;
    tm.tm_mon = f->month - 1;
    tm.tm_mday = f->day;
    tm.tm_hour = f->hour;
    tm.tm_min = f->minute;
    tm.tm_sec = f->second;
    // Lets the C library decide whether summer time applied at that moment.
    tm.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&tm);
    // mktime carries an impossible date over instead of refusing it: 31 April comes back as 1 May,
    // and the changed day gives it away.
    if (seconds == static_cast<std::time_t>(-1) || tm.tm_mday != f->day) return std::nullopt;  // 31 April and the like
    return TimePoint(std::chrono::seconds(seconds)) + std::chrono::microseconds(f->micros);
}

std::string orderTimeText(TimePoint t) {
    const auto [secs, frac] = secondsAndMicros(t);
    const std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(frac));
    return std::string(buf, static_cast<size_t>(n));
}

std::optional<TimePoint> parseOrderTimeText(const std::string& text) {
    const std::optional<TimeFields> f = readTimeFields(text, "Z", true);
    if (!f) return std::nullopt;
    return utcFields(*f);
}

std::optional<TimePoint> parseUtcTimeText(const std::string& text) {
    const std::optional<TimeFields> f = readTimeFields(text, "Z", false);
    if (!f) return std::nullopt;
    return utcFields(*f);
}

std::optional<std::string> orderTimeOfLocalText(const std::string& text) {
    const std::optional<TimePoint> t = parseLocalTimeText(text);
    // parseLocalTimeText admits a margin around the order years, so the result is read back to
    // apply the exact limits in UTC. With a zone one hour east, 2200-01-01T00:30:00 passes as
    // 23:30 on the last day of 2199.
    if (!t || !parseOrderTimeText(orderTimeText(*t))) return std::nullopt;
    return orderTimeText(*t);
}

std::string httpDateText(TimePoint t) {
    const std::time_t tt = static_cast<std::time_t>(secondsAndMicros(t).first);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekDays[tm.tm_wday % 7],
                                tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                                tm.tm_sec);
    return std::string(buf, static_cast<size_t>(n));
}

std::optional<TimePoint> parseHttpDate(const std::string& text) {
    // "Wed, 16 Dec 2026 00:51:08 GMT": 29 characters, every field in its place.
    if (text.size() != 29 || text.compare(3, 2, ", ") != 0 || text.compare(25, 4, " GMT") != 0) return std::nullopt;
    int month = 0;
    while (month < 12 && text.compare(8, 3, kMonths[month]) != 0) ++month;
    if (month == 12 || text[7] != ' ' || text[11] != ' ') return std::nullopt;
    // Rearranged into the UTC form, so the digits, the colons and the calendar are checked there.
    // The example above becomes "2026-12-16T00:51:08Z"; index 8 gives "09" and index 9 gives "10".
    const std::string iso = text.substr(12, 4) + "-" + (month < 9 ? "0" : "") + std::to_string(month + 1) + "-" +
                            text.substr(5, 2) + "T" + text.substr(17, 8) + "Z";
    return parseUtcTimeText(iso);
}

std::string platformTimeText(TimePoint t) {
    std::string text = orderTimeText(std::chrono::time_point_cast<std::chrono::milliseconds>(t));
    // Positions 23 to 25 follow the three millisecond digits; the "Z" moves up behind them.
    return text.erase(23, 3);  // the microseconds, always 000
}

std::optional<std::pair<TimePoint, std::chrono::microseconds>> parsePlatformTime(const std::string& text) {
    const std::optional<TimePoint> at = parseUtcTimeText(text);
    if (!at) return std::nullopt;
    // 19 characters, the point and the "Z" make 21, so a text of 24 has three digits and one of 20
    // has none.
    const size_t digits = text.size() > 21 ? text.size() - 21 : 0;  // "….123Z": those after the point
    std::chrono::microseconds precision = std::chrono::seconds(1);
    // Three digits take 1000000 microseconds down to 1000. The parser admits six at most, so the
    // precision does not fall below 1.
    for (size_t i = 0; i < digits; ++i) precision /= 10;
    return std::pair(*at, precision);
}

long long millisSinceEpoch(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace tpos
