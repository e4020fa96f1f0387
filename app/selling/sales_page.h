#pragma once
// The sales invoice list ("فواتير البيع"): the saved sales, newest first, 60 at a time, with a
// search; a sale's sheet of lines with its menu (print, PDF copy, edit, return) and the delete
// button of each row. The shell's sales destination; the overview and the store-management
// page push it too.
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <vector>

#include "common/json.h"

class QLineEdit;
class QStackedWidget;
class QTimer;

namespace tpos {

class PagedLoader;
class RowListModel;
class RowListView;
class SheetDialog;
struct InvoicePrinting;

class SalesPage : public QWidget {
    Q_OBJECT
public:
    static constexpr long long kPageSize = 60;
    static constexpr int kNextPageDistance = 250;
    static constexpr int kSearchDelayMs = 300;

    // Printing and the PDF copy of a saved sale; the print service's by default.
    static InvoicePrinting& printing();

    explicit SalesPage(QWidget* parent = nullptr);
    ~SalesPage() override;

    // The first page (reset) or the next one. A failed read is passed on to the caller.
    QCoro::Task<void> load(bool reset = true);
    // Reads the sale's lines and opens its sheet.
    QCoro::Task<void> details(Row sale);
    QCoro::Task<void> printPreviousSale(Row sale);
    // Asks, deletes through the sale operation, reloads.
    QCoro::Task<void> deleteInvoice(Row sale);

    PagedLoader& loader() const { return *loader_; }
    RowListView* list() const { return list_; }
    QLineEdit* search() const { return search_; }

private:
    QCoro::Task<std::vector<Row>> readPage(long long offset, bool reset);
    void showLoaded(bool reset);
    QCoro::Task<void> invoiceMenu(QPointer<SheetDialog> sheet, QPoint position, Row sale);
    // Where a message shows: over the invoice sheet while it is open.
    QWidget* messageContext();

    QString query_;
    QPointer<SheetDialog> openSheet_;
    PagedLoader* loader_;
    QLineEdit* search_;
    QTimer* searchTimer_;
    RowListModel* model_;
    RowListView* list_;
    QStackedWidget* stack_;
};

}  // namespace tpos
