#pragma once
// Starting a task that nobody awaits: it is kept alive until it ends, and an exception that
// escapes it goes to the installed handler (the error log) instead of vanishing.
#include <QObject>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace tpos {

using DetachedErrorHandler = std::function<void(std::exception_ptr)>;

// Installs a handler; returns the one it replaces, so the new one can pass errors on.
DetachedErrorHandler setDetachedErrorHandler(DetachedErrorHandler handler);
void reportDetachedError(std::exception_ptr error);

void startDetached(QCoro::Task<void>&& task);

// Waits for the next emission of a one-argument signal (a dialog's finished). The wake-up is queued,
// so the sender ends its own work first, and it goes to a receiver that lives in this wait: an
// emission queued behind the first (a dialog closed twice before the event loop turns) is dropped
// with the receiver instead of resuming a wait that has already ended and been freed.
template <class Sender, class Owner, class Arg>
QCoro::Task<std::decay_t<Arg>> nextEmission(Sender* sender, void (Owner::*signal)(Arg)) {
    using Value = std::decay_t<Arg>;
    class Wait {
    public:
        Wait(Sender* sender, void (Owner::*signal)(Arg)) : sender_(sender), signal_(signal) {}
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) {
            auto connection = std::make_shared<QMetaObject::Connection>();
            *connection = QObject::connect(
                sender_, signal_, receiver_.get(),
                [this, connection, waiting](Arg value) {
                    QObject::disconnect(*connection);
                    value_.emplace(value);
                    waiting.resume();  // may end the wait: touch nothing of it afterwards
                },
                Qt::QueuedConnection);
        }
        Value await_resume() { return std::move(*value_); }

    private:
        Sender* sender_;
        void (Owner::*signal_)(Arg);
        std::unique_ptr<QObject> receiver_ = std::make_unique<QObject>();
        std::optional<Value> value_;
    };
    Value value = co_await Wait(sender, signal);
    co_return value;
}

}  // namespace tpos
