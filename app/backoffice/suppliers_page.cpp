/*
 * Lists the shop's suppliers with search, sorting and paging, and lets the user add, change and
 * deactivate them, read their ledger and record or correct payments and manual movements. Rows
 * travel from AppQueries through readPage() to the loader, whose callback hands them to the list
 * model; writes go to BusinessService and end in load(true), so balances are read again rather
 * than adjusted on screen. The dialogs are coroutines that may outlive the page, so each holds a
 * QPointer to it and tests that after a wait before touching members. Rows are passed to them by
 * value, because the model may replace its own meanwhile.
 */
#include "backoffice/suppliers_page.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "account/auth_service.h"
#include "business/business_service.h"
#include "common/async.h"
#include "database/app_preferences.h"
#include "queries/app_queries.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/key_routing.h"
#include "ui/navigation.h"
#include "ui/page_names.h"
#include "ui/page_parts.h"
#include "ui/paged_loader.h"
#include "ui/row_list.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

// A key absent from the row is read as a null Json, so absent and null columns reach the converter
// in the same form.
QString text(const Row& row, const char* key) { return QString::fromStdString(jsonString(row.value(key, Json()))); }
double number(const Row& row, const char* key) { return jsonDouble(row.value(key, Json())); }
long long idOf(const Row& row) { return jsonInt(row.value("id", Json())); }

// What the shop owes is red; nothing or a credit with the supplier is blue.
QColor owedColor(double balance) { return balance > 0 ? theme::red : theme::blue; }

// Turns one supplier into a list line: id 12 gives a title starting "12 • " followed by the name.
// A positive balance is coloured as owed; zero takes the other colour, because the test in
// owedColor() is strict.
ListLine supplierLine(const Row& row) {
    const double balance = number(row, "balance");
    ListLine line;
    line.title = QString::number(idOf(row)) + QStringLiteral(" • ") + text(row, "name");
    line.titleBold = true;
    line.subtitle = text(row, "phone");
    line.trailing = money(balance);
    line.trailingColor = owedColor(balance);
    // This text belongs to the trailing part of the line. The constructor sends a click on that
    // part to payment() and a click elsewhere on the line to details(), so the wording and that
    // routing must change together.
    line.trailingLink = QStringLiteral("تسجيل دفعة");
    return line;
}

// Shows one ledger entry with both its credit and its debit, whichever side it was booked on. The
// running balance comes with the row and is not summed here, so the lines do not depend on the
// order in which they are drawn.
ListLine ledgerLine(const Row& entry) {
    ListLine line;
    line.title = QString::fromStdString(ledgerEntryTitle(entry));
    line.subtitle = shortDate(entry.value("created_at", Json())) + QStringLiteral("\nله ") +
                    money(number(entry, "credit")) + QStringLiteral(" • عليه ") + money(number(entry, "debit"));
    // Trimming serves only the test: a note of nothing but spaces adds no extra line, while a real
    // note is appended exactly as stored.
    const QString note = text(entry, "note");
    if (!note.trimmed().isEmpty()) line.subtitle += u'\n' + note;
    line.trailing = QStringLiteral("الرصيد ") + money(number(entry, "running_balance"));
    return line;
}

}  // namespace

