/*
 * Runs three report pages: a product's stock movements, a customer's or supplier's statement, and
 * the expenses of a range. They share one cycle: a control changes the page's state, rebuild()
 * shows that state, and refresh() queries AppQueries, stores the answer and rebuilds again.
 * Queries overlap when the user acts quickly, so refresh() takes a ticket from loads_ before
 * waiting and drops its answer if a later ticket exists. The page may also be destroyed during a
 * wait, so a QPointer is tested before members are touched again. Static functions turn the rows
 * into list lines.
 */
#include "backoffice/detail_reports.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "backoffice/detail_controls.h"
#include "backoffice/report_period.h"
#include "common/async.h"
#include "common/number_text.h"
#include "queries/app_queries.h"
#include "ui/date_picker.h"
#include "ui/formatting.h"
#include "ui/row_list.h"
#include "ui/scan_guard.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

const QChar kMinus(0x2212);
const QString kBullet = QStringLiteral("  •  ");

QString text(const Row& row, const char* key) { return QString::fromStdString(jsonString(row.value(key, Json()))); }
double number(const Row& row, const char* key) { return jsonDouble(row.value(key, Json())); }

QHBoxLayout* figureRow(QVBoxLayout* column) {
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    column->addLayout(row);
    return row;
}

// The title is the first that applies: the note of an opening movement, the party's name unless it
// is empty or "-", the reference number, and last a fixed word. The sign comes from the outgoing
// quantity: 3 out shows as "−3" in red; with nothing out, 5 in shows as "+5" in blue.
ListLine movementLine(const Row& movement) {
    const QString party = text(movement, "party_name");
    const QString reference = text(movement, "reference_no");
    ListLine line;
    line.title = text(movement, "movement_type") == QLatin1String("opening") ? text(movement, "note")
                 : !party.isEmpty() && party != QStringLiteral("-")         ? party
                 : !reference.isEmpty()                                     ? reference
                                                                            : QStringLiteral("حركة");
    line.titleBold = true;
    line.subtitle = shortDate(movement.value("created_at", Json())) + (reference.isEmpty() ? QString() : kBullet + reference) +
                    QStringLiteral("  •  الرصيد بعدها ") + smartNumber(number(movement, "balance_after"));
    const double out = number(movement, "quantity_out");
    line.trailing = out > 0 ? kMinus + smartNumber(out) : u'+' + smartNumber(number(movement, "quantity_in"));
    line.trailingColor = out > 0 ? theme::red : theme::blue;
    line.trailingLeftToRight = true;
    return line;
}

// What was bought (the customer's debit, the supplier's credit) in red, else what was paid in blue.
ListLine statementLine(const Row& entry, bool customer) {
    // Customer and supplier ledgers use opposite columns for the same event. An entry with a debit
    // of 50 and no credit is a purchase of 50 in red for a customer, but a payment of 50 in blue
    // for a supplier.
    const Json reference = entry.value("reference_no", Json());
    // The key shown_note wins whenever it is present, even if its text is empty; note is the
    // fallback for entries without that key.
    const QString note = text(entry, entry.contains("shown_note") ? "shown_note" : "note");
    const double bought = number(entry, customer ? "debit" : "credit");
    const double paid = number(entry, customer ? "credit" : "debit");
    ListLine line;
    // A reference that is missing or null is replaced by the entry's type, so such a line still
    // has a title.
    line.title = reference.is_null() ? text(entry, "entry_type") : QString::fromStdString(jsonString(reference));
    line.titleBold = true;
    line.subtitle = shortDate(entry.value("created_at", Json())) + (note.isEmpty() ? QString() : kBullet + note);
    line.trailing = money(bought > 0 ? bought : paid);
    line.trailingColor = bought > 0 ? theme::red : theme::blue;
    line.trailingLeftToRight = true;
    return line;
}

