// The customer's account sheet and the dialogs that read or change one account.
#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "backoffice/customers_page.h"
#include "business/business_service.h"
#include "common/async.h"
#include "database/app_preferences.h"
#include "printing/print_service.h"
#include "queries/app_queries.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/invoice_lines.h"
#include "ui/key_routing.h"
#include "ui/page_parts.h"
#include "ui/row_list.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

constexpr double kStillOwed = 0.000001;

// A key the row lacks is read as a null Json, here and in the two helpers below.
QString text(const Row& row, const char* key) { return QString::fromStdString(jsonString(row.value(key, Json()))); }
double number(const Row& row, const char* key) { return jsonDouble(row.value(key, Json())); }
long long idOf(const Row& row) { return jsonInt(row.value("id", Json())); }

// The ledger without the entries that sales made; a row with no reference_type stays in. The
// account sheet counts these rows and showCustomerMovements lists them, so both must use this
// filter for the number on the button to match the list.
std::vector<Row> movementRows(const std::vector<Row>& ledger) {
    std::vector<Row> rows;
    for (const Row& row : ledger) {
        if (jsonString(row.value("reference_type", Json())) != "sale") rows.push_back(row);
    }
    return rows;
}

// Draws one ledger row by its side. A debit above zero is "عليه" in red with the debit as amount;
// otherwise it is "له" in blue with the credit. A row with debit 0 and credit 30 thus reads "له"
// and 30.
ListLine movementLine(const Row& row) {
    const double debit = number(row, "debit");
    const bool against = debit > 0;
    ListLine line;
    line.leading = against ? QStringLiteral("عليه") : QStringLiteral("له");
    line.leadingColor = against ? theme::red : theme::blue;
    line.title = QString::fromStdString(ledgerEntryTitle(row));
    line.subtitle = shortDate(row.value("created_at", Json()));
    // The presence of the key decides, not its content: a shown_note that is empty still hides the
    // note.
    const QString note = text(row, row.contains("shown_note") ? "shown_note" : "note");
    // A note of spaces alone adds no second line to the subtitle.
    if (!note.trimmed().isEmpty()) line.subtitle += u'\n' + note;
    line.trailing = money(against ? debit : number(row, "credit"));
    line.trailingColor = line.leadingColor;
    return line;
}

}  // namespace

// A button whose face is a layout of three labels: picture, caption and count. The count is fixed
// when the button is made and does not follow later changes.
QPushButton* customerSectionButton(int count, AppIcon icon, const QString& label, std::function<void()> action) {
    auto* button = new QPushButton();
    // Set by hand because a push button sizes itself by its own text and icon, both empty here,
    // and not by the layout inside it.
    button->setMinimumHeight(46);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(14, 0, 14, 0);
    auto* picture = new QLabel();
    picture->setPixmap(iconPixmap(icon, theme::blue, 20));
    auto* caption = new QLabel(label);
    auto* counter = new QLabel(QString::number(count));
    counter->setObjectName(QStringLiteral("sectionCount"));
    counter->setStyleSheet(QStringLiteral("font-weight: 800;"));
    // Without this the labels would take the mouse events lying over them, and the button would
    // react only between them.
    for (QLabel* part : {picture, caption, counter}) part->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(picture);
    row->addWidget(caption);
    row->addStretch(1);
    row->addWidget(counter);
    // The button is also the context of the connection, so the action cannot be called once the
    // button is gone.
    QObject::connect(button, &QPushButton::clicked, button, std::move(action));
    return button;
}

