// The receipt line language laid out in bands (over a measurer whose heights are known), and the
// rendered image: its size, its white margin, its Arabic text, its strokes and line breaks.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>

#include "printing/receipt_image.h"

namespace tpos::test {
namespace {

// A paragraph as tall as its font size times its line count, lines being parted by "¶".
class FakeParagraph final : public Paragraph {
public:
    using Paragraph::Paragraph;
    // With no font involved the height is exact: three lines at size 25 are 75. The band heights
    // expected below can therefore be worked out by hand.
    double height() const override { return spec().size * (1 + spec().text.count(u'¶')); }
    void paint(QPainter&, QPointF) const override {}
};

// Handed to plan() in place of the real text measurer, so the bands come out the same on any
// machine.
class FakeLayouter final : public ParagraphLayouter {
public:
    std::shared_ptr<const Paragraph> layout(const ParagraphSpec& spec) const override {
        return std::make_shared<FakeParagraph>(spec);
    }
};

// One cell as the case table spells it: text, x, layout width, size, centred, bold, left to right.
struct CellCase {
    // A case that leaves the flags out means a cell aligned to its start, in regular weight and
    // written right to left.
    QString text;
    double x, width, size;
    bool centre = false, bold = false, ltr = false;
};

// A rule band has no cells, only its height and the flag; the underline marks the table's header.
struct BlockCase {
    double height;
    std::vector<CellCase> cells;
    bool rule = false, underline = false;
};

struct PlanCase {
    const char* name;
    QString text;
    int width;
    std::vector<BlockCase> blocks;
};

// The columns at 576 dots, listed from right to left. They adjoin without gaps: the name covers
// 316 to 562, then 236 to 316, 126 to 236 and 14 to 126, which together fill the 548 dots between
// the margins. s scales positions, widths and font size alike.
std::vector<CellCase> tableCells(const QString& name, const QString& q, const QString& p, const QString& t, bool bold,
                                 double s = 1) {
    return {{name, 316 * s, 246 * s, 25 * s, false, bold},
            {q, 236 * s, 80 * s, 25 * s, true, bold, true},
            {p, 126 * s, 110 * s, 25 * s, true, bold, true},
            {t, 14 * s, 112 * s, 25 * s, true, bold, true}};
}

TEST(ReceiptPlanTest, EachKindMakesItsBand) {
    // The marker makes the text a line-by-line receipt. Without it the whole text becomes one
    // paragraph, as the unmarked case shows.
    const QString m = QString::fromLatin1(kReceiptMarker) + u'\n';
    const double t = 2.0 / 3;  // the scale at 384 dots
    const PlanCase cases[] = {
        {"marker only", QString::fromLatin1(kReceiptMarker), 576, {}},
        {"marker line with more words is dropped whole", "[[POS80]] نسخة\nM\tسطر", 576,
         {{27, {{"سطر", 14, 548, 24}}}}},
        {"title", m + "C\tفاتورة مبيعات", 576, {{35, {{"فاتورة مبيعات", 14, 548, 30, true, true}}}}},
        {"text line", m + "M\tالعميل: سامي", 576, {{27, {{"العميل: سامي", 14, 548, 24}}}}},
        {"rule, fields ignored", m + "S\nS\tx", 576, {{18, {}, true}, {18, {}, true}}},
        {"a leading space makes a plain line", m + " S", 576, {{29, {{" S", 14, 548, 25}}}}},
        {"a later marker is a plain line", m + "[[POS80]]", 576, {{29, {{"[[POS80]]", 14, 548, 25}}}}},
        {"blank titles, texts and lines are skipped", m + "C\t   \nC\nM\t\n   \n\nM", 576, {}},
        {"header alone", m + "H", 576, {{44, tableCells("", "", "", "", true), false, true}}},
        {"header height is fixed", m + "H\tالاسم¶¶¶\tالكمية\tالسعر\tالمجموع", 576,
         {{44, tableCells("الاسم¶¶¶", "الكمية", "السعر", "المجموع", true), false, true}}},
        {"row at least 36 plus 10", m + "R\t1. عصير\t2\t2.5\t5", 576,
         {{46, tableCells("1. عصير", "2", "2.5", "5", false)}}},
        {"row as tall as its name", m + "R\ta¶b¶c\t1¶1¶1¶1\t2\t3", 576,
         {{85, tableCells("a¶b¶c", "1¶1¶1¶1", "2", "3", false)}}},
        {"total alone", m + "T", 576, {{34, {{"", 240, 322, 28, false, true}, {"", 14, 210, 28, true, true, true}}}}},
        {"total as tall as its taller cell", m + "T\tالمجموع\t5¶0", 576,
         {{62, {{"المجموع", 240, 322, 28, false, true}, {"5¶0", 14, 210, 28, true, true, true}}}}},
        {"unknown kind keeps the whole line", m + "X\tأ\tب", 576, {{29, {{"X\tأ\tب", 14, 548, 25}}}}},
        {"kinds are not trimmed", m + "C \tعنوان", 576, {{29, {{"C \tعنوان", 14, 548, 25}}}}},
        {"unmarked text is one paragraph", "اسم المتجر\nاختبار", 576, {{27, {{"اسم المتجر\nاختبار", 14, 548, 27}}}}},
        {"384 dots: two thirds of everything", m + "R\tعصير\t2\t2.5\t5\nS", 384,
         {{46 * t, tableCells("عصير", "2", "2.5", "5", false, t)}, {18 * t, {}, true}}},
    };
    const FakeLayouter layouter;
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Block> blocks = plan(c.text, Metrics::forWidth(c.width), layouter);
        // The loop below indexes both lists by the same number, so a different count has to stop
        // the test here.
        ASSERT_EQ(blocks.size(), c.blocks.size());
        for (size_t b = 0; b < blocks.size(); ++b) {
            const Block& got = blocks[b];
            const BlockCase& want = c.blocks[b];
            // At 384 dots the sizes are multiples of 2/3, which a double cannot hold exactly, so
            // they are compared with a tolerance.
            EXPECT_NEAR(got.height, want.height, 1e-9);
            EXPECT_EQ(got.rule, want.rule);
            EXPECT_EQ(got.underline, want.underline);
            ASSERT_EQ(got.cells.size(), want.cells.size());
            for (size_t i = 0; i < got.cells.size(); ++i) {
                const ParagraphSpec& spec = got.cells[i].paragraph->spec();
                const CellCase& cell = want.cells[i];
                EXPECT_EQ(spec.text, cell.text);
                EXPECT_NEAR(got.cells[i].x, cell.x, 1e-9);
                EXPECT_NEAR(spec.width, cell.width, 1e-9);
                EXPECT_NEAR(spec.size, cell.size, 1e-9);
                EXPECT_EQ(spec.align, cell.centre ? ParagraphAlign::Centre : ParagraphAlign::Start);
                EXPECT_EQ(spec.bold, cell.bold);
                // The direction is set for each cell: quantities, prices and totals run left to
                // right inside a receipt that otherwise runs right to left. It also decides which
                // side the start alignment means.
                EXPECT_EQ(spec.direction, cell.ltr ? Qt::LeftToRight : Qt::RightToLeft);
            }
        }
    }
}

TEST(ReceiptPlanTest, At384DotsTheMarginAndNameColumnScale) {
    const Metrics metrics = Metrics::forWidth(384);
    EXPECT_NEAR(14 * metrics.scale, 9.33, 0.005);
    EXPECT_NEAR(metrics.body(), 384 - 2 * 9.3333333, 1e-6);
    const std::vector<Block> blocks = plan("[[POS80]]\nR\tعصير", metrics, FakeLayouter());
    const Cell& name = blocks.at(0).cells.at(0);
    EXPECT_NEAR(name.x, 210.67, 0.005);
    EXPECT_NEAR(name.x + name.paragraph->spec().width, 374.67, 0.005);
}

// Runs from 0 for white to 1 for black. Transparency is not counted.
double darkness(QRgb pixel) { return 1 - qGray(pixel) / 255.0; }

// How much ink a column holds between two rows: about the stroke width for a line across it.
double inkBetween(const QImage& image, int x, int fromY, int toY) {
    double ink = 0;
    // Smoothed edges add their fraction, so a stroke lying between two rows of pixels still sums
    // to its full width.
    for (int y = fromY; y < toY; ++y) ink += darkness(image.pixel(x, y));
    return ink;
}

// Searches the full height from fromX up to but not including toX. Pixels up to half dark are
// passed over, so faint smoothing does not count as ink.
bool anyInk(const QImage& image, int fromX, int toX) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = fromX; x < toX; ++x) {
            if (darkness(image.pixel(x, y)) > 0.5) return true;
        }
    }
    return false;
}

