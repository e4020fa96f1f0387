/*
 * Fills the shared invoice list with sales. The constructor sets the texts, connects the rows to
 * their sheet or deletion and starts the first load, while the overrides supply the base class
 * with a page of sales, one sale's lines, the contents of its sheet and its menu. Printing and
 * sharing go through replaceable hooks. The actions are coroutines that can outlast the page, so
 * they keep a QPointer to it and test it before they touch the page again after a wait.
 */
#include "selling/sales_page.h"

#include <QLineEdit>
#include <QMenu>

#include "account/auth_service.h"
#include "business/business_service.h"
#include "common/async.h"
#include "common/number_text.h"
#include "printing/print_service.h"
#include "queries/app_queries.h"
#include "queries/document_queries.h"
#include "selling/sale_edit_page.h"
#include "selling/sale_return_page.h"
#include "ui/cart.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/invoice_lines.h"
#include "ui/navigation.h"
#include "ui/page_parts.h"
#include "ui/paged_loader.h"
#include "ui/row_list.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

long long idOf(const Row& row) { return jsonInt(row.value("id", Json())); }

bool userCan(std::string_view right) { return AuthService::instance().can(right); }

ListLine saleLine(const Row& sale) {
    ListLine line = invoiceLine(sale, "customer_name", jsonDouble(sale.value("outstanding", Json())), theme::blue);
    // A sale with returns keeps its button, with another text and disabled; so does one the user
    // has no right to change. The click and hold handlers test both conditions again, because this
    // state is fixed when the line is built and the right may change later.
    line.action = hasReturns(sale) ? withReturnsText(QStringLiteral("حذف")) : QStringLiteral("حذف الفاتورة");
    line.actionIcon = AppIcon::Bin;
    line.actionColor = theme::red;
    line.actionEnabled = userCan(permission::editInvoice) && !hasReturns(sale);
    return line;
}

}  // namespace

InvoicePrinting& SalesPage::printing() {
    // Made on the first call and handed out by reference, so a hook that a caller replaces stays
    // replaced for every sales page of the process.
    static InvoicePrinting hooks{
        .print = [](Row sale) { return PrintService::instance().printSale(std::move(sale)); },
        .share = [](Row sale) { return PrintService::instance().shareSalePdf(std::move(sale)); },
    };
    return hooks;
}

SalesPage::SalesPage(QWidget* parent)
    : InvoiceListPage({.title = tpos::tr(QStringLiteral("فواتير البيع"), QStringLiteral("Sales invoices")),
                       .search = searchField(QStringLiteral("رقم الفاتورة أو العميل أو التاريخ")),
                       .searchDelayMs = kSearchDelayMs,
                       .emptyIcon = AppIcon::Receipt,
                       .emptyText = QStringLiteral("لا توجد فواتير"),
                       .listName = QStringLiteral("salesList")},
                      saleLine, parent) {
    setObjectName(QStringLiteral("salesPage"));
    setLayoutDirection(appTextDirection());
    connect(list(), &RowListView::lineClicked, this, [this](int row, RowListView::Part part) {
        const Row* sale = model()->rowAt(row);
        if (sale == nullptr) return;
        if (part != RowListView::Part::Action) {
            // The row is copied into the coroutine's parameter here, so the pointer into the model
            // isn't needed once the coroutine waits and the model may change.
            startDetached(details(*sale));
        } else if (userCan(permission::editInvoice) && !hasReturns(*sale)) {
            startDetached(deleteInvoice(*sale));
        }
    });
    // Delete (or a right click) on a row is the keyboard's way to its delete button.
    connect(list(), &RowListView::lineHeld, this, [this](int row) {
        const Row* sale = model()->rowAt(row);
        if (sale != nullptr && userCan(permission::editInvoice) && !hasReturns(*sale)) {
            startDetached(deleteInvoice(*sale));
        }
    });
    startDetached(load());
}

QCoro::Task<std::vector<Row>> SalesPage::readPage(long long offset) {
    // The search text is read anew for each page, so a page always belongs to the text in the
    // field when its reading starts.
    std::vector<Row> rows = co_await AppQueries::instance().sales(kPageSize, search()->text().toStdString(), offset);
    co_return rows;
}

QCoro::Task<std::vector<Row>> SalesPage::readItems(long long saleId) {
    std::vector<Row> items = co_await AppQueries::instance().saleItems(saleId);
    co_return items;
}