ListLine expenseLine(const Row& expense) {
    const QString category = text(expense, "category");
    const QString note = text(expense, "note");
    ListLine line;
    line.title = category.isEmpty() ? QStringLiteral("مصروف") : category;
    line.titleBold = true;
    line.subtitle = shortDate(expense.value("created_at", Json())) + (note.isEmpty() ? QString() : kBullet + note);
    line.trailing = money(number(expense, "amount"));
    line.trailingColor = theme::red;
    line.trailingLeftToRight = true;
    return line;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// A product's movements.

ProductHistoryPage::ProductHistoryPage(QWidget* parent)
    : QWidget(parent),
      types_(new SegmentedControl({QStringLiteral("بيع"), QStringLiteral("شراء"), QStringLiteral("الكل")})),
      productPart_(new QWidget()),
      stockNow_(figure(QStringLiteral("الرصيد الآن"), QString())),
      stockThen_(figure(QStringLiteral("الرصيد بتاريخ"), QStringLiteral("—"), theme::blue)),
      empty_(noticeLabel(QStringLiteral("لا توجد حركات"), QStringLiteral("noMovements"))),
      model_(new RowListModel(movementLine, this)) {
    QVBoxLayout* layout = pageColumn(this, QStringLiteral("productHistoryPage"), QStringLiteral("حركة منتج"));
    QVBoxLayout* column = nullptr;
    QWidget* content = scrollingColumn(&column);

    // The picker starts without items, and load() supplies them. The picked row arrives by
    // reference, but select() takes it by value, so the detached coroutine owns its copy.
    picker_ = new NamePicker(QStringLiteral("ابحث عن المنتج بالاسم أو الباركود"), {}, std::nullopt,
                             [this](const Row& product) { startDetached(select(product)); });
    column->addWidget(picker_);
    // A reader's code in the picker picks the product that carries it.
    QPointer<ProductHistoryPage> self(this);
    // The QPointer lets a receiver called after the page is gone return false instead of touching
    // it. While the page lives the scan counts as handled even if no product matches, since
    // takeScan has already answered it.
    ScanGuard::instance().addReceiver(picker_, [self](const BarcodeCapture& capture) {
        if (!self) return false;
        self->takeScan(capture.code);
        return true;
    });
    types_->setObjectName(QStringLiteral("types"));
    // The segments map by position: 0 is sales, 1 is purchases, and 2 gives an empty type, which
    // stands for both. rebuild() does the reverse mapping, so the two must change together.
    connect(types_, &SegmentedControl::chosen, this, [this](int index) {
        setType(index == 0 ? QStringLiteral("sale") : index == 1 ? QStringLiteral("purchase") : QString());
    });
    column->addWidget(types_);

    auto* part = new QVBoxLayout(productPart_);
    part->setContentsMargins(0, 0, 0, 0);
    part->setSpacing(10);
    auto* figures = new QHBoxLayout();
    figures->setSpacing(8);
    figures->addWidget(stockNow_, 1);
    figures->addWidget(stockThen_, 1);
    part->addLayout(figures);
    auto* askDate = new QPushButton(appIcon(AppIcon::History, theme::navy), QStringLiteral("كم كان لديّ بتاريخ..."));
    askDate->setObjectName(QStringLiteral("stockDateButton"));
    connect(askDate, &QPushButton::clicked, this, [this] { startDetached(pickDate()); });
    part->addWidget(askDate);
    list_ = addListPart(part, empty_, model_, QStringLiteral("movementList"));
    column->addWidget(productPart_);
    column->addStretch(1);

    body_ = new ReportBody(content);
    layout->addWidget(body_, 1);
    // The first rebuild hides the product part while nothing is chosen. load() comes last because
    // it uses picker_ and body_.
    rebuild();
    startDetached(load());
}

QCoro::Task<void> ProductHistoryPage::load() {
    QPointer<ProductHistoryPage> self(this);
    // Named first: a default argument's temporary inside a co_await expression is destroyed twice by GCC 12.
    auto task = AppQueries::instance().products();
    std::vector<Row> products = co_await std::move(task);
    if (!self) co_return;
    products_ = std::move(products);
    picker_->setItems(products_);
    body_->showContent();
}

// The guard is told whether the code was found before anything is chosen. A known product then
// goes through the picker exactly like a tapped suggestion, so the field text and the page's
// choice stay in step; an unknown code leaves the current product alone.
void ProductHistoryPage::takeScan(const QString& code) {
    const Row* product = rowWithBarcode(products_, code);
    ScanGuard::instance().answer(this, code, product != nullptr);
    if (product != nullptr) picker_->choose(*product);
}

// The previous product's movements and dated stock are dropped before the rebuild, so they do not
// appear under the new product while its query runs. The chosen type and date are kept and apply
// to the new product.
QCoro::Task<void> ProductHistoryPage::select(Row product) {
    chosen_ = std::move(product);
    movements_.clear();
    stockOnDate_.reset();
    rebuild();
    co_await refresh();
}

// Loads the movements and, if a date is set, the stock on that date, under a single ticket. Both
// results are stored together at the end, so the list and the figure belong to the same request.
// Without a chosen product it returns before taking a ticket.
QCoro::Task<void> ProductHistoryPage::refresh() {
    QPointer<ProductHistoryPage> self(this);
    if (!chosen_) co_return;
    const int ticket = loads_.next();
    // The id and date are copied before the first wait, because chosen_ and date_ can change
    // during it. The second query then uses the same product as the first, and nothing between the
    // two waits reads the page.
    const long long id = jsonInt(chosen_->value("id", Json()));
    const std::optional<QDate> date = date_;
    auto history = AppQueries::instance().productHistory(id, type_.toStdString());
    std::vector<Row> movements = co_await std::move(history);
    std::optional<double> stock;
    if (date) {
        auto onDate = AppQueries::instance().stockOnDate(id, timePointOf(date->startOfDay()));
        stock = co_await std::move(onDate);
    }
    // A former product's or type's answer that arrives after a newer load started is not shown.
    if (!self || !loads_.isLatest(ticket)) co_return;
    movements_ = std::move(movements);
    stockOnDate_ = stock;
    rebuild();
}

QCoro::Task<void> ProductHistoryPage::pickDate() {
    QPointer<ProductHistoryPage> self(this);
    const QDate today = localNow().date();
    const DateRequest request{QDate(today.year() - 6, 1, 1), date_.value_or(today), today};
    // The tpos:: prefix is needed: inside the class the plain name finds this member, which takes
    // no arguments, and not the free function that opens the picker.
    const std::optional<QDate> chosen = co_await tpos::pickDate(this, request);
    if (!self || !chosen) co_return;
    date_ = chosen;
    rebuild();
    co_await refresh();
}

// Choosing the current type again returns at once and costs no query.
void ProductHistoryPage::setType(const QString& type) {
    if (type == type_) return;
    type_ = type;
    rebuild();
    startDetached(refresh());
}

// Copies the page's state into the widgets and starts no query, so it can be called after any
// change. Without a product it stops once the product part is hidden.
void ProductHistoryPage::rebuild() {
    types_->setCurrent(type_ == QLatin1String("sale") ? 0 : type_ == QLatin1String("purchase") ? 1 : 2);
    picker_->setSelected(chosen_);
    productPart_->setVisible(chosen_.has_value());
    if (!chosen_) return;
    // The current stock comes from the chosen product row, not from the listed movements, so the
    // type filter does not affect it.
    setFigure(stockNow_, QStringLiteral("الرصيد الآن"), smartNumber(number(*chosen_, "quantity")));
    setFigure(stockThen_, date_ ? QStringLiteral("بتاريخ ") + dateAfterWords(dayText(*date_)) : QStringLiteral("الرصيد بتاريخ"),
              stockOnDate_ ? smartNumber(*stockOnDate_) : QStringLiteral("—"), theme::blue);
    model_->showRows(movements_, true);
    empty_->setVisible(movements_.empty());
    list_->setVisible(!movements_.empty());
}

// ---------------------------------------------------------------------------------------------
// A customer's or supplier's statement.

PartyStatementPage::PartyStatementPage(bool customer, QWidget* parent)
    : QWidget(parent),
      customer_(customer),
      statementPart_(new QWidget()),
      empty_(noticeLabel(QStringLiteral("لا توجد حركات"), QStringLiteral("noEntries"))),
      model_(new RowListModel([customer](const Row& entry) { return statementLine(entry, customer); }, this)) {
    QVBoxLayout* layout = pageColumn(this, QStringLiteral("partyStatementPage"),
                                     customer ? QStringLiteral("كشف حساب عميل") : QStringLiteral("كشف حساب مورّد"));
    QVBoxLayout* column = nullptr;
    QWidget* content = scrollingColumn(&column);

    picker_ = new NamePicker(customer ? QStringLiteral("ابحث عن العميل بالاسم أو الهاتف")
                                      : QStringLiteral("ابحث عن المورّد بالاسم أو الهاتف"),
                             {}, std::nullopt, [this](const Row& party) { choose(party); });
    column->addWidget(picker_);
    // Passing the second callback gives this bar its chip for all dates, which clears both ends.
    range_ = new RangeBar(
        std::nullopt, std::nullopt, true, [this](QDate from, QDate to) { setRange(from, to); },
        [this] { setRange(std::nullopt, std::nullopt); });
    column->addWidget(range_);

    auto* part = new QVBoxLayout(statementPart_);
    part->setContentsMargins(0, 0, 0, 0);
    part->setSpacing(10);
    auto* figures = new QHBoxLayout();
    figures->setSpacing(8);
    // The cards are created blank, and their order matters: rebuild() fills them by index with
    // what was bought, what was paid and the number of entries.
    for (int i = 0; i < 3; ++i) {
        figures_.push_back(figure(QString(), QString()));
        figures->addWidget(figures_.back(), 1);
    }
    part->addLayout(figures);
    list_ = addListPart(part, empty_, model_, QStringLiteral("entryList"));
    column->addWidget(statementPart_);
    column->addStretch(1);

    body_ = new ReportBody(content);
    layout->addWidget(body_, 1);
    rebuild();
    startDetached(load());
}

QCoro::Task<void> PartyStatementPage::load() {
    QPointer<PartyStatementPage> self(this);
    auto task = customer_ ? AppQueries::instance().customers() : AppQueries::instance().suppliers();
    std::vector<Row> parties = co_await std::move(task);
    if (!self) co_return;
    parties_ = std::move(parties);
    picker_->setItems(parties_);
    body_->showContent();
}

// The party is stored before refresh() starts, because that reads the id from chosen_.
void PartyStatementPage::choose(const Row& party) {
    chosen_ = party;
    rebuild();
    startDetached(refresh());
}

// Both ends empty means all dates. If no party is chosen yet, refresh() returns at once, but the
// range is kept and applies to the party chosen next.
void PartyStatementPage::setRange(std::optional<QDate> from, std::optional<QDate> to) {
    from_ = from;
    to_ = to;
    rebuild();
    startDetached(refresh());
}

QCoro::Task<void> PartyStatementPage::refresh() {
    QPointer<PartyStatementPage> self(this);
    if (!chosen_) co_return;
    const int ticket = loads_.next();
    // An end without a date stays empty in the query as well, so a range can be open on one side
    // or on both.
    std::optional<TimePoint> from;
    std::optional<TimePoint> to;
    if (from_) from = timePointOf(from_->startOfDay());
    if (to_) to = timePointOf(to_->startOfDay());
    auto task = AppQueries::instance().partyStatement(customer_ ? PartyLedger::Customer : PartyLedger::Supplier, from,
                                                      jsonInt(chosen_->value("id", Json())), to);
    Json statement = co_await std::move(task);
    // A former party's or range's statement that arrives after a newer load started is not shown.
    if (!self || !loads_.isLatest(ticket)) co_return;
    statement_ = std::move(statement);
    rebuild();
}

void PartyStatementPage::rebuild() {
    picker_->setSelected(chosen_);
    // The chip for all dates is lit only when both ends are empty. This call also corrects the
    // state the chip gave itself when it was clicked.
    range_->setRange(from_, to_, !from_ && !to_);
    // The part below the range stays hidden until a first statement has arrived, whether or not a
    // party is chosen.
    statementPart_->setVisible(statement_.has_value());
    if (!statement_) return;
    const Json& statement = *statement_;
    const double debit = jsonDouble(statement.value("debit", Json()));
    const double credit = jsonDouble(statement.value("credit", Json()));
    // The totals swap roles as the lines do. With a debit of 300 and a credit of 120, a customer
    // bought 300 and paid 120, while for a supplier 120 was bought and 300 paid.
    setFigure(figures_[0], customer_ ? QStringLiteral("اشترى") : QStringLiteral("اشتريت منه"),
              money(customer_ ? debit : credit));
    setFigure(figures_[1], QStringLiteral("سدّد"), money(customer_ ? credit : debit), theme::blue);
    setFigure(figures_[2], QStringLiteral("الحركات"), QString::number(jsonInt(statement.value("count", Json()))));
    std::vector<Row> entries;
    const Json list = statement.value("entries", Json::array());
    // Anything other than an array leaves the entries empty, which shows the notice in place of
    // the list.
    if (list.is_array()) entries.assign(list.begin(), list.end());
    model_->showRows(entries, true);
    empty_->setVisible(entries.empty());
    list_->setVisible(!entries.empty());
}

// ---------------------------------------------------------------------------------------------
// The expenses of a range.

ExpenseReportPage::ExpenseReportPage(QWidget* parent)
    : QWidget(parent),
      end_(localNow()),
      rangeTotal_(amountLabel(QStringLiteral("rangeTotal"),
                            QStringLiteral("font-size: 18pt; font-weight: 900; color: %1;").arg(theme::red.name()))),
      empty_(noticeLabel(QStringLiteral("لا توجد مصروفات في هذه الفترة"), QStringLiteral("noExpenses"))),
      model_(new RowListModel(expenseLine, this)) {
    // One reading of the clock: the range is exactly the week up to now.
    start_ = end_.addSecs(-604800);
    QVBoxLayout* layout = pageColumn(this, QStringLiteral("expenseReportPage"), QStringLiteral("تقرير المصروفات"));
    QVBoxLayout* column = nullptr;
    QWidget* content = scrollingColumn(&column);

    QHBoxLayout* figures = figureRow(column);
    // The order is fixed: rebuild() writes today, yesterday and this month to indexes 0, 1 and 2.
    figures_ = {figure(QStringLiteral("اليوم"), QString()), figure(QStringLiteral("أمس"), QString()),
                figure(QStringLiteral("هذا الشهر"), QString(), theme::red)};
    for (QFrame* card : figures_) figures->addWidget(card, 1);
    // No callback for all dates is passed, so this bar has no chip and the report always has two
    // ends. Opened on 15 May at 10:30, the page starts with 8 May to 15 May on the buttons.
    range_ = new RangeBar(start_.date(), end_.date(), false, [this](QDate from, QDate to) { setRange(from, to); });
    column->addWidget(range_);

    auto* total = new QFrame();
    total->setObjectName(QStringLiteral("rangeCard"));
    total->setStyleSheet(QStringLiteral("#rangeCard { background: #F7F9F7; border-radius: 14px; }"));
    auto* totalRow = new QHBoxLayout(total);
    totalRow->setContentsMargins(16, 14, 16, 14);
    auto* caption = new QLabel(QStringLiteral("مجموع الفترة"));
    caption->setStyleSheet(QStringLiteral("font-weight: 700;"));
    totalRow->addWidget(caption, 1);
    totalRow->addWidget(rangeTotal_);
    column->addWidget(total);
    list_ = addListPart(column, empty_, model_, QStringLiteral("expenseList"));
    column->addStretch(1);

    body_ = new ReportBody(content);
    layout->addWidget(body_, 1);
    rebuild();
    startDetached(refresh());
}

QString ExpenseReportPage::rangeTotal() const { return rangeTotal_->text(); }

// Picked dates become the first moment of their days, whereas the initial range carries the time
// at which the page was opened.
void ExpenseReportPage::setRange(QDate from, QDate to) {
    start_ = from.startOfDay();
    end_ = to.startOfDay();
    rebuild();
    startDetached(refresh());
}

QCoro::Task<void> ExpenseReportPage::refresh() {
    QPointer<ExpenseReportPage> self(this);
    const int ticket = loads_.next();
    // The range is fixed in locals before the first wait, so the totals and the list are asked for
    // the same range even if the user picks another in between. That later pick takes a newer
    // ticket, and this answer is then dropped as a whole.
    const TimePoint from = timePointOf(start_);
    const TimePoint to = timePointOf(end_);
    Json totals = co_await AppQueries::instance().expenseTotals(from, to);
    std::vector<Row> expenses = co_await AppQueries::instance().expensesBetween(from, to);
    // A former range's answer that arrives after a newer load started is not shown.
    if (!self || !loads_.isLatest(ticket)) co_return;
    totals_ = std::move(totals);
    expenses_ = std::move(expenses);
    // Reveals the report only now, when there is an answer to show; repeating the call on later
    // loads keeps the content visible.
    body_->showContent();
    rebuild();
}

// The three cards and the range total are read from the totals answer by key, not summed from the
// listed expenses. The list and its notice are shown in turn, depending on whether expenses_ is
// empty.
void ExpenseReportPage::rebuild() {
    range_->setRange(start_.date(), end_.date(), false);
    auto total = [this](const char* key) { return money(jsonDouble(totals_.value(key, Json()))); };
    setFigure(figures_[0], QStringLiteral("اليوم"), total("today"));
    setFigure(figures_[1], QStringLiteral("أمس"), total("yesterday"));
    setFigure(figures_[2], QStringLiteral("هذا الشهر"), total("month"), theme::red);
    rangeTotal_->setText(total("range"));
    model_->showRows(expenses_, true);
    empty_->setVisible(expenses_.empty());
    list_->setVisible(!expenses_.empty());
}

}  // namespace tpos
