/*
 * Shows the cash balance, the entries and the daily closings, and opens the dialogs that write
 * vouchers and close the day. Reading and drawing are split: readPage runs the queries and parks
 * the balance and closings in the read members, then showLoaded, hung on the loader's onLoaded,
 * copies them to the shown members and fills the widgets. The entries themselves stay in the
 * loader. add and closeDay write through BusinessService and then load from the start again, so
 * new figures come from the database and not from the dialog. Both hold a QPointer to the page,
 * since it can be destroyed while they wait.
 */
#include "backoffice/cash_page.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "business/business_service.h"
#include "common/async.h"
#include "common/number_text.h"
#include "database/app_preferences.h"
#include "queries/app_queries.h"
#include "queries/document_queries.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/page_parts.h"
#include "ui/paged_loader.h"
#include "ui/row_list.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

// These texts are compared with the type and category stored in the rows, so they are data as well
// as wording: after a change here, entries already stored would no longer be recognised.
const QString kReceipt = QStringLiteral("قبض");
const QString kManualDeposit = QStringLiteral("إيداع يدوي");
const QString kManualWithdrawal = QStringLiteral("سحب يدوي");
// The minus sign U+2212 instead of the hyphen, shared by the amounts of outgoing entries and the
// payment button.
const QChar kMinus(0x2212);

// A key the row lacks is read as a null Json, so callers need not test for it first.
QString text(const Row& row, const char* key) { return QString::fromStdString(jsonString(row.value(key, Json()))); }
double number(const Row& row, const char* key) { return jsonDouble(row.value(key, Json())); }

// The category decides, not the type: other entries can share the type of a voucher. entryLine
// offers the edit action by this test and entryClicked repeats it, so the two stay in step.
bool isManualVoucher(const Row& entry) {
    const QString category = text(entry, "category");
    return category == kManualDeposit || category == kManualWithdrawal;
}

// "2025/03/07 14:05" in Western digits; a text that is no date is shown as it is.
QString entryTime(const QString& createdAt) {
    // The form with milliseconds is tried first, then the plain one. Nothing is converted to local
    // time: the hour shown is the hour written, so "2025-03-07T14:05:33" gives 2025/03/07 14:05
    // with the seconds dropped.
    QDateTime time = QDateTime::fromString(createdAt, Qt::ISODateWithMs);
    if (!time.isValid()) time = QDateTime::fromString(createdAt, Qt::ISODate);
    return time.isValid() ? QLocale::c().toString(time, QStringLiteral("yyyy/MM/dd HH:mm")) : createdAt;
}

// Draws one entry by its type: a receipt is blue with an inward arrow and a plus, and whatever is
// not a receipt counts as money going out, in red with a minus.
ListLine entryLine(const Row& entry) {
    const bool receipt = text(entry, "type") == kReceipt;
    const QColor colour = receipt ? theme::blue : theme::red;
    ListLine line;
    line.icon = receipt ? AppIcon::ArrowIn : AppIcon::ArrowOut;
    line.iconColor = colour;
    line.title = cashEntryTitle(entry);
    line.subtitle = entryTime(text(entry, "created_at"));
    // The sign comes from the type alone and the amount is printed as stored, so an outgoing 50 is
    // expected in the row as 50 and not as -50.
    line.trailing = (receipt ? QStringLiteral("+") : QString(kMinus)) + u' ' + money(number(entry, "amount"));
    line.trailingColor = colour;
    if (isManualVoucher(entry)) line.action = QStringLiteral("تعديل السند");
    return line;
}

// One closing as a line: business date and expected amount in the title, the note beneath, the
// difference at the end.
ListLine closingLine(const Row& closing) {
    const double difference = number(closing, "difference");
    ListLine line;
    line.title = text(closing, "business_date") + QStringLiteral(" • المتوقع ") + money(number(closing, "expected_amount"));
    line.subtitle = text(closing, "note");
    line.trailing = QStringLiteral("الفرق ") + money(difference);
    // The comparison is exact and ignores the direction: 0 is blue, while 0.01 too much and 5 too
    // little are both red.
    line.trailingColor = difference == 0 ? theme::blue : theme::red;
    return line;
}

}  // namespace

