/*
 * Lets the user type how much of each purchase line goes back to the supplier, and posts it. The
 * constructor lays out the refund, the note and the button, then starts the read that puts one
 * quantity row per line above them. Each change in a quantity recomputes the total from the lines
 * and their fields, matched by line id, and saving builds the posted items from the same pair.
 * Both coroutines check that the page still exists after waiting, before they touch it again.
 */
#include "catalogue/purchase_return_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "business/business_service.h"
#include "common/async.h"
#include "common/number_text.h"
#include "queries/app_queries.h"
#include "queries/document_queries.h"
#include "ui/document_pages.h"
#include "ui/first_focus.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/navigation.h"
#include "ui/page_bar.h"
#include "ui/page_parts.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

long long idOf(const Row& row) { return jsonInt(row.value("id", Json())); }
double number(const Row& row, const char* key) { return jsonDouble(row.value(key, Json())); }

}  // namespace

PurchaseReturnPage::PurchaseReturnPage(Row purchase, QWidget* parent)
    : QWidget(parent), purchase_(std::move(purchase)), firstFocus_(new FirstFocus(this)) {
    setObjectName(QStringLiteral("purchaseReturnPage"));
    setLayoutDirection(Qt::RightToLeft);  // Arabic only
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(pageBar(this, QStringLiteral("مرتجع ") + documentNumberInText(purchase_)));

    root->addWidget(scrolledColumn(body_, 12), 1);

    auto* panel = new QWidget();
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setObjectName(QStringLiteral("returnPanel"));
    // The id selector keeps the white on the panel itself; a bare background rule would pass down
    // to the labels and fields inside it.
    panel->setStyleSheet(QStringLiteral("#returnPanel { background: white; }"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(12, 12, 12, 12);
    auto* figures = new QHBoxLayout();
    figures->setSpacing(12);
    refund_ = new QLineEdit();
    refund_->setObjectName(QStringLiteral("refundField"));
    figures->addWidget(appField(refund_, QStringLiteral("المبلغ المسترد نقدًا"), {.number = true}), 1);
    auto* value = new QVBoxLayout();
    auto* caption = new QLabel(QStringLiteral("الإجمالي"));
    caption->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    value->addWidget(caption);
    total_ = new QLabel();
    total_->setTextFormat(Qt::PlainText);  // the currency as typed
    total_->setObjectName(QStringLiteral("returnTotal"));
    total_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    total_->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 900; color: #2563EB;"));
    value->addWidget(total_);
    figures->addLayout(value);
    column->addLayout(figures);
    note_ = new QLineEdit();
    note_->setObjectName(QStringLiteral("noteField"));
    column->addWidget(appField(note_, QStringLiteral("ملاحظة")));
    confirm_ = new QPushButton();
    confirm_->setObjectName(QStringLiteral("confirmReturn"));
    confirm_->setMinimumHeight(44);
    theme::makePrimary(confirm_);
    connect(confirm_, &QPushButton::clicked, this, [this] { startDetached(save()); });
    column->addWidget(confirm_);
    root->addWidget(panel);
    // Enter in the refund goes on to the note, in the note it confirms.
    connect(refund_, &QLineEdit::returnPressed, note_, [this] { note_->setFocus(Qt::TabFocusReason); });
    enterConfirms(this, note_, confirm_);

    // The button was made without a text; this gives it its first caption.
    setBusy(false);
    showTotal();
    startDetached(load());
}

QCoro::Task<void> PurchaseReturnPage::load() {
    QPointer<PurchaseReturnPage> self(this);
    QCoro::Task<std::vector<Row>> reading = firstFocus_->read(AppQueries::instance().purchaseReturnableItems(idOf(purchase_)));
    std::vector<Row> lines = co_await std::move(reading);
    // The page can be closed while the query runs, so no member may be touched before this check.
    if (!self) co_return;
    lines_ = std::move(lines);
    // Made inside the page, so that the tab order below is of one window.
    auto* form = new QWidget(body_->parentWidget());
    auto* list = new QVBoxLayout(form);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    // The last field that can be typed in. Lines with nothing left to return are passed over, so
    // the tab chain links only enabled fields.
    QWidget* previous = nullptr;
    for (const Row& line : lines_) {
        auto* row = new QWidget();
        auto* entry = new QHBoxLayout(row);
        entry->setContentsMargins(4, 6, 4, 6);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto* name = new QLabel(QString::fromStdString(jsonString(line.value("product_name", Json()))));
        name->setTextFormat(Qt::PlainText);
        name->setStyleSheet(QStringLiteral("font-weight: 800; color: #0F1E3C;"));
        const double returnable = number(line, "returnable_quantity");
        auto* left = new QLabel(QStringLiteral("متاح للإرجاع ") + smartNumber(returnable) + QStringLiteral(" • ") +
                                money(number(line, "cost_price")));
        left->setObjectName(QStringLiteral("returnable_%1").arg(idOf(line)));
        left->setStyleSheet(QStringLiteral("color: #6B7280;"));
        texts->addWidget(name);
        texts->addWidget(left);
        entry->addLayout(texts, 1);
        auto* field = new QLineEdit();
        field->setObjectName(QStringLiteral("returnQuantity_%1").arg(idOf(line)));
        field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        // A line already returned in full stays in the list for reading, but takes no quantity.
        field->setEnabled(returnable > 0);
        QWidget* labelled = appField(field, QStringLiteral("الكمية"));
        labelled->setFixedWidth(85);
        entry->addWidget(labelled);
        // textChanged also fires when code sets the text, which textEdited does not, so the total
        // follows both.
        connect(field, &QLineEdit::textChanged, this, [this] { showTotal(); });
        quantities_.add(idOf(line), field);
        list->addWidget(row);
        list->addWidget(thinDivider());
        if (returnable > 0) {
            if (previous != nullptr) setTabOrder(previous, field);
            previous = field;
        }
    }
    auto* rows = new FormArrows(form);
    body_->insertWidget(0, rows);
    rows->show();  // now, not when the event loop turns: its first field takes the focus below
    // The refund moved behind the last line: the note and the confirm button follow it again.
    if (previous != nullptr) setTabOrder(previous, refund_);
    setTabOrder(refund_, note_);
    setTabOrder(note_, confirm_);
    // Set only once each line has its field and the tab order is complete.
    loaded_ = true;
    showTotal();
    // The first line that still has something to return takes the focus. With returnable
    // quantities 0, 0 and 3 that is the third field; when all are 0 it stays the refund.
    QWidget* first = refund_;
    for (const Row& line : lines_) {
        QLineEdit* field = quantities_.field(idOf(line));
        if (field->isEnabled()) {
            first = field;
            break;
        }
    }
    firstFocus_->give(first);
}

QLineEdit* PurchaseReturnPage::quantityField(long long itemId) const { return quantities_.field(itemId); }

// 2 pieces at a cost of 15 and 1 at 40 give 70. The refund is typed separately and does not enter
// this figure.
double PurchaseReturnPage::total() const { return quantities_.value(lines_, "cost_price"); }

void PurchaseReturnPage::showTotal() { total_->setText(money(total())); }

// The flag and the button change together: the flag stops a second save() from any caller, the
// button shows why nothing can be pressed.
void PurchaseReturnPage::setBusy(bool busy) {
    busy_ = busy;
    confirm_->setEnabled(!busy);
    confirm_->setText(busy ? QStringLiteral("جارٍ الحفظ...") : QStringLiteral("تأكيد مرتجع المشتريات"));
}

// Nothing is awaited between the busy check and setBusy(true), so two calls cannot both get as far
// as posting. An empty return stops before the page turns busy, and the button stays usable.
QCoro::Task<void> PurchaseReturnPage::save() {
    if (busy_) co_return;
    std::vector<Json> items = quantities_.returned(lines_, "purchase_item_id");
    if (items.empty()) {
        showMessage(this, QStringLiteral("أدخل كمية مرتجع لصنف واحد على الأقل"));
        co_return;
    }
    QPointer<PurchaseReturnPage> self(this);
    setBusy(true);
    // Everything is read from the fields before the wait and moved into the operation, so later
    // typing cannot change what is posted.
    ReturnPurchaseArgs args{.items = std::move(items),
                            .note = note_->text().trimmed().toStdString(),
                            .purchaseId = idOf(purchase_),
                            .refund = typedAmount(refund_),
                            .userId = currentUserId()};
    const bool saved = co_await postDocument(this, BusinessService::instance().returnPurchase(std::move(args)));
    if (!self) co_return;
    // Done for both results: when posting did not succeed the page stays open with the typed
    // quantities, refund and note, ready for another try.
    setBusy(false);
    if (saved) closeSaved(this);
}

}  // namespace tpos
