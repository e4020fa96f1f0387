// Normalization, similarity and number words of the assistant's text matching.
#include <gtest/gtest.h>

#include "language/arabic_text.h"

namespace tpos {
namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

TEST(ArabicTextTest, NormalizeTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"الشّاي الأخضر ٣", "الشاي الاخضر 3"},
        {"Pepsi-Cola", "pepsi cola"},
        {"كبيرة؟", "كبيرة"},
        {"آلة", "الة"},
        {"مَـرحبا", "مرحبا"},
        {" \t\u00a0\u3000 ", ""},
        {"علبة", "علبة"},
        {"علبه", "علبه"},
        {"۳", "۳"},                          // extended digits stay
        {"2.5 و 2,5 و ٢٫٥", "2.5 و 2,5 و 2٫5"},  // separators survive
        {"مستشفى، طريق؛ مؤسسة ئ", "مستشفي طريق موسسة ي"},
        {"a\u200cb\u200fc", "a b c"},        // joiners and marks are no white space: they become spaces
        {"café\u2003latte", "caf latte"},
        {"ٱلحمد ٰ", "الحمد"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ArabicText::normalize(u(in)), u(out)) << in;
}

TEST(ArabicTextTest, SimilarityTable) {
    struct Case {
        const char* a;
        const char* b;
        double score;
    };
    // A leading match is expected to score 0.92 and a contained one 0.86. The other non-empty
    // pairs follow 0.55 * shared words / distinct words + 0.45 * (1 - distance / longer length):
    // the swapped words give 0.55 + 0.45 * (1 - 8.0 / 9) = 0.6.
    const Case cases[] = {
        {"شاي", "شاي اخضر", 0.92},
        {"اخضر", "شاي اخضر", 0.86},
        {"حليب نيدو", "نيدو حليب", 0.6},
        {"شاي اخضر", "شاي احمر", 0.55 / 3 + 0.45 * (1 - 2.0 / 8)},
        {"شاي", "حليب", 0.1125},
        {"", "شاي", 0.0},
        {"؟!", "شاي", 0.0},
        {"", "...", 0.0},  // "..." survives normalization: not both empty
        {"؟", "!!", 1.0},
        {"الشّاي", "الشاي", 1.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(ArabicText::similarity(u(c.a), u(c.b)), c.score, 1e-9) << c.a << " / " << c.b;
    EXPECT_NEAR(ArabicText::similarity(u("شاي اخضر"), u("شاي احمر")), 0.5208, 1e-4);
}

TEST(ArabicTextTest, DistanceCountsCodeUnits) {
    EXPECT_EQ(ArabicText::distance("", "abc"), 3);
    EXPECT_EQ(ArabicText::distance("kitten", "sitting"), 3);
    EXPECT_EQ(ArabicText::distance(u("حليب نيدو"), u("نيدو حليب")), 8);
    EXPECT_EQ(ArabicText::distance(u("😀"), ""), 2);  // a surrogate pair is two units
}

TEST(ArabicTextTest, ReplaceNumberWordsTable) {
    // Joining with و happens once per number, from the left: in "مية و خمسة و عشرين" 100 + 5
    // becomes 105, and the second و stays in the text before 20. Neighbours without و are neither
    // added nor multiplied, hence "3 100".
    const std::pair<const char*, const char*> cases[] = {
        {"بدي ثلاثة و عشرين علبة", "بدي 23 علبة"},
        {"خمسة وعشرين", "25"},
        {"مية و خمسين", "150"},
        {"مئة و خمسين", "150"},
        {"مية و خمسة و عشرين", "105 و 20"},
        {"ثلاث مية", "3 100"},
        {"خمسة و", "5 و"},
        {"أربعة", "4"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ArabicText::replaceNumberWords(u(in)), u(out)) << in;
}

}  // namespace
}  // namespace tpos
