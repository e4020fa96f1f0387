/*
 * Runs one stored callback after a delay, on a single-shot QTimer.
 */
#include "ui/one_shot_timer.h"

#include <QTimer>

namespace tpos {

QtOneShotTimer::QtOneShotTimer() : timer_(std::make_unique<QTimer>()) {
    timer_->setSingleShot(true);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        // Moved out before the call, so that the callback may start the timer again without
        // replacing the function that is still running.
        if (auto fire = std::move(fire_)) fire();
    });
}

QtOneShotTimer::~QtOneShotTimer() = default;

void QtOneShotTimer::start(std::chrono::milliseconds delay, std::function<void()> fire) {
    fire_ = std::move(fire);
    timer_->start(delay);
}

void QtOneShotTimer::cancel() {
    timer_->stop();
    fire_ = nullptr;
}

bool QtOneShotTimer::pending() const { return timer_->isActive(); }

}  // namespace tpos
