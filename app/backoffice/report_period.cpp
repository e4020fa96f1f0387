/*
 * Supplies the local day boundaries behind the report presets, and tells from a period's two ends
 * which preset it matches. The present comes from documentNow through localNow, so the builders
 * and the tests follow the same clock. No preset is stored: a period from yesterday's midnight to
 * yesterday 15:00 counted as today then and counts as yesterday now.
 */
#include "backoffice/report_period.h"

#include <QTimeZone>

#include "database/order_clock.h"

namespace tpos {

// The shop's present as its documents are dated.
QDateTime localNow() { return QDateTime::fromMSecsSinceEpoch(millisSinceEpoch(documentNow())); }

QDateTime startOfToday() { return localNow().date().startOfDay(); }

TimePoint timePointOf(const QDateTime& time) { return TimePoint(std::chrono::milliseconds(time.toMSecsSinceEpoch())); }

QString dayText(const QDate& date) { return date.toString(QStringLiteral("yyyy-MM-dd")); }

ReportPeriod todayPeriod() {
    const QDateTime current = localNow();
    return {current.date().startOfDay(), current};
}

ReportPeriod yesterdayPeriod() {
    const QDate yesterday = localNow().date().addDays(-1);
    return {yesterday.startOfDay(), QDateTime(yesterday, QTime(23, 59))};
}

bool isToday(const ReportPeriod& period) {
    const QDateTime current = localNow();
    if (period.from != current.date().startOfDay()) return false;
    // An end 23 h 59 min away gives 23 and passes; exactly 24 h gives 24 and fails.
    const qint64 hours = period.to.secsTo(current) / 3600;  // truncated toward zero
    return hours < 24 && hours > -24;
}

bool isYesterday(const ReportPeriod& period) {
    const QDate yesterday = localNow().date().addDays(-1);
    return period.from == yesterday.startOfDay() && period.to.date() == yesterday;
}

PeriodPreset presetOf(const ReportPeriod& period) {
    if (isToday(period)) return PeriodPreset::Today;
    if (isYesterday(period)) return PeriodPreset::Yesterday;
    return PeriodPreset::Range;
}

}  // namespace tpos