// Builds the title in steps: description, else category, then the party's name. The first case
// that fits returns, so the fixed phrases must be tested before the general " — " rule, which
// would otherwise append the name to them.
QString cashEntryTitle(const Row& entry) {
    QString description = text(entry, "description").trimmed();
    // The document's number in the stored text reads as it is written (the text stays as stored).
    const QString reference = text(entry, "reference");
    // The guard matters: an empty search text matches at every position, and replace would then
    // insert into the whole description.
    if (!reference.isEmpty()) description.replace(reference, numberInText(reference));
    // The description was trimmed above, so one made of spaces also falls back to the category.
    const QString base = description.isEmpty() ? text(entry, "category") : description;
    const QString party = text(entry, "party_name").trimmed();
    if (party.isEmpty()) return base;
    // Only the whole phrase counts. With the party "سامي", "مبلغ على العميل" becomes "مبلغ على
    // سامي"; a description with further words goes on to the last rule.
    if (base == QStringLiteral("مبلغ على العميل") || base == QStringLiteral("مبلغ على المورّد")) {
        return QStringLiteral("مبلغ على ") + party;
    }
    // The party word is joined to the preposition here: the name follows the preposition.
    if (base == QStringLiteral("مبلغ للعميل") || base == QStringLiteral("مبلغ للمورّد")) {
        return QStringLiteral("مبلغ ل") + party;
    }
    // A name already in the text is not repeated: "دفعة من سامي" stays as it is, while "دفعة"
    // becomes "دفعة — سامي".
    if (!base.contains(party)) return base + QStringLiteral(" — ") + party;
    return base;
}

// Builds the widgets, then shows the empty state, then starts the first read. The loader must
// exist before the last steps, because showLoaded takes the rows from it.
CashPage::CashPage(QWidget* parent)
    : QWidget(parent),
      balanceLabel_(new QLabel()),
      closingsSection_(new QWidget()),
      closingsToggle_(new QToolButton()),
      closingsModel_(new RowListModel(closingLine, this)),
      closingsList_(new RowListView(closingsModel_)),
      entriesModel_(new RowListModel(entryLine, this)),
      entries_(new RowListView(entriesModel_)) {
    setObjectName(QStringLiteral("cashPage"));
    setLayoutDirection(Qt::RightToLeft);
    loader_ = new PagedLoader(kPageSize, 250, [this](long long offset, bool reset) { return readPage(offset, reset); }, this);
    loader_->onLoaded = [this](bool reset) { showLoaded(reset); };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new PageHeader(tpos::tr(QStringLiteral("الخزينة والصندوق"), QStringLiteral("Cashbox")), QString()));

    auto* card = new QFrame();
    theme::makeCard(card);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(20, 16, 20, 16);
    auto* caption = new QLabel(QStringLiteral("الرصيد الحالي"));
    caption->setStyleSheet(QStringLiteral("color: #6B7280; border: none;"));
    caption->setAlignment(Qt::AlignCenter);
    balanceLabel_->setObjectName(QStringLiteral("cashBalance"));
    balanceLabel_->setTextFormat(Qt::PlainText);  // the currency as typed
    balanceLabel_->setAlignment(Qt::AlignCenter);
    balanceLabel_->setStyleSheet(QStringLiteral("font-size: 30px; font-weight: 900; color: #0F1E3C; border: none;"));
    cardLayout->addWidget(caption);
    cardLayout->addWidget(balanceLabel_);
    auto* voucherRow = new QHBoxLayout();
    auto* receipt = new QPushButton(QStringLiteral("+ قبض"));
    auto* payment = new QPushButton(QString(kMinus) + QStringLiteral(" صرف"));
    receipt->setObjectName(QStringLiteral("receiptButton"));
    payment->setObjectName(QStringLiteral("paymentButton"));
    receipt->setStyleSheet(QStringLiteral("QPushButton { background: #2563EB; color: white; border: none; font-weight: 700; }"));
    payment->setStyleSheet(QStringLiteral("QPushButton { background: #DC2626; color: white; border: none; font-weight: 700; }"));
    // The type given here ends up in the stored voucher, apart from the button's caption. The
    // dialog is a coroutine and a click handler cannot wait for it, so it is started detached.
    connect(receipt, &QPushButton::clicked, this, [this] { startDetached(add(kReceipt)); });
    connect(payment, &QPushButton::clicked, this, [this] { startDetached(add(QStringLiteral("صرف"))); });
    voucherRow->addWidget(receipt);
    voucherRow->addWidget(payment);
    cardLayout->addLayout(voucherRow);
    QPushButton* close = iconTextButton(AppIcon::Lock, theme::navy, QStringLiteral("إغلاق الصندوق اليومي"));
    close->setObjectName(QStringLiteral("closeDayButton"));
    connect(close, &QPushButton::clicked, this, [this] { startDetached(closeDay()); });
    cardLayout->addWidget(close);
    auto* cardBox = new QWidget();
    auto* cardBoxLayout = new QVBoxLayout(cardBox);
    cardBoxLayout->setContentsMargins(18, 0, 18, 10);
    cardBoxLayout->addWidget(card);
    layout->addWidget(cardBox);

    // The closings: a section opened on demand, listed newest first.
    auto* sectionLayout = new QVBoxLayout(closingsSection_);
    sectionLayout->setContentsMargins(18, 0, 18, 6);
    sectionLayout->setSpacing(0);
    closingsToggle_->setObjectName(QStringLiteral("closingsToggle"));
    closingsToggle_->setCheckable(true);
    closingsToggle_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    closingsToggle_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    closingsToggle_->setStyleSheet(QStringLiteral("QToolButton { background: white; border: 1px solid #D5DBE6;"
                                                  " border-radius: 10px; padding: 8px 14px; text-align: right; }"));
    closingsList_->setObjectName(QStringLiteral("closingsList"));
    closingsList_->setMaximumHeight(220);
    // Hidden to match the toggle, which starts unchecked; from then on the toggled signal alone
    // shows and hides the list.
    closingsList_->hide();
    connect(closingsToggle_, &QToolButton::toggled, closingsList_, &QWidget::setVisible);
    sectionLayout->addWidget(closingsToggle_);
    sectionLayout->addWidget(closingsList_);
    sectionLayout->addSpacing(6);
    sectionLayout->addWidget(thinDivider());
    // Stays hidden until showLoaded finds at least one closing, so a new shop sees no empty
    // section.
    closingsSection_->hide();
    layout->addWidget(closingsSection_);

    entries_->setObjectName(QStringLiteral("entryList"));
    layout->addWidget(entries_, 1);
    connect(entries_, &RowListView::lineClicked, this,
            [this](int row, RowListView::Part part) { entryClicked(row, static_cast<int>(part)); });
    loader_->follow(entries_->verticalScrollBar());
    // Draws the initial members, a balance of 0 and no closings, so that the labels are filled
    // before the first read ends.
    showLoaded(true);
    startDetached(load(true));
}