TEST(ReceiptImageTest, MarkerOnlyIsTheWhiteBottomMargin) {
    // With no bands only the bottom margin is left: 14 dots at full width, and 14 × 2/3 = 9.33,
    // rounded up to 10, at 384.
    for (const auto& [width, height] : {std::pair{576, 14}, std::pair{384, 10}}) {
        const QImage image = renderReceiptImageNow(QString::fromLatin1(kReceiptMarker), width);
        EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
        EXPECT_EQ(image.size(), QSize(width, height));
        EXPECT_FALSE(anyInk(image, 0, width));
    }
}

TEST(ReceiptImageTest, HeightIsTheBandsPlusTheMarginRoundedUp) {
    const QString text = "[[POS80]]\nC\tمتجر الأمل\nM\tرقم الفاتورة: 7\nS\nH\tالاسم\tالكمية\tالسعر\tالمجموع\n"
                         "R\t1. عصير برتقال طبيعي طازج من المزرعة مباشرة\t2\t2.5\t5\nT\tالمجموع\t5 $";
    for (int width : {576, 384}) {
        const Metrics metrics = Metrics::forWidth(width);
        // The sum starts with the bottom margin and adds the bands as plan() measures them with
        // its default layouter, so the expected height follows whatever fonts the machine has.
        double sum = 14 * metrics.scale;
        for (const Block& block : plan(text, metrics)) sum += block.height;
        const QImage image = renderReceiptImageNow(text, width);
        EXPECT_EQ(image.width(), width);
        EXPECT_EQ(image.height(), static_cast<int>(std::ceil(sum)));
        // Cuts out the bottom margin's rows, 14 or 9 of them, and checks that no band has painted
        // into them.
        EXPECT_FALSE(anyInk(image.copy(0, image.height() - int(14 * metrics.scale), width, int(14 * metrics.scale)), 0, width));
    }
}

