/*
 * Builds the small widgets and conversions that pages and back-office dialogs have in common.
 * Nothing here keeps state: a function works from its arguments, or from the signed-in user, and
 * hands back a value or a fresh widget. A dialog is put together from the top down:
 * backofficeDialog makes the sheet with its title and gives out the column, and addField, addText
 * and addCloseButton append to that column in the order they are called. dialogList and
 * centredNotice only return their widget, so the caller places it.
 */
#include "ui/page_parts.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "account/auth_service.h"
#include "common/number_text.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/icons.h"
#include "ui/row_list.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {

// Signed out is answered as nullopt rather than as an id such as 0, so a caller has to deal with
// it before it posts anything.
std::optional<long long> currentUserId() {
    const auto user = AuthService::instance().currentUser();
    if (!user) return std::nullopt;
    return user->id;
}

// The bytes of what() are read as UTF-8, so Arabic messages come through intact.
QString failureText(const std::exception& error) { return QString::fromStdString(error.what()); }

// Both tests are strict and nothing is rounded: 0.004 is already red, -0.004 is blue, and only
// what is neither above nor below 0 falls through to grey.
QColor signColor(double amount) {
    if (amount > 0) return theme::red;
    if (amount < 0) return theme::blue;
    return theme::grey;
}

QPushButton* iconTextButton(AppIcon icon, const QColor& color, const QString& text) {
    auto* button = new QPushButton();
    button->setMinimumHeight(40);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    auto* picture = new QLabel();
    picture->setPixmap(iconPixmap(icon, color, 18));
    auto* caption = new QLabel(text);
    caption->setObjectName(QStringLiteral("buttonText"));
    caption->setStyleSheet(QStringLiteral("color: %1; font-weight: 600; background: transparent;").arg(color.name()));
    // The two labels cover the middle of the button; letting the mouse through makes hover and
    // clicks there reach the button itself.
    for (QLabel* part : {picture, caption}) part->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addStretch(1);
    row->addWidget(picture);
    row->addWidget(caption);
    row->addStretch(1);
    // A push button works out its size from its own text and icon, which are empty here, so the
    // width has to come from the row or the caption could be cut off.
    button->setMinimumWidth(row->sizeHint().width());
    return button;
}

QToolButton* headerButton(AppIcon icon, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(appIcon(icon, theme::navy));
    button->setIconSize(QSize(22, 22));
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    // A tool button takes the focus by Tab alone unless told otherwise; StrongFocus adds taking it
    // by a click.
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QToolButton* partySortButton(const QString& tooltip, std::function<void(QString)> choose) {
    QToolButton* button = headerButton(AppIcon::Sort, tooltip);
    button->setObjectName(QStringLiteral("sortButton"));
    // setMenu does not take ownership, so the button is made the menu's parent and the menu goes
    // with it.
    auto* menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("sortMenu"));
    for (const auto& [value, label] : {std::pair{"name", "الاسم"}, std::pair{"balance_desc", "الأعلى رصيدًا"},
                                       std::pair{"newest", "الأحدث إضافة"}}) {
        QAction* action = menu->addAction(QString::fromUtf8(label));
        action->setObjectName(QStringLiteral("sort_") + QLatin1String(value));
        const QString sort = QLatin1String(value);
        // The callback and the value are captured by copy because the connection outlives this
        // call; with the button as context, the connection ends when the button does.
        QObject::connect(action, &QAction::triggered, button, [choose, sort] { choose(sort); });
    }
    button->setMenu(menu);
    // There is no default action to run, so a press opens the menu at once.
    button->setPopupMode(QToolButton::InstantPopup);
    return button;
}

QToolButton* addButton() {
    auto* button = new QToolButton();
    button->setObjectName(QStringLiteral("addButton"));
    button->setIcon(appIcon(AppIcon::Plus, Qt::white));
    button->setIconSize(QSize(22, 22));
    button->setStyleSheet(QStringLiteral("QToolButton { background: #2563EB; border-radius: 10px; padding: 6px; }"));
    return button;
}

QLineEdit* searchField(const QString& hint) {
    auto* field = new QLineEdit();
    field->setPlaceholderText(hint);
    field->setClearButtonEnabled(true);
    field->setLayoutDirection(appTextDirection());
    // The leading side follows the direction set above: the icon is at the left for left-to-right
    // text and at the right for right-to-left.
    field->addAction(appIcon(AppIcon::Search, theme::grey), QLineEdit::LeadingPosition);
    return field;
}

BackofficeDialog backofficeDialog(QWidget* context, const QString& title, const QString& objectName) {
    auto* dialog = new SheetDialog(context, SheetDialog::Placement::Centre);
    dialog->setObjectName(objectName);
    dialog->setLayoutDirection(Qt::RightToLeft);
    auto* layout = new QVBoxLayout(dialog->panel());
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(8);
    layout->addWidget(dialogTitle(title));
    return {dialog, layout};
}

QLineEdit* addField(QVBoxLayout* layout, const QString& label, const QString& text, const QString& objectName,
                    bool number) {
    auto* field = new QLineEdit(text);
    field->setObjectName(objectName);
    // The layout receives the labelled wrapper, while the caller gets the bare line edit, whose
    // text it reads later.
    layout->addWidget(appField(field, label, {.number = number}));
    return field;
}

QLabel* addText(QVBoxLayout* layout, const QString& text, const QString& objectName) {
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    // A label otherwise guesses the format, and a name holding something like <b> would be shown
    // as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addWidget(label);
    return label;
}

void addCloseButton(SheetDialog* dialog, QVBoxLayout* layout) {
    auto* row = new QHBoxLayout();
    // The stretch pushes the button to the trailing end of the row, the left edge in a
    // right-to-left dialog.
    row->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("إغلاق"));
    close->setObjectName(QStringLiteral("closeButton"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(close);
    layout->addLayout(row);
}

// This replaces any style sheet set earlier on the button itself.
void makeDangerous(QPushButton* button) {
    button->setStyleSheet(QStringLiteral("QPushButton { background: #DC2626; color: white; border: none; font-weight: 600; }"));
}

// The height is summed once from the lines the model holds now, so fill the model first: later
// lines do not make the list taller. Five lines of 50 pixels ask for 252; ten would ask for 502
// and are held at 420.
RowListView* dialogList(RowListModel* model, const QString& objectName) {
    auto* list = new RowListView(model);
    list->setObjectName(objectName);
    int height = 0;
    for (int i = 0; i < model->rowCount(); ++i) height += list->sizeHintForRow(i);
    list->setMinimumHeight(std::min(height + 2, 420));
    list->setMinimumWidth(420);
    return list;
}

QLabel* centredNotice(const QString& message) {
    auto* label = new QLabel(message);
    label->setObjectName(QStringLiteral("emptyNotice"));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: #6B7280; padding: 24px;"));
    return label;
}

// Empty or unreadable text also gives 0, so a caller that must tell these from a typed 0 has to
// look at the text.
double amountOf(const QLineEdit* field) { return plainDecimal(field->text()).value_or(0); }

}  // namespace tpos
