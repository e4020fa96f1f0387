#pragma once
// The period of the reports page in local date-times, read from the one clock (tpos::now()), and
// which of its presets a period is. Yesterday is the calendar day before today from its own
// midnight, so a day of 23 or 25 hours before it does not shift it.
#include <QDateTime>

#include "common/time_text.h"

namespace tpos {

QDateTime localNow();
// Today's local midnight.
QDateTime startOfToday();
TimePoint timePointOf(const QDateTime& time);
// "2024-03-01": year, month and day with two-digit month and day.
QString dayText(const QDate& date);

struct ReportPeriod {
    QDateTime from;
    QDateTime to;
};

// Today's midnight to now.
ReportPeriod todayPeriod();
// Yesterday 00:00 to 23:59.
ReportPeriod yesterdayPeriod();

enum class PeriodPreset { Today, Yesterday, Range };

// from is today's midnight and to lies less than 24 whole hours from now, either way.
bool isToday(const ReportPeriod& period);
// from is yesterday's midnight and to falls on yesterday's date.
bool isYesterday(const ReportPeriod& period);
// Today, else yesterday, else a range.
PeriodPreset presetOf(const ReportPeriod& period);

}  // namespace tpos
