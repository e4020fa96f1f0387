/*
 * Implements the search field, the date range buttons and the figure cards that the detail report
 * pages are put together from. NamePicker filters the rows it was given, keeps the suggestions on
 * display in shown_ and reports a pick through its callback. RangeBar only displays a range and
 * proposes a new one: a chosen date goes to the page's callback, and the buttons change when the
 * page answers with setRange. Figure cards are plain frames whose two labels are found again by
 * object name, so a page can rewrite them without keeping pointers to the labels.
 */
#include "backoffice/detail_controls.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QStringListModel>
#include <QVBoxLayout>

#include "backoffice/report_parts.h"
#include "backoffice/report_period.h"
#include "common/async.h"
#include "ui/date_picker.h"
#include "ui/formatting.h"
#include "ui/icons.h"
#include "ui/theme.h"

namespace tpos {
namespace {

constexpr size_t kMaxMatches = 8;

// A missing key gives an empty string, which no non-empty query can match, so rows without a
// barcode or phone are simply passed over for those fields.
QString textOf(const Row& row, const char* key) {
    const auto it = row.find(key);
    return it == row.end() ? QString() : QString::fromStdString(jsonString(*it));
}

}  // namespace

// Scans in list order and stops once kMaxMatches rows are found, so better matches further down
// are not ranked ahead. The query "  Tea " is reduced to "tea" and finds "Green Tea".
std::vector<Row> nameMatches(const std::vector<Row>& items, const QString& query) {
    const QString q = query.trimmed().toLower();
    std::vector<Row> found;
    for (const Row& item : items) {
        if (found.size() == kMaxMatches) break;
        if (q.isEmpty() || textOf(item, "name").toLower().contains(q) || textOf(item, "barcode").contains(q) ||
            textOf(item, "phone").contains(q)) {
            found.push_back(item);
        }
    }
    return found;
}

NamePicker::NamePicker(const QString& label, std::vector<Row> items, std::optional<Row> selected, OnPicked onPicked,
                       QWidget* parent)
    : QWidget(parent),
      items_(std::move(items)),
      onPicked_(std::move(onPicked)),
      field_(new QLineEdit()),
      card_(new QFrame()),
      list_(new QListView()),
      model_(new QStringListModel(this)),
      noMatch_(new QLabel(QStringLiteral("لا يوجد ما يطابق هذا الاسم"))) {
    setObjectName(QStringLiteral("namePicker"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    field_->setObjectName(QStringLiteral("nameField"));
    field_->setPlaceholderText(label);
    field_->setLayoutDirection(appTextDirection());
    field_->addAction(appIcon(AppIcon::Search, theme::grey), QLineEdit::LeadingPosition);
    clearAction_ = field_->addAction(appIcon(AppIcon::Close, theme::grey), QLineEdit::TrailingPosition);
    clearAction_->setObjectName(QStringLiteral("clearName"));
    clearAction_->setVisible(false);
    field_->installEventFilter(this);
    layout->addWidget(field_);

    theme::makeCard(card_);
    card_->setObjectName(QStringLiteral("suggestions"));
    auto* cardLayout = new QVBoxLayout(card_);
    cardLayout->setContentsMargins(6, 6, 6, 6);
    list_->setObjectName(QStringLiteral("suggestionList"));
    list_->setModel(model_);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setStyleSheet(QStringLiteral("QListView { border: none; font-weight: 700; }"
                                        "QListView::item { padding: 6px 8px; }"));
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->installEventFilter(this);
    noMatch_->setObjectName(QStringLiteral("noMatch"));
    noMatch_->setStyleSheet(QStringLiteral("color: #6B7280; border: none; padding: 8px;"));
    cardLayout->addWidget(list_);
    cardLayout->addWidget(noMatch_);
    card_->hide();
    layout->addWidget(card_);

    // textEdited fires for the user's typing but not for setText or clear, so writing a picked
    // name into the field does not turn it into a query or reopen the list.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        query_ = text;
        setOpen(true);
    });
    // textChanged fires for changes made by code as well, which keeps the clear icon in step with
    // the field after a pick too.
    connect(field_, &QLineEdit::textChanged, this,
            [this](const QString& text) { clearAction_->setVisible(!text.isEmpty()); });
    connect(clearAction_, &QAction::triggered, this, [this] { clear(); });
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) { pick(index.row()); });
    // Comes last because it writes to the field. The list is closed and nothing is selected yet,
    // so an initial row puts its name in the field, while an empty one leaves the placeholder
    // showing.
    setSelected(selected);
}

