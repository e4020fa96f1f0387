/*
 * Lets the user choose a name from a sheet or type a new one, and shows the choice in a read-only
 * field. pickFromList lays the names and its special rows out in one list; a click writes the
 * shared answer and accepts the sheet, which resumes the waiting coroutine. The row for a new name
 * opens askForNewValue instead, and the sheet stays open until a name comes back. Nothing here
 * joins the parts: the caller passes the names in, puts the answer into its PickerField with
 * setValue and calls rememberLookup for a name worth keeping.
 */
#include "ui/pickers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "common/async.h"
#include "queries/app_queries.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/icons.h"
#include "ui/row_list.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

constexpr int kListMaxHeight = 420;

// The kind travels in the row as a number, so a shop name that reads the same as a special row's
// label is still taken as a name.
enum class Entry { Name, Clear, New };

Row entryRow(Entry kind, const QString& name) { return Row{{"kind", static_cast<int>(kind)}, {"name", name.toStdString()}}; }

// Names are trimmed before the blank test, so one made of spaces is dropped. Order and duplicates
// are kept.
QStringList namesOf(const std::vector<Row>& rows) {
    QStringList names;
    for (const Row& row : rows) {
        const QString name = QString::fromStdString(jsonString(row.value("name_ar", Json()))).trimmed();
        if (!name.isEmpty()) names.append(name);
    }
    return names;
}

}  // namespace

// The arguments are taken by value: the coroutine's frame then holds its own copies while it
// waits, where references could outlive what they refer to.
QCoro::Task<std::optional<QString>> pickFromList(QWidget* context, QString current, QStringList names, QString title,
                                                 PickOptions options) {
    auto* sheet = new SheetDialog(context);
    sheet->setObjectName(QStringLiteral("pickerSheet"));
    sheet->setLayoutDirection(appTextDirection());
    auto* layout = new QVBoxLayout(sheet->panel());
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(6);

    auto* header = new QHBoxLayout();
    auto* heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("pickerTitle"));
    heading->setTextFormat(Qt::PlainText);
    heading->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 900; color: #0F1E3C;"));
    auto* close = new QToolButton();
    close->setObjectName(QStringLiteral("closeButton"));
    close->setIcon(appIcon(AppIcon::Close, theme::navy));
    close->setAutoRaise(true);
    // Keeps the keyboard focus on the list when the button is clicked or Tab is pressed.
    close->setFocusPolicy(Qt::NoFocus);
    QObject::connect(close, &QToolButton::clicked, sheet, &QDialog::reject);
    header->addWidget(heading, 1);
    header->addWidget(close);
    layout->addLayout(header);
    layout->addWidget(thinDivider());

    // The order is names, then the clearing row if allowed, then the row for a new name: two names
    // with allowClear give indexes 0 and 1, 2, and 3.
    std::vector<Row> rows;
    for (const QString& name : names) rows.push_back(entryRow(Entry::Name, name));
    if (options.allowClear) rows.push_back(entryRow(Entry::Clear, QStringLiteral("بدون")));
    rows.push_back(entryRow(Entry::New, options.newLabel));
    auto* model = new RowListModel(
        [current](const Row& row) {
            ListLine line;
            line.title = QString::fromStdString(jsonString(row.at("name")));
            switch (static_cast<Entry>(jsonInt(row.at("kind")))) {
                case Entry::Name:
                    // The match is exact, spaces and case included: a current value of "kg " does
                    // not tick "kg". Only name rows are compared, so an empty current value ticks
                    // nothing.
                    if (line.title == current) {
                        line.trailing = QStringLiteral("✓");
                        line.trailingColor = theme::blue;
                    }
                    break;
                case Entry::Clear:
                    line.icon = AppIcon::Block;
                    line.iconColor = theme::grey;
                    break;
                case Entry::New:
                    line.icon = AppIcon::Plus;
                    line.iconColor = theme::blue;
                    break;
            }
            return line;
        },
        sheet);
    model->showRows(rows, true);
    auto* list = new RowListView(model);
    list->setObjectName(QStringLiteral("pickerList"));
    list->setFrameShape(QFrame::NoFrame);
    int height = 0;
    // Needs the rows already shown in the model, since the heights are asked line by line.
    for (int i = 0; i < model->rowCount(); ++i) height += list->sizeHintForRow(i);
    list->setMinimumHeight(std::min(height + 2, kListMaxHeight));
    // The row for a new name is added in every case, so row 0 exists even when there are no names,
    // and is then that row.
    list->setCurrentIndex(model->index(0, 0));
    layout->addWidget(list);

    // Shared with the new-name step, which may answer after this coroutine's caller has gone.
    auto answer = std::make_shared<std::optional<QString>>();
    QPointer<SheetDialog> open(sheet);
    // The lambda captures nothing on purpose: captures live in the lambda object, which may be
    // gone when the coroutine resumes, while by-value parameters are kept in its frame.
    auto askNew = [](QPointer<SheetDialog> picker, QString pickerTitle, std::shared_ptr<std::optional<QString>> chosen)
        -> QCoro::Task<void> {
        auto task = askForNewValue(picker, pickerTitle);
        const std::optional<QString> typed = co_await std::move(task);
        // The sheet may have been destroyed or closed during the wait, so it is checked before
        // use. A cancelled or blank entry leaves the sheet open for another choice.
        if (!picker || !picker->isVisible() || !typed || typed->isEmpty()) co_return;
        *chosen = *typed;
        picker->accept();
    };
    QObject::connect(list, &RowListView::lineClicked, sheet, [=](int index, RowListView::Part) {
        const Row* row = model->rowAt(index);
        if (row == nullptr) return;
        switch (static_cast<Entry>(jsonInt(row->at("kind")))) {
            case Entry::Name: *answer = QString::fromStdString(jsonString(row->at("name"))); break;
            // An empty string inside the optional means cleared, which differs from nullopt, the
            // answer of a closed sheet.
            case Entry::Clear: *answer = QString(); break;
            // Returns without accepting: the sheet stays open under the dialog, and askNew accepts
            // it once a name was typed.
            case Entry::New: startDetached(askNew(open, title, answer)); return;
        }
        open->accept();
    });
    list->setFocus();
    const bool chosen = co_await sheet->run();
    if (!chosen) co_return std::nullopt;
    // Both places above that accept the sheet set the answer first, so a chosen result carries a
    // value.
    co_return *answer;
}