// Reads the account, shows the sheet, and runs the chosen step only after the sheet has closed, so
// the next dialog opens over the page and not over the sheet. The row is taken by value because it
// is needed again after the waits.
QCoro::Task<void> CustomersPage::details(Row customer) {
    QPointer<CustomersPage> self(this);
    const PopupAhead ahead;  // her sheet, once her movements and sales are read
    const long long id = idOf(customer);
    std::vector<Row> ledger = co_await AppQueries::instance().customerLedger(id);
    std::vector<Row> unpaid = co_await AppQueries::instance().customerSales(id, true);
    // The unpaid sales and all sales are two readings, both kept so that the section buttons can
    // show their counts and the lists can open without reading again.
    std::vector<Row> sales = co_await AppQueries::instance().customerSales(id, false);
    if (!self) co_return;
    // Needed here for the count only; showCustomerMovements is given the whole ledger and filters
    // it itself.
    const std::vector<Row> movements = movementRows(ledger);

    enum class Next { Nothing, Unpaid, Movements, AllSales, Edit, Payment, Movement, Deactivate };
    // Stays Nothing when the sheet is closed without a choice, and the switch at the end then does
    // nothing.
    Next next = Next::Nothing;
    auto* sheet = new SheetDialog(this);
    sheet->setObjectName(QStringLiteral("customerSheet"));
    sheet->setLayoutDirection(Qt::RightToLeft);
    // Makes a click handler that notes the step and closes the sheet. next is held by reference:
    // it lives in this coroutine's frame, which waits in run while the sheet is open. The step
    // itself is copied, since chosen ends with the call to choose.
    auto choose = [sheet, &next](Next chosen) {
        return [sheet, &next, chosen] {
            next = chosen;
            sheet->reject();
        };
    };
    auto* layout = new QVBoxLayout(sheet->panel());
    layout->setContentsMargins(24, 20, 24, 18);
    layout->setSpacing(8);
    auto* name = new QLabel(text(customer, "name"));
    // Left to itself a label guesses the format, and a name containing tags would be drawn as rich
    // text.
    name->setTextFormat(Qt::PlainText);
    name->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 800;"));
    layout->addWidget(name);
    auto* phone = new QLabel(text(customer, "phone"));
    phone->setTextFormat(Qt::PlainText);
    phone->setStyleSheet(QStringLiteral("color: #6B7280;"));
    // In a right-to-left layout Qt mirrors AlignRight to the left; AlignAbsolute keeps the number
    // on the right.
    phone->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
    layout->addWidget(phone);
    // A positive balance is what the customer owes. Zero takes that side too and reads "عليه" in
    // red. The word carries the direction, so -40 is shown as "له" with 40 and no sign.
    const double balance = number(customer, "balance");
    auto* balanceLine = new QLabel(balance >= 0 ? QStringLiteral("عليه: ") + money(balance)
                                                : QStringLiteral("له: ") + money(std::fabs(balance)));
    balanceLine->setObjectName(QStringLiteral("balanceLine"));
    balanceLine->setTextFormat(Qt::PlainText);  // the currency as typed
    balanceLine->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 700; color: %1;")
                                   .arg((balance >= 0 ? theme::red : theme::blue).name()));
    layout->addWidget(balanceLine);
    layout->addWidget(thinDivider());

    const QString unpaidLabel = QStringLiteral("الفواتير المتراكمة عليه");
    const QString movementsLabel = QStringLiteral("المبالغ المسددة له / عليه");
    const QString allLabel = QStringLiteral("جميع فواتير العميل");
    QPushButton* unpaidButton = customerSectionButton(static_cast<int>(unpaid.size()), AppIcon::Receipt, unpaidLabel,
                                                      choose(Next::Unpaid));
    QPushButton* movementsButton = customerSectionButton(static_cast<int>(movements.size()), AppIcon::Banknotes,
                                                         movementsLabel, choose(Next::Movements));
    QPushButton* allButton =
        customerSectionButton(static_cast<int>(sales.size()), AppIcon::Receipt, allLabel, choose(Next::AllSales));
    unpaidButton->setObjectName(QStringLiteral("unpaidSection"));
    movementsButton->setObjectName(QStringLiteral("movementsSection"));
    allButton->setObjectName(QStringLiteral("allSalesSection"));
    layout->addWidget(unpaidButton);
    layout->addWidget(movementsButton);
    layout->addWidget(allButton);

    auto* buttons = new QHBoxLayout();
    QToolButton* print = headerButton(AppIcon::Print, QStringLiteral("طباعة كشف الحساب"));
    QToolButton* pdf = headerButton(AppIcon::Document, QStringLiteral("مشاركة كشف الحساب PDF"));
    print->setObjectName(QStringLiteral("printStatement"));
    pdf->setObjectName(QStringLiteral("shareStatement"));
    // Printing keeps the sheet open; its failure shows over the sheet.
    QPointer<SheetDialog> sheetGuard(sheet);
    QObject::connect(print, &QToolButton::clicked, sheet, [sheetGuard, customer] {
        // The sheet and the row are passed as arguments instead of being captured: this lambda is
        // a temporary, and its captures would be gone after the first suspension, while parameters
        // are kept in the coroutine's frame.
        startDetached([](QPointer<SheetDialog> on, Row row) -> QCoro::Task<void> {
            try {
                co_await PrintService::instance().printCustomerStatement(row);
            } catch (const std::exception& error) {
                // The sheet may have been closed while the statement was printing, and then the
                // failure is not shown.
                if (on) showMessage(on, QStringLiteral("تعذرت الطباعة: ") + failureText(error));
            }
        }(sheetGuard, customer));
    });
    QObject::connect(pdf, &QToolButton::clicked, sheet, [sheetGuard, customer] {
        startDetached([](QPointer<SheetDialog> on, Row row) -> QCoro::Task<void> {
            try {
                const SharedCopy copy = co_await PrintService::instance().shareCustomerStatementPdf(row);
                // A message appears only when sharedCopyMessage returns one and the sheet is still
                // open; otherwise the share ends silently.
                if (const auto saved = sharedCopyMessage(copy); saved && on) showMessage(on, *saved);
            } catch (const std::exception& error) {
                if (on) showMessage(on, QStringLiteral("تعذرت المشاركة: ") + failureText(error));
            }
        }(sheetGuard, customer));
    });
    QPushButton* edit = iconTextButton(AppIcon::Edit, theme::navy, QStringLiteral("تعديل"));
    QPushButton* pay = iconTextButton(AppIcon::Banknotes, Qt::white, QStringLiteral("تسجيل دفعة"));
    edit->setObjectName(QStringLiteral("editCustomer"));
    pay->setObjectName(QStringLiteral("recordPayment"));
    theme::makePrimary(pay);
    QObject::connect(edit, &QPushButton::clicked, sheet, choose(Next::Edit));
    QObject::connect(pay, &QPushButton::clicked, sheet, choose(Next::Payment));
    buttons->addWidget(print);
    buttons->addWidget(pdf);
    buttons->addStretch(1);
    buttons->addWidget(edit);
    buttons->addWidget(pay);
    layout->addLayout(buttons);
    QPushButton* movement = iconTextButton(AppIcon::Swap, theme::navy, QStringLiteral("إضافة حركة له / عليه"));
    movement->setObjectName(QStringLiteral("addMovement"));
    QObject::connect(movement, &QPushButton::clicked, sheet, choose(Next::Movement));
    layout->addWidget(movement);
    QPushButton* deactivateButton = iconTextButton(AppIcon::Person, theme::red, QStringLiteral("تعطيل العميل"));
    deactivateButton->setObjectName(QStringLiteral("deactivateCustomer"));
    deactivateButton->setStyleSheet(QStringLiteral("QPushButton { border: none; color: #DC2626; background: transparent; }"));
    QObject::connect(deactivateButton, &QPushButton::clicked, sheet, choose(Next::Deactivate));
    layout->addWidget(deactivateButton);

    co_await sheet->run();
    if (!self) co_return;
    // The lists handed on are those read before the sheet opened, so they match the counts on its
    // buttons. The payment step instead reads the unpaid sales again for itself.
    switch (next) {
        case Next::Nothing: break;
        case Next::Unpaid: co_await self->showCustomerSales(customer, unpaid, unpaidLabel); break;
        case Next::Movements: co_await self->showCustomerMovements(customer, ledger); break;
        case Next::AllSales: co_await self->showCustomerSales(customer, sales, allLabel); break;
        case Next::Edit: co_await self->add(customer); break;
        case Next::Payment: co_await self->payment(customer); break;
        case Next::Movement: co_await self->manualMovement(customer); break;
        case Next::Deactivate: co_await self->deactivate(customer); break;
    }
}