void NamePicker::setItems(std::vector<Row> items) {
    items_ = std::move(items);
    if (open_) showMatches();
}

// Pages call this on each rebuild, so an unchanged row must not touch the field: otherwise a
// refresh would overwrite what the user has typed or cleared since. While the list is open the
// choice is stored but the typed text stays.
void NamePicker::setSelected(const std::optional<Row>& selected) {
    const bool changed = selected != selected_;
    selected_ = selected;
    if (changed && selected && !open_) field_->setText(textOf(*selected, "name"));
}

// The index refers to shown_, the rows behind the visible list, not to items_. With three
// suggestions 0 to 2 are accepted; the -1 of an invalid model index is ignored, as is a pick while
// the list is closed.
void NamePicker::pick(int index) {
    if (!open_ || index < 0 || index >= static_cast<int>(shown_.size())) return;
    choose(shown_[static_cast<size_t>(index)]);
}

// Takes the row by value, so it stays valid even if the callback replaces items_ or reopens the
// list. The widget is brought to its final state before the callback runs: the page may call
// setSelected with the same row from there, and then finds nothing changed.
void NamePicker::choose(Row row) {
    field_->setText(textOf(row, "name"));
    // With the query emptied, the next opening lists the first items again, although the field
    // still shows the picked name.
    query_.clear();
    setOpen(false);
    field_->clearFocus();
    selected_ = row;
    if (onPicked_) onPicked_(row);
}

// Resets the search only. The selected row is kept and the callback is not called, so the page
// goes on showing its current choice.
void NamePicker::clear() {
    field_->clear();
    query_.clear();
    setOpen(false);
}

void NamePicker::setOpen(bool open) {
    open_ = open;
    // The matches are filled in before the card is shown, so it appears with the right rows and
    // height.
    if (open) showMatches();
    card_->setVisible(open);
}

void NamePicker::showMatches() {
    shown_ = matches();
    QStringList names;
    for (const Row& row : shown_) names << textOf(row, "name");
    model_->setStringList(names);
    list_->setVisible(!shown_.empty());
    noMatch_->setVisible(shown_.empty());
    if (!shown_.empty()) {
        // sizeHintForRow can return -1, hence the lower bound of 1. The scroll bar is switched
        // off, so the list must be tall enough for its rows: a hint of 30 with 3 matches gives 92.
        const int rowHeight = std::max(list_->sizeHintForRow(0), 1);
        list_->setFixedHeight(rowHeight * static_cast<int>(shown_.size()) + 2);
        // Replacing the string list resets the model and loses the current row. Choosing the first
        // one again lets Enter pick it without using the arrow keys.
        list_->setCurrentIndex(model_->index(0));
    }
}

