#pragma once
// A few worker threads for the slow password hash, so that the event loop keeps answering other
// clients while sign-ins are checked. The queue is bounded, in all and per client address: a job
// beyond it is refused at once and the caller answers "try again later".
#include <QObject>
#include <QThreadPool>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tpos::platform {

class HashPool : public QObject {
public:
    // workers 0: as many as the cores, at most 4.
    explicit HashPool(int workers, QObject* parent = nullptr);
    // Drops the jobs that have not started and waits for the running ones; no `done` runs after.
    ~HashPool() override;

    // Runs `work` on a worker, then `done` on this object's thread with the work's exception, if
    // it threw. False, and nothing runs, when `queue` jobs already wait beyond the running ones or
    // the client already has `perClient` jobs.
    bool submit(const std::string& client, int queue, int perClient, std::function<void()> work,
                std::function<void(std::exception_ptr)> done);
    int workers() const { return workers_; }
    // Jobs running or waiting.
    int pending() const { return pending_; }

    // ---- test interface ----
    // While held, workers take jobs but wait before running them.
    void hold();
    void release();
    // Jobs whose work has run, since the pool started.
    long long completed() const { return completed_; }

private:
    void finish(const std::string& client, const std::function<void(std::exception_ptr)>& done,
                std::exception_ptr error);

    int workers_;
    QThreadPool threads_;
    int pending_ = 0;
    long long completed_ = 0;
    std::unordered_map<std::string, int> perClient_;
    std::mutex gateMutex_;
    std::condition_variable gateOpened_;
    bool held_ = false;
};

}  // namespace tpos::platform