// Builds the controls, then wires them, then starts the first read. The model must be declared
// before the list in the class, since members are initialised in declaration order and the list's
// initialiser takes the model.
SuppliersPage::SuppliersPage(QWidget* parent)
    : QWidget(parent),
      search_(searchField(QStringLiteral("اسم المورد أو الهاتف"))),
      searchTimer_(new QTimer(this)),
      model_(new RowListModel(supplierLine, this)),
      list_(new RowListView(model_)) {
    setObjectName(QStringLiteral("suppliersPage"));
    setLayoutDirection(Qt::RightToLeft);
    // The page size given here is also the limit readPage() asks for; keep the two equal, or the
    // loader and the query disagree about what a page is. The callback is set at once, before the
    // first load at the end of the constructor can need it.
    loader_ = new PagedLoader(kPageSize, 250, [this](long long offset, bool reset) { return readPage(offset, reset); }, this);
    loader_->onLoaded = [this](bool reset) { showLoaded(reset); };

    auto* actions = new QWidget();
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    // The chosen order is stored before the reload starts, because readPage() takes it from the
    // member and not from an argument.
    actionRow->addWidget(partySortButton(QStringLiteral("ترتيب الموردين"), [this](QString sort) {
        sort_ = sort;
        startDetached(load(true));
    }));
    QToolButton* add = addButton();
    connect(add, &QToolButton::clicked, this, [this] { startDetached(edit()); });
    actionRow->addWidget(add);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new PageHeader(QStringLiteral("الموردون"), QString(), actions));
    auto* searchBox = new QWidget();
    auto* searchLayout = new QVBoxLayout(searchBox);
    searchLayout->setContentsMargins(18, 0, 18, 10);
    search_->setObjectName(QStringLiteral("searchField"));
    searchLayout->addWidget(search_);
    layout->addWidget(searchBox);
    auto* stack = new QStackedWidget();
    empty_ = new EmptyState(AppIcon::Lorry, QStringLiteral("لا يوجد موردون"));
    stack->addWidget(empty_);
    stack->addWidget(list_);
    list_->setObjectName(QStringLiteral("supplierList"));
    layout->addWidget(stack, 1);
    // Fills the view before the first read has finished, so the page has a defined state from the
    // start. It must come after the list was added to the stack, because showLoaded() finds the
    // stack as the list's parent.
    showLoaded(true);

    searchTimer_->setSingleShot(true);
    searchTimer_->setInterval(300);
    // Every change of the text restarts the single-shot timer, so a query runs only once typing
    // pauses. With changes at 0, 100 and 200 ms the timer fires once, at about 500 ms, instead of
    // three reloads.
    connect(search_, &QLineEdit::textChanged, searchTimer_, qOverload<>(&QTimer::start));
    connect(searchTimer_, &QTimer::timeout, this, [this] { startDetached(load(true)); });
    loader_->follow(list_->verticalScrollBar());
    // The pointer is into the model's rows and may be null, hence the test. It is dereferenced
    // into a by-value parameter straight away, so the started coroutine keeps its own copy even if
    // a reload replaces the rows while its dialog is open.
    connect(list_, &RowListView::lineClicked, this, [this](int row, RowListView::Part part) {
        const Row* supplier = model_->rowAt(row);
        if (supplier == nullptr) return;
        if (part == RowListView::Part::Trailing) {
            startDetached(payment(*supplier));
        } else {
            startDetached(details(*supplier));
        }
    });
    connect(list_, &RowListView::lineHeld, this, [this](int row) {
        if (const Row* supplier = model_->rowAt(row)) startDetached(deactivate(*supplier));
    });
    // Started last, when the loader's callback, the list and the signal connections are all in
    // place.
    startDetached(load(true));
}

SuppliersPage::~SuppliersPage() = default;

// Only waits for the loader; the display is updated by showLoaded(), which the loader calls
// through onLoaded. Callers pass true after a change.
QCoro::Task<void> SuppliersPage::load(bool reset) {
    QCoro::Task<void> task = loader_->load(reset);
    co_await std::move(task);
}

// The reset flag is left unnamed because the query depends on the offset alone. The search text
// and sort order are read from the page at the moment of the call.
QCoro::Task<std::vector<Row>> SuppliersPage::readPage(long long offset, bool) {
    PartyListArgs args{.query = search_->text().toStdString(), .sort = sort_.toStdString(), .limit = kPageSize,
                       .offset = offset};
    co_return co_await AppQueries::instance().suppliers(std::move(args));
}

// Passes the loader's rows to the model, with whether more can follow, and then picks between the
// list and the empty notice. The cast relies on the list sitting directly in the stacked widget:
// wrapping the list in another container would make it invalid.
void SuppliersPage::showLoaded(bool reset) {
    model_->showRows(loader_->rows(), reset, loader_->hasMore());
    auto* stack = static_cast<QStackedWidget*>(list_->parentWidget());
    // The cast gives both branches of the conditional one pointer type, which two unrelated widget
    // classes would not have by themselves.
    stack->setCurrentWidget(loader_->rows().empty() ? empty_ : static_cast<QWidget*>(list_));
}