CashPage::~CashPage() = default;

// Touches no member after the wait, so it needs no QPointer of its own.
QCoro::Task<void> CashPage::load(bool reset) {
    QCoro::Task<void> task = loader_->load(reset);
    co_await std::move(task);
}

// Called by the loader for each page. Results stay in local variables until the last query has
// ended, and are parked only if the page still exists; the rows are returned either way.
QCoro::Task<std::vector<Row>> CashPage::readPage(long long offset, bool reset) {
    QPointer<CashPage> self(this);
    // Read with later pages too, so scrolling down also brings the balance up to date.
    const double balance = co_await AppQueries::instance().cashBalance();
    std::vector<Row> rows = co_await AppQueries::instance().cashEntries(offset);
    std::vector<Row> closings;
    // The closings are not paged. On a later page they are not read, and readClosings_ keeps what
    // the last reset left.
    if (reset) closings = co_await AppQueries::instance().cashClosings();
    if (self) {
        readBalance_ = balance;
        if (reset) readClosings_ = std::move(closings);
    }
    co_return rows;
}

// Runs after readPage has parked its results. The balance is redrawn each time, the closings only
// on a reset, so loading further entries leaves that section as it is.
void CashPage::showLoaded(bool reset) {
    balance_ = readBalance_;
    balanceLabel_->setText(money(balance_));
    if (reset) {
        closings_ = readClosings_;
        closingsModel_->showRows(closings_, true);
        int height = 0;
        for (int i = 0; i < closingsModel_->rowCount(); ++i) height += closingsList_->sizeHintForRow(i);
        // As tall as its rows plus 2 pixels, up to 220: three rows of 40 give 122, six would give
        // 242 and are held at 220, where the list scrolls.
        closingsList_->setFixedHeight(std::min(height + 2, 220));
        closingsToggle_->setText(QStringLiteral("سجل الإقفالات اليومية\n") + QString::number(closings_.size()) +
                                 QStringLiteral(" إقفال"));
        closingsSection_->setVisible(!closings_.empty());
    }
    entriesModel_->showRows(loader_->rows(), reset, loader_->hasMore());
}

// The part arrives as an int because the header only forward-declares RowListView, and is cast
// back here. Clicks outside the action part do nothing.
void CashPage::entryClicked(int row, int part) {
    if (static_cast<RowListView::Part>(part) != RowListView::Part::Action) return;
    const Row* entry = entriesModel_->rowAt(row);
    // add takes the row by value, which it needs: the dialog outlives this call, and a reload may
    // replace the rows that the pointer leads into.
    if (entry != nullptr && isManualVoucher(*entry)) startDetached(add(text(*entry, "type"), *entry));
}

