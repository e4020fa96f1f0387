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

std::optional<TimePoint> parseLocalTimeText(const std::string& text) {
    // 2026-12-13T20:36:41 then optionally "." and 1 to 6 digits.
    const auto digits = [&](size_t at, size_t count, int& out) {
        if (at + count > text.size()) return false;
        out = 0;
        for (size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    int year, month, day, hour, minute, second;
    if (text.size() < 19 || !digits(0, 4, year) || text[4] != '-' || !digits(5, 2, month) || text[7] != '-' ||
        !digits(8, 2, day) || text[10] != 'T' || !digits(11, 2, hour) || text[13] != ':' || !digits(14, 2, minute) ||
        text[16] != ':' || !digits(17, 2, second)) {
        return std::nullopt;
    }
    long long micros = 0;
    if (text.size() > 19) {
        const size_t fraction = text.size() - 20;
        int value = 0;
        if (text[19] != '.' || fraction < 1 || fraction > 6 || !digits(20, fraction, value)) return std::nullopt;
        micros = value;
        for (size_t i = fraction; i < 6; ++i) micros *= 10;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&tm);
    if (seconds == static_cast<std::time_t>(-1) || tm.tm_mday != day) return std::nullopt;  // 31 April and the like
    return TimePoint(std::chrono::seconds(seconds)) + std::chrono::microseconds(micros);
}

long long millisSinceEpoch(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace tpos
