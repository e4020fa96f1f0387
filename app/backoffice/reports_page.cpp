/*
 * Shows the report of a chosen period and keeps the controls, the figures and the print button in
 * step with it. period_ and report_ are the shared state: a changed period clears report_, rebuild
 * then shows the turning circle, and load fetches the new report and rebuilds again. showReport
 * draws the tiles and lists the signed-in user may see. Work that waits runs in coroutines, which
 * hold a QPointer to the page where they touch it after a wait, because the page may be closed
 * meanwhile.
 */
#include "backoffice/reports_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "account/auth_service.h"
#include "backoffice/assistant_hook.h"
#include "backoffice/detail_controls.h"
#include "backoffice/detail_reports.h"
#include "backoffice/report_visibility.h"
#include "common/async.h"
#include "printing/print_service.h"
#include "queries/app_queries.h"
#include "ui/date_picker.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/key_routing.h"
#include "ui/navigation.h"
#include "ui/page_parts.h"
#include "ui/row_list.h"
#include "ui/theme.h"

namespace tpos {
namespace {

const QColor kSlate(0x10, 0x2A, 0x43);
const QColor kOrange(0xEA, 0x58, 0x0C);

// A missing member is handed on as a null Json, so jsonString and jsonDouble settle what an
// incomplete row shows.
QString text(const Row& row, const char* key) { return QString::fromStdString(jsonString(row.value(key, Json()))); }
double number(const Row& row, const char* key) { return jsonDouble(row.value(key, Json())); }

// Zero counts as not negative and is blue.
QColor signedColour(double value) { return value >= 0 ? theme::blue : theme::red; }

QColor tileColour(TileColour colour, double value) {
    switch (colour) {
        case TileColour::Blue: return theme::blue;
        case TileColour::Red: return theme::red;
        case TileColour::Slate: return kSlate;
        case TileColour::Orange: return kOrange;
        case TileColour::Signed: return signedColour(value);
    }
    // Reached only by a value outside the enum, since each TileColour has its case above.
    return theme::navy;
}

// The value of a tile: a number as money, the invoice count as a whole number, anything else as its text.
QString tileText(const ReportTile& tile, const Json& value) {
    // Tested before is_number, because the invoice count is a number too and would otherwise be
    // written as money.
    if (tile.count) return QString::number(jsonInt(value));
    if (value.is_number()) return money(value.get<double>());
    return QString::fromStdString(jsonString(value));
}

// Each list has its own row members, so the kind of list must match the rows: Best reads
// product_name, while Slow and Low read name.
ListLine listLine(ReportList list, const Row& row) {
    ListLine line;
    switch (list) {
        case ReportList::Best:
            line.title = text(row, "product_name");
            line.subtitle = QStringLiteral("الكمية ") + smartNumber(number(row, "quantity"));
            line.trailing = money(number(row, "total"));
            break;
        case ReportList::InvoiceProfits:
            line.title = text(row, "invoice_no") + QStringLiteral(" • ") + text(row, "customer_name");
            line.subtitle = shortDate(row.value("created_at", Json()));
            line.trailing = money(number(row, "profit"));
            line.trailingColor = signedColour(number(row, "profit"));
            break;
        case ReportList::Slow:
            line.title = text(row, "name");
            line.subtitle = QStringLiteral("المخزون ") + smartNumber(number(row, "quantity"));
            line.trailing = QStringLiteral("مباع ") + smartNumber(number(row, "sold"));
            break;
        case ReportList::Low:
            line.title = text(row, "name");
            line.subtitle = QStringLiteral("حد التنبيه ") + smartNumber(number(row, "low_stock"));
            line.trailing = smartNumber(number(row, "quantity"));
            line.trailingColor = theme::red;
            break;
    }
    line.trailingLeftToRight = true;
    return line;
}

}  // namespace

// Delegates with the application's own query as the reader; the other constructor accepts any
// function from two time points to a report.
ReportsPage::ReportsPage(QWidget* parent)
    : ReportsPage([](TimePoint from, TimePoint to) { return AppQueries::instance().report(from, to); }, parent) {}

ReportsPage::ReportsPage(ReportReader reader, QWidget* parent)
    : QWidget(parent),
      reader_(std::move(reader)),
      period_{startOfToday(), localNow()},
      microphone_(headerButton(AppIcon::Mic, QStringLiteral("اسأل عن أرقامك"))),
      print_(headerButton(AppIcon::Print, QStringLiteral("طباعة التقرير"))),
      presets_(new SegmentedControl({QStringLiteral("اليوم"), QStringLiteral("أمس"), QStringLiteral("فترة")})),
      dateButtons_(new QWidget()),
      fromButton_(new QPushButton(appIcon(AppIcon::Calendar, theme::navy), QString())),
      toButton_(new QPushButton(appIcon(AppIcon::CalendarCheck, theme::navy), QString())) {
    microphone_->setObjectName(QStringLiteral("microphoneButton"));
    connect(microphone_, &QToolButton::clicked, this, [this] { startDetached(ask()); });
    print_->setObjectName(QStringLiteral("printButton"));
    connect(print_, &QToolButton::clicked, this, [this] { startDetached(print()); });
    QVBoxLayout* layout = pageColumn(this, QStringLiteral("reportsPage"),
                                     tpos::tr(QStringLiteral("التقارير"), QStringLiteral("Reports")), {microphone_, print_});

    QWidget* content = scrollingColumn(&column_);
    auto* chips = new QWidget();
    chips->setObjectName(QStringLiteral("chips"));
    auto* chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->addWidget(reportChip(QStringLiteral("حركة منتج"), AppIcon::Box, [] { return new ProductHistoryPage(); }));
    chipRow->addWidget(
        reportChip(QStringLiteral("كشف عميل"), AppIcon::People, [] { return new PartyStatementPage(true); }));
    chipRow->addWidget(
        reportChip(QStringLiteral("كشف مورّد"), AppIcon::Lorry, [] { return new PartyStatementPage(false); }));
    chipRow->addWidget(
        reportChip(QStringLiteral("المصروفات"), AppIcon::Banknotes, [] { return new ExpenseReportPage(); }));
    chipRow->addStretch(1);
    column_->addWidget(chips);

    presets_->setObjectName(QStringLiteral("presets"));
    // The index is cast straight to PeriodPreset, so the labels of presets_ must stay in the order
    // of the enum: 0 Today, 1 Yesterday, 2 Range.
    connect(presets_, &SegmentedControl::chosen, this,
            [this](int index) { startDetached(choosePreset(static_cast<PeriodPreset>(index))); });
    column_->addWidget(presets_);

    auto* dateRow = new QHBoxLayout(dateButtons_);
    dateRow->setContentsMargins(0, 0, 0, 0);
    fromButton_->setObjectName(QStringLiteral("fromButton"));
    toButton_->setObjectName(QStringLiteral("toButton"));
    connect(fromButton_, &QPushButton::clicked, this, [this] { startDetached(pick(true)); });
    connect(toButton_, &QPushButton::clicked, this, [this] { startDetached(pick(false)); });
    dateRow->addWidget(fromButton_, 1);
    dateRow->addWidget(toButton_, 1);
    column_->addWidget(dateButtons_);
    // Must remain the last item of the column, because showReport inserts the figures just before
    // it: with chips, presets, date buttons and this stretch the count is 4 and the figures go in
    // at 3.
    column_->addStretch(1);

    body_ = new ReportBody(content);
    layout->addWidget(body_, 1);
    // Needs body_ and the controls in place. Without a report it shows the turning circle and
    // disables printing until load brings the first answer.
    rebuild();
    startDetached(load());
}

ReportsPage::~ReportsPage() = default;

// Looks up the user at each call, so the answer follows a change of user or rights.
bool ReportsPage::can(std::string_view permission) const {
    return ReportVisibility(AuthService::instance().currentUser().get()).can(permission);
}

QCoro::Task<void> ReportsPage::load() {
    QPointer<ReportsPage> self(this);
    // Taken before the reader starts. If load 1 is still waiting when a new period starts load 2,
    // the answer of load 1 no longer matches the latest number and is dropped, even if it arrives
    // last.
    const int ticket = loads_.next();
    auto task = reader_(timePointOf(period_.from), timePointOf(period_.to));
    Json report = co_await std::move(task);
    // An answer of a former period that arrives after a newer load started is not shown.
    if (!self || !loads_.isLatest(ticket)) co_return;
    report_ = std::move(report);
    rebuild();
}

// The order counts: load reads period_ when it starts, and report_ is cleared before rebuild so
// that the old figures are not shown or printed under the new dates.
void ReportsPage::setRange(QDateTime start, QDateTime end) {
    period_ = {std::move(start), std::move(end)};
    report_.reset();
    rebuild();
    startDetached(load());
}

// Asks for one end of the period and waits until the report of the changed period has been read.
// choosePreset relies on that wait to open the second picker after the first load. A cancelled
// picker leaves period and report as they were.
QCoro::Task<void> ReportsPage::pick(bool isFrom) {
    QPointer<ReportsPage> self(this);
    const QDate today = localNow().date();
    const DateRequest request{QDate(2020, 1, 1), (isFrom ? period_.from : period_.to).date(), today};
    const std::optional<QDate> chosen = co_await pickDate(this, request);
    if (!self || !chosen) co_return;
    // Within a range, the end's picker opens once the report of the start is read.
    std::optional<PopupAhead> ahead;
    // ahead is declared outside the condition so that it lasts through the load below; inside the
    // if it would be gone before the wait. It is set only for the start date of a range being
    // chosen, not when the start button is pressed by itself.
    if (isFrom && choosingRange_) ahead.emplace();
    (isFrom ? period_.from : period_.to) = chosen->startOfDay();
    report_.reset();
    rebuild();
    co_await load();
}

QCoro::Task<void> ReportsPage::choosePreset(PeriodPreset chosen) {
    QPointer<ReportsPage> self(this);
    // Nothing is read again when the period already matches the choice.
    if (chosen == preset()) co_return;
    switch (chosen) {
        case PeriodPreset::Today: {
            ReportPeriod today = todayPeriod();
            setRange(today.from, today.to);
            break;
        }
        case PeriodPreset::Yesterday: {
            ReportPeriod yesterday = yesterdayPeriod();
            setRange(yesterday.from, yesterday.to);
            break;
        }
        case PeriodPreset::Range:
            // Tells pick that a second picker follows. It is cleared as soon as the first one is
            // done, so the picker of the end runs without it.
            choosingRange_ = true;
            co_await pick(true);
            if (self) self->choosingRange_ = false;
            // The end is asked for whether or not a start was chosen.
            if (self) co_await self->pick(false);
            // Both cancelled: the control shows again the choice the period implies.
            if (self) self->rebuild();
            break;
    }
}

// Brings the whole page in line with period_ and report_, and can be called at any time after
// construction.
void ReportsPage::rebuild() {
    presets_->setCurrent(static_cast<int>(preset()));
    // The date buttons appear only for a range. Picking today for both ends gives a period that
    // presetOf counts as Today, so the buttons disappear again.
    const bool range = preset() == PeriodPreset::Range;
    dateButtons_->setVisible(range);
    fromButton_->setText(QStringLiteral("من ") + dateAfterWords(dayText(period_.from.date())));
    toButton_->setText(QStringLiteral("إلى ") + dateAfterWords(dayText(period_.to.date())));
    print_->setEnabled(report_.has_value());
    if (!report_) {
        body_->showProgress();
        return;
    }
    showReport();
    body_->showContent();
}

void ReportsPage::showReport() {
    // Takes the old cards, lists and row models along, since they all belong to figures_, and
    // removes the widget from the column. Sections the user had opened start closed again after a
    // redraw.
    delete figures_;
    figures_ = new QWidget();
    figures_->setObjectName(QStringLiteral("figures"));
    auto* layout = new QVBoxLayout(figures_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    const Json& report = *report_;
    const ReportVisibility visibility(AuthService::instance().currentUser().get());
    for (const std::vector<ReportTile>& tiles : visibility.tileRows()) {
        auto* row = new QHBoxLayout();
        row->setSpacing(10);
        for (const ReportTile& tile : tiles) {
            // A member the report lacks is shown as zero instead of leaving a hole in the row.
            const Json value = report.value(tile.key, Json(0.0));
            QWidget* card = metric(tile.label, tileText(tile, value), tile.icon, tileColour(tile.colour, jsonDouble(value)));
            card->setObjectName(QStringLiteral("tile_") + QLatin1String(tile.key));
            row->addWidget(card, 1);
        }
        layout->addLayout(row);
    }
    for (const ReportSection& spec : visibility.sections()) {
        std::vector<Row> rows;
        const Json list = report.value(spec.key, Json::array());
        // A missing or malformed list leaves rows empty, and the section still appears with its
        // notice for no rows.
        if (list.is_array()) rows.assign(list.begin(), list.end());
        // The kind is copied into the callback, because the model goes on formatting rows after
        // this loop has ended. figures_ as parent ties the model's life to that of the list
        // showing it.
        auto* model = new RowListModel([kind = spec.list](const Row& row) { return listLine(kind, row); }, figures_);
        // Filled before the list is made, so fullHeightList measures the real rows at once.
        model->showRows(rows, true);
        QWidget* card = section(spec.title, static_cast<int>(rows.size()),
                                fullHeightList(model, QStringLiteral("list_") + QLatin1String(spec.key)));
        card->setObjectName(QStringLiteral("section_") + QLatin1String(spec.key));
        layout->addWidget(card);
    }
    // After the date buttons, before the closing stretch.
    column_->insertWidget(column_->count() - 1, figures_);
}

QWidget* ReportsPage::metric(const QString& label, const QString& value, AppIcon icon, const QColor& colour) {
    QFrame* card = figure(label, value, colour);
    auto* picture = new QLabel();
    picture->setPixmap(iconPixmap(icon, colour, 22));
    picture->setStyleSheet(QStringLiteral("border: none;"));
    // The cast is unchecked: it holds only as long as figure lays out its card with a QVBoxLayout.
    static_cast<QVBoxLayout*>(card->layout())->insertWidget(0, picture);
    return card;
}

// Makes a card whose header opens and closes the rows. The header is a checkable button, and its
// checked state is the open state.
QWidget* ReportsPage::section(const QString& title, int rowCount, QWidget* rows) {
    auto* card = new QFrame();
    theme::makeCard(card);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(0);
    auto* header = new QPushButton();
    header->setObjectName(QStringLiteral("sectionHeader"));
    header->setCheckable(true);
    header->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 6px 8px; }"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(10, 8, 10, 8);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* name = new QLabel(title);
    name->setTextFormat(Qt::PlainText);
    name->setStyleSheet(QStringLiteral("font-weight: 800; font-size: 15px;"));
    auto* count = new QLabel(rowCount == 0 ? QStringLiteral("لا شيء") : QString::number(rowCount) + QStringLiteral(" سطراً"));
    count->setObjectName(QStringLiteral("sectionCount"));
    count->setStyleSheet(QStringLiteral("color: #6B7280; font-size: 12px;"));
    texts->addWidget(name);
    texts->addWidget(count);
    auto* chevron = new QLabel();
    chevron->setPixmap(iconPixmap(AppIcon::Expand, theme::grey, 20));
    headerRow->addLayout(texts, 1);
    headerRow->addWidget(chevron);
    // A push button sizes itself by its own text and icon, not by a layout placed inside it, so
    // without this the two lines of text could be cut off. It has to follow the filling of
    // headerRow.
    header->setMinimumHeight(headerRow->sizeHint().height());
    layout->addWidget(header);
    // Hidden explicitly, so that showing the card does not show the rows too. This matches the
    // header, which starts unchecked.
    rows->hide();
    layout->addWidget(rows);
    connect(header, &QPushButton::toggled, rows, &QWidget::setVisible);
    return card;
}

// Takes a function and not a page, so a fresh page is made at each press and none exists before.
QWidget* ReportsPage::reportChip(const QString& label, AppIcon icon, std::function<QWidget*()> page) {
    auto* chip = new QPushButton(appIcon(icon, theme::blue), label);
    chip->setIconSize(QSize(16, 16));
    chip->setStyleSheet(QStringLiteral("QPushButton { font-size: 12px; padding: 5px 12px; border-radius: 14px; }"));
    connect(chip, &QPushButton::clicked, this, [this, page = std::move(page)] {
        Navigator* navigator = Navigator::of(this);
        // Checked before page() is called, so no page is made that nobody would own.
        if (navigator == nullptr) return;
        // The navigator and the page are passed as parameters because a coroutine keeps its
        // parameters while it waits, whereas the captures of a temporary lambda would be gone by
        // then.
        startDetached([](QPointer<Navigator> nav, QWidget* shown) -> QCoro::Task<void> {
            co_await nav->push(shown);
        }(navigator, page()));
    });
    return chip;
}

QCoro::Task<void> ReportsPage::print() {
    QPointer<ReportsPage> self(this);
    // The button is disabled without a report, but the period may also change through other paths,
    // so the report is tested here as well.
    if (!report_) co_return;
    try {
        // The period as the page holds it: the end is not widened to the end of its day.
        auto task = PrintService::instance().printReport(*report_, timePointOf(period_.from), timePointOf(period_.to));
        co_await std::move(task);
    } catch (const std::exception& error) {
        // Printing may fail after the page has been closed; the message is then dropped.
        if (self) showMessage(self, QStringLiteral("تعذرت طباعة التقرير: ") + failureText(error));
    }
}

QCoro::Task<void> ReportsPage::ask() {
    auto task = openAssistantSheet(this, AssistantModule::reports);
    co_await std::move(task);
}

// Finds the text through object names: "tile_" and the key for the card, then the figureValue
// label that figure is expected to put in it. It gives an empty text when no figures have been
// drawn or the user may not see the tile. While a new period loads, it still gives the value of
// the figures drawn last.
QString ReportsPage::tileValue(const QString& key) const {
    if (figures_ == nullptr) return {};
    auto* tile = figures_->findChild<QWidget*>(QStringLiteral("tile_") + key);
    if (tile == nullptr) return {};
    return tile->findChild<QLabel*>(QStringLiteral("figureValue"))->text();
}

}  // namespace tpos