// One dialog serves both cases: with an entry it is an edit, filled from that row, and without one
// a new voucher of the given type. Parameters are taken by value because callers start it
// detached.
QCoro::Task<void> CashPage::add(QString type, std::optional<Row> entry) {
    QPointer<CashPage> self(this);
    const QString title = entry ? QStringLiteral("تعديل سند ") + text(*entry, "type") : QStringLiteral("سند ") + type;
    auto [dialog, layout] = backofficeDialog(this, title, QStringLiteral("voucherDialog"));
    QLineEdit* amount =
        addField(layout, QStringLiteral("المبلغ"),
                 entry ? QString::fromStdString(doubleSettingText(number(*entry, "amount"))) : QString(),
                 QStringLiteral("amountField"), true);
    QLineEdit* description = addField(layout, QStringLiteral("البيان"), entry ? text(*entry, "description") : QString(),
                                      QStringLiteral("descriptionField"));
    layout->addWidget(dialogButtons(dialog, QStringLiteral("إلغاء"), QStringLiteral("حفظ")));
    amount->setFocus();
    const bool saved = co_await dialog->run();
    // self is tested before anything else, as the page may have gone while the dialog was open. A
    // cancelled dialog writes nothing.
    if (!self || !saved) co_return;
    const double value = amountOf(amount);
    // Sent as typed, untrimmed. No limits are checked here: what the operation refuses arrives as
    // an exception, is shown over the page, and ends the method without a reload.
    const std::string said = description->text().toStdString();
    try {
        if (entry) {
            // The entry's own type: an edit changes the amount and the text, never the direction.
            auto task = BusinessService::instance().editCashAdjustment({.amount = value, .description = said,
                                                                     .id = jsonInt(entry->value("id", Json())),
                                                                     .type = jsonString(entry->value("type", Json())),
                                                                     .userId = currentUserId()});
            co_await std::move(task);
        } else {
            auto task = BusinessService::instance().cashAdjustment(
                {.amount = value, .description = said, .type = type.toStdString(), .userId = currentUserId()});
            co_await std::move(task);
        }
    } catch (const std::exception& error) {
        if (self) showMessage(self, failureText(error));
        co_return;
    }
    if (self) startDetached(self->load(true));
}

// Asks for the counted cash, has the operation close the box, then reports the difference and
// reloads.
QCoro::Task<void> CashPage::closeDay() {
    QPointer<CashPage> self(this);
    auto [dialog, layout] = backofficeDialog(this, QStringLiteral("إغلاق الصندوق اليومي"), QStringLiteral("closeDayDialog"));
    // This is the balance last loaded, not a fresh reading. It only informs: the operation is sent
    // the count and not this figure.
    addText(layout, QStringLiteral("الرصيد المتوقع: ") + money(balance_), QStringLiteral("expectedLine"));
    // Filled with the balance to two decimals, 1250.5 as "1250.50", so a count that agrees needs
    // only confirming; selectAll below lets typing replace it.
    QLineEdit* counted = addField(layout, QStringLiteral("النقد المعدود"), QString::number(balance_, 'f', 2),
                                  QStringLiteral("countedField"), true);
    QLineEdit* note = addField(layout, QStringLiteral("ملاحظة"), QString(), QStringLiteral("noteField"));
    layout->addWidget(dialogButtons(dialog, QStringLiteral("إلغاء"), QStringLiteral("تأكيد الإغلاق")));
    counted->setFocus();
    counted->selectAll();
    const bool confirmed = co_await dialog->run();
    if (!self || !confirmed) co_return;
    // An unreadable count is one the closing refuses.
    const double value = plainDecimal(counted->text()).value_or(-1);
    const std::string noteText = note->text().trimmed().toStdString();
    Json result;
    try {
        auto task = BusinessService::instance().closeCashbox(
            {.counted = value, .note = noteText, .userId = currentUserId()});
        result = co_await std::move(task);
    } catch (const std::exception& error) {
        if (self) showMessage(self, failureText(error));
        co_return;
    }
    // The closing is already done at this point; if the page is gone, only the message and the
    // reload are dropped.
    if (!self) co_return;
    // The difference comes from the operation's result and is not worked out from balance_, which
    // may be older than the closing.
    showMessage(this, QStringLiteral("فرق الصندوق: ") + money(jsonDouble(result.value("difference", Json()))));
    co_await load(true);
}

}  // namespace tpos
