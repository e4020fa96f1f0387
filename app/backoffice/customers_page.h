#pragma once
// The customers page: the active customers with their balances, searched, sorted and read 60 at
// a time; the customer form and deactivation; a customer's account sheet with its invoices and
// movements; and the dialogs that change an account (payments, their edits, manual movements and
// their removal). Every change reloads the list from its first row.
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

#include "common/json.h"

class QDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;

namespace tpos {

enum class AppIcon;
class PagedLoader;
class RowListModel;
class RowListView;

// A full-width outlined button: the icon, the label, and the count in bold at the far end.
QPushButton* customerSectionButton(int count, AppIcon icon, const QString& label, std::function<void()> action);

class CustomersPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageSize = 60;

    explicit CustomersPage(QWidget* parent = nullptr);
    ~CustomersPage() override;

    // Reads the first page (reset) or the next one; the debt total on a reset only.
    QCoro::Task<void> load(bool reset = true);
    // The customer form: a new customer without a row, else an edit of that customer.
    QCoro::Task<void> add(std::optional<Row> customer = std::nullopt);
    // Asks, then deactivates the customer.
    QCoro::Task<void> deactivate(Row customer);
    // Reads the customer's ledger and sales, then opens the account sheet.
    QCoro::Task<void> details(Row customer);

    QCoro::Task<void> showCustomerSales(Row customer, std::vector<Row> sales, QString title);
    QCoro::Task<void> showCustomerSale(long long saleId);
    QCoro::Task<void> showCustomerMovements(Row customer, std::vector<Row> ledger);

    QCoro::Task<void> payment(Row customer);
    QCoro::Task<void> editPayment(Row customer, Row entry);
    QCoro::Task<void> manualMovement(Row customer);
    QCoro::Task<void> removeManualMovement(QPointer<QDialog> movements, Row entry);

    QString sortOrder() const { return sort_; }
    double totalDebt() const { return totalDebt_; }
    RowListView* list() const { return list_; }
    QLineEdit* search() const { return search_; }
    PagedLoader& loader() const { return *loader_; }

private:
    QCoro::Task<std::vector<Row>> readPage(long long offset, bool reset);
    void setSort(const QString& sort);
    void showLoaded(bool reset = true);
    void rowClicked(int row);

    QString sort_ = QStringLiteral("balance_desc");
    double totalDebt_ = 0;
    double pendingDebt_ = 0;
    QLineEdit* search_;
    QTimer* searchTimer_;
    RowListModel* model_;
    RowListView* list_;
    QWidget* empty_;
    QLabel* footer_;
    PagedLoader* loader_;
};

}  // namespace tpos
