#include "ui/tile_name.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

namespace tpos {

QStringList twoNameLines(const QString& name, const QFont& font, int width) {
    const QFontMetrics metrics(font);
    QTextLayout layout(name, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == 1) {  // the second line takes the rest, cut when it does not fit
            lines << metrics.elidedText(name.mid(line.textStart()).trimmed(), Qt::ElideRight, width);
            break;
        }
        lines << name.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

int tileNameHeight(const QFont& font) { return 2 * QFontMetrics(font).lineSpacing(); }

void drawTileName(QPainter& painter, const QRectF& box, const QString& name, const QFont& font) {
    const int line = QFontMetrics(font).lineSpacing();
    painter.setFont(font);
    // Each line in its own row of the box, so that none reaches below it.
    const QStringList lines = twoNameLines(name, font, int(box.width()));
    for (int i = 0; i < lines.size(); ++i) {
        const QRectF lineRect(box.left(), box.top() + i * line, box.width(), line);
        painter.drawText(lineRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, lines[i]);
    }
}

}  // namespace tpos
