// The till's dialogs: the weight of a product sold by weight, the quick product, the completion
// of an unpaid invoice and the sale-completed notice.
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

#include <cmath>

#include "common/async.h"
#include "common/number_text.h"
#include "selling/pos_dialogs.h"
#include "selling/pos_page.h"
#include "ui/form_parts.h"
#include "ui/sheet_dialog.h"
#include "ui/suggestion_keys.h"
#include "ui/formatting.h"
#include "ui/theme.h"

namespace tpos {
namespace {

// Asks the cashier for what a sale still lacks and reports its end. The three ask methods of
// PosPage are coroutines: each builds a sheet, waits for it to close and returns an optional that
// is empty when the sheet was cancelled. They change no invoice themselves; the caller acts on the
// answer. The completion dialog redraws its suggestions, figures and buttons from one function at
// each change, while the completed notice does not wait and hands back a callback for the result
// of printing.
QString t(const char* arabic, const char* english) {
    return tpos::tr(QString::fromUtf8(arabic), QString::fromUtf8(english));
}

// The title is also set as the window title, and the dialogs below read it back from there for
// their heading, so it is written in one place.
SheetDialog* newDialog(QWidget* context, const QString& objectName, const QString& title) {
    auto* dialog = new SheetDialog(context, SheetDialog::Placement::Centre);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    dialog->setLayoutDirection(appTextDirection());
    return dialog;
}

QLabel* titleLabel(const QString& text) {
    auto* label = new QLabel(text);
    // Plain text matters because a title may contain a product's name: without it Qt could take
    // characters such as < in the name for markup.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700;"));
    return label;
}

QLabel* plain(const QString& text, const QString& style = {}) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!style.isEmpty()) label->setStyleSheet(style);
    return label;
}

}  // namespace

// Shows the size of an amount without its sign, so -12.5 reads as 12.5. Where the direction
// matters, the caller has to say it in words, as the balance box of askCompletion() does.
QWidget* balanceRow(const QString& label, double amount, bool strong) {
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    auto* name = plain(label, strong ? QStringLiteral("font-weight: 900;") : QString());
    name->setObjectName(QStringLiteral("balanceLabel"));
    // −0 shows as 0.
    const double shown = std::fabs(amount) == 0 ? 0.0 : std::fabs(amount);
    auto* value = plain(money(shown), strong ? QStringLiteral("font-weight: 900;") : QStringLiteral("font-weight: 600;"));
    value->setObjectName(QStringLiteral("balanceAmount"));
    // The amount stays on one line, and the label, which has the stretch, wraps instead when space
    // is short.
    value->setWordWrap(false);
    layout->addWidget(name, 1);
    layout->addWidget(value);
    return row;
}

