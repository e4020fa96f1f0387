/*
 * Runs coroutines that nobody awaits inside a guard, which catches whatever escapes them and
 * passes it to one process-wide handler, or to a qWarning while none is set. A mutex covers the
 * slot that holds this handler.
 */
#include "common/async.h"

#include <QDebug>
#include <mutex>

namespace tpos {
namespace {

std::mutex handlerMutex;
DetachedErrorHandler& handlerSlot() {
    static DetachedErrorHandler handler;
    return handler;
}

QCoro::Task<void> guard(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        reportDetachedError(std::current_exception());
    }
}

}  // namespace

DetachedErrorHandler setDetachedErrorHandler(DetachedErrorHandler handler) {
    std::lock_guard lock(handlerMutex);
    DetachedErrorHandler previous = std::move(handlerSlot());
    handlerSlot() = std::move(handler);
    return previous;
}

void reportDetachedError(std::exception_ptr error) {
    DetachedErrorHandler handler;
    {
        // The handler is copied under the lock and called after its release, so a handler that
        // itself calls setDetachedErrorHandler does not block on a mutex its own thread holds.
        std::lock_guard lock(handlerMutex);
        handler = handlerSlot();
    }
    if (handler) {
        handler(error);
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qWarning("Unhandled error in a background task: %s", e.what());
    } catch (...) {
        qWarning("Unhandled error in a background task");
    }
}

void startDetached(QCoro::Task<void>&& task) {
    // The guard coroutine starts eagerly and owns the task; QCoro keeps an un-awaited
    // coroutine frame alive until it finishes.
    guard(std::move(task));
}

}  // namespace tpos