// Serves both the unpaid and the full list; only the rows and the title differ. Choosing a sale
// closes the list, and the sale is then opened over the page.
QCoro::Task<void> CustomersPage::showCustomerSales(Row customer, std::vector<Row> sales, QString title) {
    QPointer<CustomersPage> self(this);
    auto [dialog, layout] =
        backofficeDialog(this, title + QStringLiteral(" • ") + text(customer, "name"), QStringLiteral("customerSales"));
    std::optional<long long> chosen;
    if (sales.empty()) {
        layout->addWidget(centredNotice(QStringLiteral("لا توجد فواتير")));
    } else {
        // What is still owed: allocations of linked payments are taken off.
        auto* model = new RowListModel(
            [](const Row& sale) {
                const double outstanding = number(sale, "outstanding");
                ListLine line;
                line.title = documentNumberInText(sale);
                line.subtitle = shortDate(sale.value("created_at", Json()));
                // In the full list settled sales appear too; they read "مسددة" in blue instead of
                // an amount that would be zero or a rounding remainder.
                line.trailing = outstanding > kStillOwed ? money(outstanding) : QStringLiteral("مسددة");
                line.trailingColor = outstanding > kStillOwed ? theme::red : theme::blue;
                return line;
            },
            dialog);
        model->showRows(sales, true);
        RowListView* list = dialogList(model, QStringLiteral("salesList"));
        // chosen is written by reference into the waiting coroutine's frame. Only the id is kept,
        // because the model belongs to the dialog and its rows should not be relied on after it
        // closes.
        QObject::connect(list, &RowListView::lineClicked, dialog, [dialog, model, &chosen](int row, RowListView::Part) {
            chosen = idOf(*model->rowAt(row));
            dialog->reject();
        });
        layout->addWidget(list);
    }
    addCloseButton(dialog, layout);
    co_await dialog->run();
    // chosen is empty when the list was left by its close button, and there is nothing to open.
    if (!self || !chosen) co_return;
    co_await self->showCustomerSale(*chosen);
}

