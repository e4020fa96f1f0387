/*
 * Draws small rounded pictures from local image files, with a tinted icon where no picture can be
 * had. A paint asks picture() for the pixmap, which looks in one cache shared by the whole process
 * and reads the file only on a first request; a null result leads to the placeholder. Both
 * successes and failures stay cached until clearCacheForTesting, so a file replaced under the same
 * path keeps showing its first result. stepButton stands apart and uses none of this.
 */
#include "ui/product_thumbnail.h"

#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QToolButton>

#include <cmath>

#include "ui/icons.h"
#include "ui/theme.h"

namespace tpos {
namespace {

// Decoded pictures by path and width; a path that failed is not read again.
struct PictureCache {
    QHash<QString, QPixmap> pictures;
    QSet<QString> failed;
};

PictureCache& cache() {
    static PictureCache c;
    return c;
}

}  // namespace

ProductThumbnail::ProductThumbnail(QString imagePath, int iconSize, int radius, QWidget* parent)
    : QWidget(parent), imagePath_(std::move(imagePath)), iconSize_(iconSize), radius_(radius) {
    setObjectName(QStringLiteral("productThumbnail"));
}

// A ratio of 1.25 gives 120, and 2.5 already reaches the upper bound of 240, so a ratio of 3 (288)
// decodes no larger.
int ProductThumbnail::decodeWidth(qreal devicePixelRatio) {
    const qreal ratio = std::clamp<qreal>(devicePixelRatio, 1, 3);
    return std::clamp(static_cast<int>(std::lround(ratio * 96)), 96, 240);
}

QPixmap ProductThumbnail::picture(const QString& imagePath, qreal devicePixelRatio) {
    if (imagePath.trimmed().isEmpty()) return {};
    const int width = decodeWidth(devicePixelRatio);
    // The width is part of the key, so a path shown on screens of ratio 1 and 2 is decoded twice,
    // as "96|path" and "192|path". Failures are kept under the same key.
    const QString key = QString::number(width) + u'|' + imagePath;
    PictureCache& c = cache();
    if (auto it = c.pictures.constFind(key); it != c.pictures.constEnd()) return *it;
    if (c.failed.contains(key)) return {};
    QImageReader reader(imagePath);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && size.width() > 0) {
        // Keeps the proportions: 4000 x 3000 at width 96 becomes 96 x 72. The lower bound of 1
        // keeps a very wide, flat picture from rounding to no height. When the reader cannot tell
        // the size beforehand, the picture is decoded at its full size.
        reader.setScaledSize(QSize(width, std::max(1, static_cast<int>(std::lround(
                                                         static_cast<double>(size.height()) * width / size.width())))));
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        c.failed.insert(key);
        return {};
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    c.pictures.insert(key, pixmap);
    return pixmap;
}

void ProductThumbnail::paintPlaceholder(QPainter& painter, const QRectF& box, int iconSize, qreal radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme::paleBlue);
    painter.drawRoundedRect(box, radius, radius);
    const QPixmap icon = iconPixmap(AppIcon::Box, theme::blue, iconSize);
    painter.drawPixmap(QPointF(box.center().x() - iconSize / 2.0, box.center().y() - iconSize / 2.0), icon);
    painter.restore();
}

void ProductThumbnail::paint(QPainter& painter, const QRectF& box, const QString& imagePath, qreal devicePixelRatio,
                             int iconSize, qreal radius) {
    const QPixmap pixmap = picture(imagePath, devicePixelRatio);
    if (pixmap.isNull()) {
        paintPlaceholder(painter, box, iconSize, radius);
        return;
    }
    // Cover: the picture fills the box, cut at its longer side.
    const QSizeF source = pixmap.size();
    // The larger ratio leaves no gap in the box. A 96 x 72 picture in a 50 x 50 box scales by
    // 50/72, so a 72 x 72 piece of it is shown, starting 12 pixels from its left edge.
    const qreal scale = std::max(box.width() / source.width(), box.height() / source.height());
    const QSizeF shown(box.width() / scale, box.height() / scale);
    const QRectF from((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2, shown.width(),
                      shown.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(box, radius, radius);
    painter.setClipPath(clip);
    painter.drawPixmap(box, pixmap, from);
    painter.restore();
}

void ProductThumbnail::clearCacheForTesting() {
    cache().pictures.clear();
    cache().failed.clear();
}

// May read and decode the file, as a paint would, if this path and width were not asked for
// before.
bool ProductThumbnail::showsPicture() const { return !picture(imagePath_, devicePixelRatioF()).isNull(); }

void ProductThumbnail::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()), imagePath_, devicePixelRatioF(), iconSize_, radius_);
}

QToolButton* stepButton(AppIcon icon, std::function<void()> action, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("stepButton"));
    button->setFixedSize(22, 22);
    button->setIcon(appIcon(icon, theme::blue));
    button->setIconSize(QSize(12, 12));
    // A click leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRaise(false);
    button->setStyleSheet(QStringLiteral("QToolButton { background: #E3EBFD; border: none; border-radius: 6px; padding: 0; }"
                                         "QToolButton:hover { background: #D3E0FC; }"));
    QObject::connect(button, &QToolButton::clicked, button, [action = std::move(action)] {
        if (action) action();
    });
    return button;
}

}  // namespace tpos
