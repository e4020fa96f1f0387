/*
 * Shows a sale's items with a return quantity field for each, and posts what is returned together
 * with the cash refund. The constructor lays out the fixed parts and starts load, which reads the
 * items and registers their fields in quantities_ by item id. An edit in one of these fields
 * redraws the value of the return from quantities_ and items_. save takes its lines from the same
 * two, and closes the page once the return is posted.
 */
#include "selling/sale_return_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "business/business_service.h"
#include "common/async.h"
#include "queries/app_queries.h"
#include "queries/document_queries.h"
#include "selling/sale_line_units.h"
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

QLabel* columnTitle(const QString& text, bool bold) {
    auto* label = new QLabel(text);
    // The flag picks the alignment as well: the bold title starts at the leading edge, while the
    // titles of the figures are centred like the figures under them.
    label->setAlignment(bold ? Qt::AlignLeading | Qt::AlignVCenter : Qt::AlignCenter);
    label->setStyleSheet(bold ? QStringLiteral("font-weight: 800; color: #0F1E3C;") : QStringLiteral("color: #0F1E3C;"));
    return label;
}

}  // namespace

SaleReturnPage::SaleReturnPage(Row sale, QWidget* parent)
    : QWidget(parent), sale_(std::move(sale)), firstFocus_(new FirstFocus(this)) {
    setObjectName(QStringLiteral("saleReturnPage"));
    setLayoutDirection(appTextDirection());
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(pageBar(this, QStringLiteral("مرتجع ") + documentNumberInText(sale_)));

    auto* heading = new QWidget();
    heading->setAttribute(Qt::WA_StyledBackground);
    heading->setStyleSheet(QStringLiteral("background: #EEF3FE;"));
    auto* headingRow = new QHBoxLayout(heading);
    headingRow->setContentsMargins(12, 12, 12, 12);
    // The stretches 3, 1, 1 and the side margins of 12 are repeated by the rows in load; change
    // them together or the titles leave their columns.
    headingRow->addWidget(columnTitle(QStringLiteral("الصنف"), true), 3);
    headingRow->addWidget(columnTitle(QStringLiteral("المباع"), false), 1);
    headingRow->addWidget(columnTitle(QStringLiteral("المرتجع"), false), 1);
    root->addWidget(heading);

    root->addWidget(scrolledColumn(body_, 0), 1);

    auto* bottom = new QWidget();
    bottom->setAttribute(Qt::WA_StyledBackground);
    bottom->setObjectName(QStringLiteral("returnPanel"));
    bottom->setStyleSheet(QStringLiteral("#returnPanel { background: white; }"));
    auto* bottomColumn = new QVBoxLayout(bottom);
    bottomColumn->setContentsMargins(12, 12, 12, 12);
    auto* figures = new QHBoxLayout();
    figures->setSpacing(12);
    refund_ = new QLineEdit();
    refund_->setObjectName(QStringLiteral("refundField"));
    figures->addWidget(appField(refund_, QStringLiteral("المبلغ المعاد نقداً"), {.number = true}), 1);
    auto* value = new QVBoxLayout();
    value->addWidget(new QLabel(QStringLiteral("قيمة المرتجع")));
    total_ = new QLabel();
    total_->setTextFormat(Qt::PlainText);  // the currency as typed
    total_->setObjectName(QStringLiteral("returnTotal"));
    total_->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 900; color: #DC2626;"));
    value->addWidget(total_);
    figures->addLayout(value);
    bottomColumn->addLayout(figures);
    confirm_ = new QPushButton(QStringLiteral("تأكيد المرتجع"));
    confirm_->setObjectName(QStringLiteral("confirmReturn"));
    confirm_->setMinimumHeight(44);
    theme::makePrimary(confirm_);
    connect(confirm_, &QPushButton::clicked, this, [this] { startDetached(save()); });
    bottomColumn->addWidget(confirm_);
    root->addWidget(bottom);
    enterConfirms(this, refund_, confirm_);

    // No items are read yet; load draws the total again when they are.
    showTotal();
    // Comes last because load uses body_, refund_ and confirm_, and a QCoro task runs at once up
    // to its first suspension.
    startDetached(load());
}

