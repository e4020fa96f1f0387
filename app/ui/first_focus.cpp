#include "ui/first_focus.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include "ui/keyboard_commands.h"

namespace tpos {

FirstFocus::FirstFocus(QWidget* page) : QObject(page), hold_(KeyboardCommands::instance().holdKeys()) {}

FirstFocus::~FirstFocus() {
    if (hold_ == 0) return;
    // The page is being taken apart: the keys go where the focus is once it is gone.
    const int hold = hold_;
    QMetaObject::invokeMethod(
        &KeyboardCommands::instance(), [hold] { KeyboardCommands::instance().endHold(hold); }, Qt::QueuedConnection);
}

void FirstFocus::give(QWidget* field) {
    if (hold_ == 0) return;
    auto* page = static_cast<QWidget*>(parent());
    if (field != nullptr && !page->isVisible()) {
        waiting_ = field;
        page->installEventFilter(this);
        return;
    }
    const int hold = hold_;
    hold_ = 0;
    KeyboardCommands& keys = KeyboardCommands::instance();
    if (field != nullptr && keys.holding(hold)) field->setFocus(Qt::OtherFocusReason);
    keys.endHold(hold, field);
}

bool FirstFocus::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && waiting_) {
        watched->removeEventFilter(this);
        give(waiting_);
    }
    return false;
}

QCoro::Task<std::vector<Row>> FirstFocus::read(QCoro::Task<std::vector<Row>> reading) {
    QPointer<FirstFocus> self(this);
    try {
        std::vector<Row> rows = co_await std::move(reading);
        co_return rows;
    } catch (...) {
        if (self) self->give(nullptr);
        throw;
    }
}

}  // namespace tpos