QCoro::Task<std::optional<QString>> askForNewValue(QWidget* context, QString title) {
    auto* dialog = new SheetDialog(context, SheetDialog::Placement::Centre);
    dialog->setObjectName(QStringLiteral("newValueDialog"));
    dialog->setLayoutDirection(Qt::RightToLeft);  // Arabic whatever the language
    auto* layout = new QVBoxLayout(dialog->panel());
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(dialogTitle(title));
    auto* field = new QLineEdit();
    field->setObjectName(QStringLiteral("newValueField"));
    layout->addWidget(appField(field, QStringLiteral("اكتب القيمة")));
    layout->addWidget(dialogButtons(dialog, QStringLiteral("إلغاء"), QStringLiteral("حفظ")));
    field->setFocus();
    const bool saved = co_await dialog->run();
    if (!saved) co_return std::nullopt;
    // Blank text saved comes back as an empty string rather than nullopt; pickFromList treats both
    // as no choice made.
    co_return field->text().trimmed();
}

QCoro::Task<QStringList> shopUnits() {
    const std::vector<Row> rows = co_await AppQueries::instance().units();
    co_return namesOf(rows);
}

QCoro::Task<QStringList> shopCategories() {
    const std::vector<Row> rows = co_await AppQueries::instance().categories();
    co_return namesOf(rows);
}

QCoro::Task<void> rememberLookup(QString table, QString name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) co_return;
    // The try spans the call as well as the wait, so a failure thrown by either is swallowed.
    try {
        auto task = AppQueries::instance().saveLookup(table.toStdString(), trimmed.toStdString());
        co_await std::move(task);
    } catch (...) {
        // A convenience: the name stays in the caller's field either way.
    }
}

// The box is a push button with labels laid out inside it, which brings focus and key presses
// without a text field. The field never changes its own value on a click: onTap has to call
// setValue with the result.
PickerField::PickerField(const QString& label, const QString& value, std::function<void()> onTap, const QIcon& icon,
                         const QString& placeholder, QWidget* parent)
    : QWidget(parent), placeholder_(placeholder), box_(new QPushButton()), text_(new QLabel()) {
    setObjectName(QStringLiteral("pickerField"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 10);
    column->setSpacing(4);
    auto* caption = new QLabel(label);
    caption->setObjectName(QStringLiteral("fieldLabel"));
    caption->setTextFormat(Qt::PlainText);
    caption->setStyleSheet(QStringLiteral("color: #4B5563;"));
    column->addWidget(caption);

    box_->setObjectName(QStringLiteral("pickerBox"));
    // The button has no text of its own, so a screen reader needs the label given as its name.
    box_->setAccessibleName(label);
    box_->setAutoDefault(true);  // Enter on the focused field opens it, inside dialogs too
    box_->setMinimumHeight(38);
    box_->setStyleSheet(QStringLiteral(
        "QPushButton#pickerBox { background: white; border: 1px solid #D5DBE6; border-radius: 12px; }"
        "QPushButton#pickerBox:focus { border: 2px solid #2563EB; }"));
    auto* row = new QHBoxLayout(box_);
    row->setContentsMargins(10, 0, 8, 0);
    row->setSpacing(8);
    if (!icon.isNull()) {
        auto* picture = new QLabel();
        picture->setPixmap(icon.pixmap(20, 20));
        picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(picture);
    }
    text_->setTextFormat(Qt::PlainText);
    // As with the icon and the arrow, clicks on the text must fall through to the button.
    text_->setAttribute(Qt::WA_TransparentForMouseEvents);
    text_->setLayoutDirection(appTextDirection());
    auto* arrow = new QLabel();
    arrow->setPixmap(iconPixmap(AppIcon::DropDown, theme::grey, 18));
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(text_, 1);
    row->addWidget(arrow);
    column->addWidget(box_);
    caption->setBuddy(box_);
    QObject::connect(box_, &QPushButton::clicked, this, [onTap = std::move(onTap)] {
        // An empty onTap is allowed and makes the click do nothing.
        if (onTap) onTap();
    });
    setValue(value);
}

// The value is kept untrimmed and only the blank test trims: for "  " the greyed placeholder is
// shown, yet value() still returns the two spaces. value_ has to be set first because shownText()
// reads it.
void PickerField::setValue(const QString& value) {
    value_ = value;
    const bool blank = value.trimmed().isEmpty();
    text_->setText(shownText());
    text_->setStyleSheet(blank ? QStringLiteral("color: #9CA3AF; background: transparent;")
                               : QStringLiteral("color: #111827; font-weight: 600; background: transparent;"));
}

// A placeholder passed as an empty string falls back to the default word, so the box is not left
// without text.
QString PickerField::shownText() const {
    if (!value_.trimmed().isEmpty()) return value_;
    return placeholder_.isEmpty() ? QStringLiteral("اختر") : placeholder_;
}

}  // namespace tpos
