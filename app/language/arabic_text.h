#pragma once
// The one comparable form of Arabic and Latin text that every matching step of the assistant
// uses, its similarity score and the reading of Arabic number words. Lengths, positions and edit
// distances are counted in UTF-16 code units, which is what QString holds.
#include <QString>

namespace tpos {

class ArabicText {
public:
    // Lower case, Arabic-Indic digits as ASCII, marks and tatweel removed, alef forms to "ا",
    // "ى"/"ئ" to "ي", "ؤ" to "و", other symbols to spaces, white space collapsed and trimmed.
    static QString normalize(const QString& text);
    // 0..1; 1 for texts equal after normalization.
    static double similarity(const QString& a, const QString& b);
    // Levenshtein distance of the texts as given (the caller normalizes).
    static int distance(const QString& a, const QString& b);
    // The normalized text with number words written as digits, one "و" addition per number.
    static QString replaceNumberWords(const QString& text);

    // The white space of normalization: a fixed set, not QChar::isSpace.
    static bool isWhiteSpace(char16_t c);
};

}  // namespace tpos
