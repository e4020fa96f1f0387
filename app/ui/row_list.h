#pragma once
// Lists of database rows: a model over the rows read so far (with a progress item at the end
// while more pages may come), one delegate that draws every row as a line of texts, and a view
// that tells which part of a line was clicked. Texts are drawn as plain text.
#include <QAbstractListModel>
#include <QColor>
#include <QListView>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>
#include <vector>

#include "common/json.h"
#include "ui/icons.h"

namespace tpos {

// What one line shows, from its start (right in Arabic) to its end.
struct ListLine {
    std::optional<AppIcon> icon;  // at the start
    QColor iconColor;
    QString leading;  // a short text at the start ("عليه", a position)
    QColor leadingColor;
    bool leadingBold = false;
    bool leadingBadge = false;  // the leading text in a small pale circle (a line's number)
    QString title;
    bool titleBold = false;
    QString subtitle;  // one or more lines
    QColor subtitleColor;  // grey when not set
    QString trailing;  // at the end
    QColor trailingColor;
    bool trailingBold = true;
    bool trailingLeftToRight = false;  // an amount kept in its written order ("100 $", "−3") in right-to-left lines
    QString trailingLink;  // a small blue text under the trailing one; the two are one tappable block
    QColor trailingLinkColor;  // blue when not set
    QString action;        // the tooltip of an edit button at the very end; empty: no button
    AppIcon actionIcon = AppIcon::Edit;
    QColor actionColor;  // blue when not set
    bool actionEnabled = true;  // a disabled button is drawn pale and takes no click
    std::optional<AppIcon> endIcon;  // a mark at the very end (not a button)
    QColor endIconColor;
};

class RowListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using Describe = std::function<ListLine(const Row&)>;
    explicit RowListModel(Describe describe, QObject* parent = nullptr);

    // Shows the rows; a next page (not reset) whose rows extend the ones shown is appended, so the
    // view keeps its place. more adds the progress item at the end.
    void showRows(const std::vector<Row>& rows, bool reset, bool more = false);
    const Row* rowAt(int index) const;  // none for the progress item
    int rowsShown() const { return static_cast<int>(rows_.size()); }
    bool showsProgress() const { return more_; }
    ListLine lineAt(int index) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;  // DisplayRole: the title

private:
    Describe describe_;
    std::vector<Row> rows_;
    bool more_ = false;
};

class RowListView : public QListView {
    Q_OBJECT
public:
    enum class Part { Line, Trailing, Action };
    explicit RowListView(RowListModel* model, QWidget* parent = nullptr);
    RowListModel* rowModel() const { return model_; }

    // Where a line's parts lie, in viewport coordinates.
    QRect partRect(int row, Part part) const;

Q_SIGNALS:
    // A click or Enter on a row (never on the progress item) and the part it hit.
    void lineClicked(int row, RowListView::Part part);
    // A right click or the Delete key on a row: the desktop form of a long press.
    void lineHeld(int row);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    RowListModel* model_;
};

// The line delegate of RowListView; rows are separated by a thin divider.
class RowLineDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The part's rectangle inside a line's rectangle, mirrored for right to left.
    static QRect partRect(const ListLine& line, const QRect& rect, Qt::LayoutDirection direction,
                          RowListView::Part part, const QFont& font);
};

}  // namespace tpos