// Takes only the id and reads the sale afresh, so its figures are current even if the list it was
// chosen from is older.
QCoro::Task<void> CustomersPage::showCustomerSale(long long saleId) {
    QPointer<CustomersPage> self(this);
    const PopupAhead ahead;  // the sale, once read
    std::optional<Row> sale = co_await AppQueries::instance().saleById(saleId);
    if (!self) co_return;
    // The sale may not be found even though a list showed it a moment ago, as the list was read
    // earlier.
    if (!sale) {
        showMessage(this, QStringLiteral("الفاتورة غير موجودة"));
        co_return;
    }
    std::vector<Row> items = co_await AppQueries::instance().saleItems(saleId);
    if (!self) co_return;
    auto [dialog, layout] = backofficeDialog(this, QStringLiteral("فاتورة ") + documentNumberInText(*sale),
                                             QStringLiteral("customerSale"));
    // The function that draws a line sees only its row and not the index, so the number is written
    // into the row first, counting from 1. This has to come before showRows, which hands the rows
    // to the model.
    for (size_t i = 0; i < items.size(); ++i) items[i]["position"] = static_cast<long long>(i + 1);
    auto* model = new RowListModel(
        [](const Row& item) {
            ListLine line;
            line.leading = QString::number(jsonInt(item.value("position", Json())));
            line.title = text(item, "product_name");
            line.subtitle = smartNumber(number(item, "quantity")) + QStringLiteral(" × ") + money(number(item, "price"));
            line.trailing = money(number(item, "total"));
            line.trailingBold = false;
            return line;
        },
        dialog);
    model->showRows(items, true);
    layout->addWidget(dialogList(model, QStringLiteral("itemsList")));
    layout->addWidget(thinDivider());
    const double total = number(*sale, "total");
    const double paid = number(*sale, "paid");
    // The remainder is the sale's own outstanding figure; it is not worked out here as total minus
    // paid.
    QLabel* totals = addText(layout,
                             QStringLiteral("الإجمالي ") + money(total) + QStringLiteral("\nالمدفوع ") + money(paid) +
                                 QStringLiteral("\nالمتبقي ") + money(number(*sale, "outstanding")),
                             QStringLiteral("saleTotals"));
    totals->setStyleSheet(QStringLiteral("font-weight: 700;"));
    addCloseButton(dialog, layout);
    co_await dialog->run();
}

