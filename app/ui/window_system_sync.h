#pragma once
// Waits until the program has handled every event the window system sent it before now. On X11 Qt
// reads the display connection on a thread of its own and the main thread handles what that thread
// has read, all of it in one go; a program that wakes from a stall can turn its loop more than once
// before that thread has read the keys waiting in the connection, so no count of turns proves them
// read. So a marker goes out through the connection to a window of the program's own and comes
// back behind every event the server sent before it: once it reaches the native filters, the
// events before it are handled in that same dispatch, and a call queued then runs after them.
// Without a display connection (offscreen, Windows) the window system's events are in Qt's queue
// when the loop turns, and two turns of the loop serve.
#include <QObject>

#include <chrono>
#include <functional>

namespace tpos {

class WindowSystemSync {
public:
    // A marker not back within this is taken as lost: the call goes ahead as without a display
    // connection, so a lost marker holds nothing longer.
    static constexpr std::chrono::milliseconds kBound{1000};

    // Calls `then` from the event loop once every event the window system sent before this call has
    // been delivered, as above; never once `context` is gone. Call it from the main thread.
    static void afterSentEvents(QObject* context, std::function<void()> then);
    // Two queued steps: the first runs at the next turn of the loop, before that turn reads its
    // input; the second at the turn after, once it has.
    static void afterTwoTurns(QObject* context, std::function<void()> then);
};

}  // namespace tpos
