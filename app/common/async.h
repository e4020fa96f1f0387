#pragma once
// Starting a task that nobody awaits: it is kept alive until it ends, and an exception that
// escapes it goes to the installed handler (the error log) instead of vanishing.
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

namespace tpos {

using DetachedErrorHandler = std::function<void(std::exception_ptr)>;

// Installs a handler; returns the one it replaces, so the new one can pass errors on.
DetachedErrorHandler setDetachedErrorHandler(DetachedErrorHandler handler);
void reportDetachedError(std::exception_ptr error);

void startDetached(QCoro::Task<void>&& task);

}  // namespace tpos