// Reached by holding a line, so it asks first. The page is tested both after the question and
// after the write, since it can be closed during either wait.
QCoro::Task<void> SuppliersPage::deactivate(Row supplier) {
    QPointer<SuppliersPage> self(this);
    const QString question = QStringLiteral("تعطيل المورد ") + text(supplier, "name") + u'؟';
    const bool sure = co_await askConfirmation(this, question);
    if (!self || !sure) co_return;
    auto task = BusinessService::instance().archiveParty({.id = idOf(supplier), .type = "supplier", .userId = currentUserId()});
    co_await std::move(task);
    if (!self) co_return;
    co_await self->load(true);
}

// Shows the supplier's ledger in a sheet. Buttons and payment lines do not open the next dialog
// themselves: they note the choice in a local variable and close the sheet, and the switch at the
// end acts on it. Purchases and manual entries are handled while the sheet stays open.
QCoro::Task<void> SuppliersPage::details(Row supplier) {
    QPointer<SuppliersPage> self(this);
    const PopupAhead ahead;  // the supplier's sheet, once the ledger is read
    std::vector<Row> ledger = co_await AppQueries::instance().supplierLedger(idOf(supplier));
    if (!self) co_return;

    enum class Next { Nothing, Edit, Payment, Movement, EditPayment };
    Next next = Next::Nothing;
    // Holds a copy of the clicked payment, because the model that owns the original belongs to the
    // sheet. It is set in the same click that chooses EditPayment, and only that case dereferences
    // it.
    std::optional<Row> paymentEntry;
    auto* sheet = new SheetDialog(this);
    sheet->setObjectName(QStringLiteral("supplierSheet"));
    sheet->setLayoutDirection(Qt::RightToLeft);
    // Makes a click handler that records a choice and closes the sheet. The handlers refer to a
    // local of this coroutine, which stays alive while it is suspended in the sheet's run(); they
    // must not be connected to anything that outlasts that.
    auto choose = [sheet, &next](Next chosen) {
        return [sheet, &next, chosen] {
            next = chosen;
            sheet->reject();
        };
    };
    auto* layout = new QVBoxLayout(sheet->panel());
    layout->setContentsMargins(24, 20, 24, 18);
    layout->setSpacing(8);
    auto* name = new QLabel(text(supplier, "name"));
    name->setTextFormat(Qt::PlainText);
    name->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 800;"));
    layout->addWidget(name);
    auto* phone = new QLabel(text(supplier, "phone"));
    phone->setTextFormat(Qt::PlainText);
    phone->setStyleSheet(QStringLiteral("color: #6B7280;"));
    // In a right-to-left layout Qt mirrors AlignRight to the left edge. AlignAbsolute turns the
    // mirroring off, so the number stays on the physical right.
    phone->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
    layout->addWidget(phone);
    const double balance = number(supplier, "balance");
    // The wording carries the sign, so a negative balance is shown as a positive sum: 150 reads as
    // 150 due to the supplier, -40 as a credit of 40 held with them. Zero uses the first wording
    // but not the owed colour.
    auto* balanceLine = new QLabel(balance >= 0 ? QStringLiteral("مستحق للمورد: ") + money(balance)
                                                : QStringLiteral("رصيد لنا عند المورد: ") + money(std::fabs(balance)));
    balanceLine->setObjectName(QStringLiteral("balanceLine"));
    balanceLine->setTextFormat(Qt::PlainText);  // the currency as typed
    balanceLine->setStyleSheet(
        QStringLiteral("font-size: 17px; font-weight: 700; color: %1;").arg(owedColor(balance).name()));
    layout->addWidget(balanceLine);
    layout->addWidget(thinDivider());
    if (ledger.empty()) {
        layout->addWidget(centredNotice(QStringLiteral("لا توجد حركات حساب")));
    } else {
        auto* model = new RowListModel(ledgerLine, sheet);
        model->showRows(ledger, true);
        RowListView* list = dialogList(model, QStringLiteral("ledgerList"));
        // Becomes null when the sheet is destroyed. The coroutines started from a click receive it
        // instead of the raw pointer, because they can still be running after the sheet has gone.
        QPointer<QDialog> guard(sheet);
        // A payment is corrected after the sheet closes; a purchase opens over the sheet; a
        // manual entry is removed from it.
        QObject::connect(list, &RowListView::lineClicked, sheet,
                         [self, sheet, guard, model, &next, &paymentEntry](int index, RowListView::Part) {
                             const Row& entry = *model->rowAt(index);
                             const std::string type = jsonString(entry.value("entry_type", Json()));
                             const Json& reference = entry.value("reference_id", Json());
                             // The order of the tests matters: a payment is always corrected as a
                             // payment, even if it refers to a purchase. A purchase opens only
                             // with a reference that is neither null nor zero, and the null test
                             // comes before the conversion. Entries that match no branch ignore
                             // the click.
                             if (type == "payment") {
                                 paymentEntry = entry;
                                 next = Next::EditPayment;
                                 sheet->reject();
                             } else if (jsonString(entry.value("reference_type", Json())) == "purchase" &&
                                        !reference.is_null() && jsonInt(reference) != 0) {
                                 if (self) startDetached(self->showPurchase(jsonInt(reference), QPointer<QWidget>(guard.data())));
                             } else if (type == "manual") {
                                 if (self) startDetached(self->removeManualMovement(guard, entry));
                             }
                         });
        layout->addWidget(list, 1);
    }
    auto* buttons = new QHBoxLayout();
    QPushButton* editButton = iconTextButton(AppIcon::Edit, theme::navy, QStringLiteral("تعديل"));
    QPushButton* payButton = iconTextButton(AppIcon::Banknotes, Qt::white, QStringLiteral("تسجيل دفعة"));
    editButton->setObjectName(QStringLiteral("editSupplier"));
    payButton->setObjectName(QStringLiteral("recordPayment"));
    theme::makePrimary(payButton);
    QObject::connect(editButton, &QPushButton::clicked, sheet, choose(Next::Edit));
    QObject::connect(payButton, &QPushButton::clicked, sheet, choose(Next::Payment));
    buttons->addWidget(editButton, 1);
    buttons->addWidget(payButton, 1);
    layout->addLayout(buttons);
    QPushButton* movement = iconTextButton(AppIcon::Swap, theme::navy, QStringLiteral("إضافة حركة له / عليه"));
    movement->setObjectName(QStringLiteral("addMovement"));
    QObject::connect(movement, &QPushButton::clicked, sheet, choose(Next::Movement));
    layout->addWidget(movement);

    // The result of run() is not used, since the choices also close the sheet with reject().
    // Dismissing it leaves the choice at Nothing, and the switch then does nothing.
    co_await sheet->run();
    if (!self) co_return;
    switch (next) {
        case Next::Nothing: break;
        case Next::Edit: co_await self->edit(supplier); break;
        case Next::Payment: co_await self->payment(supplier); break;
        case Next::Movement: co_await self->manualMovement(supplier); break;
        case Next::EditPayment: co_await self->editPayment(supplier, *paymentEntry); break;
    }
}

