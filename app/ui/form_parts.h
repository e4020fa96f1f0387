#pragma once
// The shared pieces screens build their forms and lists from, so that every labelled field,
// number field, question, heading and empty-list notice looks and behaves alike.
#include <QLabel>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

#include "ui/icons.h"

class QLineEdit;
class QMenu;
class QStackedWidget;
class QVBoxLayout;

namespace tpos {

struct AppFieldOptions {
    bool number = false;
    QWidget* labelSuffix = nullptr;
};

// A labelled single-line field on the caller's line edit, followed by 10 pixels of space. A
// number field is laid out left to right, aligned to the end, and a click selects its whole
// text; a text field follows appTextDirection. Nothing typed is checked or filtered.
QWidget* appField(QLineEdit* field, const QString& label, AppFieldOptions options = {});

// A number field the program fills with a value: it shows the value as smartNumber does, and
// without its grouping commas while it has the focus, so each key works on the digits as they
// stand. Until the person edits it, it reads as that value exactly (its text rounds to two
// decimals); once edited, as what was typed, read with parseNumber.
void setNumberValue(QLineEdit* field, double value);
// The number the field stands for; none when what was typed is no number.
std::optional<double> numberValue(const QLineEdit* field);

// The markup of a sale price over a cost: "+25.0%" (not negative) or "-20.0%"; none when the
// cost is 0 or less or unreadable. The sale price is that of one sale unit, which holds
// costsPerSaleUnit of the units the cost is for: a box of 6 at 30 over 4 a piece is +25.0%.
struct Markup {
    QString text;
    bool negative = false;
};
std::optional<Markup> markupOf(const QString& saleText, const QString& costText, double costsPerSaleUnit = 1);

// What one sale unit costs, for the markup: the cost × costsPerSaleUnit × the number in the sale
// factor field when there is one (read as it changes: blank counts 1, no number above 0 shows no
// markup).
struct SaleUnitCost {
    QLineEdit* saleFactor = nullptr;
    double costsPerSaleUnit = 1;
};

// The numeric field of a retail sale price whose label shows the markup over what one sale unit
// costs, kept current as the price, the cost or the sale factor changes.
QWidget* retailSalePriceField(QLineEdit* sale, QLineEdit* cost,
                              const QString& label = QStringLiteral("سعر بيع التجزئة"), SaleUnitCost unit = {});

// A question with "Cancel" (false) and "Continue" (true); dismissed otherwise, false.
QCoro::Task<bool> askConfirmation(QWidget* context, QString message);

// The text of a raised failure without its kind prefixes ("Exception: ", "Invalid argument(s): ",
// "Bad state: ", each removed once wherever it stands).
QString cleanMessage(QString text);
// Shows the cleaned text for 4 s in the transient message bar at the bottom of the current window,
// which lets every click through to what lies under it. A message shown while another is visible
// waits its turn; the text shown now, shown again, starts its time over instead, and a text
// already waiting is not queued twice. While a dialog of that window stands over it, no time runs:
// the message shows for its whole time once the dialog has closed.
void showMessage(QWidget* context, const QString& text);
// Shows the text as it is (kind prefixes included) in the same message bar.
void showNotice(QWidget* context, const QString& text);
// Puts the text in place of a notice that still waits its turn in that bar, when it is the last
// one waiting; false (nothing changes) when it shows already, is gone or another waits after it.
bool replaceWaitingNotice(QWidget* context, const QString& waiting, const QString& text);
// The text the message bar of that window shows now ("" when none).
QString visibleMessage(QWidget* context);

// A page heading: title over subtitle, an optional element at the end.
class PageHeader : public QWidget {
    Q_OBJECT
public:
    PageHeader(const QString& title, const QString& subtitle, QWidget* trailing = nullptr, QWidget* parent = nullptr);
    QString title() const { return title_->text(); }
    QString subtitle() const { return subtitle_->text(); }
    void setSubtitle(const QString& subtitle);

private:
    QLabel* title_;
    QLabel* subtitle_;
};

// The notice of an empty list: a grey icon above the message, centred.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(AppIcon icon, const QString& message, QWidget* parent = nullptr);
    QString message() const { return message_->text(); }

private:
    QLabel* message_;
};

// The lines of an invoice being entered: page 0 a scrolled column (its widget named `name`, its
// layout given back in `lines`) that keeps the lines at the top, page 1 the notice that invites
// to choose a product while there is none.
QStackedWidget* invoiceLinesStack(const QString& name, QVBoxLayout*& lines);

// Wraps a form so that arrow down and Enter move to the next field and arrow up to the
// previous one, while the focus is in a single-line field of the form.
class FormArrows : public QWidget {
    Q_OBJECT
public:
    explicit FormArrows(QWidget* child, QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Pops the menu up at a screen position and completes once it closes, with the data of the
// action chosen ("" when none). The menu is deleted afterwards.
QCoro::Task<QString> menuChoice(QMenu* menu, QPoint position);

// The focus lies in an editable text field whose keyboard is not the numeric one.
bool focusedFieldNeedsSpaceCharacter();

}  // namespace tpos
