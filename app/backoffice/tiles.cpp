/*
 * Paints a tile by hand on a button base and turns clicks into work. The base constructor sets
 * focus, cursor and size; paintEvent lays the parts out from the start edge and mirrors their
 * rectangles for right-to-left pages. Mouse, Space and Enter end in the clicked signal, which
 * MenuTile answers by building and pushing a page and ToolTile by running its callback.
 */
#include "backoffice/tiles.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyle>

#include "common/async.h"
#include "ui/navigation.h"
#include "ui/theme.h"

namespace tpos {
namespace {

constexpr int kHeight = 72;
constexpr int kPadding = 14;
constexpr int kBadge = 42;
constexpr int kChevron = 18;

QFont sized(const QFont& base, int pixels, bool bold) {
    QFont font = base;
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// The arguments are copied into the coroutine's frame, so waiting on push needs neither the tile
// nor its click handler to stay alive. With the navigator gone, the page is deleted, since nothing
// will show it.
QCoro::Task<void> pushOn(QPointer<Navigator> navigator, QWidget* page) {
    if (!navigator) {
        delete page;
        co_return;
    }
    co_await navigator->push(page);
}

}  // namespace

TileButton::TileButton(const QString& title, const QString& subtitle, AppIcon icon, bool badge, QWidget* parent)
    : QAbstractButton(parent), title_(title), subtitle_(subtitle), icon_(icon), badge_(badge) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setText(title);
    setAccessibleDescription(subtitle);
}

QSize TileButton::sizeHint() const { return {360, kHeight}; }

void TileButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The margin of one pixel leaves room for the focus outline: its 2-pixel pen is centred on the
    // card's edge and reaches 1 pixel outside it.
    const QRect card = rect().adjusted(1, 1, -1, -1);
    QPainterPath outline;
    outline.addRoundedRect(card, 16, 16);
    painter.fillPath(outline, hovered_ || isDown() ? theme::paleBlue : QColor(Qt::white));
    painter.setPen(QPen(hasFocus() ? theme::blue : theme::outline, hasFocus() ? 2 : 1));
    painter.drawPath(outline);

    // Laid out from the start (left to right here), then mirrored for right to left.
    const Qt::LayoutDirection direction = layoutDirection();
    auto visual = [&](const QRect& logical) { return QStyle::visualRect(direction, card, logical); };
    const int middle = card.center().y();
    int left = card.left() + kPadding;
    const QRect badge = visual(QRect(left, middle - kBadge / 2, kBadge, kBadge));
    if (badge_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xDB, 0xE6, 0xFD));
        painter.drawEllipse(badge);
    }
    const int iconSize = badge_ ? 22 : 26;
    // center() rounds down for an even size, hence the + 1: a badge over x 15 to 56 has its centre
    // at 35, so a 22-pixel icon starts at 25 and leaves 10 pixels on both sides.
    painter.drawPixmap(badge.center().x() - iconSize / 2 + 1, badge.center().y() - iconSize / 2 + 1,
                       iconPixmap(icon_, theme::blue, iconSize));
    // The badge's width is kept even when no badge is drawn, so titles start at the same place in
    // both kinds of tile.
    left += kBadge + 12;

    const int right = card.right() - kPadding;
    QPixmap chevron = iconPixmap(AppIcon::Back, theme::lightGrey, kChevron);
    // The back arrow points right; forward is to the left in a right-to-left page.
    if (direction == Qt::RightToLeft) chevron = chevron.transformed(QTransform().scale(-1, 1));
    const QRect chevronRect = visual(QRect(right - kChevron + 1, middle - kChevron / 2, kChevron, kChevron));
    painter.drawPixmap(chevronRect.topLeft(), chevron);

    // At 360 wide the texts get 344 - 18 - 10 - 69 = 247 pixels; in a very narrow tile the width
    // stops at 0 instead of going negative.
    const QRect texts = visual(QRect(left, card.top(), std::max(right - kChevron - 10 - left, 0), card.height()));
    const QFont titleFont = sized(font(), 15, true);
    const QFont subtitleFont = sized(font(), 12, false);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics subtitleMetrics(subtitleFont);
    const int block = titleMetrics.height() + 2 + subtitleMetrics.height();
    const int top = middle - block / 2;
    // AlignAbsolute keeps Qt from swapping left and right itself in a right-to-left layout, which
    // would undo the side chosen here.
    const int align = int(Qt::AlignVCenter) | int(direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) |
                      int(Qt::AlignAbsolute);
    painter.setPen(theme::navy);
    painter.setFont(titleFont);
    painter.drawText(QRect(texts.left(), top, texts.width(), titleMetrics.height()), align,
                     titleMetrics.elidedText(title_, Qt::ElideRight, texts.width()));
    painter.setPen(theme::grey);
    painter.setFont(subtitleFont);
    painter.drawText(QRect(texts.left(), top + titleMetrics.height() + 2, texts.width(), subtitleMetrics.height()), align,
                     subtitleMetrics.elidedText(subtitle_, Qt::ElideRight, texts.width()));
}

void TileButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void TileButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TileButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

MenuTile::MenuTile(const QString& title, const QString& subtitle, AppIcon icon, std::function<QWidget*()> page,
                   QWidget* parent)
    : TileButton(title, subtitle, icon, true, parent) {
    connect(this, &QAbstractButton::clicked, this, [this, page = std::move(page)] {
        // Looked up at the click, because during construction the tile may not sit inside a
        // navigator yet. Without one, the page is not built at all.
        Navigator* navigator = Navigator::of(this);
        if (navigator != nullptr) startDetached(pushOn(navigator, page()));
    });
}

ToolTile::ToolTile(const QString& title, const QString& subtitle, AppIcon icon, std::function<void()> onTap,
                   QWidget* parent)
    : TileButton(title, subtitle, icon, false, parent) {
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
}

}  // namespace tpos
