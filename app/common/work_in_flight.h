#pragma once
// Work the event loop's thread awaits off that thread (a database job), counted from its start
// until the event loop has been told it ended, which it is just before the coroutine that awaits
// it runs on. The keyboard reads it to tell whether the click or the key that started it may
// still open a popup (KeyboardCommands).
#include <QtGlobal>

#include <functional>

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

}  // namespace tpos
