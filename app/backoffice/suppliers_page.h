#pragma once
// The suppliers page: the active suppliers with what the shop owes each, searched, sorted and
// read 60 at a time; the supplier form and deactivation; a supplier's account sheet with its
// ledger, payments and their corrections, manual movements and their removal, and the purchase
// invoices of the account. Every change reloads the list from its first row.
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

#include "common/json.h"

class QDialog;
class QLineEdit;
class QTimer;

namespace tpos {

class PagedLoader;
class RowListModel;
class RowListView;

class SuppliersPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageSize = 60;

    explicit SuppliersPage(QWidget* parent = nullptr);
    ~SuppliersPage() override;

    QCoro::Task<void> load(bool reset = true);
    // Reads the supplier's ledger, then opens the account sheet.
    QCoro::Task<void> details(Row supplier);
    QCoro::Task<void> payment(Row supplier);
    QCoro::Task<void> editPayment(Row supplier, Row entry);
    QCoro::Task<void> manualMovement(Row supplier);
    // Deletes a manual entry after asking; then the account sheet closes.
    QCoro::Task<void> removeManualMovement(QPointer<QDialog> sheet, Row entry);
    // The supplier form: a new supplier without a row.
    QCoro::Task<void> edit(std::optional<Row> supplier = std::nullopt);
    // A purchase invoice with its lines, over `over` (the account sheet) when given.
    QCoro::Task<void> showPurchase(long long purchaseId, QPointer<QWidget> over = nullptr);
    // Asks (askConfirmation), then deactivates the supplier.
    QCoro::Task<void> deactivate(Row supplier);

    QString sortOrder() const { return sort_; }
    RowListView* list() const { return list_; }
    QLineEdit* search() const { return search_; }
    PagedLoader& loader() const { return *loader_; }

private:
    QCoro::Task<std::vector<Row>> readPage(long long offset, bool reset);
    void showLoaded(bool reset);

    QString sort_ = QStringLiteral("name");
    QLineEdit* search_;
    QTimer* searchTimer_;
    RowListModel* model_;
    RowListView* list_;
    QWidget* empty_;
    PagedLoader* loader_;
};

}  // namespace tpos
