/*
 * Asks for one date as an awaitable task. pickDate() answers from the scripted function when one
 * is set and otherwise builds a DatePicker and awaits its run(). The constructor only puts the
 * dialog together; run() gives the calendar the focus, waits for the dialog and reads the selected
 * day after it was accepted.
 */
#include "ui/date_picker.h"

#include <QCalendarWidget>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/formatting.h"
#include "ui/sheet_dialog.h"

namespace tpos {
namespace {

ScriptedDatePicker& scripted() {
    static ScriptedDatePicker picker;
    return picker;
}

}  // namespace

DatePicker::DatePicker(QWidget* context, const DateRequest& request)
    : dialog_(new SheetDialog(context, SheetDialog::Placement::Centre)), calendar_(new QCalendarWidget()) {
    dialog_->setObjectName(QStringLiteral("datePicker"));
    dialog_->setLayoutDirection(appTextDirection());
    auto* layout = new QVBoxLayout(dialog_->panel());
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(10);
    layout->addWidget(dialogTitle(tpos::tr(QStringLiteral("اختر التاريخ"), QStringLiteral("Choose a date"))));
    calendar_->setObjectName(QStringLiteral("calendar"));
    calendar_->setGridVisible(false);
    calendar_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar_->setDateRange(request.first, request.last);
    // std::clamp needs first <= last. An initial day before the range opens on first, one after it
    // on last.
    calendar_->setSelectedDate(std::clamp(request.initial, request.first, request.last));
    layout->addWidget(calendar_);
    layout->addWidget(dialogButtons(dialog_, tpos::tr(QStringLiteral("إلغاء"), QStringLiteral("Cancel")),
                                    tpos::tr(QStringLiteral("اختيار"), QStringLiteral("Choose"))));
    // Enter or a double click on a day chooses it.
    QObject::connect(calendar_, &QCalendarWidget::activated, dialog_, [this] { dialog_->accept(); });
}

QCoro::Task<std::optional<QDate>> DatePicker::run() {
    // The calendar can be deleted while the dialog is awaited; this pointer then turns null and
    // the answer is no date.
    QPointer<QCalendarWidget> calendar(calendar_);
    calendar_->setFocus();
    const bool chosen = co_await dialog_->run();
    if (!chosen || !calendar) co_return std::nullopt;
    co_return calendar->selectedDate();
}

QCoro::Task<std::optional<QDate>> pickDate(QWidget* context, DateRequest request) {
    if (scripted()) co_return scripted()(request);
    // Lives in the coroutine's frame until run() ends, which keeps the `this` captured by the
    // calendar's activated handler valid.
    DatePicker picker(context, request);
    co_return co_await picker.run();
}

void setDatePickerForTesting(ScriptedDatePicker picker) { scripted() = std::move(picker); }

}  // namespace tpos
