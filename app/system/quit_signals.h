#pragma once
// The program asked to end from outside (SIGTERM, SIGINT, SIGHUP on Linux and other Unix
// systems): the signal's handler only writes a byte to a pipe of the program's own, all a handler
// may safely do; the event loop reads it and calls the quit given, which ends the program in
// order. A second signal ends it at once, as if it were not watched (an ending that hangs, or an
// event loop that does not run). A signal ignored when the program started stays ignored. On
// Windows nothing is watched.
#include <functional>

namespace tpos {

// Calls `quit` on the event loop's thread when the first of the signals comes; a later call
// replaces the quit given before.
void watchQuitSignals(std::function<void()> quit);

}  // namespace tpos
