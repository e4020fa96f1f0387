#pragma once
// Jobs that run one at a time, in the order they were queued: each starts once the one before it
// has ended, whatever its outcome. The event loop's thread only.
#include <coroutine>
#include <deque>
#include <functional>

#include <qcoro/qcorotask.h>

namespace tpos {

class SerialQueue {
public:
    using Job = std::function<QCoro::Task<void>()>;

    // Runs the job in its turn; ends when it has, with its error.
    QCoro::Task<void> run(Job job);
    // Queues the job without waiting for it; an error it ends with goes to the error log.
    void queue(Job job);
    // No job runs or waits.
    bool idle() const { return !busy_; }

private:
    struct Turn {
        SerialQueue* queue;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) { queue->waiting_.push_back(waiting); }
        void await_resume() const noexcept {}
    };
    // The job that ran has ended: the next one starts from the event loop, once the caller of the
    // one that ended has run on.
    void handOn();

    bool busy_ = false;
    std::deque<std::coroutine_handle<>> waiting_;
};

}  // namespace tpos