// Asks for an amount and books it as a payment to the supplier. The field is read after the dialog
// has closed, and only once the page is known to exist, because the dialog was created over the
// page.
QCoro::Task<void> SuppliersPage::payment(Row supplier) {
    QPointer<SuppliersPage> self(this);
    auto [dialog, layout] =
        backofficeDialog(this, QStringLiteral("دفعة إلى ") + text(supplier, "name"), QStringLiteral("supplierPayment"));
    QLineEdit* amount = addField(layout, QStringLiteral("المبلغ"), QString(), QStringLiteral("amountField"), true);
    layout->addWidget(dialogButtons(dialog, QStringLiteral("إلغاء"), QStringLiteral("دفع")));
    amount->setFocus();
    const bool confirmed = co_await dialog->run();
    if (!self || !confirmed) co_return;
    const double value = amountOf(amount);
    try {
        auto task = BusinessService::instance().supplierPayment(
            {.amount = value, .supplierId = idOf(supplier), .userId = currentUserId()});
        co_await std::move(task);
    } catch (const std::exception& error) {
        // The page may have closed while the write was running, so it is tested again before the
        // message. Returning here skips the reload, as nothing was confirmed as changed.
        if (self) showMessage(self, failureText(error));
        co_return;
    }
    if (!self) co_return;
    co_await self->load(true);
}

