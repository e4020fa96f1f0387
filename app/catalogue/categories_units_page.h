#pragma once
// The shop's two lookup lists: product categories and units of measure. Entries are added,
// renamed and removed here; the pickers of the product editor and of the store settings offer them.
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

#include "common/json.h"

namespace tpos {

class RowListModel;
class RowListView;

class CategoriesUnitsPage : public QWidget {
    Q_OBJECT
public:
    explicit CategoriesUnitsPage(QWidget* parent = nullptr);

    // Reads both lists and shows them.
    QCoro::Task<void> load();
    // The add (no entry) or rename dialog of the table's entry, and its save.
    QCoro::Task<void> edit(QString table, std::optional<Row> entry = std::nullopt);
    // Removes the entry at once, without a question.
    QCoro::Task<void> remove(QString table, Row entry);

    const std::vector<Row>& categories() const { return categories_; }
    const std::vector<Row>& units() const { return units_; }
    RowListView* list(const QString& table) const;
    bool loading() const { return loading_; }

private:
    // One section: the title with its add button, then the entries.
    QWidget* section(const QString& title, const QString& table, RowListView* list);

    std::vector<Row> categories_;
    std::vector<Row> units_;
    RowListModel* categoryModel_;
    RowListModel* unitModel_;
    RowListView* categoryList_;
    RowListView* unitList_;
    bool loading_ = false;
};

}  // namespace tpos
