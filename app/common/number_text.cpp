/*
 * Turns text into doubles and doubles into display text. parseNumber first rewrites the text to
 * plain ASCII, then lets two patterns settle the comma and the syntax, and converts only what
 * passed. plainDecimal does no such rewriting and is therefore stricter. smartNumber edits the
 * digit string that twoDecimals made from the magnitude and adds the sign last; ungroupedNumber
 * takes its commas out again.
 */
#include "common/number_text.h"

#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <string>

namespace tpos {
namespace {

// "1,500" and "-12,345.5" match, "1,50" and "1500" do not: each group after the first needs
// exactly three digits.
const QRegularExpression& groupedThousands() {
    static const QRegularExpression re(QStringLiteral("^-?[0-9]{1,3}(,[0-9]{3})+(\\.[0-9]+)?$"));
    return re;
}

// An optional sign, then Infinity or a decimal number with an optional exponent; or NaN alone.
const QRegularExpression& numberSyntax() {
    static const QRegularExpression re(
        QStringLiteral("^[+-]?(Infinity|([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?)$|^NaN$"));
    return re;
}

// |value| with two decimals, halves rounded up in magnitude. to_chars rounds the exact stored
// value, halves to even; a half at the third decimal is only possible for odd multiples of 1/8
// (x.125, x.375, ...), below 2^50, which are handled exactly in whole cents: n/8 is 12.5 n cents.
std::string twoDecimals(double magnitude) {
    // Multiplying by 8 is exact here, so an odd whole result proves a half at the third decimal.
    // For 0.125 it is 1, and (1 * 25 + 1) / 2 gives 13 cents.
    const double eighths = magnitude * 8;
    if (magnitude < 0x1p50 && eighths == std::floor(eighths) && std::fmod(eighths, 2) == 1) {
        const unsigned long long cents = (static_cast<unsigned long long>(eighths) * 25 + 1) / 2;
        // Padding to three digits leaves one before the point: 13 becomes "013", then "0.13".
        std::string digits = std::to_string(cents);
        while (digits.size() < 3) digits.insert(digits.begin(), '0');
        digits.insert(digits.end() - 2, '.');
        return digits;
    }
    // The largest double has 309 digits before the point, so the text fits.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::fixed, 2);
    return std::string(buf, end);
}

}  // namespace

std::optional<double> parseNumber(const QString& input) {
    QString text = input.trimmed();
    QString cleaned;
    cleaned.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x0660 && u <= 0x0669) {
            cleaned.append(QChar(u'0' + (u - 0x0660)));
        } else if (u == 0x066C || u == u' ') {
            continue;
        } else if (u == 0x066B) {
            cleaned.append(u'.');
        } else {
            cleaned.append(c);
        }
    }
    // Tested after the digits are converted, since the pattern knows ASCII only. "1,500" becomes
    // 1500 and "1,5" becomes 1.5, while "1,2,3" becomes "1.2.3" and fails the syntax below.
    if (groupedThousands().match(cleaned).hasMatch()) {
        cleaned.remove(u',');
    } else {
        cleaned.replace(u',', u'.');
    }
    if (!numberSyntax().match(cleaned).hasMatch()) return std::nullopt;

    // from_chars refuses a leading plus, so the sign comes off here and a minus is applied to the
    // result.
    const bool negative = cleaned.startsWith(u'-');
    if (cleaned.startsWith(u'+') || negative) cleaned.remove(0, 1);
    if (cleaned == QLatin1String("NaN")) return std::nan("");
    if (cleaned == QLatin1String("Infinity")) return negative ? -INFINITY : INFINITY;
    const std::string ascii = cleaned.toStdString();
    double value = 0;
    // from_chars does not depend on the process locale (Qt sets it from the environment).
    const auto [ptr, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (ec == std::errc::result_out_of_range) {
        value = std::strtod(ascii.c_str(), nullptr);  // overflow to infinity, underflow to zero
    } else if (ec != std::errc() || ptr != ascii.data() + ascii.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<double> plainDecimal(const QString& text) {
    static const QRegularExpression syntax(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    const QString trimmed = text.trimmed();
    if (!syntax.match(trimmed).hasMatch()) return std::nullopt;
    const std::string ascii = trimmed.toStdString();
    // The pattern guarantees at least one character, so front() is defined. Only a plus is
    // skipped; from_chars reads a minus itself.
    const char* begin = ascii.data() + (ascii.front() == '+' ? 1 : 0);
    double value = 0;
    const auto [ptr, ec] = std::from_chars(begin, ascii.data() + ascii.size(), value);
    if (ec != std::errc() || ptr != ascii.data() + ascii.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

QString smartNumber(double number) {
    if (std::isnan(number)) return QStringLiteral("NaN");
    if (std::isinf(number)) return number < 0 ? QStringLiteral("-∞") : QStringLiteral("∞");
    std::string fixed = twoDecimals(std::fabs(number));
    const auto point = fixed.find('.');
    std::string whole = fixed.substr(0, point);
    std::string decimals = point == std::string::npos ? "" : fixed.substr(point + 1);
    while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();

    std::string grouped;
    for (size_t i = 0; i < whole.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: "1234567" gets one with
        // six left and one with three left.
        if (i > 0 && (whole.size() - i) % 3 == 0) grouped.push_back(',');
        grouped.push_back(whole[i]);
    }
    // Judged on the rounded digits, not on the number: -0.004 has become "0.00" and shows as "0".
    const bool zero = whole.find_first_not_of('0') == std::string::npos && decimals.empty();
    std::string out = (number < 0 && !zero) ? "-" : "";
    out += grouped;
    if (!decimals.empty()) out += "." + decimals;
    return QString::fromStdString(out);
}

QString ungroupedNumber(double number) { return smartNumber(number).remove(u','); }

}  // namespace tpos