// Corrects an existing payment. The write is addressed by the ledger entry's id; the supplier row
// only supplies the name in the title. The amount starts from the entry's debit, the side on which
// a payment to a supplier is held.
QCoro::Task<void> SuppliersPage::editPayment(Row supplier, Row entry) {
    QPointer<SuppliersPage> self(this);
    auto [dialog, layout] = backofficeDialog(this, QStringLiteral("تعديل دفعة ") + text(supplier, "name"),
                                             QStringLiteral("editSupplierPayment"));
    QLineEdit* amount =
        addField(layout, QStringLiteral("المبلغ"), QString::fromStdString(doubleSettingText(number(entry, "debit"))),
                 QStringLiteral("amountField"), true);
    QLineEdit* note = addField(layout, QStringLiteral("ملاحظة"), text(entry, "note"), QStringLiteral("noteField"));
    layout->addWidget(dialogButtons(dialog, QStringLiteral("إلغاء"), QStringLiteral("حفظ التعديل")));
    amount->setFocus();
    const bool confirmed = co_await dialog->run();
    if (!self || !confirmed) co_return;
    const double value = amountOf(amount);
    const std::string noteText = note->text().trimmed().toStdString();
    try {
        auto task = BusinessService::instance().editSupplierPayment(
            {.amount = value, .id = idOf(entry), .note = noteText, .userId = currentUserId()});
        co_await std::move(task);
    } catch (const std::exception& error) {
        if (self) showMessage(self, failureText(error));
        co_return;
    }
    if (!self) co_return;
    co_await self->load(true);
}

