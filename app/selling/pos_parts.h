#pragma once
// Small pieces the till's forms, its cart sheet and its scanner share.
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QStaticText>
#include <QString>

#include <functional>
#include <map>

class QPainter;
class QPushButton;
class QWidget;

namespace tpos {

// The Arabic or English text, by the application language.
QString posText(const char* arabic, const char* english);
// The signed-in user holds the permission.
bool tillUserCan(const char* permission);
// One of two segments side by side: the outer corners of the pair are rounded.
QPushButton* segment(const QString& text, QWidget* parent, bool leftEnd);

// What catalogue tiles draw again and again, made once: their frames (box, outline, picture
// place) by tile size and kind, and their texts laid out by font. A screenful of tiles is painted
// at every keystroke.
class TileDrawing {
public:
    // The frame of that kind for tiles of `size`; `draw` paints it on a clear tile the first time.
    const QPixmap& frame(int kind, QSize size, qreal ratio, const std::function<void(QPainter&)>& draw) const;
    // Draws the text on one line in the rectangle at that alignment (Qt::AlignAbsolute sides),
    // cut with an ellipsis to the rectangle's width when `elide` is set.
    void text(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, const QString& text, bool elide) const;

private:
    mutable QSize size_;
    mutable qreal ratio_ = 0;
    mutable std::map<int, QPixmap> frames_;
    mutable QHash<QString, QStaticText> texts_;
};

}  // namespace tpos
