/*
 * Parks the coroutines of later callers in waiting_ and resumes the front one when the running job
 * ends. busy_ stays set during a handover, so a newcomer joins the back instead of slipping in.
 */
#include "common/serial_queue.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <exception>

#include "common/async.h"

namespace tpos {

QCoro::Task<void> SerialQueue::run(Job job) {
    if (busy_) {
        co_await Turn{this};  // the turn is handed over with busy_ still set
    } else {
        busy_ = true;
    }
    std::exception_ptr error;
    try {
        QCoro::Task<void> running = job();
        co_await std::move(running);
    } catch (...) {
        // Kept until handOn has run, so a failed job does not block those waiting.
        error = std::current_exception();
    }
    handOn();
    if (error) std::rethrow_exception(error);
}

void SerialQueue::queue(Job job) { startDetached(run(std::move(job))); }

void SerialQueue::handOn() {
    if (waiting_.empty()) {
        busy_ = false;
        return;
    }
    const std::coroutine_handle<> next = waiting_.front();
    waiting_.pop_front();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}

}  // namespace tpos