// Returning true keeps a handled key from the widget. A mouse press opens the list but is still
// passed on, so the field places its cursor as usual.
bool NamePicker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::MouseButtonPress) {
        setOpen(true);
    } else if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (watched == field_ && key == Qt::Key_Down) {
            setOpen(true);
            if (!shown_.empty()) list_->setFocus();
            return true;
        }
        if (watched == field_ && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            // The highlighted suggestion, as in the list; nothing without one.
            if (open_) pick(list_->currentIndex().row());
            return true;
        }
        if (watched == list_ && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            pick(list_->currentIndex().row());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

RangeBar::RangeBar(std::optional<QDate> from, std::optional<QDate> to, bool allSelected, OnChanged onChanged,
                   std::function<void()> onAll, QWidget* parent)
    : QWidget(parent),
      onChanged_(std::move(onChanged)),
      onAll_(std::move(onAll)),
      startButton_(new QPushButton(appIcon(AppIcon::Calendar, theme::navy), QString())),
      endButton_(new QPushButton(appIcon(AppIcon::CalendarCheck, theme::navy), QString())) {
    setObjectName(QStringLiteral("rangeBar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    const QString small = QStringLiteral("QPushButton { font-size: 12px; padding: 6px 10px; }");
    startButton_->setObjectName(QStringLiteral("rangeStart"));
    endButton_->setObjectName(QStringLiteral("rangeEnd"));
    for (QPushButton* button : {startButton_, endButton_}) {
        button->setStyleSheet(small);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        layout->addWidget(button, 1);
    }
    connect(startButton_, &QPushButton::clicked, this, [this] { startDetached(pick(true)); });
    connect(endButton_, &QPushButton::clicked, this, [this] { startDetached(pick(false)); });
    // Without an onAll callback there is no chip and allChip_ stays null, which setRange has to
    // allow for.
    if (onAll_) {
        allChip_ = new QPushButton(QStringLiteral("الكل"));
        allChip_->setObjectName(QStringLiteral("rangeAll"));
        allChip_->setCheckable(true);
        allChip_->setStyleSheet(QStringLiteral(
            "QPushButton { font-size: 12px; padding: 6px 14px; border-radius: 14px; }"
            "QPushButton:checked { background: #DBE6FD; border-color: #2563EB; color: #1D4FD7; font-weight: 600; }"));
        // A checkable button flips itself on a click, so clicking a lit chip would turn it off.
        // The page's callback is expected to call setRange, which sets the proper state;
        // setChecked does not emit clicked, so this does not loop.
        connect(allChip_, &QPushButton::clicked, this, [this] {
            if (onAll_) onAll_();
        });
        layout->addWidget(allChip_);
    }
    setRange(from, to, allSelected);
}

void RangeBar::setRange(std::optional<QDate> from, std::optional<QDate> to, bool allSelected) {
    from_ = from;
    to_ = to;
    startButton_->setText(from ? dayText(*from) : QStringLiteral("من تاريخ"));
    endButton_->setText(to ? dayText(*to) : QStringLiteral("إلى تاريخ"));
    if (allChip_ != nullptr) allChip_->setChecked(allSelected);
}

// With an empty start, choosing 10 May as the end gives 10 May to 10 May. With an end of 10 May,
// choosing 20 May as the start gives 20 May to 10 May, unsorted.
std::pair<QDate, QDate> RangeBar::filled(std::optional<QDate> from, std::optional<QDate> to, bool start, QDate chosen) {
    if (start) return {chosen, to.value_or(chosen)};
    return {from.value_or(chosen), chosen};
}

QCoro::Task<void> RangeBar::pick(bool start) {
    QPointer<RangeBar> self(this);
    const QDate today = localNow().date();
    const std::optional<QDate> current = start ? from_ : to_;
    // An end without a date offers today. On 15 March 2024 the earliest date passed is 1 January
    // 2018.
    const DateRequest request{QDate(today.year() - 6, 1, 1), current.value_or(today), today};
    const std::optional<QDate> chosen = co_await pickDate(this, request);
    if (!self || !chosen) co_return;
    // The other end is read after the wait, so a range set by the page while the picker was open
    // is respected. The result goes to the callback and is not stored here.
    const auto [from, to] = filled(from_, to_, start, *chosen);
    if (onChanged_) onChanged_(from, to);
}

// Creates the labels empty and lets setFigure fill them, so the first display and later updates
// share one path. The card has no parent; the caller's layout takes it over.
QFrame* figure(const QString& label, const QString& value, std::optional<QColor> colour) {
    auto* card = new QFrame();
    card->setObjectName(QStringLiteral("figure"));
    theme::makeCard(card);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(4);
    auto* caption = new QLabel();
    caption->setObjectName(QStringLiteral("figureLabel"));
    caption->setTextFormat(Qt::PlainText);
    caption->setStyleSheet(QStringLiteral("font-size: 11pt; color: #4B5563; border: none;"));
    QLabel* amount = amountLabel(QStringLiteral("figureValue"), QString());
    layout->addWidget(caption);
    layout->addWidget(amount);
    setFigure(card, label, value, colour);
    return card;
}

// The card must come from figure(), because the labels found by name are used without a null
// check. The whole style is rewritten on each call, so a colour from an earlier call does not
// linger when none is given.
void setFigure(QFrame* card, const QString& label, const QString& value, std::optional<QColor> colour) {
    card->findChild<QLabel*>(QStringLiteral("figureLabel"))->setText(label);
    auto* amount = card->findChild<QLabel*>(QStringLiteral("figureValue"));
    // Written left to right ("12 $", "−5") yet standing at the start of the right-to-left card.
    amount->setText(value);
    // Without AlignAbsolute Qt would mirror AlignRight in a right-to-left widget and put the
    // amount on the left.
    amount->setAlignment(Qt::AlignAbsolute | Qt::AlignRight | Qt::AlignVCenter);
    amount->setStyleSheet(QStringLiteral("font-size: 15pt; font-weight: 800; border: none; color: %1;")
                              .arg(colour ? colour->name() : theme::navy.name()));
}

}  // namespace tpos
