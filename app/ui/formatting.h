#pragma once
// Bilingual texts, writing direction and the display of amounts and dates. Each call reads the
// current preferences, so it always follows the language and currency of the moment.
#include <QString>
#include <Qt>

#include <optional>
#include <vector>

#include "common/json.h"
#include "common/number_text.h"

namespace tpos {

// The English text when the language is "en" and the text has one, otherwise the Arabic one.
QString tr(const QString& arabic, const QString& english);
// Left to right only for "en".
Qt::LayoutDirection appTextDirection();

// smartNumber, a space, the currency symbol.
QString money(double number);
// The amount in Lebanese pounds at the stored rate, followed by " ل.ل".
QString lbpMoney(double amount);

// An amount typed in a money field, read as parseNumber reads it (Arabic-Indic digits, grouping):
// 0 for a field left empty or blank; none for text that is no number, which the field refuses
// rather than reading as 0.
std::optional<double> typedMoney(const QString& text);
// The refusal of a money field whose text is no amount, naming the field by its label.
QString notAnAmountMessage(const QString& fieldLabel);

// "تم حفظ " and where a file was saved. The path stands apart as text read left to right, so the
// right-to-left sentence around it cannot move its separators (a leading "/" to its end).
QString savedFileMessage(const QString& path);

// A tool tip that shows its text as typed: Qt reads a tip that looks like markup as rich text.
QString plainToolTip(const QString& text);

// Day and month ("07/03") of an ISO-8601 date or date-time; a shorter text as it is; otherwise
// characters 5 to 9. No value gives "".
QString shortDate(const std::optional<QString>& value);
QString shortDate(const Json& value);

// The row's column as text: strings as they are, numbers written out, anything else "".
QString columnText(const Row& row, const char* key);
// A row's category, "عام" when missing.
QString productCategoryOrGeneral(const Row& row);
// The first of the rows whose barcode, normalised, is the code (a reader's code, normalised as
// the till reads it); none for an empty code.
const Row* rowWithBarcode(const std::vector<Row>& rows, const QString& code);

}  // namespace tpos
