#include "ui/elided_label.h"

#include <QPainter>
#include <QTextOption>

namespace tpos {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
}

QString ElidedLabel::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    // The line's direction is the label's, as a plain label's would be: not the painter's default.
    QTextOption option(Qt::AlignVCenter | Qt::AlignAbsolute |
                       (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
    option.setTextDirection(layoutDirection());
    option.setWrapMode(QTextOption::NoWrap);
    p.drawText(contentsRect(), shownText(), option);
}

}  // namespace tpos
