#include "ui/first_focus.h"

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
    const int hold = hold_;
    hold_ = 0;
    KeyboardCommands& keys = KeyboardCommands::instance();
    if (field != nullptr && keys.holding(hold)) field->setFocus(Qt::OtherFocusReason);
    keys.endHold(hold, field);
}

}  // namespace tpos
