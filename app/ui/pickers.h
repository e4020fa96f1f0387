#pragma once
// Units and categories are chosen from short lists the shop grows as it works: a bottom sheet
// offers the known names, an optional "بدون" and a way to type a new name; a read-only field shows
// the chosen value and opens such a sheet. The names come from the shop's unit and category
// tables, and a typed name is remembered there for next time.
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace tpos {

struct PickOptions {
    bool allowClear = false;                          // offer "بدون", answered as ""
    QString newLabel = QStringLiteral("قيمة جديدة…");  // the last row, which asks for a new name
};

// The picking sheet over the window of `context`: the chosen name, "" for "بدون", a new name
// typed, or none when the sheet was closed otherwise. Rows whose name equals `current` carry a
// check mark.
QCoro::Task<std::optional<QString>> pickFromList(QWidget* context, QString current, QStringList names, QString title,
                                                 PickOptions options = {});

// The dialog that asks for a new name: the typed text without the white space at its ends
// (possibly empty), or none when cancelled.
QCoro::Task<std::optional<QString>> askForNewValue(QWidget* context, QString title);

// The names of the shop's active units and categories, in the order the shop database gives
// them, trimmed; blank names are left out. A failed read is passed on.
QCoro::Task<QStringList> shopUnits();
QCoro::Task<QStringList> shopCategories();

// Adds the trimmed name to "units" or "categories" when something remains. Never fails: a name
// the table already holds, another table or a database failure leave the table as it was.
QCoro::Task<void> rememberLookup(QString table, QString name);

// A read-only field that shows a chosen value (the placeholder, greyed, while it is blank) and
// runs onTap when clicked or when Enter or Space is pressed on it.
class PickerField : public QWidget {
    Q_OBJECT
public:
    PickerField(const QString& label, const QString& value, std::function<void()> onTap, const QIcon& icon = {},
                const QString& placeholder = QStringLiteral("اختر"), QWidget* parent = nullptr);

    QString value() const { return value_; }
    void setValue(const QString& value);
    // What the field shows: the value, or the placeholder for a blank value.
    QString shownText() const;
    QPushButton* box() const { return box_; }

private:
    QString value_;
    QString placeholder_;
    QPushButton* box_;
    QLabel* text_;
};

}  // namespace tpos
