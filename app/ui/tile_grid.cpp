/*
 * Places tiles by arithmetic alone: a model row and the column count give a cell in contents
 * coordinates, and subtracting the scroll bar's value turns that into viewport coordinates.
 * Painting, hit testing and scrolling all share this mapping, so a change to one of them must be
 * matched in the others. Whatever alters the row count or the cell size has to pass through
 * updateGeometries, which recomputes the scroll range. Many overrides call QAbstractItemView
 * directly and so step past QListView's own layout.
 */
#include "ui/tile_grid.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace tpos {

TileGrid::TileGrid(QWidget* parent) : QListView(parent) {
    setSelectionMode(NoSelection);
    setVerticalScrollMode(ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void TileGrid::setGridSize(const QSize& size) {
    // Width and height are divisors throughout, so neither may drop below 1.
    cell_ = size.expandedTo(QSize(1, 1));
    updateGeometries();
    viewport()->update();
}

int TileGrid::count() const { return model() != nullptr ? model()->rowCount(rootIndex()) : 0; }

int TileGrid::columns() const { return std::max(1, viewport()->width() / cell_.width()); }

// With a viewport 350 wide and cells of 100 by 100, three fit across: row 4 is column 1 of the
// second line, at x 100, or at 350 - 200 = 150 from right to left, and y 100.
QRect TileGrid::cellOf(int row) const {
    const int across = columns();
    const int column = row % across;
    const int x = isRightToLeft() ? viewport()->width() - (column + 1) * cell_.width() : column * cell_.width();
    return {QPoint(x, row / across * cell_.height()), cell_};
}

QRect TileGrid::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.parent() != rootIndex()) return {};
    return cellOf(index.row()).translated(0, -verticalOffset());
}

QModelIndex TileGrid::indexAt(const QPoint& point) const {
    if (model() == nullptr || point.x() < 0 || point.y() < 0 || point.x() >= viewport()->width()) return {};
    const int across = columns();
    int column = point.x() / cell_.width();
    if (isRightToLeft()) column = (viewport()->width() - 1 - point.x()) / cell_.width();
    // The strip left over beside the last column belongs to no tile; without this check a click
    // there would hit the first tile of the next line.
    if (column >= across) return {};
    const int row = (point.y() + verticalOffset()) / cell_.height() * across + column;
    return row < count() ? model()->index(row, 0, rootIndex()) : QModelIndex();
}

// The bar clamps the value to its range, so the targets need no bounds here. QRect::bottom() is
// the last pixel inside the cell, hence the + 1: a cell from 300 to 399 in a viewport 250 high
// scrolls to 150.
void TileGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid()) return;
    const QRect cell = cellOf(index.row());
    QScrollBar* bar = verticalScrollBar();
    const int height = viewport()->height();
    if (hint == PositionAtTop || (hint == EnsureVisible && cell.top() < bar->value())) {
        bar->setValue(cell.top());
    } else if (hint == PositionAtBottom || (hint == EnsureVisible && cell.bottom() >= bar->value() + height)) {
        bar->setValue(cell.bottom() + 1 - height);
    } else if (hint == PositionAtCenter) {
        bar->setValue(cell.center().y() - height / 2);
    }
}

int TileGrid::verticalOffset() const { return verticalScrollBar()->value(); }

void TileGrid::reset() {
    QListView::reset();
    verticalScrollBar()->setValue(0);  // another list starts from its top
    updateGeometries();
}

void TileGrid::doItemsLayout() {
    QAbstractItemView::doItemsLayout();
    updateGeometries();
}

void TileGrid::updateGeometries() {
    const int across = columns();
    // Rounded up, so a partly filled last line can be scrolled to: 7 tiles, 3 across, make 3
    // lines.
    const int rows = (count() + across - 1) / across;
    QScrollBar* bar = verticalScrollBar();
    bar->setSingleStep(std::max(1, cell_.height() / 4));
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, rows * cell_.height() - viewport()->height()));
    QAbstractItemView::updateGeometries();
}

void TileGrid::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    updateGeometries();
    viewport()->update();
}

void TileGrid::setModel(QAbstractItemModel* model) {
    // Otherwise a model replaced here would go on updating this grid.
    disconnect(removed_);
    QAbstractItemView::setModel(model);
    if (model == nullptr) return;
    // Fewer rows: the scrolled range shrinks at once.
    removed_ = connect(model, &QAbstractItemModel::rowsRemoved, this, [this] {
        updateGeometries();
        viewport()->update();
    });
}

void TileGrid::paintEvent(QPaintEvent* event) {
    if (model() == nullptr) return;
    QPainter painter(viewport());
    const int across = columns();
    const int total = count();
    const int top = verticalOffset() + event->rect().top();
    const int bottom = verticalOffset() + event->rect().bottom();
    // Only lines touching the exposed area are visited. With 3 across, cells 100 high and contents
    // pixels 150 to 399 exposed, that is rows 3 to 11, or fewer when the model ends sooner. An
    // empty model gives a last row of -1 and the loop does not run.
    const int first = std::max(0, top / cell_.height()) * across;
    const int last = std::min(total - 1, (bottom / cell_.height() + 1) * across - 1);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    for (int row = first; row <= last; ++row) {
        option.rect = cellOf(row).translated(0, -verticalOffset());
        if (!option.rect.intersects(event->rect())) continue;
        itemDelegateForIndex(model()->index(row, 0, rootIndex()))
            ->paint(&painter, option, model()->index(row, 0, rootIndex()));
    }
}

}  // namespace tpos
