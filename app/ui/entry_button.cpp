/*
 * Builds a button whose content is a layout of labels instead of the button's own text and icon:
 * picture, title over subtitle, then the optional mark. The caller's direction sets the subtitle's
 * alignment, and the button is returned without a parent.
 */
#include "ui/entry_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/elided_label.h"
#include "ui/theme.h"

namespace tpos {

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
    // U+200E, the left-to-right mark, makes a subtitle such as "+12 345" read from the left, plus
    // sign first. AlignAbsolute then keeps Qt from swapping left and right.
    if (!parts.subtitle.isEmpty()) {
        // A label aligns its text by the text's own direction; this one keeps to the line's start.
        auto* sub = new QLabel(parts.leftToRightSubtitle ? QChar(0x200E) + parts.subtitle : parts.subtitle);
        sub->setTextFormat(Qt::PlainText);
        sub->setAlignment(Qt::AlignVCenter | Qt::AlignAbsolute |
                          (direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
        sub->setStyleSheet(QStringLiteral("font-size: 11px; color: #6B7280;"));
        texts->addWidget(sub);
    }
    // The stretch gives the texts the spare width, which pushes the mark to the far end.
    row->addLayout(texts, 1);
    if (parts.endMark) {
        auto* mark = new QLabel();
        mark->setPixmap(iconPixmap(*parts.endMark, parts.endMarkColor, parts.endMarkSize));
        row->addWidget(mark);
    }
    // Clicks on a label fall through to the button. This runs after the layouts are joined, since
    // the labels become the button's children only then.
    for (QLabel* label : entry->findChildren<QLabel*>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A push button's size hint ignores a layout inside it, so the height is taken from the row.
    entry->setMinimumHeight(row->sizeHint().height());
    return entry;
}

}  // namespace tpos
