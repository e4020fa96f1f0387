#pragma once
// The purchase invoice list ("المشتريات", Arabic only): the purchases, newest first, 60 at a
// time, with a search; an invoice's sheet of lines with its actions (print, PDF copy, edit,
// return to the supplier, delete), and a new purchase. The shell's purchases destination; the
// overview and the store-management page push it too.
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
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

class PurchasesPage : public QWidget {
    Q_OBJECT
public:
    static constexpr long long kPageSize = 60;
    static constexpr int kNextPageDistance = 250;
    static constexpr int kSearchDelayMs = 250;

    // Printing and the PDF copy of a purchase; the print service's by default.
    static InvoicePrinting& printing();

    explicit PurchasesPage(QWidget* parent = nullptr);
    ~PurchasesPage() override;

    // The first page (reset) or the next one. A failed read is passed on to the caller.
    QCoro::Task<void> load(bool reset = true);
    // Reads the purchase's lines and opens its sheet.
    QCoro::Task<void> details(Row purchase);
    // Closes the sheet, asks, deletes through the purchase operation, reloads.
    QCoro::Task<void> deleteInvoice(Row purchase, QPointer<SheetDialog> sheet = {});
    // The purchase editor on a new purchase; reloads when it saved.
    QCoro::Task<void> create();

    PagedLoader& loader() const { return *loader_; }
    RowListView* list() const { return list_; }
    QLineEdit* search() const { return search_; }

private:
    QCoro::Task<std::vector<Row>> readPage(long long offset, bool reset);
    void showLoaded(bool reset);
    QCoro::Task<void> invoiceMenu(QPointer<SheetDialog> sheet, QPoint position, Row purchase);
    // Pushes the page; reloads when it closed with true.
    QCoro::Task<void> openAndReload(QWidget* page);

    PagedLoader* loader_;
    QLineEdit* search_;
    QTimer* searchTimer_;
    RowListModel* model_;
    RowListView* list_;
    QStackedWidget* stack_;
};

}  // namespace tpos