// Lists the movements, and a click depends on the entry's type: a payment closes the list and
// opens for editing, a manual movement asks for its deletion over the list, and other entries do
// nothing.
QCoro::Task<void> CustomersPage::showCustomerMovements(Row customer, std::vector<Row> ledger) {
    QPointer<CustomersPage> self(this);
    const std::vector<Row> rows = movementRows(ledger);
    auto [dialog, layout] = backofficeDialog(
        this, QStringLiteral("المبالغ المسددة له / عليه • ") + text(customer, "name"), QStringLiteral("customerMovements"));
    std::optional<Row> payment;
    if (rows.empty()) {
        layout->addWidget(centredNotice(QStringLiteral("لا توجد مبالغ مسددة أو حركات")));
    } else {
        auto* model = new RowListModel(movementLine, dialog);
        model->showRows(rows, true);
        RowListView* list = dialogList(model, QStringLiteral("movementsList"));
        // Handed to removeManualMovement, which runs detached and may still be waiting when this
        // list has been closed.
        QPointer<QDialog> guard(dialog);
        QObject::connect(list, &RowListView::lineClicked, dialog,
                         [self, dialog, guard, model, &payment](int index, RowListView::Part) {
                             const Row& row = *model->rowAt(index);
                             const std::string type = jsonString(row.value("entry_type", Json()));
                             if (type == "payment") {
                                 // Copied, not pointed to: the row is used after the dialog has
                                 // ended, and the model holding it is the dialog's child.
                                 payment = row;
                                 dialog->reject();
                             } else if (type == "manual" && self) {
                                 // Here the list stays open beneath the question;
                                 // removeManualMovement closes it once the deletion has succeeded.
                                 startDetached(self->removeManualMovement(guard, row));
                             }
                         });
        layout->addWidget(list);
    }
    addCloseButton(dialog, layout);
    co_await dialog->run();
    // Left empty by the close button and by a deletion, so editing follows only the click on a
    // payment.
    if (!self || !payment) co_return;
    co_await self->editPayment(customer, *payment);
}

// Takes a payment, optionally tied to chosen unpaid sales. Those sales are read before the dialog
// opens, and the section for linking them is left out when there are none.
QCoro::Task<void> CustomersPage::payment(Row customer) {
    QPointer<CustomersPage> self(this);
    const PopupAhead ahead;  // the payment dialog, once her unpaid sales are read
    const long long customerId = idOf(customer);
    const std::vector<Row> unpaid = co_await AppQueries::instance().customerSales(customerId, true);
    if (!self) co_return;
    auto [dialog, layout] =
        backofficeDialog(this, QStringLiteral("دفعة من ") + text(customer, "name"), QStringLiteral("paymentDialog"));
    QLineEdit* amount = addField(layout, QStringLiteral("المبلغ"), QString(), QStringLiteral("amountField"), true);
    // Ticked sales in the order they were ticked: clearing and ticking again moves one to the end.
    std::vector<long long> chosen;
    if (!unpaid.empty()) {
        QLabel* heading = addText(layout, QStringLiteral("اربط الدفعة بفواتير محددة (اختياري)"));
        heading->setStyleSheet(QStringLiteral("font-weight: 700;"));
        auto* boxes = new QWidget();
        auto* boxesLayout = new QVBoxLayout(boxes);
        boxesLayout->setContentsMargins(0, 0, 0, 0);
        for (const Row& sale : unpaid) {
            const QString due = text(sale, "due_date");
            auto* box = new QCheckBox(
                QStringLiteral("فاتورة ") + documentNumberInText(sale) + u'\n' +
                (due.isEmpty() ? QStringLiteral("دون استحقاق") : QStringLiteral("تستحق ") + due) +
                QStringLiteral(" • ") + money(number(sale, "outstanding")));
            const long long saleId = idOf(sale);
            box->setObjectName(QStringLiteral("sale_%1").arg(saleId));
            // Erasing before adding also keeps an id from standing twice. Ticking 5, then 7, then
            // clearing and ticking 5 again gives 7, 5, and the ids are sent in that order. saleId
            // is copied, since it ends with each turn of the loop.
            QObject::connect(box, &QCheckBox::toggled, dialog, [&chosen, saleId](bool on) {
                std::erase(chosen, saleId);
                if (on) chosen.push_back(saleId);
            });
            boxesLayout->addWidget(box);
        }
        auto* scroll = new QScrollArea();
        scroll->setWidget(boxes);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        // High enough for the boxes plus 4 pixels, up to 300: boxes of 120 give 124, while 500 is
        // held at 300 and the rest is reached by scrolling. The height can only be taken after the
        // boxes have been added.
        scroll->setMinimumHeight(std::min(boxes->sizeHint().height() + 4, 300));
        layout->addWidget(scroll);
    }
    layout->addWidget(dialogButtons(dialog, QStringLiteral("إلغاء"), QStringLiteral("قبض وربط")));
    amount->setFocus();
    const bool confirmed = co_await dialog->run();
    if (!self || !confirmed) co_return;
    const double value = amountOf(amount);
    const std::vector<long long> saleIds = chosen;
    try {
        // With no box ticked the list of sales is empty, and the payment goes out naming no
        // invoice.
        auto task = BusinessService::instance().customerPayment(
            {.amount = value, .customerId = customerId, .userId = currentUserId(), .saleIds = saleIds});
        co_await std::move(task);
    } catch (const std::exception& error) {
        if (self) showMessage(self, failureText(error));
        co_return;
    }
    if (!self) co_return;
    // The payment changes the customer's balance, so the list is read again from the start instead
    // of being adjusted here.
    co_await self->load(true);
}

