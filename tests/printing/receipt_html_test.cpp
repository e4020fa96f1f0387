// The receipt page: its golden text for a small receipt, the rules in which it differs from the
// image, its height, and the escaping of every field.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "print_fixture.h"
#include "system/page_printing.h"

namespace tpos::test {
namespace {

// The 7 is the length of "<body>" and its line feed. Both tags must be in the page; the line feed
// after the last element stays in the result, so the expected bodies end with one.
QString bodyOf(const QString& html) {
    const qsizetype start = html.indexOf("<body>\n") + 7;
    return html.mid(start, html.indexOf("</body>") - start);
}

// Returns the height in whole millimetres, or -1 when the page rule is missing or spelled
// differently, which no expected height matches.
int pageHeight(const QString& html) {
    static const QRegularExpression size("@page \\{ size: 72mm ([0-9]+)mm; margin: 1mm; \\}");
    const auto match = size.match(html);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

TEST(ReceiptHtmlTest, GoldenPage) {
    const QString html = PrintService::receiptHtml(
        "[[POS80]]\nC\tعصير & ماء\nH\tالاسم\tالكمية\tالسعر\tالمجموع\nR\t1. عصير\t2\t2.5\t5\nS\nT\tالمجموع\t5 $");
    // The whole page is compared, white space included. Its height adds up as 4 for the page, 5
    // for the title, 4.5 each for header and row, 3 for the rule and 5 for the total: 26. The rule
    // also closes the table that the header opened.
    EXPECT_EQ(html.toStdString(), R"(<!DOCTYPE html>
<html dir="rtl">
<head>
<meta charset="utf-8">
<style>
@page { size: 72mm 26mm; margin: 1mm; }
body { font-family: Arial, "Segoe UI", sans-serif; margin: 0; color: #000; font-size: 13px; }
p { margin: 2px 0; line-height: 16px; }
.c { text-align: center; font-weight: bold; }
hr { border: 0; border-top: 1px dashed #000; margin: 5px 0; }
table { width: 100%; border-collapse: collapse; table-layout: fixed; margin: 1px 0; }
table td, table th { padding: 1px 2px; text-align: center; font-size: 11px; line-height: 14px; vertical-align: top; font-weight: normal; }
table td.name, table th.name { text-align: right; width: 40%; }
table tr.h th { font-weight: bold; border-bottom: 1px solid #000; }
table.t td { font-size: 13px; line-height: 15px; font-weight: bold; }
table.t td.value { text-align: left; }
</style>
</head>
<body>
<p class="c">عصير &amp; ماء</p>
<table>
<tr class="h"><th class="name">الاسم</th><th>الكمية</th><th>السعر</th><th>المجموع</th></tr>
<tr><td class="name">1. عصير</td><td>2</td><td>2.5</td><td>5</td></tr>
</table>
<hr>
<table class="t"><tr><td>المجموع</td><td class="value">5 $</td></tr></table>
</body>
</html>
)");
}

// The image leaves out blank titles, texts and lines, while the page writes an element for them
// and counts its height. Only truly empty lines and marker lines add nothing.
TEST(ReceiptHtmlTest, LinesTheImageSkipsStillWriteTheirElement) {
    struct Case {
        const char* name;
        QString text;
        QString body;
        int height;
    };
    // A height is 4 plus 5 for each title, text or total, 4.5 for each table row and 3 for each
    // rule, rounded up. A rule and two texts give 4 + 3 + 5 + 5 = 17; three table rows, a rule and
    // two texts give 30.5, so 31.
    const Case cases[] = {
        {"blank title and text", "C\t  \nM", "<p class=\"c\">  </p>\n<p class=\"m\"></p>\n", 14},
        {"white space only is a plain line", "   ", "<p class=\"m\">   </p>\n", 9},
        {"only a whole S is a rule", "S\nS\tx\n S", "<hr>\n<p class=\"m\">S\tx</p>\n<p class=\"m\"> S</p>\n", 17},
        {"markers anywhere and empty lines add nothing", "[[POS80]]\n\n[[POS80]]\nM\tا", "<p class=\"m\">ا</p>\n", 9},
        {"a half millimetre rounds up", "H\nR\nR\nS\nM\tا\nM\tب", "<table>\n<tr class=\"h\"></tr>\n<tr></tr>\n<tr></tr>\n</table>\n<hr>\n<p class=\"m\">ا</p>\n<p class=\"m\">ب</p>\n", 31},
        {"rows are written at the end", "M\tا\nR\tأ\tب", "<p class=\"m\">ا</p>\n<table>\n<tr><td class=\"name\">أ</td><td>ب</td></tr>\n</table>\n", 14},
        {"a total without fields", "T", "<table class=\"t\"><tr><td></td><td class=\"value\"></td></tr></table>\n", 9},
        {"every field escaped", "R\t<b>\t\"x\"\nX\t<i>&", "<table>\n<tr><td class=\"name\">&lt;b&gt;</td><td>&quot;x&quot;</td></tr>\n</table>\n<p class=\"m\">X\t&lt;i&gt;&amp;</p>\n", 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString html = PrintService::receiptHtml(c.text);
        EXPECT_EQ(bodyOf(html), c.body);
        EXPECT_EQ(pageHeight(html), c.height);
    }
    // 4 + 4 × 4.5 = 22 ; 4 + 3 × 4.5 + 5 = 22.5 → 23.
    EXPECT_EQ(pageHeight(PrintService::receiptHtml("H\nR\nR\nM\tا")), 23);
}

// A cell that wraps lengthens the page by a row for each further line; one that does not keeps
// the height the lines alone give. 140 letters take at least five lines of the name column and
// two of the page's width, in any font.
TEST(ReceiptHtmlTest, WrappedCellsLengthenThePage) {
    QString longText;
    while (longText.size() < 140) longText += QStringLiteral("شاي أخضر ممتاز ");
    // The phrase has 15 characters, so the loop stops at 150 and the cut makes it exactly 140, the
    // length the line counts above are based on.
    longText.truncate(140);
    const QString shortReceipt = "[[POS80]]\nC\tمتجر الأمل\nM\tالعميل: سامي\nH\tالاسم\tالكمية\tالسعر\tالمجموع\n"
                                 "R\t1. عصير برتقال\t2\t2.5\t5\nT\tالمجموع\t5 $";
    const int shortHeight = pageHeight(PrintService::receiptHtml(shortReceipt));
    EXPECT_EQ(shortHeight, 28);  // 4 + 5 + 5 + 4.5 + 4.5 + 5
    struct Case {
        const char* name;
        QString from;
        QString to;
        double atLeast;  // mm more than the short receipt
    };
    // Five lines in the name column are four further rows of 4.5, so the page must reach 28 + 18 =
    // 46. Two lines across the page are one further row, which asks for at least 32.5.
    const Case cases[] = {
        {"a long product name", "1. عصير برتقال", longText, 4 * 4.5},
        {"a long shop name", "متجر الأمل", longText, 4.5},
        {"a long customer name", "سامي", longText, 4.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString receipt = shortReceipt;
        receipt.replace(c.from, c.to);
        // Only a lower bound is checked, because the real number of lines depends on the fonts of
        // the machine.
        EXPECT_GE(pageHeight(PrintService::receiptHtml(receipt)), shortHeight + c.atLeast);
    }
}

// If the ampersand came later, the "&" of a fresh "&lt;" would be escaped again. Text that already
// holds "&amp;" gets no special treatment and becomes "&amp;amp;"; the apostrophe stays as it is.
TEST(ReceiptHtmlTest, EscapeReplacesTheFourCharactersAmpersandFirst) {
    EXPECT_EQ(PrintService::escape("a & b < c > d \"e\" &amp; 'f'"),
              "a &amp; b &lt; c &gt; d &quot;e&quot; &amp;amp; 'f'");
}

// For Qt's engine the right-to-left layout is spelled out: the cells of a row are written in
// reverse order, left and right alignments change places, and widths are also given as attributes.
TEST(ReceiptHtmlTest, QtsEngineGetsMirroredRowsAndAlignments) {
    const QString html = PrintService::receiptHtml("R\tأ\t1\t2\t3\nT\tالمجموع\t5 $");
    const QString printable = qtPrintableHtml(html);
    EXPECT_TRUE(printable.contains("<tr><td>3</td><td>2</td><td>1</td><td class=\"name\" width=\"40%\">أ</td></tr>"));
    EXPECT_TRUE(printable.contains("<table width=\"100%\" class=\"t\"><tr><td class=\"value\">5 $</td><td>المجموع</td></tr>"));
    EXPECT_TRUE(printable.contains("table td.name, table th.name { text-align: left; width: 40%; }"));
    EXPECT_TRUE(printable.contains("table.t td.value { text-align: right; }"));
    // One row and one total give 4 + 4.5 + 5 = 13.5, rounded up to 14. A page without the rule
    // falls back to A4.
    EXPECT_EQ(pageSizeMillimetres(html), QSizeF(72, 14));
    EXPECT_EQ(pageSizeMillimetres("<p>no page rule</p>"), QSizeF(210, 297));
}

}  // namespace
}  // namespace tpos::test
