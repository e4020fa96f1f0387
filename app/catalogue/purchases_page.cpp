/*
 * Fills in the purchase side of a shared invoice list: how a page of purchases and the lines of
 * one are read, how a row and its sheet look, and what the menu offers. A click on a row copies
 * the purchase and opens its sheet, and the menu's choice then prints, shares, edits, returns or
 * deletes it. Edit, return and delete close the sheet first and go through the base class's
 * helpers that reload the list. The purchase travels by value through these coroutines, because
 * the list may be read again while they wait.
 */
#include "catalogue/purchases_page.h"

#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "account/auth_service.h"
#include "business/business_service.h"
#include "catalogue/purchase_editor_page.h"
#include "catalogue/purchase_return_page.h"
#include "common/async.h"
#include "printing/print_service.h"
#include "queries/app_queries.h"
#include "queries/document_queries.h"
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
double number(const Row& row, const char* key) { return jsonDouble(row.value(key, Json())); }
QString text(const Row& row, const char* key) { return QString::fromStdString(jsonString(row.value(key, Json()))); }

bool userCan(std::string_view right) { return AuthService::instance().can(right); }

// The amount passed is what is still owed to the supplier: a total of 500 with 350 paid gives 150.
ListLine purchaseLine(const Row& purchase) {
    return invoiceLine(purchase, "supplier_name", number(purchase, "total") - number(purchase, "paid"), theme::navy);
}

}  // namespace

// Returns a reference to one static object, so replacing a hook through it changes printing for
// every purchases page from then on. The default hooks look up the print service only when they
// are called.
InvoicePrinting& PurchasesPage::printing() {
    static InvoicePrinting hooks{
        .print = [](Row purchase) { return PrintService::instance().printPurchase(std::move(purchase)); },
        .share = [](Row purchase) { return PrintService::instance().sharePurchasePdf(std::move(purchase)); },
    };
    return hooks;
}

// The button is made before the private constructor runs, because that one needs it twice: for the
// base class's header and for its own click.
PurchasesPage::PurchasesPage(QWidget* parent) : PurchasesPage(addButton(), parent) {}

PurchasesPage::PurchasesPage(QToolButton* add, QWidget* parent)
    : InvoiceListPage({.title = QStringLiteral("المشتريات"),
                       .headerAction = add,
                       .search = searchField(QStringLiteral("رقم الفاتورة أو المورّد أو التاريخ")),
                       .searchDelayMs = kSearchDelayMs,
                       .emptyIcon = AppIcon::CartArrow,
                       .emptyText = QStringLiteral("لا توجد فواتير شراء"),
                       .listName = QStringLiteral("purchasesList")},
                      purchaseLine, parent) {
    setObjectName(QStringLiteral("purchasesPage"));
    setLayoutDirection(Qt::RightToLeft);  // Arabic only
    add->setToolTip(QStringLiteral("فاتورة شراء جديدة"));
    connect(add, &QToolButton::clicked, this, [this] { startDetached(create()); });
    connect(list(), &RowListView::lineClicked, this, [this](int row, RowListView::Part) {
        // rowAt can give null, and then the click does nothing. The row is copied into the
        // coroutine's parameter, so a reload does not pull it away.
        if (const Row* purchase = model()->rowAt(row)) startDetached(details(*purchase));
    });
    // Has to start in this constructor: readPage is virtual, and a call made during the base's
    // constructor would not reach the override here.
    startDetached(load());
}

QCoro::Task<std::vector<Row>> PurchasesPage::readPage(long long offset) {
    // The search text is read anew for each page, so a page follows what the field holds at the
    // moment of the call.
    PurchasesArgs args{.query = search()->text().toStdString(), .offset = offset, .markReturns = true};
    std::vector<Row> rows = co_await AppQueries::instance().purchases(kPageSize, std::move(args));
    co_return rows;
}

QCoro::Task<std::vector<Row>> PurchasesPage::readItems(long long purchaseId) {
    std::vector<Row> items = co_await AppQueries::instance().purchaseItems(purchaseId);
    co_return items;
}

InvoiceSheetParts PurchasesPage::sheetParts(const Row& purchase, std::vector<Row> items) const {
    return {.title = QStringLiteral("فاتورة رقم ") + documentNumberInText(purchase) + QStringLiteral(" • ") +
                     text(purchase, "supplier_name"),
            .titleSize = 16,
            .items = std::move(items),
            .priceKey = "cost_price",
            .boldLineTotals = true,
            .footer = QStringLiteral("المدفوع ") + money(number(purchase, "paid")),
            .total = number(purchase, "total")};
}

