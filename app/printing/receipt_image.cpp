/*
 * Turns a receipt text into a picture in two passes. First plan reads the text and Planner makes a
 * list of bands, each with its height and cells of paragraphs already wrapped; then
 * renderReceiptImageNow adds up the heights, allocates the image once and paints the bands from
 * the top down. Painting never measures, so a paragraph must know its height as soon as it is
 * built, and TextParagraph does its wrapping in the constructor. Measuring and painting share one
 * resolution, which keeps the planned heights true on the image.
 */
#include "printing/receipt_image.h"

#include <QFontDatabase>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace tpos {
namespace {

// Text is measured and painted at 72 dots per inch, where a point is a dot: QFont takes a
// fractional point size (a pixel size must be whole), and the screen's resolution plays no part.
constexpr int kDotsPerMeter = 2835;  // 72 dpi

// One pixel is enough, as nothing is painted here: layouts take only the resolution from it. It is
// allocated once and not deleted, so layouts that keep a pointer to it never outlive it.
QImage& measuringDevice() {
    static QImage* device = [] {
        auto* image = new QImage(1, 1, QImage::Format_RGBA8888);
        image->setDotsPerMeterX(kDotsPerMeter);
        image->setDotsPerMeterY(kDotsPerMeter);
        return image;
    }();
    return *device;
}

class TextParagraph final : public Paragraph {
public:
    explicit TextParagraph(const ParagraphSpec& spec) : Paragraph(spec) {
        QFont font(receiptFontFamily());
        font.setPointSizeF(spec.size);
        font.setWeight(spec.bold ? QFont::Bold : QFont::Normal);
        font.setHintingPreference(QFont::PreferNoHinting);
        // The text engine ignores line feeds inside one layout; a line separator breaks the line.
        QString text = spec.text;
        text.replace(u'\n', QChar::LineSeparator);
        layout_ = std::make_unique<QTextLayout>(text, font, &measuringDevice());
        QTextOption option;
        option.setTextDirection(spec.direction);
        // "Start" resolved here: the layout reads a leading alignment by the application's direction.
        const Qt::Alignment start = spec.direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
        // AlignAbsolute keeps Qt from swapping left and right in a right-to-left paragraph, which
        // would undo the side chosen above.
        option.setAlignment((spec.align == ParagraphAlign::Centre ? Qt::AlignHCenter : start) | Qt::AlignAbsolute);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // Must come before the first line is created: lines break by the wrap mode in force at
        // that moment.
        layout_->setTextOption(option);
        const double width = std::max(1.0, spec.width);
        layout_->beginLayout();
        for (QTextLine line = layout_->createLine(); line.isValid(); line = layout_->createLine()) {
            // The width comes first because it decides where the line breaks, and so its height.
            // Two lines of 30 dots land at 0 and 30 and leave height_ at 60.
            line.setLineWidth(width);
            line.setPosition(QPointF(0, height_));
            height_ += line.height();
        }
        layout_->endLayout();
    }

    double height() const override { return height_; }
    void paint(QPainter& painter, QPointF topLeft) const override { layout_->draw(&painter, topLeft); }

private:
    std::unique_ptr<QTextLayout> layout_;
    double height_ = 0;
};

bool blank(const QString& text) { return text.trimmed().isEmpty(); }

// Holds references only, so the metrics and the layouter must outlive it. The blocks it returns
// share ownership of their paragraphs and may be kept after both are gone.
class Planner {
public:
    Planner(const Metrics& metrics, const ParagraphLayouter& layouter) : m_(metrics), layouter_(layouter) {}

    // Every number below is a dot of the 576-dot line and is scaled here.
    double s(double dots) const { return dots * m_.scale; }

    std::shared_ptr<const Paragraph> make(const QString& text, double width, double size,
                                          ParagraphAlign align = ParagraphAlign::Start, bool bold = false,
                                          Qt::LayoutDirection direction = Qt::RightToLeft) const {
        return layouter_.layout({text, width, size, align, bold, direction});
    }

    Block plainText(const QString& text) const {
        auto p = make(text, m_.body(), s(27));
        return {p->height(), {{p, s(14)}}};
    }

