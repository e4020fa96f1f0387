#pragma once
// The shop's expenses, newest first, 80 at a time: a new expense, its correction (a click on its
// line) and its deletion (a right click or Delete), each paid from or given back to the cash box
// by the business operations; and expenses dictated to the assistant.
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

#include "common/json.h"

class QStackedWidget;
class QToolButton;

namespace tpos {

class PagedLoader;
class RowListModel;
class RowListView;

class ExpensesPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageSize = 80;

    explicit ExpensesPage(QWidget* parent = nullptr);
    ~ExpensesPage() override;

    QCoro::Task<void> load(bool reset = true);
    // The expense form: a new expense without a row, else the row's correction.
    QCoro::Task<void> add(std::optional<Row> expense = std::nullopt);
    QCoro::Task<void> removeExpense(Row expense);
    // The assistant sheet in its expenses mode; the list is read again after a confirmed batch.
    QCoro::Task<void> dictate();

    RowListView* list() const { return list_; }
    PagedLoader& loader() const { return *loader_; }
    QToolButton* microphone() const { return microphone_; }
    QToolButton* plus() const { return plus_; }
    bool showsEmptyState() const;

private:
    QCoro::Task<std::vector<Row>> readPage(long long offset);

    QToolButton* microphone_;
    QToolButton* plus_;
    QStackedWidget* body_;
    RowListModel* model_;
    RowListView* list_;
    PagedLoader* loader_;
};

}  // namespace tpos
