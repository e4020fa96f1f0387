#pragma once
// The small product picture of the product list, the till's tiles and the purchase editor: the
// local file decoded once at a small width and kept, or a tinted placeholder with the box icon.
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>

#include "ui/icons.h"

class QPainter;
class QToolButton;

namespace tpos {

class ProductThumbnail : public QWidget {
    Q_OBJECT
public:
    ProductThumbnail(QString imagePath, int iconSize = 28, int radius = 10, QWidget* parent = nullptr);

    // The width a picture is decoded at: the device pixel ratio held to 1..3, times 96,
    // rounded, held to 96..240.
    static int decodeWidth(qreal devicePixelRatio);
    // The decoded picture of a path (untrimmed), kept after the first decode; null when the text
    // is blank or the file cannot be read or decoded.
    static QPixmap picture(const QString& imagePath, qreal devicePixelRatio);
    // Draws the picture filling the box (cover), or the placeholder.
    static void paint(QPainter& painter, const QRectF& box, const QString& imagePath, qreal devicePixelRatio,
                      int iconSize, qreal radius);
    static void paintPlaceholder(QPainter& painter, const QRectF& box, int iconSize, qreal radius);
    static void clearCacheForTesting();

    QString imagePath() const { return imagePath_; }
    bool showsPicture() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString imagePath_;
    int iconSize_;
    int radius_;
};

// The 22 x 22 tonal icon button of invoice lines (minus and plus), with a 12-pixel icon.
QToolButton* stepButton(AppIcon icon, std::function<void()> action, QWidget* parent = nullptr);

}  // namespace tpos
