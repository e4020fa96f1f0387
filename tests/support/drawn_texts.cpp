/*
 * Finds out which texts a widget or a cell draws by painting onto a device without pixels. Canvas
 * gives QPainter a TextRecorder as its engine, which stores each text item with its position, box
 * and clip and drops all other drawing. drawnTexts returns the runs of one cell, drawnLines joins
 * a widget's runs into lines by baseline, and nameOutOfPlace judges the runs of drawnTexts against
 * a name.
 */
#include "support/drawn_texts.h"

#include <QAbstractItemView>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QRegularExpression>
#include <QStyleOptionViewItem>
#include <QStringList>
#include <QTextItem>
#include <QWidget>

#include <algorithm>
#include <map>

namespace tpos::test {
namespace {

// Keeps the texts and draws nothing.
class TextRecorder : public QPaintEngine {
public:
    // Claims every feature, so that QPainter passes its drawing on and does not emulate it by
    // other means.
    TextRecorder() : QPaintEngine(AllFeatures) {}
    std::vector<DrawnText> texts;

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawRects(const QRectF*, int) override {}
    void drawRects(const QRect*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawLines(const QLine*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawPoints(const QPointF*, int) override {}
    void drawTextItem(const QPointF& at, const QTextItem& item) override {
        // Only the origin is mapped to the device; width, ascent and descent are taken unscaled. A
        // baseline at 50 with ascent 12 and descent 4 gives a box from 38 to 54.
        const QPointF p = painter()->transform().map(at);
        DrawnText drawn;
        drawn.text = item.text();
        drawn.baseline = p.y();
        drawn.box = QRectF(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        if (painter()->hasClipping()) drawn.clip = painter()->transform().mapRect(painter()->clipBoundingRect());
        texts.push_back(drawn);
    }
    Type type() const override { return User; }
};

// A square of 4000 dots at 96 dots to the inch. The recorder is mutable because paintEngine() is
// const but must return an engine that can be written to.
class Canvas : public QPaintDevice {
public:
    QPaintEngine* paintEngine() const override { return &recorder; }
    mutable TextRecorder recorder;

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth:
            case PdmHeight: return 4000;
            case PdmWidthMM:
            // 25.4 mm to the inch: 4000 * 254 / 960 gives 1058 in whole numbers.
            case PdmHeightMM: return 4000 * 254 / 960;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY: return 96;
            case PdmDepth: return 32;
            case PdmNumColors: return 0;
            case PdmDevicePixelRatio: return 1;
            case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        }
        return 0;
    }
};

}  // namespace

std::vector<DrawnText> drawnTexts(QAbstractItemView* view, int row) {
    // Declared outside the block, so the painter ends first and the canvas outlives it.
    Canvas canvas;
    {
        QPainter painter(&canvas);
        const QModelIndex index = view->model()->index(row, 0);
        QStyleOptionViewItem option;
        option.initFrom(view->viewport());
        option.rect = view->visualRect(index);
        option.font = view->font();
        option.direction = view->layoutDirection();
        option.widget = view;
        view->itemDelegate()->paint(&painter, option, index);
    }
    return canvas.recorder.texts;
}

QStringList drawnLines(QWidget* widget) {
    Canvas canvas;
    {
        QPainter painter(&canvas);
        // A window's painter starts in the application's direction; a painter of its own would
        // take each text's direction from its first letter.
        painter.setLayoutDirection(QGuiApplication::layoutDirection());
        widget->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    std::map<qreal, std::vector<const DrawnText*>> lines;  // by baseline
    // Runs share a line only when their baselines are exactly equal, and the map's order puts the
    // top line first. The pointers hold because nothing is recorded any more.
    for (const DrawnText& drawn : canvas.recorder.texts) lines[drawn.baseline].push_back(&drawn);
    QStringList out;
    for (auto& [baseline, runs] : lines) {
        std::sort(runs.begin(), runs.end(), [](const DrawnText* a, const DrawnText* b) { return a->box.left() < b->box.left(); });
        QString line;
        for (const DrawnText* run : runs) line += run->text;
        line.remove(QRegularExpression(QStringLiteral("[\\x{200E}\\x{200F}\\x{202A}-\\x{202E}\\x{2066}-\\x{2069}]")));
        out << line;
    }
    return out;
}

std::string nameOutOfPlace(QAbstractItemView* view, int row, const QString& name) {
    const QChar ellipsis(0x2026);
    std::map<qreal, QString> lines;  // by baseline
    std::vector<DrawnText> names;
    // Far below any line, so a cell without other texts passes the check against the figures.
    qreal othersTop = 1e9;
    for (DrawnText drawn : drawnTexts(view, row)) {
        drawn.text.remove(QChar(0x200D));  // the joiner that keeps a letter's form before "…"
        QString bare = drawn.text;
        bare.remove(ellipsis);
        // Sorts the name's runs from the others. For the name "Green tea", "tea…" and a lone "…"
        // belong to it, while "12.50" and a blank run count as other text.
        if (bare.trimmed().isEmpty() ? !drawn.text.contains(ellipsis) : !name.contains(bare.trimmed())) {
            othersTop = std::min(othersTop, drawn.box.top());
            continue;
        }
        names.push_back(drawn);
        lines[drawn.baseline] += drawn.text;
    }
    if (lines.empty()) return "no part of the name is drawn";
    if (lines.size() > 2) return std::to_string(lines.size()) + " lines of the name are drawn";
    for (const DrawnText& drawn : names) {
        const std::string what = "the line «" + drawn.text.toStdString() + "»";
        // Half a dot is allowed for rounding: with the clip's bottom at 40, a box ending at 40.4
        // passes and one at 40.6 is cut.
        if (!drawn.clip.isEmpty() && (drawn.box.top() < drawn.clip.top() - 0.5 || drawn.box.bottom() > drawn.clip.bottom() + 0.5))
            return what + " is cut by its clip";
        if (drawn.box.bottom() > othersTop + 0.5) return what + " runs into the figures";
    }
    QStringList shown;
    for (const auto& [baseline, text] : lines) shown << text.trimmed();
    QString joined = shown.join(u' ');
    const bool cut = joined.endsWith(ellipsis);
    if (cut) joined.chop(1);
    if (!name.startsWith(joined.trimmed())) return "the lines «" + shown.join(u'|').toStdString() + "» do not begin the name";
    // Wrong in two ways: for "Green tea", the text "Green tea…" marks a cut where nothing is
    // missing, and "Green" alone leaves a cut unmarked.
    if (cut == (joined.trimmed() == name)) return "the lines «" + shown.join(u'|').toStdString() + "» end wrongly";
    // A name may be cut only once its second line is used too.
    if (shown.size() == 1 && cut) return "a cut name takes one line only";
    return {};
}

}  // namespace tpos::test
