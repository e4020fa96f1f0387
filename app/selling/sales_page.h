#pragma once
// The sales invoice list ("فواتير البيع"): the saved sales, newest first, 60 at a time, with a
// search; a sale's sheet of lines with its menu (print, PDF copy, edit, return) and the delete
// button of each row. The shell's sales destination; the overview and the store-management
// page push it too.
#include "ui/invoice_lines.h"

namespace tpos {

class SalesPage : public InvoiceListPage {
    Q_OBJECT
public:
    static constexpr int kSearchDelayMs = 300;

    // Printing and the PDF copy of a saved sale; the print service's by default.
    static InvoicePrinting& printing();

    explicit SalesPage(QWidget* parent = nullptr);

    // Reads the sale's lines and opens its sheet.
    QCoro::Task<void> details(Row sale) { return openSheet(std::move(sale)); }
    QCoro::Task<void> printPreviousSale(Row sale);
    // Asks, deletes through the sale operation, reloads.
    QCoro::Task<void> deleteInvoice(Row sale);

protected:
    QCoro::Task<std::vector<Row>> readPage(long long offset) override;
    QCoro::Task<std::vector<Row>> readItems(long long saleId) override;
    InvoiceSheetParts sheetParts(const Row& sale, std::vector<Row> items) const override;
    QCoro::Task<void> invoiceMenu(QPointer<SheetDialog> sheet, QPoint position, Row sale) override;
};

}  // namespace tpos