// Changes the amount and the note of a recorded payment. The linked sales are shown for
// information and cannot be chosen here.
QCoro::Task<void> CustomersPage::editPayment(Row customer, Row entry) {
    QPointer<CustomersPage> self(this);
    const PopupAhead ahead;  // the payment's dialog, once what it paid is read
    const long long entryId = idOf(entry);
    const std::vector<Row> allocations = co_await AppQueries::instance().paymentAllocations(entryId);
    const std::vector<Row> unpaid = co_await AppQueries::instance().customerSales(idOf(customer), true);
    if (!self) co_return;
    std::vector<long long> linked;
    QStringList numbers;
    for (const Row& allocation : allocations) {
        const long long saleId = jsonInt(allocation.value("sale_id", Json()));
        // One sale can appear in several allocations, and its number should be shown once:
        // allocations of sales 4, 4 and 9 leave two numbers. The first appearance sets the order.
        if (std::find(linked.begin(), linked.end(), saleId) != linked.end()) continue;
        linked.push_back(saleId);
        numbers << documentNumberInText(allocation);  // the allocation carries its sale's invoice_no
    }
    auto [dialog, layout] =
        backofficeDialog(this, QStringLiteral("تعديل دفعة ") + text(customer, "name"), QStringLiteral("editPaymentDialog"));
    // A payment stands on the credit side of the ledger, so its amount is read from there.
    QLineEdit* amount = addField(layout, QStringLiteral("المبلغ"),
                                 QString::fromStdString(doubleSettingText(number(entry, "credit"))),
                                 QStringLiteral("amountField"), true);
    // The stored note begins with the linked invoices; the operation writes that beginning again.
    QLineEdit* note = addField(layout, QStringLiteral("ملاحظة"),
                               QString::fromStdString(withoutLinkedBeginning(jsonString(entry.value("note", Json())))),
                               QStringLiteral("noteField"));
    // The line is left out only when there is nothing to link at all: no linked sale and no unpaid
    // one. With unpaid sales but no link it says "لا يوجد".
    if (!linked.empty() || !unpaid.empty()) {
        addText(layout, QStringLiteral("الفواتير المرتبطة: ") +
                            (numbers.isEmpty() ? QStringLiteral("لا يوجد") : numbers.join(QStringLiteral(", "))),
                QStringLiteral("linkedInvoices"));
    }
    layout->addWidget(dialogButtons(dialog, QStringLiteral("إلغاء"), QStringLiteral("حفظ التعديل")));
    amount->setFocus();
    const bool confirmed = co_await dialog->run();
    if (!self || !confirmed) co_return;
    const double value = amountOf(amount);
    const std::string noteText = note->text().trimmed().toStdString();
    try {
        // The sales it names stay, also those it holds nothing of now and those not on this computer.
        auto task = BusinessService::instance().editCustomerPayment(
            {.amount = value, .id = entryId, .note = noteText, .userId = currentUserId(), .salesUnchanged = true});
        co_await std::move(task);
    } catch (const std::exception& error) {
        // By now the dialog has been answered, so the failure is shown over the page, and the list
        // is not reloaded.
        if (self) showMessage(self, failureText(error));
        co_return;
    }
    if (!self) co_return;
    co_await self->load(true);
}

