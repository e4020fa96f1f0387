/*
 * Shows rows as painted lines and reports which part of a line was clicked. The model holds the
 * rows and has its describe function turn one into a ListLine each time a line is measured,
 * painted or hit-tested, so nothing described is kept. Painting and hit-testing both go through
 * layoutOf, which places the parts left to right before they are mirrored, so a click matches what
 * is drawn as long as both use the same font and rectangle. The progress item is the index just
 * past the last row: rowAt gives null there, and that is how the delegate and the input handlers
 * recognise it.
 */
#include "ui/row_list.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>

#include "ui/theme.h"

namespace tpos {
namespace {

constexpr int kPadding = 10;
constexpr int kIconSize = 22;
constexpr int kActionSize = 30;
constexpr int kGap = 12;
constexpr int kProgressHeight = 44;

QFont titleFont(const QFont& base, bool bold) {
    QFont font = base;
    font.setPixelSize(15);
    font.setBold(bold);
    return font;
}

QFont smallFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(12);
    return font;
}

QFont trailingFont(const QFont& base, bool bold) {
    QFont font = base;
    font.setPixelSize(15);
    font.setWeight(bold ? QFont::Black : QFont::Normal);
    return font;
}

// Counts an empty line after a final newline too, as the split in paint does, so the measured and
// the drawn heights agree.
int subtitleLines(const ListLine& line) { return line.subtitle.isEmpty() ? 0 : static_cast<int>(line.subtitle.count(u'\n')) + 1; }

// The logical (left-to-right) layout of a line: start block, texts, trailing block, action.
struct Parts {
    QRect start, texts, trailing, action, end;
};

// Takes blocks off the right end first (end icon, action, trailing), then the start block off the
// left; the texts get what remains. A part the line lacks stays a null rectangle, which callers
// test. With x from 0 to 299, an icon, an action and a trailing block 40 wide, the action covers
// 260 to 289, the trailing block 214 to 253, the icon 10 to 35 and the texts 48 to 201. The +1
// terms are there because QRect::right() is the last pixel inside.
Parts layoutOf(const ListLine& line, const QRect& rect, const QFont& font) {
    Parts parts;
    int left = rect.left() + kPadding;
    int right = rect.right() - kPadding;
    if (line.endIcon) {
        parts.end = QRect(right - kIconSize - 3, rect.top(), kIconSize + 4, rect.height());
        right -= kIconSize + 4 + kGap;
    }
    if (!line.action.isEmpty()) {
        parts.action = QRect(right - kActionSize + 1, rect.center().y() - kActionSize / 2, kActionSize, kActionSize);
        right -= kActionSize + 6;
    }
    if (!line.trailing.isEmpty() || !line.trailingLink.isEmpty()) {
        // The block is as wide as the wider of its two texts, since they are stacked and clicked
        // as one.
        const int width = std::max(QFontMetrics(trailingFont(font, line.trailingBold)).horizontalAdvance(line.trailing),
                                   QFontMetrics(smallFont(font)).horizontalAdvance(line.trailingLink)) + 4;
        parts.trailing = QRect(right - width + 1, rect.top(), width, rect.height());
        right -= width + kGap;
    }
    if (line.icon || !line.leading.isEmpty()) {
        int width = line.icon ? kIconSize + 4 : QFontMetrics(smallFont(font)).horizontalAdvance(line.leading) + 6;
        // Leaves room for the 26-pixel circle that paint draws, however short the number is.
        if (line.leadingBadge) width = std::max(width, 28);
        parts.start = QRect(left, rect.top(), width, rect.height());
        left += width + kGap;
    }
    // On a line too narrow for its blocks the texts get width 0 rather than a negative one.
    parts.texts = QRect(left, rect.top() + kPadding, std::max(right - left + 1, 0), rect.height() - 2 * kPadding);
    return parts;
}

// Right to left, a part at 260 to 289 in a line from 0 to 299 moves to 10 to 39; left to right it
// stays.
QRect mirrored(const QRect& logical, const QRect& rect, Qt::LayoutDirection direction) {
    return QStyle::visualRect(direction, rect, logical);
}

}  // namespace

RowListModel::RowListModel(Describe describe, QObject* parent) : QAbstractListModel(parent), describe_(std::move(describe)) {}

