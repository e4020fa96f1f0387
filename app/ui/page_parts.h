#pragma once
// Small pieces the pages share: the user id they post with, the text of a caught failure, the
// colours of amounts, the parts of their headers and forms.
#include <QColor>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace tpos {

enum class AppIcon;
class RowListModel;
class RowListView;
class SheetDialog;

// The signed-in user's id, none when nobody is signed in.
std::optional<long long> currentUserId();

// The text of a caught failure, as showMessage takes it.
QString failureText(const std::exception& error);

// Red for more than 0, blue (#2563EB) for less, grey for 0: the customers list's balances.
QColor signColor(double amount);

// A button with the icon before the text, the two centred together (whatever the direction).
QPushButton* iconTextButton(AppIcon icon, const QColor& color, const QString& text);

// A flat icon button of a page header.
QToolButton* headerButton(AppIcon icon, const QString& tooltip, QWidget* parent = nullptr);

// The sort menu of the customers and suppliers pages: "الاسم" (name), "الأعلى رصيدًا"
// (balance_desc), "الأحدث إضافة" (newest); choosing an item passes its value on.
QToolButton* partySortButton(const QString& tooltip, std::function<void(QString)> choose);
// The filled plus button of a list page's header.
QToolButton* addButton();

// The search field of a list page: a search icon at its start, the hint, the language's direction.
QLineEdit* searchField(const QString& hint);

// A centred back-office dialog (right to left, Arabic only) with its title; the content goes
// into layout, the buttons last.
struct BackofficeDialog {
    SheetDialog* dialog;
    QVBoxLayout* layout;
};
BackofficeDialog backofficeDialog(QWidget* context, const QString& title, const QString& objectName);
// A labelled field added to the dialog's layout (number: the amount keyboard and alignment).
QLineEdit* addField(QVBoxLayout* layout, const QString& label, const QString& text, const QString& objectName,
                    bool number = false);
// A plain-text line of the dialog.
QLabel* addText(QVBoxLayout* layout, const QString& text, const QString& objectName = {});
// The one "إغلاق" button of a dialog that only shows.
void addCloseButton(SheetDialog* dialog, QVBoxLayout* layout);
// Colours the confirming button of dialogButtons red (deletions).
void makeDangerous(QPushButton* button);

// A list inside a dialog or sheet: as tall as its lines up to 420 pixels, then it scrolls.
RowListView* dialogList(RowListModel* model, const QString& objectName);
// The centred grey notice of an empty list inside a dialog.
QLabel* centredNotice(const QString& message);

// A typed amount: a plain decimal number, else 0.
double amountOf(const QLineEdit* field);

}  // namespace tpos
