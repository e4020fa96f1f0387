#pragma once
// What the lists of saved invoices (sales, purchases) share: the overdue mark, the line of an
// invoice in its list, and the sheet of its lines with a menu of actions.
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

#include "common/json.h"
#include "printing/print_service.h"
#include "ui/icons.h"
#include "ui/row_list.h"

class QColor;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace tpos {

class PagedLoader;
class SheetDialog;

// Today as the overdue mark compares it: the first 10 characters of the local time now.
QString todayText();
// A rest above 0 and a due date that, compared as text, comes before today. A due date of
// today is not overdue; no due date never is.
bool isOverdue(double rest, const Json& dueDate, const QString& today);

// An invoice in its list: its number (documentNumber) in blue at the start, the party's name, the day it was made
// (red when overdue, else grey), the total, and "متبقي " with the rest in red under it while
// something is left to pay.
ListLine invoiceLine(const Row& invoice, const char* nameKey, double rest, const QColor& totalColor);

// The sheet of an invoice's lines: the title and a menu button ("خيارات الفاتورة", named
// "invoiceMenuButton"), then each line numbered from 1 with its product, quantity x unit price
// and line total, then the footer text at the start and the total in blue at the end.
struct InvoiceSheetParts {
    QString title;
    int titleSize = 20;
    std::vector<Row> items;
    const char* priceKey = "price";
    bool boldLineTotals = false;
    QString footer;
    double total = 0;
    double heightShare = 0;  // of the window; 0: as tall as its content
};
struct InvoiceSheet {
    SheetDialog* dialog;
    QToolButton* menuButton;
};
InvoiceSheet invoiceSheet(QWidget* context, const InvoiceSheetParts& parts);

// The menu of an invoice sheet's actions, in the direction of its parent; each entry carries its
// value as the action's data (what menuChoice hands back).
QMenu* invoiceMenu(QWidget* parent);
void addInvoiceAction(QMenu* menu, AppIcon icon, const QColor& colour, const QString& text, const QString& value);
// The invoice has returns on this computer (its list row says so: has_returns): it can no longer
// be changed or deleted, and says why before anything is tried.
bool hasReturns(const Row& invoice);
// An action's text with that reason: "تعديل — لها مرتجعات".
QString withReturnsText(const QString& action);
// An action that changes or deletes the invoice: shown disabled, with the reason, when it has returns.
void addChangeAction(QMenu* menu, AppIcon icon, const QColor& colour, const QString& text, const QString& value,
                     bool returned);

// How a list prints a saved invoice and shares its PDF copy: the print service's calls, which
// tests replace.
struct InvoicePrinting {
    std::function<QCoro::Task<void>(Row invoice)> print;
    std::function<QCoro::Task<SharedCopy>(Row invoice)> share;
};
// What a list says once a copy is shared: nothing when the file manager shows it, else where it
// was saved.
std::optional<QString> sharedCopyMessage(const SharedCopy& copy);

// The frame of a list of saved invoices: the page header, the search field, the invoices newest
// first, 60 at a time (the next page near the end of the list, an empty notice while there is
// none), read again from the first page a moment after the last keystroke in the search; a tap
// on an invoice opens its sheet. The page starts its first read at the end of its constructor.
class InvoiceListPage : public QWidget {
    Q_OBJECT
public:
    static constexpr long long kPageSize = 60;
    static constexpr int kNextPageDistance = 250;

    // The first page (reset) or the next one. A failed read is passed on to the caller.
    QCoro::Task<void> load(bool reset = true);

    PagedLoader& loader() const { return *loader_; }
    RowListView* list() const { return list_; }
    QLineEdit* search() const { return search_; }

protected:
    struct Frame {
        QString title;
        QWidget* headerAction = nullptr;
        QLineEdit* search = nullptr;
        int searchDelayMs = 300;
        AppIcon emptyIcon = AppIcon::Receipt;
        QString emptyText;
        QString listName;
    };
    InvoiceListPage(const Frame& frame, std::function<ListLine(const Row&)> line, QWidget* parent);
    ~InvoiceListPage() override;

    // One page of the invoices that match the search text, from the offset.
    virtual QCoro::Task<std::vector<Row>> readPage(long long offset) = 0;
    // Reads the invoice's lines.
    virtual QCoro::Task<std::vector<Row>> readItems(long long invoiceId) = 0;
    // The sheet of the invoice with its lines read.
    virtual InvoiceSheetParts sheetParts(const Row& invoice, std::vector<Row> items) const = 0;
    // The menu of the open sheet, popped up at the position.
    virtual QCoro::Task<void> invoiceMenu(QPointer<SheetDialog> sheet, QPoint position, Row invoice) = 0;

    // Reads the invoice's lines and opens its sheet; completes when the sheet closes.
    QCoro::Task<void> openSheet(Row invoice);
    // Where a message shows: over the invoice sheet while it is open.
    QWidget* messageContext();
    // Pushes the page; reloads when it closed with true.
    QCoro::Task<void> openAndReload(QWidget* page);
    // Awaits the deletion, reloads and says that the stock is back; a failure is said instead
    // and nothing is reloaded.
    QCoro::Task<void> deleteAndReload(QCoro::Task<void> deleting);

    RowListModel* model() const { return model_; }

private:
    void showLoaded(bool reset);

    QPointer<SheetDialog> openSheet_;
    PagedLoader* loader_;
    QLineEdit* search_;
    QTimer* searchTimer_;
    RowListModel* model_;
    RowListView* list_;
    QStackedWidget* stack_;
};

}  // namespace tpos
