/*
 * Turns amounts, stored dates and database values into the texts shown on screen. Amounts pass
 * through smartNumber and gain a currency suffix. Dates pass through isoDate, and when it finds
 * none shortDate falls back to cutting the raw text. Row values pass through columnText, on which
 * the barcode search and the category text are built.
 */
#include "ui/formatting.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTimeZone>

#include "database/app_preferences.h"
#include "database/barcode.h"

namespace tpos {
namespace {

bool english() { return AppPreferences::instance().language == "en"; }

// An ISO-8601 date, optionally with a time and a zone, read the way the stored texts are
// written; out-of-range fields roll over ("2025-02-30" is 2 March). The day and month of the
// moment in the text's own zone, converted to UTC when an offset is given.
std::optional<QDate> isoDate(const QString& text) {
    // Groups 1 to 6 are year to second, 9 to 11 the offset's sign, hours and minutes. The fraction
    // in group 7 is not read, since it cannot change the day. "Z" leaves group 9 empty, so no
    // offset is applied.
    static const QRegularExpression re(QStringLiteral(
        "^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"
        "(?:[ T](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
        "( ?[zZ]| ?([-+])(\\d\\d)(?::?(\\d\\d))?)?)?$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    auto num = [&](int i) { return m.captured(i).isEmpty() ? 0 : m.captured(i).toInt(); };
    QDateTime t(QDate(num(1), 1, 1), QTime(0, 0), QTimeZone::utc());
    // Counting on from 1 January makes the fields roll over: "2025-02-30" is 1 January plus 1
    // month plus 29 days.
    t = t.addMonths(num(2) - 1).addDays(num(3) - 1);
    qint64 seconds = qint64(num(4)) * 3600 + qint64(num(5)) * 60 + num(6);
    if (!m.captured(9).isEmpty()) {
        const qint64 offset = qint64(num(10)) * 3600 + qint64(num(11)) * 60;
        // An offset ahead of UTC is taken away: 01:00+02:00 on 7 March gives 3600 - 7200 = -3600
        // seconds, so the day becomes 6 March.
        seconds -= m.captured(9) == QLatin1String("-") ? -offset : offset;
    }
    t = t.addSecs(seconds);
    if (!t.isValid()) return std::nullopt;
    return t.date();
}

}  // namespace

QString tr(const QString& arabic, const QString& english_) {
    return english() && !english_.isEmpty() ? english_ : arabic;
}

Qt::LayoutDirection appTextDirection() { return english() ? Qt::LeftToRight : Qt::RightToLeft; }

QString savedFileMessage(const QString& path) {
    // U+2066 LEFT-TO-RIGHT ISOLATE ... U+2069 POP DIRECTIONAL ISOLATE.
    return QStringLiteral("تم حفظ ") + QChar(0x2066) + path + QChar(0x2069);
}

QString plainToolTip(const QString& text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

QString money(double number) {
    return smartNumber(number) + u' ' + QString::fromStdString(AppPreferences::instance().currencySymbol);
}

QString lbpMoney(double amount) {
    return smartNumber(amount * AppPreferences::instance().lbpPerUsd) + QStringLiteral(" ل.ل");
}

std::optional<double> typedMoney(const QString& text) {
    if (text.trimmed().isEmpty()) return 0.0;
    return parseNumber(text);
}

QString notAnAmountMessage(const QString& fieldLabel) {
    return QStringLiteral("اكتب في «") + fieldLabel + QStringLiteral("» مبلغًا بالأرقام أو اتركه فارغًا");
}

QString shortDate(const std::optional<QString>& value) {
    if (!value) return {};
    const QString& text = *value;
    if (const auto date = isoDate(text)) {
        return QStringLiteral("%1/%2").arg(date->day(), 2, 10, QLatin1Char('0')).arg(date->month(), 2, 10, QLatin1Char('0'));
    }
    if (text.size() < 10) return text;
    // Reached by long texts isoDate refuses: "2025-03-07 noon" gives "03-07", month first.
    return text.mid(5, 5);
}

QString shortDate(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return shortDate(std::optional<QString>(QString::fromStdString(value.get<std::string>())));
    return shortDate(std::optional<QString>(QString::fromStdString(jsonText(value))));
}

QString columnText(const Row& row, const char* key) {
    const auto it = row.find(key);
    if (it == row.end() || it->is_null()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    // Integers are tested before is_number, which also accepts them; as doubles, those beyond 2^53
    // could lose digits.
    if (it->is_number_integer()) return QString::number(it->get<long long>());
    if (it->is_number()) return QString::fromStdString(realText(it->get<double>()));
    if (it->is_boolean()) return it->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

const Row* rowWithBarcode(const std::vector<Row>& rows, const QString& code) {
    // A row without a barcode reads as "", so an empty code must not reach the comparison.
    if (code.isEmpty()) return nullptr;
    for (const Row& row : rows) {
        // Just the row's side is normalised here, so the caller passes a normalised code. The
        // pointer leads into the caller's vector and lasts no longer than its elements.
        if (normalizeBarcode(columnText(row, "barcode")) == code) return &row;
    }
    return nullptr;
}

QString productCategoryOrGeneral(const Row& row) {
    const auto it = row.find("category");
    // A category stored as an empty string is not missing and stays "".
    if (it == row.end() || it->is_null()) return QStringLiteral("عام");
    return columnText(row, "category");
}

}  // namespace tpos