// Shows the menu over the sheet, or over the page when there is no sheet, and carries out the
// choice. A choice that matches none of the names below does nothing.
QCoro::Task<void> PurchasesPage::invoiceMenu(QPointer<SheetDialog> sheet, QPoint position, Row purchase) {
    QPointer<PurchasesPage> self(this);
    QWidget* over = sheet ? static_cast<QWidget*>(sheet.data()) : this;
    // Built from the user of the moment: without one only printing and the copy.
    QMenu* menu = tpos::invoiceMenu(over);
    addInvoiceAction(menu, AppIcon::Print, theme::navy, QStringLiteral("طباعة"), QStringLiteral("print"));
    addInvoiceAction(menu, AppIcon::Document, theme::navy, QStringLiteral("PDF / واتساب"), QStringLiteral("pdf"));
    // Passed to edit and delete, the two actions that would change the invoice itself; a further
    // return is offered without it.
    const bool returned = hasReturns(purchase);
    if (userCan(permission::editInvoice))
        addChangeAction(menu, AppIcon::Edit, theme::navy, QStringLiteral("تعديل"), QStringLiteral("edit"), returned);
    if (userCan(permission::returns))
        addInvoiceAction(menu, AppIcon::Swap, theme::navy, QStringLiteral("مرتجع"), QStringLiteral("return"));
    if (userCan(permission::editInvoice))
        addChangeAction(menu, AppIcon::Bin, theme::red, QStringLiteral("حذف"), QStringLiteral("delete"), returned);
    const QString chosen = co_await menuChoice(menu, position);
    if (!self) co_return;
    // The widget is picked when the message is shown, not before: the sheet or the whole page may
    // have gone during printing. With both gone the message is dropped.
    auto tell = [&](const QString& text) {
        QWidget* on = sheet ? static_cast<QWidget*>(sheet.data()) : self.data();
        if (on != nullptr) showMessage(on, text);
    };
    auto report = [&](const QString& prefix, const std::exception& error) { tell(prefix + failureText(error)); };
    if (chosen == QStringLiteral("print")) {
        try {
            QCoro::Task<void> task = printing().print(purchase);
            co_await std::move(task);
        } catch (const std::exception& error) {
            report(QStringLiteral("تعذرت الطباعة: "), error);
        }
    } else if (chosen == QStringLiteral("pdf")) {
        try {
            QCoro::Task<SharedCopy> task = printing().share(purchase);
            const SharedCopy copy = co_await std::move(task);
            if (const auto saved = sharedCopyMessage(copy)) tell(*saved);
        } catch (const std::exception& error) {
            report(QStringLiteral("تعذر فتح الملف: "), error);
        }
    } else if (chosen == QStringLiteral("edit")) {
        // The sheet shows lines read before the edit, so it closes before the editor opens.
        if (sheet) sheet->reject();
        co_await openAndReload(editShownPurchase(purchase));
    } else if (chosen == QStringLiteral("return")) {
        if (sheet) sheet->reject();
        co_await openAndReload(new PurchaseReturnPage(purchase));
    } else if (chosen == QStringLiteral("delete")) {
        co_await deleteInvoice(std::move(purchase), sheet);
    }
}

QCoro::Task<void> PurchasesPage::create() { co_await openAndReload(buildNewPurchaseEditor()); }

// Closes the sheet, asks, and deletes only after a yes. The id is taken before the question, so
// the wait cannot affect which purchase is meant.
QCoro::Task<void> PurchasesPage::deleteInvoice(Row purchase, QPointer<SheetDialog> sheet) {
    QPointer<PurchasesPage> self(this);
    if (sheet) sheet->reject();
    const long long id = idOf(purchase);
    auto [dialog, layout] = backofficeDialog(this, QStringLiteral("تأكيد الحذف"), QStringLiteral("deleteDialog"));
    addText(layout,
            QStringLiteral("حذف فاتورة الشراء رقم ") + documentNumberInText(purchase) +
                QStringLiteral("؟\nسيُخصم مخزونها وتعود الحسابات إلى حالتها السابقة."),
            QStringLiteral("deleteMessage"));
    QWidget* buttons = confirmationButtons(dialog, QStringLiteral("إلغاء"), QStringLiteral("حذف"));
    // Finds the button by the object name confirmationButtons gives it; the two names must stay
    // equal.
    makeDangerous(buttons->findChild<QPushButton*>(QStringLiteral("confirmButton")));
    layout->addWidget(buttons);
    const bool sure = co_await dialog->run();
    // Covers both ways of stopping: the page closed during the question, or the answer was no.
    if (!self || !sure) co_return;
    co_await deleteAndReload(BusinessService::instance().deletePurchase({.id = id, .userId = currentUserId()}));
}

}  // namespace tpos
