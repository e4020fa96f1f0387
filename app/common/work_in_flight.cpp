/*
 * Numbers the work begun on the application's thread and keeps the numbers still running in one
 * list. A caller that saves next() before an action can later pass it to runningSince() to learn
 * whether anything begun since is unfinished.
 */
#include "common/work_in_flight.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <vector>

namespace tpos {
namespace {

struct Counted {
    quint64 next = 1;
    std::vector<quint64> running;
    std::function<void()> ended;
};

Counted& counted() {
    static Counted state;  // the event loop's thread only
    return state;
}

}  // namespace

quint64 WorkInFlight::start() {
    const QCoreApplication* app = QCoreApplication::instance();
    // Numbering begins at 1, which leaves 0 free to mean not counted.
    if (app == nullptr || QThread::currentThread() != app->thread()) return 0;
    const quint64 number = counted().next++;
    counted().running.push_back(number);
    return number;
}

void WorkInFlight::end(quint64 number) {
    if (number == 0) return;
    Counted& state = counted();
    // Removed before the listener runs, so a runningSince() call made from it no longer sees this
    // work.
    std::erase(state.running, number);
    if (state.ended) state.ended();
}

quint64 WorkInFlight::next() { return counted().next; }

bool WorkInFlight::runningSince(quint64 since) {
    const std::vector<quint64>& running = counted().running;
    return std::any_of(running.begin(), running.end(), [since](quint64 number) { return number >= since; });
}

void WorkInFlight::setEndListener(std::function<void()> listener) { counted().ended = std::move(listener); }

}  // namespace tpos
