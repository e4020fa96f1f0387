#pragma once
// A one-shot timer behind an interface, so that a page's delayed work can be driven by a test
// without waiting for real time.
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace tpos {

class OneShotTimer {
public:
    virtual ~OneShotTimer() = default;
    // Runs `fire` once after the delay; a pending run is cancelled first.
    virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    virtual void cancel() = 0;
    virtual bool pending() const = 0;
};

// The real one, on the event loop.
class QtOneShotTimer final : public OneShotTimer {
public:
    QtOneShotTimer();
    ~QtOneShotTimer() override;
    void start(std::chrono::milliseconds delay, std::function<void()> fire) override;
    void cancel() override;
    bool pending() const override;

private:
    std::unique_ptr<QTimer> timer_;
    std::function<void()> fire_;
};

}  // namespace tpos