QCoro::Task<void> SaleReturnPage::load() {
    // The page can be destroyed while the items are being read, so no member may be touched after
    // the wait until this pointer is checked.
    QPointer<SaleReturnPage> self(this);
    QCoro::Task<std::vector<Row>> reading = firstFocus_->read(AppQueries::instance().saleItemsWithUnits(idOf(sale_)));
    std::vector<Row> items = co_await std::move(reading);
    if (!self) co_return;
    items_ = std::move(items);
    // Made inside the page, so that the tab order below is of one window.
    auto* form = new QWidget(body_->parentWidget());
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QWidget* previous = nullptr;
    for (const Row& item : items_) {
        auto* row = new QWidget();
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(12, 6, 12, 6);
        auto* name = new QLabel(QString::fromStdString(jsonString(item.value("product_name", Json()))));
        // Keeps QLabel from reading a name that contains markup as rich text.
        name->setTextFormat(Qt::PlainText);
        name->setMinimumWidth(0);
        // A long name gives up its width instead of pushing the two figure columns out of line
        // with their titles.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // In the line's unit, named when it is not the product's sale unit: what is returned counts it.
        auto* sold = new QLabel(quantityInUnit(jsonDouble(item.value("quantity", Json())), item));
        sold->setObjectName(QStringLiteral("soldQuantity_%1").arg(idOf(item)));
        sold->setTextFormat(Qt::PlainText);
        sold->setAlignment(Qt::AlignCenter);
        auto* field = new QLineEdit();
        field->setObjectName(QStringLiteral("returnQuantity_%1").arg(idOf(item)));
        field->setAlignment(Qt::AlignCenter);
        field->setLayoutDirection(appTextDirection());
        field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        field->setFixedHeight(38);
        connect(field, &QLineEdit::textChanged, this, [this] { showTotal(); });
        // The item's id is the key by which quantityField and the focus step below find this field
        // again.
        quantities_.add(idOf(item), field);
        line->addWidget(name, 3);
        line->addWidget(sold, 1);
        line->addWidget(field, 1);
        column->addWidget(row);
        column->addWidget(thinDivider());
        // Chains each field to the one before it, so Tab runs down the quantities; the first has
        // nothing to follow.
        if (previous != nullptr) setTabOrder(previous, field);
        previous = field;
    }
    auto* rows = new FormArrows(form);
    body_->insertWidget(0, rows);
    rows->show();  // now, not when the event loop turns: its first field takes the focus below
    // The refund moved behind the last line: the confirm button follows it again.
    if (previous != nullptr) setTabOrder(previous, refund_);
    setTabOrder(refund_, confirm_);
    loaded_ = true;
    showTotal();
    // A sale without items has no quantity field, and front() of an empty list is undefined, so
    // the focus goes to the refund then.
    firstFocus_->give(items_.empty() ? static_cast<QWidget*>(refund_) : quantities_.field(idOf(items_.front())));
}

QLineEdit* SaleReturnPage::quantityField(long long itemId) const { return quantities_.field(itemId); }

double SaleReturnPage::returnTotal() const { return quantities_.value(items_, "price"); }

void SaleReturnPage::showTotal() { total_->setText(money(returnTotal())); }

QCoro::Task<void> SaleReturnPage::save() {
    // The flag holds for any caller of save, while disabling the button stops only clicks;
    // together they keep a second return from being posted while the first is under way.
    if (saving_) co_return;
    // Collected before the page is marked as saving, so the early exit for an empty return has
    // nothing to undo.
    std::vector<Json> lines = quantities_.returned(items_, "sale_item_id");
    if (lines.empty()) {
        showMessage(this, QStringLiteral("أدخل كمية مرتجع لصنف واحد على الأقل"));
        co_return;
    }
    // Guards the members after the wait, as in load: the page may be gone when the post ends.
    QPointer<SaleReturnPage> self(this);
    saving_ = true;
    confirm_->setEnabled(false);
    ReturnSaleArgs args{.items = std::move(lines), .refund = typedAmount(refund_), .saleId = idOf(sale_),
                        .userId = currentUserId()};
    const bool saved = co_await postDocument(this, BusinessService::instance().returnSale(std::move(args)));
    if (!self) co_return;
    // Reset whether or not the return was saved, so that after a failure the page keeps what was
    // typed and can be confirmed again.
    saving_ = false;
    confirm_->setEnabled(true);
    if (saved) closeSaved(this);
}

}  // namespace tpos