// Appends only when the rows already shown are an unchanged prefix of the new ones; anything else
// resets the model, which loses the view's place. Each change to rows_ or more_ sits between its
// begin and end call, because rowCount is computed from both and views rely on it changing exactly
// there.
void RowListModel::showRows(const std::vector<Row>& rows, bool reset, bool more) {
    // The size test comes before the comparison, which would otherwise read past the end of a
    // shorter list. Identical rows count as an extension and cause no reset.
    const bool extends = !reset && rows.size() >= rows_.size() &&
                         std::equal(rows_.begin(), rows_.end(), rows.begin());
    if (!extends) {
        beginResetModel();
        rows_ = rows;
        more_ = more;
        endResetModel();
        return;
    }
    // The progress item goes first, while its index is still rowsShown().
    if (more_ && !more) {
        beginRemoveRows({}, rowsShown(), rowsShown());
        more_ = false;
        endRemoveRows();
    }
    if (rows.size() > rows_.size()) {
        // New rows go in before a progress item that stays: growing from 20 to 30 rows inserts 20
        // to 29 and moves the item from 20 to 30. The size check above keeps an empty range from
        // being announced.
        beginInsertRows({}, rowsShown(), static_cast<int>(rows.size()) - 1);
        rows_.insert(rows_.end(), rows.begin() + static_cast<long>(rows_.size()), rows.end());
        endInsertRows();
    }
    if (!more_ && more) {
        beginInsertRows({}, rowsShown(), rowsShown());
        more_ = true;
        endInsertRows();
    }
}

// The pointer is into rows_, so it holds only until the next showRows.
const Row* RowListModel::rowAt(int index) const {
    return index >= 0 && index < rowsShown() ? &rows_[static_cast<size_t>(index)] : nullptr;
}

// Runs describe_ afresh on each call, several times per line for a paint or a click, so the
// function should stay cheap and free of side effects. An index without a row gives an empty line.
ListLine RowListModel::lineAt(int index) const {
    const Row* row = rowAt(index);
    return row != nullptr ? describe_(*row) : ListLine{};
}

// A valid parent has no children, as the list is flat.
int RowListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rowsShown() + (more_ ? 1 : 0);
}

QVariant RowListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || rowAt(index.row()) == nullptr) return {};
    return lineAt(index.row()).title;
}

// Trailing and Action give an empty rectangle when the line lacks them, so no click can fall
// inside. Line gives the whole rectangle, which needs no mirroring.
QRect RowLineDelegate::partRect(const ListLine& line, const QRect& rect, Qt::LayoutDirection direction,
                                RowListView::Part part, const QFont& font) {
    const Parts parts = layoutOf(line, rect, font);
    switch (part) {
        case RowListView::Part::Trailing: return parts.trailing.isNull() ? QRect() : mirrored(parts.trailing, rect, direction);
        case RowListView::Part::Action: return parts.action.isNull() ? QRect() : mirrored(parts.action, rect, direction);
        case RowListView::Part::Line: break;
    }
    return rect;
}

QSize RowLineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The cast is unchecked: the delegate works only directly on a RowListModel, not through a
    // proxy model.
    const auto* model = static_cast<const RowListModel*>(index.model());
    if (model->rowAt(index.row()) == nullptr) return {option.rect.width(), kProgressHeight};
    const ListLine line = model->lineAt(index.row());
    const int textHeight = QFontMetrics(titleFont(option.font, line.titleBold)).height() +
                           subtitleLines(line) * (QFontMetrics(smallFont(option.font)).height() + 1);
    int trailingHeight = QFontMetrics(trailingFont(option.font, true)).height();
    if (!line.trailingLink.isEmpty()) trailingHeight += QFontMetrics(smallFont(option.font)).height();
    // The tallest block sets the height, never less than the action button, plus padding above and
    // below and one pixel for the divider. Texts 34 high beside an amount 18 high give 34 + 20 + 1
    // = 55.
    return {option.rect.width(), std::max({textHeight, trailingHeight, kActionSize}) + 2 * kPadding + 1};
}

void RowLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = static_cast<const RowListModel*>(index.model());
    // Leaves the bottom pixel row to the divider. RowListView::partRect cuts the same row, so both
    // lay out the same rectangle.
    const QRect rect = option.rect.adjusted(0, 0, 0, -1);
    const Qt::LayoutDirection layoutDirection = option.direction;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver)) painter->fillRect(rect, theme::paleBlue);

    if (model->rowAt(index.row()) == nullptr) {  // the progress item: a ring drawn three quarters round
        QPen pen(theme::blue, 3, Qt::SolidLine, Qt::RoundCap);
        painter->setPen(pen);
        const QRect ring(rect.center().x() - 10, rect.center().y() - 10, 20, 20);
        // Qt counts arcs in sixteenths of a degree, and a negative span runs clockwise: from
        // twelve o'clock round to nine.
        painter->drawArc(ring, 90 * 16, -270 * 16);
        painter->restore();
        return;
    }

    const ListLine line = model->lineAt(index.row());
    const Parts parts = layoutOf(line, rect, option.font);
    // Texts start at the line's start. A line without right-to-left letters (a date, a phone
    // number) is laid out left to right, so its parts keep their order.
    auto align = [layoutDirection](const QString& text) -> int {
        const Qt::Alignment start = layoutDirection == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
        // AlignAbsolute keeps the side chosen above. Without it Qt would swap left and right for
        // text forced right to left, and an Arabic title in a left-to-right line would jump to the
        // far side.
        return int(start | Qt::AlignAbsolute | Qt::AlignVCenter) |
               (text.isRightToLeft() ? int(Qt::TextForceRightToLeft) : int(Qt::TextForceLeftToRight));
    };

    if (!parts.start.isNull()) {
        const QRect start = mirrored(parts.start, rect, layoutDirection);
        if (line.icon) {
            const QPixmap icon = iconPixmap(*line.icon, line.iconColor, kIconSize);
            painter->drawPixmap(start.center().x() - kIconSize / 2, start.center().y() - kIconSize / 2, icon);
        } else {
            QFont font = smallFont(option.font);
            if (line.leadingBold) font.setWeight(QFont::Black);
            if (line.leadingBadge) {
                const int diameter = 26;
                painter->setPen(Qt::NoPen);
                painter->setBrush(theme::paleBlue);
                painter->drawEllipse(QRect(start.center().x() - diameter / 2, start.center().y() - diameter / 2, diameter, diameter));
                font.setPixelSize(10);
            }
            painter->setFont(font);
            painter->setPen(line.leadingColor.isValid() ? line.leadingColor : theme::grey);
            painter->drawText(start, Qt::AlignCenter, line.leading);
        }
    }

    // Texts: the title on one line cut with an ellipsis, the subtitle lines under it.
    const QRect texts = mirrored(parts.texts, rect, layoutDirection);
    const QFont title = titleFont(option.font, line.titleBold);
    const QFontMetrics titleMetrics(title);
    const QFont small = smallFont(option.font);
    const QFontMetrics smallMetrics(small);
    // The same sum as in sizeHint; change both together, or lines are cut or leave gaps.
    const int textHeight = titleMetrics.height() + subtitleLines(line) * (smallMetrics.height() + 1);
    // Centres the texts in the height left for them; if they are taller they start at the top
    // instead of above it.
    int y = texts.top() + std::max((texts.height() - textHeight) / 2, 0);
    painter->setFont(title);
    painter->setPen(theme::navy);
    painter->drawText(QRect(texts.left(), y, texts.width(), titleMetrics.height()),
                      align(line.title),
                      titleMetrics.elidedText(line.title, Qt::ElideRight, texts.width()));
    y += titleMetrics.height();
    painter->setFont(small);
    painter->setPen(line.subtitleColor.isValid() ? line.subtitleColor : theme::grey);
    if (!line.subtitle.isEmpty()) {
        // Each subtitle line gets its own direction and ellipsis, so a phone number under an
        // Arabic line still reads left to right.
        for (const QString& text : line.subtitle.split(u'\n')) {
            painter->drawText(QRect(texts.left(), y, texts.width(), smallMetrics.height()),
                              align(text),
                              smallMetrics.elidedText(text, Qt::ElideRight, texts.width()));
            y += smallMetrics.height() + 1;
        }
    }

    if (!parts.trailing.isNull()) {
        const QRect trailing = mirrored(parts.trailing, rect, layoutDirection);
        const QFont amount = trailingFont(option.font, line.trailingBold);
        const int amountHeight = QFontMetrics(amount).height();
        // Amount and link are centred as one block, so an amount without a link sits in the middle
        // of the line.
        const int blockHeight = amountHeight + (line.trailingLink.isEmpty() ? 0 : smallMetrics.height());
        const int top = trailing.top() + (trailing.height() - blockHeight) / 2;
        painter->setFont(amount);
        painter->setPen(line.trailingColor.isValid() ? line.trailingColor : theme::navy);
        // With 0 no direction is forced, and Qt orders the text itself.
        const int order = line.trailingLeftToRight ? Qt::TextForceLeftToRight : 0;
        painter->drawText(QRect(trailing.left(), top, trailing.width(), amountHeight), Qt::AlignCenter | order,
                          line.trailing);
        if (!line.trailingLink.isEmpty()) {
            painter->setFont(small);
            painter->setPen(line.trailingLinkColor.isValid() ? line.trailingLinkColor : theme::blue);
            painter->drawText(QRect(trailing.left(), top + amountHeight, trailing.width(), smallMetrics.height()),
                              Qt::AlignCenter, line.trailingLink);
        }
    }
    if (!parts.action.isNull()) {
        const QRect action = mirrored(parts.action, rect, layoutDirection);
        QColor colour = line.actionColor.isValid() ? line.actionColor : theme::blue;
        // Disabled wins over a colour set by the line.
        if (!line.actionEnabled) colour = theme::lightGrey;
        // The icon is 18 pixels in a 30-pixel square, and the whole square takes the click.
        painter->drawPixmap(action.center().x() - 9, action.center().y() - 9, iconPixmap(line.actionIcon, colour, 18));
    }
    if (!parts.end.isNull()) {
        const QRect end = mirrored(parts.end, rect, layoutDirection);
        // endIcon can be dereferenced here because layoutOf sets parts.end only when it holds a
        // value.
        painter->drawPixmap(end.center().x() - kIconSize / 2, end.center().y() - kIconSize / 2,
                            iconPixmap(*line.endIcon, line.endIconColor, kIconSize));
    }
    painter->setPen(QColor(0xE5, 0xE7, 0xEB));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());  // the thin divider
    painter->restore();
}

