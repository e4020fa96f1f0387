#include "ui/first_focus.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include "ui/key_routing.h"

namespace tpos {

FirstFocus::FirstFocus(QWidget* page) : QObject(page), hold_(KeyRouting::instance().holdKeys()) {
    // The keys queued behind the click or the key that opened the page are read before the event
    // loop next turns: until then the hold stands, however soon the rows are read (a read may end
    // within that very key), for those keys go to the window they were typed into, which may be
    // gone by now (the sheet of the menu that opened the page).
    QMetaObject::invokeMethod(
        this,
        [this] {
            turned_ = true;
            if (given_) endHold();
        },
        Qt::QueuedConnection);
}

FirstFocus::~FirstFocus() {
    if (hold_ == 0) return;
    // The page is being taken apart: the keys go where the focus is once it is gone.
    const int hold = hold_;
    QMetaObject::invokeMethod(
        &KeyRouting::instance(), [hold] { KeyRouting::instance().endHold(hold); }, Qt::QueuedConnection);
}

void FirstFocus::give(QWidget* field) {
    if (hold_ == 0 || given_) return;
    auto* page = static_cast<QWidget*>(parent());
    if (field != nullptr && !page->isVisible()) {
        waiting_ = field;
        page->installEventFilter(this);
        return;
    }
    given_ = true;
    field_ = field;
    if (field != nullptr && KeyRouting::instance().holding(hold_)) field->setFocus(Qt::OtherFocusReason);
    if (turned_) endHold();
}

void FirstFocus::endHold() {
    const int hold = hold_;
    hold_ = 0;
    KeyRouting::instance().endHold(hold, field_.data());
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
