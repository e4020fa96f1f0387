#pragma once
// A grid of tiles of one size over a list model, filled row by row from the start side (the
// right in a right-to-left layout) and scrolled by pixel. Every tile's place follows from its
// row in the model, so nothing is laid out ahead: a model of a hundred thousand rows is reset,
// grown or repainted in the time of the tiles on screen. The delegate paints each tile in its
// cell; the grid has no selection and no current item of its own. It is a QListView to whoever
// looks for one, but none of the list view's own layout runs.
#include <QListView>

namespace tpos {

class TileGrid : public QListView {
    Q_OBJECT
public:
    explicit TileGrid(QWidget* parent = nullptr);

    // The cell of every tile; as many fit side by side as the width allows, at least one.
    void setGridSize(const QSize& size);
    QSize gridSize() const { return cell_; }
    int columns() const;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void setModel(QAbstractItemModel* model) override;
    void reset() override;
    void doItemsLayout() override;

protected:
    QModelIndex moveCursor(CursorAction, Qt::KeyboardModifiers) override { return {}; }
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect&, QItemSelectionModel::SelectionFlags) override {}
    QRegion visualRegionForSelection(const QItemSelection&) const override { return {}; }
    QModelIndexList selectedIndexes() const override { return {}; }
    QSize viewportSizeHint() const override { return QAbstractItemView::viewportSizeHint(); }
    void updateGeometries() override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override {
        QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    }
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override {
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    }
    void scrollContentsBy(int dx, int dy) override { QAbstractItemView::scrollContentsBy(dx, dy); }
    void resizeEvent(QResizeEvent* event) override { QAbstractItemView::resizeEvent(event); }
    void paintEvent(QPaintEvent* event) override;

private:
    int count() const;
    // The cell of a row in contents coordinates (before scrolling).
    QRect cellOf(int row) const;

    QSize cell_{100, 100};
    QMetaObject::Connection removed_;
};

}  // namespace tpos
