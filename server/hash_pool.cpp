#include "server/hash_pool.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace tpos::platform {

HashPool::HashPool(int workers, QObject* parent)
    : QObject(parent), workers_(workers > 0 ? workers : std::clamp(QThread::idealThreadCount(), 1, 4)) {
    threads_.setMaxThreadCount(workers_);
}

HashPool::~HashPool() {
    threads_.clear();
    release();
    threads_.waitForDone();
}

bool HashPool::submit(const std::string& client, int queue, int perClient, std::function<void()> work,
                      std::function<void(std::exception_ptr)> done) {
    if (pending_ >= workers_ + queue) return false;
    int& mine = perClient_[client];
    if (mine >= perClient) return false;
    ++mine;
    ++pending_;
    threads_.start([this, client, work = std::move(work), done = std::move(done)]() mutable {
        {
            std::unique_lock lock(gateMutex_);
            gateOpened_.wait(lock, [this] { return !held_; });
        }
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // The answer is finished on the event loop; posted to this object, it is dropped with it.
        // The callback moves there whole: a copy left here would let what it holds (a sign-in's
        // count of tries in flight) be released on this thread, at any time after the answer.
        QMetaObject::invokeMethod(
            this, [this, client, done = std::move(done), error]() { finish(client, done, error); },
            Qt::QueuedConnection);
    });
    return true;
}

void HashPool::finish(const std::string& client, const std::function<void(std::exception_ptr)>& done,
                      std::exception_ptr error) {
    --pending_;
    ++completed_;
    auto it = perClient_.find(client);
    if (it != perClient_.end() && --it->second <= 0) perClient_.erase(it);
    done(error);
}

void HashPool::hold() {
    std::lock_guard lock(gateMutex_);
    held_ = true;
}

void HashPool::release() {
    {
        std::lock_guard lock(gateMutex_);
        held_ = false;
    }
    gateOpened_.notify_all();
}

}  // namespace tpos::platform