// Books an entry on either side of the account. The side is chosen with two joined buttons and
// travels to the service as a boolean, not as the sign of the amount.
QCoro::Task<void> SuppliersPage::manualMovement(Row supplier) {
    QPointer<SuppliersPage> self(this);
    auto [dialog, layout] =
        backofficeDialog(this, QStringLiteral("حركة حساب ") + text(supplier, "name"), QStringLiteral("supplierMovement"));
    auto* segments = new QHBoxLayout();
    segments->setSpacing(0);
    auto* group = new QButtonGroup(dialog);
    // The credit button comes first and starts checked. The group ids are 1 for credit and 0 for
    // debit, and since the group is exclusive one of them stays checked, so comparing checkedId()
    // with 1 below is enough to tell the sides apart.
    for (const bool credit : {true, false}) {
        auto* segment = new QPushButton(credit ? QStringLiteral("له") : QStringLiteral("عليه"));
        segment->setObjectName(credit ? QStringLiteral("creditSegment") : QStringLiteral("debitSegment"));
        segment->setCheckable(true);
        segment->setChecked(credit);
        segment->setStyleSheet(QStringLiteral("QPushButton:checked { background: #EEF3FE; border-color: #2563EB;"
                                              " color: #2563EB; font-weight: 700; }"));
        group->addButton(segment, credit ? 1 : 0);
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
    const bool credit = group->checkedId() == 1;
    const double value = amountOf(amount);
    const std::string noteText = note->text().trimmed().toStdString();
    try {
        auto task = BusinessService::instance().supplierManualMovement(
            {.amount = value, .credit = credit, .note = noteText, .supplierId = idOf(supplier), .userId = currentUserId()});
        co_await std::move(task);
    } catch (const std::exception& error) {
        if (self) showMessage(self, failureText(error));
        co_return;
    }
    if (!self) co_return;
    co_await self->load(true);
}

// Removes a manual entry after a confirmation shown over the supplier's sheet, or over the page if
// the sheet has gone. A failure leaves the sheet open.
QCoro::Task<void> SuppliersPage::removeManualMovement(QPointer<QDialog> sheet, Row entry) {
    QPointer<SuppliersPage> self(this);
    QWidget* over = sheet ? static_cast<QWidget*>(sheet.data()) : this;
    auto [dialog, layout] = backofficeDialog(over, QStringLiteral("حذف الحركة"), QStringLiteral("removeMovement"));
    addText(layout,
            QString::fromStdString(ledgerEntryTitle(entry)) +
                QStringLiteral("\nسيعود الرصيد إلى ما كان عليه، ويُلغى ما حرّكته من الصندوق."),
            QStringLiteral("removeMessage"));
    QWidget* buttons = confirmationButtons(dialog, QStringLiteral("تراجع"), QStringLiteral("حذف"));
    // The button is found by its object name, so this depends on confirmationButtons() naming it
    // "confirmButton".
    makeDangerous(buttons->findChild<QPushButton*>(QStringLiteral("confirmButton")));
    layout->addWidget(buttons);
    const bool sure = co_await dialog->run();
    if (!self || !sure) co_return;
    try {
        // The id is that of a ledger row, not of the supplier, and the table name has to accompany
        // it to say which ledger it belongs to.
        auto task = BusinessService::instance().deleteManualMovement(
            {.id = idOf(entry), .table = "supplier_ledger", .userId = currentUserId()});
        co_await std::move(task);
    } catch (const std::exception& error) {
        // Either window may have closed during the write. The message goes to the sheet if it is
        // still there, otherwise to the page, and is dropped when both are gone.
        QWidget* on = sheet ? static_cast<QWidget*>(sheet.data()) : self.data();
        if (on) showMessage(on, QStringLiteral("تعذر الحذف: ") + failureText(error));
        co_return;
    }
    // The sheet's list was read before the deletion and would still show the entry, so it is
    // closed. No next step was chosen, so details() ends without opening anything.
    if (sheet) sheet->reject();
    if (!self) co_return;
    co_await self->load(true);
    if (self) showMessage(self, QStringLiteral("حُذفت الحركة"));
}

// Serves both cases: without a row the fields start empty and a new supplier is saved; with one
// they are prefilled and its id is sent along.
QCoro::Task<void> SuppliersPage::edit(std::optional<Row> supplier) {
    QPointer<SuppliersPage> self(this);
    auto [dialog, layout] = backofficeDialog(
        this, supplier ? QStringLiteral("تعديل المورد") : QStringLiteral("مورد جديد"), QStringLiteral("supplierForm"));
    auto* fields = new QWidget();
    auto* fieldsLayout = new QVBoxLayout(fields);
    fieldsLayout->setContentsMargins(0, 8, 0, 0);
    QLineEdit* name = addField(fieldsLayout, QStringLiteral("الاسم *"), supplier ? text(*supplier, "name") : QString(),
                               QStringLiteral("nameField"));
    QLineEdit* phone = addField(fieldsLayout, QStringLiteral("الهاتف"), supplier ? text(*supplier, "phone") : QString(),
                                QStringLiteral("phoneField"));
    QLineEdit* notes = addField(fieldsLayout, QStringLiteral("ملاحظات"), supplier ? text(*supplier, "notes") : QString(),
                                QStringLiteral("notesField"));
    layout->addWidget(fields);
    layout->addWidget(dialogButtons(dialog, QStringLiteral("إلغاء"), QStringLiteral("حفظ")));
    // Must be set up before the dialog runs, so that an empty name is dealt with while the user
    // can still correct it.
    requireFilled(dialog, name, QStringLiteral("الاسم مطلوب"));
    name->setFocus();
    const bool saved = co_await dialog->run();
    if (!self || !saved) co_return;
    const std::string trimmedName = name->text().trimmed().toStdString();
    Json party = {{"name", trimmedName},
                  {"phone", phone->text().trimmed().toStdString()},
                  {"notes", notes->text().trimmed().toStdString()}};
    // Stays empty for a new supplier; the presence of an id is what distinguishes an update from
    // an insertion in the call below.
    std::optional<long long> id;
    if (supplier) id = idOf(*supplier);
    auto task = BusinessService::instance().saveParty(
        {.party = std::move(party), .type = "supplier", .userId = currentUserId(), .id = id});
    co_await std::move(task);
    if (!self) co_return;
    co_await self->load(true);
}

// Shows one purchase with its items, over the ledger sheet when that is still open. A purchase
// that cannot be found ends the call without a dialog.
QCoro::Task<void> SuppliersPage::showPurchase(long long purchaseId, QPointer<QWidget> over) {
    QPointer<SuppliersPage> self(this);
    const PopupAhead ahead;  // the purchase, once read
    std::optional<Row> purchase = co_await AppQueries::instance().purchaseById(purchaseId);
    if (!self || !purchase) co_return;
    std::vector<Row> items = co_await AppQueries::instance().purchaseItems(purchaseId);
    if (!self) co_return;
    // Chosen only after both reads, because the sheet may have been closed while they were
    // running.
    QWidget* context = over ? over.data() : this;
    auto [dialog, layout] = backofficeDialog(context, QStringLiteral("فاتورة شراء ") + documentNumberInText(*purchase),
                                             QStringLiteral("purchaseView"));
    // The line function receives a row but not its index, so the number is written into the row
    // first: the item at index 0 gets position 1. This has to happen before the rows are handed to
    // the model.
    for (size_t i = 0; i < items.size(); ++i) items[i]["position"] = static_cast<long long>(i + 1);
    auto* model = new RowListModel(
        [](const Row& item) {
            ListLine line;
            line.leading = QString::number(jsonInt(item.value("position", Json())));
            line.title = text(item, "product_name");
            line.subtitle =
                smartNumber(number(item, "quantity")) + QStringLiteral(" × ") + money(number(item, "cost_price"));
            line.trailing = money(number(item, "total"));
            line.trailingBold = false;
            return line;
        },
        dialog);
    model->showRows(items, true);
    layout->addWidget(dialogList(model, QStringLiteral("itemsList")));
    layout->addWidget(thinDivider());
    // Total, paid and outstanding are each taken from the purchase row; the remainder is not
    // worked out from the other two.
    const double total = number(*purchase, "total");
    const double paid = number(*purchase, "paid");
    addText(layout,
            QStringLiteral("الإجمالي ") + money(total) + QStringLiteral("\nالمدفوع ") + money(paid) +
                QStringLiteral("\nالمتبقي ") + money(number(*purchase, "outstanding")),
            QStringLiteral("purchaseTotals"));
    // Both buttons close the dialog with reject(), so this flag is what tells editing from
    // closing. The handler refers to it in the suspended coroutine, as the sheet in details() does
    // with its choice.
    bool editing = false;
    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("إغلاق"));
    close->setObjectName(QStringLiteral("closeButton"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    actions->addWidget(close);
    // Without the "edit_invoice" permission the button is not created at all, so the flag stays
    // false and the editor is never opened from here.
    if (AuthService::instance().can("edit_invoice")) {
        auto* editButton = new QPushButton(appIcon(AppIcon::Edit, Qt::white), QStringLiteral("تعديل"));
        editButton->setObjectName(QStringLiteral("editPurchase"));
        theme::makePrimary(editButton);
        QObject::connect(editButton, &QPushButton::clicked, dialog, [dialog, &editing] {
            editing = true;
            dialog->reject();
        });
        actions->addWidget(editButton);
    }
    layout->addLayout(actions);
    co_await dialog->run();
    if (!self || !editing) co_return;
    PageArguments correct;
    correct.values["purchase"] = *purchase;
    // The editor opens once the dialog has closed and receives the row already read under the key
    // "purchase". The supplier list is reloaded only if the editor reports a save.
    const bool saved = co_await openPage(self, pages::purchaseEditor, std::move(correct));
    if (!self || !saved) co_return;
    co_await self->load(true);
}

}  // namespace tpos