// Returns the weight in kilograms as typed, so "0.350" gives 0.35, or none when cancelled. The
// price is only shown; no total is worked out here. The product is taken by value because the
// coroutine outlives the call that starts it.
QCoro::Task<std::optional<double>> PosPage::askWeight(Row product, double pricePerKilo) {
    QPointer<SheetDialog> dialog =
        newDialog(this, QStringLiteral("weightDialog"), QStringLiteral("وزن ") + columnText(product, "name"));
    auto* column = new QVBoxLayout(dialog->panel());
    column->addWidget(titleLabel(dialog->windowTitle()));
    column->addWidget(plain(QStringLiteral("سعر الكيلو: ") + money(pricePerKilo)));
    auto* field = new QLineEdit();
    field->setObjectName(QStringLiteral("weightField"));
    field->setPlaceholderText(QStringLiteral("مثال: 0.350"));
    auto* suffix = new QLabel(QStringLiteral("كغ"));
    auto* fieldRow = new QWidget();
    auto* fieldLayout = new QHBoxLayout(fieldRow);
    fieldLayout->setContentsMargins(0, 0, 0, 0);
    fieldLayout->addWidget(appField(field, QStringLiteral("الوزن بالكيلوغرام"), {.number = true}), 1);
    fieldLayout->addWidget(suffix);
    column->addWidget(fieldRow);
    auto* buttons = new QHBoxLayout();
    auto* cancel = new QPushButton(t("إلغاء", "Cancel"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto* add = new QPushButton(t("إضافة", "Add"));
    add->setObjectName(QStringLiteral("addButton"));
    theme::makePrimary(add);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(add);
    column->addLayout(buttons);
    // take writes to this variable by reference. That works because it lives in the coroutine's
    // frame, which stays in place while the dialog is open.
    std::optional<double> weight;
    auto take = [&weight, field, dialog] {
        const std::optional<double> value = parseNumber(field->text());
        // Empty text, zero and negative numbers all end here without closing the dialog, so an
        // accepted dialog always carries a weight above 0.
        if (!value || !(*value > 0)) return;  // stays open
        weight = *value;
        dialog->accept();
    };
    QObject::connect(add, &QPushButton::clicked, dialog, take);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The default button lets Enter in the weight field run the same check as a click.
    add->setDefault(true);
    field->setFocus();
    const bool added = co_await dialog->run();
    co_return added ? weight : std::nullopt;
}

// Collects the fields of a new product, with the name the caller passes already filled in and the
// quantity at 1. Nothing is stored here, although the hint in the form speaks of saving; the
// caller receives the entry and does that.
QCoro::Task<std::optional<QuickProductEntry>> PosPage::askQuickProduct(QString name) {
    QPointer<SheetDialog> dialog = newDialog(this, QStringLiteral("quickProductDialog"),
                                             t("إضافة الصنف وبيعه الآن", "Add item and sell now"));
    auto* column = new QVBoxLayout(dialog->panel());
    column->addWidget(titleLabel(dialog->windowTitle()));
    auto* content = new QWidget();
    auto* form = new QVBoxLayout(content);
    form->setContentsMargins(0, 0, 0, 0);
    auto* nameField = new QLineEdit(name);
    nameField->setObjectName(QStringLiteral("nameField"));
    auto* sale = new QLineEdit();
    sale->setObjectName(QStringLiteral("salePriceField"));
    auto* wholesale = new QLineEdit();
    wholesale->setObjectName(QStringLiteral("wholesalePriceField"));
    auto* cost = new QLineEdit();
    cost->setObjectName(QStringLiteral("costPriceField"));
    auto* quantity = new QLineEdit(QStringLiteral("1"));
    quantity->setObjectName(QStringLiteral("quantityField"));
    form->addWidget(appField(nameField, QStringLiteral("اسم الصنف *")));
    auto* prices = new QHBoxLayout();
    // The cost field is handed over here although it is placed in the row below, which is why all
    // fields are created before the first row is laid out.
    prices->addWidget(retailSalePriceField(sale, cost, QStringLiteral("سعر بيع التجزئة *")));
    prices->addWidget(appField(wholesale, QStringLiteral("سعر بيع الجملة"), {.number = true}));
    form->addLayout(prices);
    auto* more = new QHBoxLayout();
    more->addWidget(appField(cost, QStringLiteral("سعر الشراء (اختياري)"), {.number = true}));
    more->addWidget(appField(quantity, QStringLiteral("الكمية المباعة *"), {.number = true}));
    form->addLayout(more);
    form->addWidget(plain(QStringLiteral("سيُحفظ الصنف في المنتجات ويُضاف مباشرة إلى الفاتورة الحالية."),
                          QStringLiteral("color: #6B7280; font-size: 11px;")));
    auto* scroll = new QScrollArea();
    scroll->setWidget(content);
    // Lets the form follow the width of the scroll area; otherwise it would keep its own preferred
    // size and the fields would not stretch.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumWidth(460);
    scroll->setMinimumHeight(280);
    column->addWidget(scroll);
    auto* buttons = new QHBoxLayout();
    auto* cancel = new QPushButton(t("إلغاء", "Cancel"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto* save = new QPushButton(appIcon(AppIcon::CartAdd, Qt::white), t("حفظ وإضافة للفاتورة", "Save and add to invoice"));
    save->setObjectName(QStringLiteral("saveButton"));
    theme::makePrimary(save);
    save->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, dialog, &QDialog::accept);
    nameField->setFocus();
    const bool saved = co_await dialog->run();
    if (!saved) co_return std::nullopt;
    // The five texts go back exactly as typed, with no number parsed. They are read after run()
    // has returned, so the fields must still exist at that point.
    co_return QuickProductEntry{nameField->text(), sale->text(), wholesale->text(), cost->text(), quantity->text()};
}

QCoro::Task<std::optional<CompletionChoice>> PosPage::askCompletion(CompletionRequest request) {
    QPointer<SheetDialog> dialog =
        newDialog(this, QStringLiteral("completionDialog"), t("إتمام فاتورة البيع", "Complete sale invoice"));
    dialog->panel()->setMinimumWidth(440);
    // A missing list counts as an empty one. The customers are copied so that a reload of the
    // caller's list while the dialog is open cannot pull the rows away from under the suggestions.
    const std::vector<Row> customers = request.customers != nullptr ? *request.customers : std::vector<Row>{};
    auto* column = new QVBoxLayout(dialog->panel());
    auto* titleRow = new QHBoxLayout();
    auto* close = new QToolButton();
    close->setObjectName(QStringLiteral("closeButton"));
    close->setIcon(appIcon(AppIcon::Close, theme::grey));
    close->setToolTip(t("إلغاء", "Cancel"));
    close->setAutoRaise(true);
    titleRow->addWidget(close);
    titleRow->addWidget(titleLabel(dialog->windowTitle()), 1);
    column->addLayout(titleRow);

    auto* fieldLabel = plain(QString(), QStringLiteral("color: #4B5563;"));
    fieldLabel->setObjectName(QStringLiteral("customerLabel"));
    auto* field = new QLineEdit();
    field->setObjectName(QStringLiteral("customerField"));
    field->setLayoutDirection(appTextDirection());
    field->addAction(appIcon(AppIcon::Person, theme::grey), QLineEdit::LeadingPosition);
    field->setClearButtonEnabled(true);
    column->addWidget(fieldLabel);
    column->addWidget(field);
    auto* suggestions = new QListWidget();
    suggestions->setObjectName(QStringLiteral("suggestions"));
    suggestions->setMaximumHeight(160);
    column->addWidget(suggestions);
    // The amount paid, from the cart sheet's paid field or the total: less than the total makes
    // the sale a credit sale, which needs a customer.
    auto* paid = new QLineEdit(request.paidText);
    paid->setObjectName(QStringLiteral("paidField"));
    const QString paidLabel = QStringLiteral("المبلغ المدفوع");
    column->addWidget(appField(paid, paidLabel, {.number = true}));
    // Text that is no amount is refused here, never saved as nothing paid.
    requireValid(dialog, paid, notAnAmountMessage(paidLabel), [](const QString& text) { return typedMoney(text).has_value(); });
    auto* figures = new QVBoxLayout();
    column->addLayout(figures);
    auto* buttons = new QHBoxLayout();
    auto* save = new QPushButton(t("حفظ", "Save"));
    save->setObjectName(QStringLiteral("saveButton"));
    auto* savePrint = new QPushButton(appIcon(AppIcon::Print, Qt::white), t("حفظ وطباعة", "Save and print"));
    savePrint->setObjectName(QStringLiteral("savePrintButton"));
    theme::makePrimary(savePrint);
    savePrint->setDefault(true);
    buttons->addWidget(save, 1);
    buttons->addWidget(savePrint, 2);
    column->addLayout(buttons);

    struct Chosen {
        std::optional<long long> id;
        bool print = false;
    };
    // The handlers below capture by value, so the choice is kept behind a shared pointer;
    // otherwise each would change its own copy and the coroutine would see none of it.
    auto chosen = std::make_shared<Chosen>();
    // Brings the label, the suggestions, the figures and the buttons in line with the typed name,
    // the paid text and the chosen id. It keeps nothing between calls, so a handler just changes
    // its input and calls it.
    auto redraw = [=] {
        const Row* customer = nullptr;
        if (chosen->id) {
            for (const Row& row : customers) {
                // The pointer refers to the list held by this closure and is used within this one
                // call. An id that is not in the list leaves it null, and the previous balance
                // then counts as 0.
                if (rowId(row) == *chosen->id) customer = &row;
            }
        }
        const double previous = customer != nullptr ? jsonDouble((*customer)["balance"]) : 0.0;
        const CompletionFigures f = completionFigures(request.total, paid->text(), previous);
        const QString typed = field->text().trimmed();
        fieldLabel->setText(f.unpaid ? QStringLiteral("اسم العميل *") : QStringLiteral("اسم العميل (اختياري)"));
        suggestions->clear();
        if (!typed.isEmpty()) {
            const QString wanted = typed.toLower();
            for (const Row& row : customers) {
                // At most 25 matches are listed, in the order of the customer list. The match
                // ignores case and may lie anywhere in the name; an empty field lists nobody.
                if (suggestions->count() >= 25) break;
                const QString name = columnText(row, "name");
                if (!name.toLower().contains(wanted)) continue;
                auto* item = new QListWidgetItem(appIcon(AppIcon::Person, theme::grey),
                                                 name + QStringLiteral("   ") + QStringLiteral("الرصيد ") +
                                                     money(jsonDouble(row["balance"])));
                // The visible text also contains the balance, so the id and the bare name are
                // stored beside it for choose() to read.
                item->setData(Qt::UserRole, rowId(row));
                item->setData(Qt::UserRole + 1, name);
                suggestions->addItem(item);
            }
        }
        suggestions->setVisible(suggestions->count() > 0);
        // Taking an item out of a layout deletes neither the item nor its widget, so both are
        // deleted here. Without this the old rows would stay on screen under the new ones.
        while (QLayoutItem* item = figures->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        figures->addWidget(balanceRow(QStringLiteral("المبلغ المتبقي"), f.remaining, true));
        // A typed name is enough for an unpaid invoice, even if it matches no customer. This is
        // the exact opposite of the condition for enabled below, so the notice appears just when
        // both save buttons are off.
        if (f.unpaid && customer == nullptr && typed.isEmpty()) {
            auto* notice = plain(QStringLiteral("اختر عميلاً لأن الفاتورة غير مدفوعة بالكامل"),
                                 QStringLiteral("color: #DC2626; font-weight: 700;"));
            notice->setObjectName(QStringLiteral("customerNotice"));
            figures->addWidget(notice);
        }
        if (customer != nullptr) {
            auto* box = new QWidget();
            box->setObjectName(QStringLiteral("balanceBox"));
            box->setAttribute(Qt::WA_StyledBackground);
            box->setStyleSheet(QStringLiteral("#balanceBox { background: #EEF3FE; border-radius: 10px; }"));
            auto* rows = new QVBoxLayout(box);
            rows->addWidget(balanceRow(QStringLiteral("الرصيد السابق"), previous, false));
            rows->addWidget(balanceRow(QStringLiteral("الفاتورة الحالية"), request.total, false));
            rows->addWidget(balanceRow(QStringLiteral("الرصيد الجديد المتوقع"), f.newBalance, true));
            // balanceRow() drops the sign, so this line carries it. A new balance of 5 shows 5 in
            // red as owed by the customer, and -5 also shows 5 but in blue as owed to the
            // customer. Zero takes the first form.
            const bool owes = f.newBalance >= 0;
            rows->addWidget(plain(owes ? QStringLiteral("المبلغ عليه") : QStringLiteral("المبلغ له"),
                                  owes ? QStringLiteral("color: #DC2626; font-size: 11px;")
                                       : QStringLiteral("color: #2563EB; font-size: 11px;")));
            figures->addWidget(box);
        }
        const bool enabled = !f.unpaid || customer != nullptr || !typed.isEmpty();
        save->setEnabled(enabled);
        savePrint->setEnabled(enabled);
    };
    // textEdited fires for typing but not for setText(), so choose() can put a name in the field
    // without losing the customer it has just picked.
    QObject::connect(field, &QLineEdit::textEdited, dialog, [=] {
        chosen->id.reset();  // every edit forgets the chosen customer
        redraw();
    });
    QObject::connect(field, &QLineEdit::textChanged, dialog, [=](const QString& text) {
        // Clearing by the button does not count as typing, so textEdited misses it. When the last
        // character is deleted by hand both handlers run, and the second redraw gives the same
        // result.
        if (text.isEmpty()) {  // the clear button
            chosen->id.reset();
            redraw();
        }
    });
    QObject::connect(paid, &QLineEdit::textChanged, dialog, [=] { redraw(); });
    auto choose = [=](QListWidgetItem* item) {
        // The order counts. Everything is read from the item before redraw() clears the list and
        // deletes it. The id is stored after setText(), because an empty name would set off the
        // textChanged handler above, which resets the id.
        const long long id = item->data(Qt::UserRole).toLongLong();
        field->setText(item->data(Qt::UserRole + 1).toString());
        chosen->id = id;
        redraw();
    };
    QObject::connect(suggestions, &QListWidget::itemClicked, dialog, choose);
    chooseSuggestionsByKeys(field, suggestions, [=](int row) { choose(suggestions->item(row)); });
    QObject::connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, dialog, [=] {
        // The flag is set before accept(), since the coroutine reads it once the dialog closes.
        // Both buttons write it, so an earlier press that was refused for a bad amount leaves no
        // wrong value behind.
        chosen->print = false;
        dialog->accept();
    });
    QObject::connect(savePrint, &QPushButton::clicked, dialog, [=] {
        chosen->print = true;
        dialog->accept();
    });
    // Fills the figures and sets the buttons for the starting amount, as no signal has fired yet.
    redraw();
    field->setFocus();
    const bool saved = co_await dialog->run();
    if (!saved) co_return std::nullopt;
    // The id is set only if a customer was picked from the list and the name was not edited
    // afterwards. Otherwise the typed name goes back alone, and the caller has to work from that
    // text. Name and amount are returned as they stand in the fields, untrimmed.
    co_return CompletionChoice{chosen->print, chosen->id, field->text(), paid->text()};
}

// Shows the notice and returns at once, without waiting for it to close. The returned function is
// to be called with the outcome of printing; it answers whether the notice was still open to show
// it.
TillReceipts::DialogTell PosPage::showSaleCompleted(const QString& invoiceNo, double pieces, double total) {
    SheetDialog* dialog = newDialog(this, QStringLiteral("saleCompleted"), t("تمت عملية البيع", "Sale completed"));
    auto* column = new QVBoxLayout(dialog->panel());
    auto* icon = new QLabel();
    icon->setPixmap(iconPixmap(AppIcon::CheckCircle, theme::blue, 48));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* title = titleLabel(dialog->windowTitle());
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    const QString text = invoiceNo + u'\n' + smartNumber(pieces) + QStringLiteral(" قطعة · ") + money(total);
    auto* body = plain(text);
    body->setObjectName(QStringLiteral("saleSummary"));
    body->setAlignment(Qt::AlignCenter);
    column->addWidget(body);
    auto* close = new QPushButton(t("إغلاق", "Close"));
    close->setObjectName(QStringLiteral("closeButton"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addWidget(close, 0, Qt::AlignCenter);
    // The dialog is passed as an argument rather than captured. A coroutine keeps its parameters
    // in its frame, but captures live in the lambda object, a temporary that is gone after this
    // statement while the coroutine still waits.
    startDetached([](SheetDialog* shown) -> QCoro::Task<void> { co_await shown->run(); }(dialog));
    // The receipt prints behind the open dialog: a failure while it is still open adds its line.
    return [open = QPointer<SheetDialog>(dialog), body = QPointer<QLabel>(body), text](bool printed) {
        // The dialog may have been closed or deleted before printing ends, which the QPointers
        // reveal. False then tells the caller that nothing could be shown here.
        if (!open || !open->isVisible() || !body) return false;
        // The message is built from the original summary and not from the label's present text, so
        // a second failure would not add the line twice.
        if (!printed) body->setText(text + QStringLiteral("\n\nتم حفظ الفاتورة، لكن تعذرت الطباعة."));
        return true;
    };
}

}  // namespace tpos
