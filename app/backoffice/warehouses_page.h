#pragma once
// The shop's warehouses: which one this computer works in (its sales, purchases, stocktakes and
// new products), a tap on another to switch, and new warehouses.
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <vector>

#include "common/json.h"

class QToolButton;

namespace tpos {

class RowListModel;
class RowListView;

class WarehousesPage : public QWidget {
    Q_OBJECT
public:
    explicit WarehousesPage(QWidget* parent = nullptr);

    // Reads the active warehouses (by name) and the one in use, and shows them together.
    QCoro::Task<void> load();
    // Asks for a name and adds the warehouse; the one in use stays.
    QCoro::Task<void> add();
    // Makes the warehouse the one in use on this computer.
    QCoro::Task<void> choose(long long id);

    long long activeId() const { return activeId_; }
    RowListView* list() const { return list_; }
    QToolButton* plus() const { return plus_; }
    // Rises by one each time a load has shown its rows.
    int loads() const { return loads_; }

private:
    std::vector<Row> rows_;
    long long activeId_ = 1;
    int loads_ = 0;
    QToolButton* plus_;
    RowListModel* model_;
    RowListView* list_;
};

}  // namespace tpos