// Writes a movement by hand in either direction. As the two labels say, "عليه" pays out of the
// cash box and "له" takes money into it, so the choice affects the box as well as the account.
QCoro::Task<void> CustomersPage::manualMovement(Row customer) {
    QPointer<CustomersPage> self(this);
    auto [dialog, layout] =
        backofficeDialog(this, QStringLiteral("حركة حساب ") + text(customer, "name"), QStringLiteral("movementDialog"));
    auto* segments = new QHBoxLayout();
    segments->setSpacing(0);
    auto* group = new QButtonGroup(dialog);
    const std::pair<bool, const char*> directions[] = {{true, "عليه — صرف من الصندوق"}, {false, "له — قبض في الصندوق"}};
    for (const auto& [debit, label] : directions) {
        auto* segment = new QPushButton(QString::fromUtf8(label));
        segment->setObjectName(debit ? QStringLiteral("debitSegment") : QStringLiteral("creditSegment"));
        segment->setCheckable(true);
        // The debit side starts checked. As the group is exclusive, a click can move the choice
        // but not clear it, so a direction is set whenever the dialog is confirmed.
        segment->setChecked(debit);
        segment->setStyleSheet(QStringLiteral("QPushButton:checked { background: #EEF3FE; border-color: #2563EB;"
                                              " color: #2563EB; font-weight: 700; }"));
        // The ids are given explicitly because checkedId is compared with 1 below; ids that Qt
        // assigns itself are negative, and -1 means that no button is checked.
        group->addButton(segment, debit ? 1 : 0);
        segments->addWidget(segment);
    }
    group->setExclusive(true);
    layout->addLayout(segments);
    QLineEdit* amount = addField(layout, QStringLiteral("المبلغ"), QString(), QStringLiteral("amountField"), true);
    QLineEdit* note = addField(layout, QStringLiteral("البيان / الملاحظة"), QString(), QStringLiteral("noteField"));
    layout->addWidget(dialogButtons(dialog, QStringLiteral("إلغاء"), QStringLiteral("حفظ الحركة")));
    amount->setFocus();
    const bool confirmed = co_await dialog->run();
    if (!self || !confirmed) co_return;
    // Read after the dialog is confirmed: 1 is the debit segment, 0 the credit one.
    const bool debit = group->checkedId() == 1;
    const double value = amountOf(amount);
    const std::string noteText = note->text().trimmed().toStdString();
    try {
        auto task = BusinessService::instance().customerManualMovement(
            {.amount = value, .customerId = idOf(customer), .debit = debit, .note = noteText, .userId = currentUserId()});
        co_await std::move(task);
    } catch (const std::exception& error) {
        if (self) showMessage(self, failureText(error));
        co_return;
    }
    if (!self) co_return;
    co_await self->load(true);
}

// Asks, deletes, then closes the movements list and reloads the customers. It is started detached
// from a click in that list, so both the list and the page can go while it waits; each is held by
// a QPointer and tested before use.
QCoro::Task<void> CustomersPage::removeManualMovement(QPointer<QDialog> movements, Row entry) {
    QPointer<CustomersPage> self(this);
    // The question belongs over the list it came from; without a list it opens over the page.
    QWidget* over = movements ? static_cast<QWidget*>(movements.data()) : this;
    auto [dialog, layout] = backofficeDialog(over, QStringLiteral("حذف الحركة"), QStringLiteral("removeMovement"));
    addText(layout,
            QString::fromStdString(ledgerEntryTitle(entry)) +
                QStringLiteral("\nسيعود الرصيد إلى ما كان عليه، ويُلغى ما حرّكته من الصندوق."),
            QStringLiteral("removeMessage"));
    QWidget* buttons = confirmationButtons(dialog, QStringLiteral("تراجع"), QStringLiteral("حذف"));
    // The button is found by its object name, so this depends on confirmationButtons naming it
    // "confirmButton".
    makeDangerous(buttons->findChild<QPushButton*>(QStringLiteral("confirmButton")));
    layout->addWidget(buttons);
    const bool sure = co_await dialog->run();
    if (!self || !sure) co_return;
    try {
        // The entry comes from the customer's ledger, so its id is meant for the table named here;
        // the operation needs both to find the row.
        auto task = BusinessService::instance().deleteManualMovement(
            {.id = idOf(entry), .table = "customer_ledger", .userId = currentUserId()});
        co_await std::move(task);
    } catch (const std::exception& error) {
        // The list may have been closed during the deletion, so the page is the second choice. If
        // both are gone the pointer is null and the failure is not shown.
        QWidget* on = movements ? static_cast<QWidget*>(movements.data()) : self.data();
        if (on) showMessage(on, QStringLiteral("تعذر الحذف: ") + failureText(error));
        co_return;
    }
    // The open list still holds the deleted row, so it is closed instead of refreshed. Its own
    // coroutine then ends with no payment chosen. This comes before the test of self because it
    // needs only the list.
    if (movements) movements->reject();
    if (!self) co_return;
    co_await self->load(true);
    // self is tested once more because the reload is another wait; the message appears only after
    // the list has been read again.
    if (self) showMessage(self, QStringLiteral("حُذفت الحركة"));
}

}  // namespace tpos
