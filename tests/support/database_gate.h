#pragma once
// A job that holds the database thread where it stands in the queue: what was queued after it
// waits until it is opened. The event loop is not run while it is waited for, as in a program
// stopped there.
#include <atomic>
#include <memory>

namespace tpos::test {

class DatabaseGate {
public:
    DatabaseGate();
    ~DatabaseGate() { open(); }
    DatabaseGate(const DatabaseGate&) = delete;
    DatabaseGate& operator=(const DatabaseGate&) = delete;

    void open() { state_->open = true; }
    // Waits (at most ten seconds) until the database thread reached the gate.
    bool reached() const;

private:
    struct State {
        std::atomic<bool> reached = false;
        std::atomic<bool> open = false;
    };
    std::shared_ptr<State> state_;
};

}  // namespace tpos::test
