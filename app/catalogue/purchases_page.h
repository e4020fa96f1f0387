#pragma once
// The purchase invoice list ("المشتريات", Arabic only): the purchases, newest first, 60 at a
// time, with a search; an invoice's sheet of lines with its actions (print, PDF copy, edit,
// return to the supplier, delete), and a new purchase. The shell's purchases destination; the
// overview and the store-management page push it too.
#include "ui/invoice_lines.h"

namespace tpos {

class PurchasesPage : public InvoiceListPage {
    Q_OBJECT
public:
    static constexpr int kSearchDelayMs = 250;

    // Printing and the PDF copy of a purchase; the print service's by default.
    static InvoicePrinting& printing();

    explicit PurchasesPage(QWidget* parent = nullptr);

    // Reads the purchase's lines and opens its sheet.
    QCoro::Task<void> details(Row purchase) { return openSheet(std::move(purchase)); }
    // Closes the sheet, asks, deletes through the purchase operation, reloads.
    QCoro::Task<void> deleteInvoice(Row purchase, QPointer<SheetDialog> sheet = {});
    // The purchase editor on a new purchase; reloads when it saved.
    QCoro::Task<void> create();

protected:
    QCoro::Task<std::vector<Row>> readPage(long long offset) override;
    QCoro::Task<std::vector<Row>> readItems(long long purchaseId) override;
    InvoiceSheetParts sheetParts(const Row& purchase, std::vector<Row> items) const override;
    QCoro::Task<void> invoiceMenu(QPointer<SheetDialog> sheet, QPoint position, Row purchase) override;

private:
    PurchasesPage(QToolButton* add, QWidget* parent);
};

}  // namespace tpos
