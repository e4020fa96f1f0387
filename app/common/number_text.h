#pragma once
// Reading typed or stored numbers and showing numbers, the same way on every screen.
#include <QString>

#include <optional>

namespace tpos {

// An Arabic-Indic or extended Arabic-Indic digit as its ASCII digit; any other unit as it is.
inline char16_t asciiDigit(char16_t c) {
    if (c >= 0x0660 && c <= 0x0669) return char16_t(u'0' + (c - 0x0660));
    if (c >= 0x06F0 && c <= 0x06F9) return char16_t(u'0' + (c - 0x06F0));
    return c;
}

// Reads a typed or stored number: Arabic-Indic digits and the Arabic separators are accepted, and a
// comma counts as a thousands separator only in a fully grouped text ("1,500"); otherwise it is a
// decimal point ("1,5"). None when the text is no number. Never throws.
std::optional<double> parseNumber(const QString& text);

// Reads the amount fields of the back-office dialogs, which take plain decimal numbers only:
// ASCII digits with an optional sign, "." as the decimal point and an optional exponent, white
// space around it ignored ("12.5", " 7 ", "-3", ".5", "1e3"). None for anything else: Arabic-Indic
// digits, a thousands comma, "inf", "nan", the empty text, and a number out of the range
// of a double ("1e999"). The callers turn none into the value their operation refuses (0, or -1 for a count).
std::optional<double> plainDecimal(const QString& text);

// The display form of a number: grouped by three with commas, at most two decimals without
// trailing zeros, rounded halves away from zero on the stored value ("0.125" gives "0.13");
// a value that rounds to zero never shows a minus sign.
QString smartNumber(double number);
// The same number as a field shows it while it is edited: smartNumber without its grouping
// commas, so each key works on the digits as they stand ("1,234.5" is edited as "1234.5").
QString ungroupedNumber(double number);

}  // namespace tpos
