#pragma once
// Work the event loop's thread awaits off that thread (a database or file job, a command it runs),
// counted from its start until the coroutine that awaits it runs on with its result. The keyboard
// reads it to tell whether the click or the key that started it may still open a popup
// (KeyboardCommands).
#include <QtGlobal>

#include <functional>
#include <utility>

namespace tpos {

class WorkInFlight {
public:
    // Counts a work started now: its number on the event loop's thread, 0 (not counted) elsewhere.
    static quint64 start();
    // The work numbered so ended; called on the event loop's thread. 0 does nothing.
    static void end(quint64 number);

    // The number the next work takes: the work started from now on is numbered from it.
    static quint64 next();
    // Some work numbered from `since` on is still in flight.
    static bool runningSince(quint64 since);
    // Told on the event loop's thread each time a counted work ends; empty: none.
    static void setEndListener(std::function<void()> listener);
};

// One work, counted from its making until end() or its destruction (an await dropped unfinished).
class CountedWork {
public:
    CountedWork() : number_(WorkInFlight::start()) {}
    ~CountedWork() { end(); }
    CountedWork(const CountedWork&) = delete;
    CountedWork& operator=(const CountedWork&) = delete;
    void end() { WorkInFlight::end(std::exchange(number_, 0)); }

private:
    quint64 number_;
};

}  // namespace tpos
