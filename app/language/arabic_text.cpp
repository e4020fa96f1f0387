/*
 * Folds text to one comparable form and builds on it a similarity score and the replacement of
 * number words by digits, next to a plain edit distance. normalize sends each code unit through
 * foldUnit and collapses the spaces; similarity and replaceNumberWords call it themselves, while
 * distance compares exactly what it is handed. The number-word table passes its keys through
 * normalize too, so they match the words looked up in it. That table is filled on first use and
 * only read afterwards.
 */
#include "language/arabic_text.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tpos {
namespace {

// One code unit of the text after the per-character steps of normalize: 0 drops it.
char16_t foldUnit(char16_t c) {
    // Digits and marks lie inside the 0x0600 to 0x06FF range let through further down, so they
    // must be handled before it or they would come out unchanged.
    if (c >= 0x0660 && c <= 0x0669) return char16_t(u'0' + (c - 0x0660));
    if ((c >= 0x064B && c <= 0x065F) || c == 0x0670 || c == 0x0640) return 0;
    switch (c) {
    case 0x060C: case 0x061B: case 0x061F: return u' ';
    case 0x0623: case 0x0625: case 0x0622: case 0x0671: return 0x0627;
    case 0x0649: case 0x0626: return 0x064A;
    case 0x0624: return 0x0648;
    default: break;
    }
    if (c >= 0x0600 && c <= 0x06FF) return c;
    // Upper case is not listed because normalize lowers the text first. Dot and comma stay so that
    // 2.5 remains one word.
    if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u',') return c;
    if (ArabicText::isWhiteSpace(c)) return c;
    return u' ';
}

const QHash<QString, int>& numberWords() {
    static const QHash<QString, int> table = [] {
        const std::pair<int, std::vector<const char*>> rows[] = {
            {0, {"صفر"}},
            {1, {"واحد", "واحدة"}},
            {2, {"اثنين", "اتنين", "اثنان", "تنين"}},
            {3, {"ثلاث", "ثلاثة", "تلات", "تلاتة"}},
            {4, {"اربع", "اربعة"}},
            {5, {"خمس", "خمسة"}},
            {6, {"ست", "ستة"}},
            {7, {"سبع", "سبعة"}},
            {8, {"ثمان", "ثمانية", "تمنية"}},
            {9, {"تسع", "تسعة"}},
            {10, {"عشر", "عشرة"}},
            {20, {"عشرين", "عشرون"}},
            {30, {"ثلاثين", "تلاتين"}},
            {40, {"اربعين"}},
            {50, {"خمسين"}},
            {60, {"ستين"}},
            {70, {"سبعين"}},
            {80, {"ثمانين", "تمنين"}},
            {90, {"تسعين"}},
            {100, {"مية", "مئة"}},
        };
        // Spellings that fold alike just write the same value again: "مئة" becomes "مية", also
        // listed for 100.
        QHash<QString, int> out;
        for (const auto& [value, words] : rows)
            for (const char* word : words) out.insert(ArabicText::normalize(QString::fromUtf8(word)), value);
        return out;
    }();
    return table;
}

}  // namespace

bool ArabicText::isWhiteSpace(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

QString ArabicText::normalize(const QString& text) {
    const QString lower = text.toLower();
    QString out;
    out.reserve(lower.size());
    bool pendingSpace = false;
    for (const QChar qc : lower) {
        const char16_t c = foldUnit(qc.unicode());
        if (c == 0) continue;
        if (isWhiteSpace(c)) {
            // A space is only noted here and written before the next kept unit, so neither leading
            // nor trailing space reaches the result.
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace) out.append(u' ');
        pendingSpace = false;
        out.append(QChar(c));
    }
    return out;
}

int ArabicText::distance(const QString& a, const QString& b) {
    if (a.isEmpty()) return int(b.size());
    if (b.isEmpty()) return int(a.size());
    // previous[j] is the distance between the units of a handled so far and the first j units of
    // b. Two rows are enough, as a cell needs only its left, upper and upper-left neighbours.
    std::vector<int> previous(size_t(b.size()) + 1);
    std::vector<int> current(previous.size());
    for (size_t j = 0; j < previous.size(); ++j) previous[j] = int(j);
    for (qsizetype i = 0; i < a.size(); ++i) {
        current[0] = int(i) + 1;
        for (qsizetype j = 0; j < b.size(); ++j) {
            const int cost = a[i] == b[j] ? 0 : 1;
            current[size_t(j) + 1] =
                std::min({previous[size_t(j) + 1] + 1, current[size_t(j)] + 1, previous[size_t(j)] + cost});
        }
        std::swap(previous, current);
    }
    return previous.back();
}

double ArabicText::similarity(const QString& a, const QString& b) {
    const QString x = normalize(a);
    const QString y = normalize(b);
    if (x == y) return 1.0;
    // Must precede the prefix test: every text starts with the empty one and would score 0.92.
    if (x.isEmpty() || y.isEmpty()) return 0.0;
    if (x.startsWith(y) || y.startsWith(x)) return 0.92;
    if (x.contains(y) || y.contains(x)) return 0.86;
    const QStringList xs = x.split(u' ');
    const QStringList ys = y.split(u' ');
    const QSet<QString> xw(xs.begin(), xs.end());
    const QSet<QString> yw(ys.begin(), ys.end());
    const qsizetype shared = QSet<QString>(xw).intersect(yw).size();
    const qsizetype all = xw.size() + yw.size() - shared;
    const double jaccard = double(shared) / double(all);
    const double longest = double(std::max(x.size(), y.size()));
    // "tea red" against "tea bed" shares 1 of 3 distinct words and differs by 1 edit in 7 units:
    // 0.55 / 3 + 0.45 * 6 / 7, about 0.57.
    return 0.55 * jaccard + 0.45 * (1.0 - double(distance(x, y)) / longest);
}

QString ArabicText::replaceNumberWords(const QString& text) {
    const QStringList words = normalize(text).split(u' ');
    const auto& table = numberWords();
    const QString waw = QStringLiteral("و");
    QStringList out;
    for (qsizetype i = 0; i < words.size();) {
        const auto found = table.constFind(words[i]);
        if (found == table.constEnd()) {
            out.append(words[i]);
            ++i;
            continue;
        }
        double value = *found;
        qsizetype used = 1;
        // The "و" may stand alone or be joined to the next word: "خمسة و عشرين" uses three words,
        // "خمسة وعشرين" two, and both give 25. In "خمسة واحد" the rest after the "و" is no number
        // word, so the result is "5 1".
        if (i + 2 < words.size() && words[i + 1] == waw && table.contains(words[i + 2])) {
            value += table.value(words[i + 2]);
            used = 3;
        } else if (i + 1 < words.size() && words[i + 1].startsWith(waw) && table.contains(words[i + 1].mid(1))) {
            value += table.value(words[i + 1].mid(1));
            used = 2;
        }
        out.append(value == std::floor(value) ? QString::number(qint64(value)) : QString::number(value, 'f', 2));
        i += used;
    }
    return out.join(u' ');
}

}  // namespace tpos
