#pragma once
// The receipt line language and its first reader: a receipt text laid out right to left on a
// white image exactly as wide as the receipt printer's print line.
//
// A text beginning "[[POS80]]" is structured: its first line is dropped and every other line is
// read by its kind (the text before the first tab): "C" a centred bold title, "M" a text line,
// "S" a rule, "H"/"R" the header and rows of a four-column table (name, quantity, price, total),
// "T" a bold label and value; any other line prints as it stands. Any other text is one paragraph.
// Sizes are dots of the 576-dot print line, scaled for narrower paper.
#include <QImage>
#include <QPainter>
#include <QString>

#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

namespace tpos {

inline constexpr const char* kReceiptMarker = "[[POS80]]";

struct Metrics {
    int width = 576;  // dots
    double scale = 1;  // width / 576

    static Metrics forWidth(int width) { return {width, width / 576.0}; }
    // The text width between the two side margins of 14 dots.
    double body() const { return width - 2 * 14 * scale; }
};

enum class ParagraphAlign { Start, Centre };

// What one paragraph is laid out from.
struct ParagraphSpec {
    QString text;
    double width = 1;  // dots
    double size = 0;  // font size in dots
    ParagraphAlign align = ParagraphAlign::Start;
    bool bold = false;
    Qt::LayoutDirection direction = Qt::RightToLeft;
};

// One laid-out paragraph.
class Paragraph {
public:
    explicit Paragraph(ParagraphSpec spec) : spec_(std::move(spec)) {}
    virtual ~Paragraph() = default;
    const ParagraphSpec& spec() const { return spec_; }
    virtual double height() const = 0;  // dots
    virtual void paint(QPainter& painter, QPointF topLeft) const = 0;

private:
    ParagraphSpec spec_;
};

// The measuring side of the layout: makes laid-out paragraphs. The text engine's form is
// TextLayouter; tests give exact heights through a fake.
class ParagraphLayouter {
public:
    virtual ~ParagraphLayouter() = default;
    virtual std::shared_ptr<const Paragraph> layout(const ParagraphSpec& spec) const = 0;
};

class TextLayouter final : public ParagraphLayouter {
public:
    std::shared_ptr<const Paragraph> layout(const ParagraphSpec& spec) const override;
};

struct Cell {
    std::shared_ptr<const Paragraph> paragraph;
    double x = 0;  // left edge, dots; the top is the block's
};

struct Block {
    double height = 0;  // dots
    std::vector<Cell> cells;
    bool rule = false;  // a separator line drawn in the band
    bool underline = false;  // a line drawn under the band's cells
};

// One paragraph laid out with the text engine: black text, weight 700 or 400, the size in dots
// (fractional sizes kept), wrapped to the width (raised to 1 when below). Line feeds are kept as
// line breaks.
std::shared_ptr<const Paragraph> paragraph(const QString& text, double width, double size,
                                           ParagraphAlign align = ParagraphAlign::Start, bool bold = false,
                                           Qt::LayoutDirection direction = Qt::RightToLeft);

// The bands of a receipt text, top to bottom.
std::vector<Block> plan(const QString& text, const Metrics& metrics,
                        const ParagraphLayouter& layouter = TextLayouter());

// The receipt as a white RGBA8888 image exactly width dots wide, allocated once at its height:
// the sum of the bands plus a bottom margin of 14 dots (scaled), rounded up.
QImage renderReceiptImageNow(const QString& text, int width);
QCoro::Task<QImage> renderReceiptImage(QString text, int width);

// The family every receipt is drawn in: the first installed of the Arabic fonts this system
// prefers, so a receipt looks alike on every computer of a kind.
QString receiptFontFamily();

}  // namespace tpos
