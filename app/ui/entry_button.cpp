#include "ui/entry_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextOption>
#include <QVBoxLayout>

#include "ui/theme.h"

namespace tpos {
namespace {

// One line of text cut with an ellipsis at the width it is given, at the start of its line.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(const QString& text) : QLabel(text) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setTextFormat(Qt::PlainText);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        const QRect area = contentsRect();
        // The line's direction is the page's, as a label's would be: not the painter's default.
        QTextOption option(Qt::AlignVCenter | Qt::AlignAbsolute |
                           (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
        option.setTextDirection(layoutDirection());
        option.setWrapMode(QTextOption::NoWrap);
        p.drawText(area, fontMetrics().elidedText(text(), Qt::ElideRight, area.width()), option);
    }
};

}  // namespace

QPushButton* entryButton(const EntryButtonParts& parts, Qt::LayoutDirection direction) {
    auto* entry = new QPushButton();
    entry->setObjectName(parts.objectName);
    entry->setCursor(Qt::PointingHandCursor);
    entry->setStyleSheet(parts.styleSheet);
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(parts.margins);
    row->setSpacing(parts.spacing);
    auto* picture = new QLabel();
    picture->setPixmap(iconPixmap(parts.icon, theme::blue, parts.iconSize));
    row->addWidget(picture);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    auto* title = new ElidedLabel(parts.title);
    title->setStyleSheet(QStringLiteral("font-weight: 700; color: #0F1E3C;"));
    texts->addWidget(title);
    if (!parts.subtitle.isEmpty()) {
        // A label aligns its text by the text's own direction; this one keeps to the line's start.
        auto* sub = new QLabel(parts.leftToRightSubtitle ? QChar(0x200E) + parts.subtitle : parts.subtitle);
        sub->setTextFormat(Qt::PlainText);
        sub->setAlignment(Qt::AlignVCenter | Qt::AlignAbsolute |
                          (direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
        sub->setStyleSheet(QStringLiteral("font-size: 11px; color: #6B7280;"));
        texts->addWidget(sub);
    }
    row->addLayout(texts, 1);
    if (parts.endMark) {
        auto* mark = new QLabel();
        mark->setPixmap(iconPixmap(*parts.endMark, parts.endMarkColor, parts.endMarkSize));
        row->addWidget(mark);
    }
    for (QLabel* label : entry->findChildren<QLabel*>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    entry->setMinimumHeight(row->sizeHint().height());
    return entry;
}

}  // namespace tpos