    // One line of a structured text; none when the line is skipped.
    std::optional<Block> line(const QString& line) const {
        if (blank(line)) return std::nullopt;
        const QStringList fields = line.split(u'\t');
        const QString& kind = fields[0];
        // A line may carry fewer fields than its kind has columns; the absent ones read as empty
        // text instead of running past the list.
        auto field = [&](int i) { return i < fields.size() ? fields[i] : QString(); };
        if (kind == QLatin1String("C")) {
            if (blank(field(1))) return std::nullopt;
            auto p = make(field(1), m_.body(), s(30), ParagraphAlign::Centre, true);
            return Block{p->height() + s(5), {{p, s(14)}}};
        }
        if (kind == QLatin1String("M")) {
            if (blank(field(1))) return std::nullopt;
            auto p = make(field(1), m_.body(), s(24));
            return Block{p->height() + s(3), {{p, s(14)}}};
        }
        if (kind == QLatin1String("S")) return Block{s(18), {}, true, false};
        if (kind == QLatin1String("H") || kind == QLatin1String("R")) {
            const bool header = kind == QLatin1String("H");
            // The columns run right to left and meet without gaps: name 316 to 562, quantity 236
            // to 316, price 126 to 236, total 14 to 126. Changing one width means moving its
            // neighbours. The figures are laid out left to right so that a leading minus stays
            // left of its digits.
            auto name = make(field(1), s(246), s(25), ParagraphAlign::Start, header);
            auto quantity = make(field(2), s(80), s(25), ParagraphAlign::Centre, header, Qt::LeftToRight);
            auto price = make(field(3), s(110), s(25), ParagraphAlign::Centre, header, Qt::LeftToRight);
            auto total = make(field(4), s(112), s(25), ParagraphAlign::Centre, header, Qt::LeftToRight);
            // A header has a fixed band, while a row grows with a name that wraps: at full scale a
            // name 30 dots high gives 36 + 10 = 46, one of 60 gives 70.
            const double height = header ? s(44) : std::max(name->height(), s(36)) + s(10);
            return Block{height, {{name, s(316)}, {quantity, s(236)}, {price, s(126)}, {total, s(14)}}, false, header};
        }
        if (kind == QLatin1String("T")) {
            auto label = make(field(1), s(322), s(28), ParagraphAlign::Start, true);
            auto value = make(field(2), s(210), s(28), ParagraphAlign::Centre, true, Qt::LeftToRight);
            return Block{std::max(label->height(), value->height()) + s(6), {{label, s(240)}, {value, s(14)}}};
        }
        // An unknown kind prints the whole line, its first field included, so free text needs no
        // prefix.
        auto p = make(line, m_.body(), s(25));
        return Block{p->height() + s(4), {{p, s(14)}}};
    }

private:
    const Metrics& m_;
    const ParagraphLayouter& layouter_;
};

}  // namespace

std::shared_ptr<const Paragraph> TextLayouter::layout(const ParagraphSpec& spec) const {
    return std::make_shared<TextParagraph>(spec);
}

std::shared_ptr<const Paragraph> paragraph(const QString& text, double width, double size, ParagraphAlign align,
                                           bool bold, Qt::LayoutDirection direction) {
    return std::make_shared<TextParagraph>(ParagraphSpec{text, width, size, align, bold, direction});
}

std::vector<Block> plan(const QString& text, const Metrics& metrics, const ParagraphLayouter& layouter) {
    const Planner planner(metrics, layouter);
    if (!text.startsWith(QLatin1String(kReceiptMarker))) return {planner.plainText(text)};
    std::vector<Block> blocks;
    const QStringList lines = text.split(u'\n');
    // Starts at 1 to drop the marker line with anything else on it. Skipped lines add no band, so
    // blank lines leave no gap on the paper.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (auto block = planner.line(lines[i])) blocks.push_back(std::move(*block));
    }
    return blocks;
}

QImage renderReceiptImageNow(const QString& text, int width) {
    const Metrics metrics = Metrics::forWidth(width);
    const std::vector<Block> blocks = plan(text, metrics);
    double total = 14 * metrics.scale;
    for (const Block& block : blocks) total += block.height;
    // Rounded up so the last fraction of a dot is not cut off. At width 384 a lone rule takes 12
    // dots and the margin 9.33, which gives 22.
    const int height = static_cast<int>(std::ceil(total));

    QImage image(width, height, QImage::Format_RGBA8888);
    // A width of zero or below, or a failed allocation, gives a null image; it is returned before
    // a painter is opened on it, and callers must check for it.
    if (image.isNull()) return image;
    image.setDotsPerMeterX(kDotsPerMeter);
    image.setDotsPerMeterY(kDotsPerMeter);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::black);
    const double left = 14 * metrics.scale;
    const double right = width - 14 * metrics.scale;
    double y = 0;
    for (const Block& block : blocks) {
        for (const Cell& cell : block.cells) cell.paragraph->paint(painter, QPointF(cell.x, y));
        if (block.rule) {
            painter.setPen(QPen(Qt::black, 2));  // stroke widths are not scaled
            painter.drawLine(QPointF(left, y + 7 * metrics.scale), QPointF(right, y + 7 * metrics.scale));
        }
        if (block.underline) {
            // Measured up from the band's foot: a full-scale header of 44 dots gets its line at
            // 39. The pen stays black, so text in later bands is unaffected.
            const double lineY = y + block.height - 5 * metrics.scale;
            painter.setPen(QPen(Qt::black, 1.5));
            painter.drawLine(QPointF(left, lineY), QPointF(right, lineY));
        }
        y += block.height;
    }
    // The painter would otherwise stay active on the image until after the return value is made.
    painter.end();
    return image;
}

// Nothing is awaited inside, so the drawing is finished on the calling thread before the task
// comes back.
QCoro::Task<QImage> renderReceiptImage(QString text, int width) { co_return renderReceiptImageNow(text, width); }

QString receiptFontFamily() {
    // Looked up once and kept for the life of the process. The first call needs a running
    // QGuiApplication, since the font database depends on it.
    static const QString family = [] {
#ifdef Q_OS_WIN
        const QStringList preferred{"Tahoma", "Noto Naskh Arabic", "Noto Sans Arabic"};
#else
        const QStringList preferred{"Noto Naskh Arabic", "Noto Sans Arabic"};
#endif
        const QStringList installed = QFontDatabase::families();
        for (const QString& name : preferred) {
            if (installed.contains(name)) return name;
        }
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

}  // namespace tpos
