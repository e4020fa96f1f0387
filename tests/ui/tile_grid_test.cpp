// The tile grid places every tile from its row alone: the row under a point, the cell of a row in
// either writing direction, and the scrolled range as rows come and go.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QStandardItemModel>

#include "ui/tile_grid.h"

namespace tpos {
namespace {

TEST(TileGrid, TilesFillRowsFromTheStartSideAndScrollByPixel) {
    QStandardItemModel model;
    for (int i = 0; i < 10; ++i) model.appendRow(new QStandardItem(QString::number(i)));
    TileGrid grid;
    grid.setFrameShape(QFrame::NoFrame);
    grid.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid.setModel(&model);
    grid.setGridSize(QSize(100, 50));
    grid.resize(350, 100);
    grid.show();
    ASSERT_EQ(grid.columns(), 3);  // the 50 pixels left over hold no tile

    const auto rowAt = [&grid](int x, int y) { return grid.indexAt(QPoint(x, y)).row(); };
    EXPECT_EQ(rowAt(150, 60), 4);
    EXPECT_EQ(rowAt(340, 10), -1);
    EXPECT_EQ(grid.visualRect(model.index(4, 0)), QRect(100, 50, 100, 50));

    grid.setLayoutDirection(Qt::RightToLeft);  // the first tile at the right
    EXPECT_EQ(rowAt(340, 10), 0);
    EXPECT_EQ(rowAt(249, 10), 1);
    EXPECT_EQ(rowAt(40, 10), -1);
    EXPECT_EQ(rowAt(340, 160), 9);
    EXPECT_EQ(rowAt(240, 160), -1);  // past the last tile
    EXPECT_EQ(grid.visualRect(model.index(4, 0)), QRect(150, 50, 100, 50));

    // Four rows of 50 in a view of 100: 100 pixels to scroll; a new list starts from its top.
    EXPECT_EQ(grid.verticalScrollBar()->maximum(), 100);
    grid.scrollTo(model.index(9, 0));
    EXPECT_EQ(grid.verticalScrollBar()->value(), 100);
    EXPECT_EQ(rowAt(340, 60), 9);
    EXPECT_EQ(grid.visualRect(model.index(9, 0)).top(), 50);
    model.appendRow(new QStandardItem(QStringLiteral("10")));
    model.appendRow(new QStandardItem(QStringLiteral("11")));
    model.appendRow(new QStandardItem(QStringLiteral("12")));
    EXPECT_EQ(grid.verticalScrollBar()->maximum(), 150);
    EXPECT_EQ(grid.verticalScrollBar()->value(), 100);  // more rows keep the place
    model.setRowCount(2);
    EXPECT_EQ(grid.verticalScrollBar()->value(), 0);
}

}  // namespace
}  // namespace tpos
