#include "common/time_text.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace tpos {
namespace {

std::mutex clockMutex;
std::function<TimePoint()>& clockOverride() {
    static std::function<TimePoint()> f;
    return f;
}

std::string format(TimePoint t, bool utc) {
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
    long long secs = us / 1000000;
    long long frac = us % 1000000;
    if (frac < 0) {
        frac += 1000000;
        secs -= 1;
    }
    const std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    if (utc)
        gmtime_r(&tt, &tm);
    else
        localtime_r(&tt, &tm);
    char buf[64];
    const int ms = static_cast<int>(frac / 1000);
    const int micro = static_cast<int>(frac % 1000);
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    std::string out(buf, static_cast<size_t>(n));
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
    if (clockOverride()) return clockOverride()();
    return std::chrono::system_clock::now();
}

void setClockForTesting(std::function<TimePoint()> clock) {
    std::lock_guard lock(clockMutex);
    clockOverride() = std::move(clock);
}

std::string localTimeText(TimePoint t) { return format(t, false); }
std::string utcTimeText(TimePoint t) { return format(t, true); }

std::string localMinuteText(TimePoint t) {
    std::string text = format(t, false).substr(0, 16);
    text[10] = ' ';
    return text;
}

long long millisSinceEpoch(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace tpos
