#pragma once
// A tappable line of a menu, sheet or section: a blue icon, a bold title cut with an ellipsis, an
// optional small grey subtitle, an optional mark at its end. Its texts keep to the line's start.
#include <QColor>
#include <QMargins>
#include <QPushButton>
#include <QString>

#include <optional>

#include "ui/icons.h"

namespace tpos {

struct EntryButtonParts {
    QString objectName;
    AppIcon icon;
    QString title;
    QString subtitle;
    bool leftToRightSubtitle = false;  // a telephone number keeps its order inside Arabic
    std::optional<AppIcon> endMark;
    QColor endMarkColor;
    int iconSize = 24;
    int endMarkSize = 16;
    QString styleSheet;
    QMargins margins{10, 6, 10, 6};
    int spacing = 14;
};

QPushButton* entryButton(const EntryButtonParts& parts, Qt::LayoutDirection direction);

}  // namespace tpos