// A short word must lie wholly in the right part of the body, which ends at 576 - 14 = 562. Were
// it aligned to the left, ink would show before column 400.
TEST(ReceiptImageTest, ArabicLinesSitAtTheRightMargin) {
    const QImage image = renderReceiptImageNow("[[POS80]]\nM\tعصير", 576);
    EXPECT_FALSE(anyInk(image, 0, 400));
    EXPECT_TRUE(anyInk(image, 400, 562));
}

// Bands shrink with the paper but strokes do not: the rule stays 2 dots thick and the header's
// underline 1.5 at both widths.
TEST(ReceiptImageTest, StrokesKeepTheirWidthAtEveryScale) {
    for (int width : {576, 384}) {
        SCOPED_TRACE(width);
        const double s = width / 576.0;
        const QImage rule = renderReceiptImageNow("[[POS80]]\nS", width);
        // Measures the middle column over the rule's whole band, 18 rows at full width and 12 at
        // 384.
        EXPECT_NEAR(inkBetween(rule, width / 2, 0, int(18 * s)), 2.0, 0.1);
        // The point lies just left of the margin at about the rule's height: column 12, row 7 at
        // full width and column 7, row 4 at 384.
        EXPECT_LT(darkness(rule.pixel(int(14 * s) - 2, int(7 * s))), 0.01);  // inside the margins only
        const QImage header = renderReceiptImageNow("[[POS80]]\nH", width);
        // The header has no texts here, so the underline is the only ink in that column.
        EXPECT_NEAR(inkBetween(header, width / 2, 0, header.height()), 1.5, 0.1);
    }
}

TEST(ReceiptImageTest, LineFeedsOfAPlainTextStayLineBreaks) {
    const auto one = paragraph("اختبار", 548, 27);
    // Three short lines must be exactly three times as high as one: each line feed starts a new
    // line, and no space is added between the lines.
    const auto three = paragraph("اختبار\nطابعة\nتم", 548, 27);
    EXPECT_GT(one->height(), 0);
    EXPECT_DOUBLE_EQ(three->height(), 3 * one->height());
    // A width below 1 is raised to 1: the text breaks everywhere instead of failing.
    EXPECT_GT(paragraph("ab", 0, 27)->height(), one->height());
}

}  // namespace
}  // namespace tpos::test
