#pragma once
// What the lists of saved invoices (sales, purchases) share: the overdue mark, the line of an
// invoice in its list, and the sheet of its lines with a menu of actions.
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

#include "common/json.h"
#include "ui/icons.h"
#include "ui/row_list.h"

class QColor;
class QMenu;
class QToolButton;
class QWidget;

namespace tpos {

class SheetDialog;

// Today as the overdue mark compares it: the first 10 characters of the local time now.
QString todayText();
// A rest above 0 and a due date that, compared as text, comes before today. A due date of
// today is not overdue; no due date never is.
bool isOverdue(double rest, const Json& dueDate, const QString& today);

// An invoice in its list: its id in blue at the start, the party's name, the day it was made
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

// How a list prints a saved invoice and shares its PDF copy: the print service's calls, which
// tests replace.
struct InvoicePrinting {
    std::function<QCoro::Task<void>(Row invoice)> print;
    std::function<QCoro::Task<void>(Row invoice)> share;
};

}  // namespace tpos
