#pragma once
// The date picker of the screens: a month calendar in a centred dialog that offers the days
// from a first to a last date, opened on an initial one. Tests put a scripted picker in its
// place, which answers at once and sees what was asked.
#include <QDate>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QCalendarWidget;

namespace tpos {

class SheetDialog;

struct DateRequest {
    QDate first;
    QDate initial;  // brought into [first, last]
    QDate last;
};

// The dialog itself; pickDate() opens it.
class DatePicker {
public:
    DatePicker(QWidget* context, const DateRequest& request);
    // The chosen date; none when the dialog was cancelled or closed.
    QCoro::Task<std::optional<QDate>> run();
    SheetDialog* dialog() const { return dialog_; }
    QCalendarWidget* calendar() const { return calendar_; }

private:
    SheetDialog* dialog_;
    QCalendarWidget* calendar_;
};

// Asks for one date: the scripted picker when one is set, else the dialog.
QCoro::Task<std::optional<QDate>> pickDate(QWidget* context, DateRequest request);

using ScriptedDatePicker = std::function<std::optional<QDate>(const DateRequest&)>;
// Replaces the dialog for the tests; an empty function brings the dialog back.
void setDatePickerForTesting(ScriptedDatePicker picker);

}  // namespace tpos