// The view is the delegate's parent and deletes it, but setModel takes no ownership: the model
// must outlive the view's use of model_.
RowListView::RowListView(RowListModel* model, QWidget* parent) : QListView(parent), model_(model) {
    setModel(model);
    setItemDelegate(new RowLineDelegate(this));
    // Heights differ with the number of subtitle lines, so the view has to ask sizeHint for each
    // item.
    setUniformItemSizes(false);
    setMouseTracking(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("QListView { background: white; }"));
}

QRect RowListView::partRect(int row, Part part) const {
    const QRect rect = visualRect(model_->index(row)).adjusted(0, 0, 0, -1);
    return RowLineDelegate::partRect(model_->lineAt(row), rect, layoutDirection(), part, font());
}

void RowListView::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    // The base class finishes its own click and selection handling before lineClicked is sent.
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !index.isValid() || model_->rowAt(index.row()) == nullptr) return;
    Part part = Part::Line;
    if (partRect(index.row(), Part::Action).contains(pos)) {
        // Ends here rather than falling through, so a click on a disabled button does not open the
        // line behind it.
        if (!model_->lineAt(index.row()).actionEnabled) return;  // a disabled button
        // A trailing text without a link is not a target of its own: a click there counts as
        // Part::Line.
        part = Part::Action;
    } else if (!model_->lineAt(index.row()).trailingLink.isEmpty() && partRect(index.row(), Part::Trailing).contains(pos)) {
        part = Part::Trailing;
    }
    Q_EMIT lineClicked(index.row(), part);
}

// Enter reports Part::Line, so the link and the action button are reached by mouse only. Keys
// handled here do not go on to QListView; with no current row, or on the progress item, they keep
// their usual meaning there.
void RowListView::keyPressEvent(QKeyEvent* event) {
    const QModelIndex index = currentIndex();
    const bool onRow = index.isValid() && model_->rowAt(index.row()) != nullptr;
    if (onRow && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        Q_EMIT lineClicked(index.row(), Part::Line);
        return;
    }
    if (onRow && event->key() == Qt::Key_Delete) {
        Q_EMIT lineHeld(index.row());
        return;
    }
    QListView::keyPressEvent(event);
}

void RowListView::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid() && model_->rowAt(index.row()) != nullptr) Q_EMIT lineHeld(index.row());
}

}  // namespace tpos
