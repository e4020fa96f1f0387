#pragma once
// The counting sheet of the shop: one grid row per product with three editable cells, the
// counted quantity, the purchase price and the sale price. Confirming saves the changed prices
// and then hands the counts to the stocktake operation, which makes them the stock and records
// the differences. The grid is one table view with an editing delegate, so thousands of products
// cost no widget each.
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <array>
#include <map>
#include <optional>
#include <vector>

#include "common/json.h"

class QComboBox;
class QKeyEvent;
class QLineEdit;
class QPushButton;
class QTableView;

namespace tpos {

class StocktakeModel;

class StocktakePage : public QWidget {
    Q_OBJECT
public:
    // The editable columns, in the order Left walks them.
    enum Cell { Count, Purchase, Sale, CellCount };

    explicit StocktakePage(QWidget* parent = nullptr);

    // Reads the products once and makes their cell texts.
    QCoro::Task<void> load();
    // The products of the chosen scope (all of them without one), in list order.
    std::vector<const Row*> visibleProducts() const;
    // The editor of one cell: the product's text in that column, whole text selected.
    QLineEdit* stocktakeField(QWidget* parent, long long productId, int row, int column);
    // The keys that move between cells: true when the key was one of them (consumed even at the
    // grid's edges).
    bool onCellKey(int row, int column, const QKeyEvent& event);
    // Puts the focus on the cell `rows` and `columns` away; nothing when that lies outside.
    void moveCell(int row, int column, int rows = 0, int columns = 0);
    QCoro::Task<void> confirm();

    // The scope: a category name, none for all categories.
    void setScope(std::optional<QString> scope);
    const std::optional<QString>& scope() const { return scope_; }
    QStringList scopes() const { return scopes_; }
    QString cellText(long long productId, int column) const;
    void setCellText(long long productId, int column, const QString& text);
    bool loading() const { return loading_; }
    bool saving() const { return saving_; }
    QTableView* grid() const { return grid_; }
    QComboBox* scopeBox() const { return scopeBox_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    friend class StocktakeModel;
    void setSaving(bool saving);
    void focusFirstCell();

    std::vector<Row> products_;
    std::map<long long, std::array<QString, CellCount>> texts_;
    std::map<long long, std::array<QString, CellCount>> opened_;
    std::vector<int> visible_;  // indexes into products_
    QStringList scopes_;
    std::optional<QString> scope_;
    bool loading_ = true;
    bool saving_ = false;
    QComboBox* scopeBox_;
    StocktakeModel* model_;
    QTableView* grid_;
    QPushButton* confirmButton_;
};

}  // namespace tpos
