/*
 * Turns the words of a phrase into one number and, when a word follows that is not part of the
 * number, a unit. The text is normalized and split on spaces, then read left to right against word
 * tables normalized the same way, which are built once and shared by later calls. Values gather in
 * an open group that hundreds multiply and thousands multiply and close; the result is the closed
 * sum plus the open group. Reading ends at a stop word, at the unit or at the end of the text. A
 * packaging ladder, when given, lets a first word in the dual stand for both number and unit.
 */
#include "language/spoken_quantity.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <cmath>
#include <charconv>
#include <vector>

#include "language/arabic_text.h"
#include "language/packaging_ladder.h"

namespace tpos {
namespace {

using Table = QHash<QString, double>;

// The keys go through the same normalization as the spoken text, since a raw spelling could miss
// its match. Spellings that normalize alike share one entry, so they must stand under the same
// value: a later insert replaces an earlier one.
Table table(std::initializer_list<std::pair<double, std::vector<const char*>>> rows) {
    Table out;
    for (const auto& [value, words] : rows)
        for (const char* word : words) out.insert(ArabicText::normalize(QString::fromUtf8(word)), value);
    return out;
}

QSet<QString> words(std::initializer_list<const char*> list) {
    QSet<QString> out;
    for (const char* word : list) out.insert(ArabicText::normalize(QString::fromUtf8(word)));
    return out;
}

struct Words {
    Table units = table({{0, {"صفر"}},
                         {1, {"واحد", "واحدة", "وحدة"}},
                         {2, {"اثنين", "اثنان", "اتنين", "تنين"}},
                         {3, {"ثلاث", "ثلاثة", "تلات", "تلاتة"}},
                         {4, {"اربع", "اربعة"}},
                         {5, {"خمس", "خمسة"}},
                         {6, {"ست", "ستة"}},
                         {7, {"سبع", "سبعة"}},
                         {8, {"ثمان", "ثمانية", "تمانية", "تمنية"}},
                         {9, {"تسع", "تسعة"}},
                         {10, {"عشرة", "عشر"}}});
    Table fractions = table({{0.5, {"نص", "نصف"}},
                             {0.25, {"ربع"}},
                             {1.0 / 3.0, {"تلت", "ثلث"}},
                             {2.0 / 3.0, {"تلتين", "ثلثين"}}});
    Table tens = table({{20, {"عشرين", "عشرون"}},
                        {30, {"ثلاثين", "تلاتين", "ثلاثون"}},
                        {40, {"اربعين", "اربعون"}},
                        {50, {"خمسين", "خمسون"}},
                        {60, {"ستين"}},
                        {70, {"سبعين"}},
                        {80, {"ثمانين", "تمانين"}},
                        {90, {"تسعين"}}});
    Table teens = table({{11, {"احدعش", "حدعش"}},
                         {12, {"اتنعش", "تنعش"}},
                         {13, {"تلتعش"}},
                         {14, {"اربعتعش"}},
                         {15, {"خمستعش", "خمستعشر"}},
                         {16, {"ستعش"}},
                         {17, {"سبعتعش"}},
                         {18, {"تمنتعش"}},
                         {19, {"تسعتعش"}}});
    // Hundreds multiply the group of numbers read since the last thousand word; thousands
    // multiply that group and close it, so «الف وخمس مية» is 1500, not 100500.
    Table hundreds = table({{100, {"مية", "مئة", "ميه"}}, {200, {"ميتين", "مئتين", "مئتان"}}});
    Table thousands = table({{1000, {"الف", "ألف", "الاف", "آلاف"}}, {2000, {"الفين", "ألفين"}}});
    QSet<QString> stops = words({"بسعر", "سعر", "ب", "من", "الى", "على"});
    // These forms count as numbers only directly before «عشر»; alone they are ordinary words,
    // which is why they stay out of units.
    Table teenLeads = table({{1, {"احد"}}, {2, {"اثنا"}}});
};

// A function-local static is built on the first call, and C++ makes that construction happen once
// even when several threads arrive together.
const Words& tables() {
    static const Words w;
    return w;
}

// The ladder's unit of which the word is the dual: «علبتين» and «علبتان» of «علبة», «كيلوين» of
// «كيلو»; the unit as the ladder names it.
std::optional<std::string> dualUnit(const QString& word, const PackagingLadder& ladder) {
    if (!word.endsWith(QStringLiteral("ين")) && !word.endsWith(QStringLiteral("ان"))) return std::nullopt;
    const QString stem = word.chopped(2);
    QStringList singulars{stem};
    // A feminine noun turns its ة into ت before the dual ending, so «علبتين» leaves «علبت» and
    // «علبة» is tried first. The bare stem stays as the second try for units that really end in ت.
    if (stem.endsWith(u'ت')) singulars.prepend(stem.chopped(1) + u'ة');
    for (const QString& singular : singulars)
        if (const PackagingLevel* level = ladder.levelNamed(singular.toStdString())) return level->unitName;
    return std::nullopt;
}

}  // namespace

std::string SpokenQuantity::toString() const {
    char buf[64];
    // to_chars writes no terminating zero, so the string is built from the start of the buffer to
    // the returned end pointer.
    std::string text(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
    // A whole number comes out without a point, so 25 becomes "25.0". A value with a point or an
    // exponent, and inf or nan (both contain an n), is left as it is.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    if (unit) text += " " + *unit;
    return text;
}

std::optional<SpokenQuantity> parseSpokenQuantity(const std::string& text, const PackagingLadder* ladder) {
    const Words& w = tables();
    const QStringList list = ArabicText::normalize(QString::fromStdString(text)).split(u' ', Qt::SkipEmptyParts);
    if (list.isEmpty()) return std::nullopt;

    static const QRegularExpression digits(QStringLiteral("^[0-9]+(\\.[0-9]+)?$"));
    const QString waw = QStringLiteral("و");
    const QString ten = QStringLiteral("عشر");

    double closed = 0;  // groups already closed by a thousand word
    double group = 0;
    bool read = false;
    std::optional<QString> unit;
    qsizetype i = 0;
    for (; i < list.size(); ++i) {
        QString word = list[i];
        // A separate «و» joins two parts of a number. Before anything has been read it falls
        // through to the last branch, and the text counts as no quantity.
        if (word == waw && read) continue;
        if (word.size() > 1 && word.startsWith(waw)) {
            const QString rest = word.mid(1);
            // The joined «و» comes off only when a known number word remains: «وعشرين» becomes
            // «عشرين», while «واحد» stays whole because «احد» is not in these tables.
            if (w.fractions.contains(rest) || w.units.contains(rest) || w.tens.contains(rest)) word = rest;
        }
        // A stop word ends the number without becoming its unit. When it is the first word,
        // nothing has been read and the result is none.
        if (w.stops.contains(word)) break;

        QString asNumber = word;
        // Both the Arabic decimal separator and the comma become a point before the pattern is
        // tried, so "2,5" is read as 2.5.
        asNumber.replace(QChar(0x066B), u'.').replace(u',', u'.');
        if (digits.match(asNumber).hasMatch()) {
            group += asNumber.toDouble();
        } else if (w.teens.contains(word)) {
            group += w.teens.value(word);
        } else if (i + 1 < list.size() && list[i + 1] == ten &&
                   ((w.units.contains(word) && w.units.value(word) >= 1 && w.units.value(word) <= 9) ||
                    w.teenLeads.contains(word))) {
            // A teen said as two words: «احد عشر» gives 1 + 10 = 11. Stepping i past «عشر» keeps
            // it from being added a second time as a ten of its own.
            group += (w.units.contains(word) ? w.units.value(word) : w.teenLeads.value(word)) + 10;
            ++i;
        } else if (w.tens.contains(word)) {
            group += w.tens.value(word);
        } else if (w.hundreds.contains(word)) {
            const double hundred = w.hundreds.value(word);
            // «خمس مية» turns a group of 5 into 500, while «مية» with an empty group is 100
            // itself. Tens and units that follow are added, so «مية وخمسين» is 150.
            group = group == 0 ? hundred : group * hundred;
        } else if (w.thousands.contains(word)) {
            const double thousand = w.thousands.value(word);
            // For «خمسة الاف وخمس مية» the 5 closes as 5000, the emptied group then grows to 5 and
            // 500, and the total is 5500.
            closed += group == 0 ? thousand : group * thousand;
            group = 0;
        } else if (w.fractions.contains(word)) {
            group += w.fractions.value(word);
        } else if (w.units.contains(word)) {
            group += w.units.value(word);
        } else if (const auto dual = !read && ladder != nullptr ? dualUnit(word, *ladder) : std::nullopt) {
            // The number tables are tried before this, so «عشرين» is never taken for a dual. The
            // break leaves i on the dual word, which lets «علبتين ونص» pick up its half below and
            // give 2.5.
            group = 2;
            read = true;
            unit = QString::fromStdString(*dual);
            break;
        } else {
            // An unknown word before any number means that the text does not begin with a
            // quantity; after a number it is the unit.
            if (!read) return std::nullopt;
            unit = word;
            break;
        }
        read = true;
    }
    if (!read) return std::nullopt;

    double total = closed + group;
    // A fraction may come after the unit: «2 كيلو وربع» gives 2.25. Just the one word after the
    // unit is looked at, with or without a joined «و», and i still points at the unit here.
    if (unit && i + 1 < list.size()) {
        QString next = list[i + 1];
        if (next.size() > 1 && next.startsWith(waw)) next = next.mid(1);
        if (w.fractions.contains(next)) total += w.fractions.value(next);
    }
    SpokenQuantity out;
    out.value = total;
    if (unit) out.unit = unit->toStdString();
    return out;
}

}  // namespace tpos
