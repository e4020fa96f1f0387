#pragma once
// Two read-only stock pages: the value of the stock of the warehouse in use at purchase and at
// sale price, with the printing of a stock report or a price list; and the stock movements of
// every product, newest first, 100 at a time.
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

#include "common/json.h"

class QLabel;
class QStackedWidget;

namespace tpos {

class PagedLoader;
class RowListModel;
class RowListView;

// The two totals of a list of products: quantity x cost_price, and quantity / sale_factor x
// sale_price (an absent factor counting 1).
struct StockValue {
    double atPurchase = 0;
    double atSale = 0;
};
StockValue stockValueOf(const Row& product);
StockValue stockValueOf(const std::vector<Row>& products);

class InventoryValuePage : public QWidget {
    Q_OBJECT
public:
    // Prints the stock report (false) or the price list (true) of all products or one category.
    using PrintInventory = std::function<QCoro::Task<void>(bool priceList, std::optional<QString> category)>;

    explicit InventoryValuePage(QWidget* parent = nullptr);
    explicit InventoryValuePage(PrintInventory print, QWidget* parent = nullptr);

    // One total row: the label and the amount in blue.
    static QWidget* valueRow(const QString& label, double amount, const QString& objectName = {});
    // The two choice dialogs, then the print.
    QCoro::Task<void> printInventory();

    const std::vector<Row>& products() const { return products_; }
    StockValue totals() const { return totals_; }
    bool showsProgress() const;
    RowListView* list() const { return list_; }

protected:
    // The products are read each time the page is shown, not at every paint.
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> read();
    void showTotals();

    PrintInventory print_;
    std::vector<Row> products_;
    StockValue totals_;
    QWidget* totalsCard_;
    RowListModel* model_;
    RowListView* list_;
};

class InventoryMovementsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr long long kPageSize = 100;

    explicit InventoryMovementsPage(QWidget* parent = nullptr);

    QCoro::Task<void> load(bool reset = true);
    PagedLoader& loader() const { return *loader_; }
    RowListView* list() const { return list_; }

private:
    QCoro::Task<std::vector<Row>> readPage(long long offset, bool reset);
    void showLoaded(bool reset);

    PagedLoader* loader_;
    QStackedWidget* stack_;
    RowListModel* model_;
    RowListView* list_;
};

}  // namespace tpos