InvoiceSheetParts SalesPage::sheetParts(const Row& sale, std::vector<Row> items) const {
    // Summed before the lines are moved into the result below, where this function can no longer
    // read them.
    double pieces = 0;
    for (const Row& item : items) pieces += linePieces(item);
    return {.title = QStringLiteral("فاتورة رقم ") + documentNumberInText(sale),
            .titleSize = 20,
            .items = std::move(items),
            .footer = QStringLiteral("إجمالي القطع: ") + smartNumber(pieces),
            .total = jsonDouble(sale.value("total", Json())),
            .heightShare = 0.85};
}

QCoro::Task<void> SalesPage::invoiceMenu(QPointer<SheetDialog> sheet, QPoint position, Row sale) {
    QPointer<SalesPage> self(this);
    // The rights of the moment: asked each time the menu opens.
    QMenu* menu = tpos::invoiceMenu(sheet ? static_cast<QWidget*>(sheet.data()) : this);
    addInvoiceAction(menu, AppIcon::Print, theme::navy, QStringLiteral("طباعة"), QStringLiteral("print"));
    addInvoiceAction(menu, AppIcon::Document, theme::navy, QStringLiteral("PDF / واتساب"), QStringLiteral("share"));
    if (userCan(permission::editInvoice))
        addChangeAction(menu, AppIcon::Edit, theme::navy, QStringLiteral("تعديل"), QStringLiteral("edit"),
                        hasReturns(sale));
    // Unlike editing, a return is offered without regard to earlier returns, so a sale returned in
    // part can be opened for a further one.
    if (userCan(permission::returns))
        addInvoiceAction(menu, AppIcon::Swap, theme::navy, QStringLiteral("مرتجع"), QStringLiteral("return"));
    const QString chosen = co_await menuChoice(menu, position);
    if (!self) co_return;
    if (chosen == QStringLiteral("print")) {
        co_await printPreviousSale(std::move(sale));
    } else if (chosen == QStringLiteral("share")) {
        try {
            // The hook gets a copy of the sale. Both the call and the wait lie inside the try, so
            // a failure while starting is reported like one while sharing; a copy without a
            // message ends silently.
            QCoro::Task<SharedCopy> task = printing().share(sale);
            const SharedCopy copy = co_await std::move(task);
            if (const auto saved = sharedCopyMessage(copy); saved && self) showMessage(self->messageContext(), *saved);
        } catch (const std::exception& error) {
            if (self) showMessage(self->messageContext(), QStringLiteral("تعذرت مشاركة PDF: ") + failureText(error));
        }
    } else if (chosen == QStringLiteral("edit") || chosen == QStringLiteral("return")) {
        // The sheet may have closed by itself while the menu was open, which empties the QPointer.
        // It is closed before the page opens, so no sheet with the sale's old lines remains.
        if (sheet) sheet->reject();
        QWidget* page = chosen == QStringLiteral("edit") ? static_cast<QWidget*>(new SaleEditPage(sale))
                                                          : static_cast<QWidget*>(new SaleReturnPage(sale));
        co_await openAndReload(page);
    }
}

QCoro::Task<void> SalesPage::printPreviousSale(Row sale) {
    QPointer<SalesPage> self(this);
    try {
        QCoro::Task<void> task = printing().print(std::move(sale));
        co_await std::move(task);
        // The printing goes on if the page is closed meanwhile; only the message is dropped then.
        if (self) showMessage(messageContext(), QStringLiteral("تم إرسال الفاتورة إلى الطابعة"));
    } catch (const std::exception& error) {
        if (self) showMessage(messageContext(), QStringLiteral("تعذرت طباعة الفاتورة: ") + failureText(error));
    }
}

QCoro::Task<void> SalesPage::deleteInvoice(Row sale) {
    QPointer<SalesPage> self(this);
    const long long id = idOf(sale);
    const QString question = QStringLiteral("حذف فاتورة البيع رقم ") + documentNumberInText(sale) +
                             QStringLiteral("؟\nسيعود المخزون والحسابات إلى حالتها السابقة.");
    const bool sure = co_await confirm(this, question);
    // The page can vanish while the question is open. In that case nothing is deleted, even if the
    // answer was yes, since the reload afterwards needs the page.
    if (!self || !sure) co_return;
    co_await deleteAndReload(BusinessService::instance().deleteSale({.id = id, .userId = currentUserId()}));
}

}  // namespace tpos
