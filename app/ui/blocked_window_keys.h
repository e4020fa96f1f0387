#pragma once
// The window system's side of where a key goes (the rule itself is key_routing.h).
// - On X11 a key goes to the window that held the keyboard focus when it was typed: between a
//   sheet closing and the popup chosen in it taking the focus, that is the closed sheet or the
//   window under them. Qt drops a key for a window it no longer has (the sheet is deleted as it
//   closes, often before a busy program has read the keys typed into it), and one for a window a
//   modal popup blocks. So a key for a window gone since is addressed, before Qt reads it, to
//   where a key typed now goes; and one Qt is about to deliver to a window the open popup blocks
//   goes to the popup, in its place among the other events and with its own stamp.
// - A sheet that holds the X11 focus as it closes hands it to the window under it (or the popup
//   already shown) first: else the X server gives it to no window of the program till the window
//   manager moves it on, and the keys typed in that gap reach no program at all.
// - The X server's stamp of every press (XInput 2's raw events) and where the pointer is (the
//   crossings of the program's windows) tell a press taken in one of the program's windows that
//   has not reached it yet (a window manager that raises a window on a click, as openbox does,
//   holds the click until it has): the routing keeps the keys stamped after it behind it. A press
//   another client's grab takes from the program's window (the window manager's, on Alt and a
//   click) never comes: the pointer leaves the window for that grab, and the keys go on.
// Elsewhere (Windows moves the focus with the popup, offscreen has no native events) nothing
// changes.
#include <QAbstractNativeEventFilter>

#include <optional>
#include <set>

class QWindow;

namespace tpos {

class BlockedWindowKeys : public QAbstractNativeEventFilter {
public:
    // Puts the filter in front of the window system's events, where they are X11's, and the
    // hand-over of the focus of a window that hides; later calls do nothing.
    static void install();
    // Qt delivers a key for a window that a modal popup blocks to that popup from now on, and
    // tells the routing each time it has delivered a key or a click (on every system).
    static void deliverBlockedKeysToThePopup();
    // The window a key addressed to `window` is for: the modal popup that blocks it, else itself.
    // For a window gone (null): the open modal popup, else the focused window if shown, else the
    // program's first visible window; null when the program shows none.
    static QWindow* keyWindow(QWindow* window);
    // Re-addresses an X11 key press or release for a blocked window, or for one the program no
    // longer has; never keeps an event from Qt.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    // The pointer crossed a window of the program's, for a grab or not.
    void crossed(quint32 window, bool entered, int detail, bool grab, quint32 time);

    quint8 inputExtension_ = 0;   // XInput's major opcode; 0: none
    std::set<quint32> pointerIn_;  // the program's windows the pointer is in
    // The stamps of the last grab that took the pointer from one of the program's windows, and of
    // the last that brought it into one.
    std::optional<quint32> grabbedAway_;
    std::optional<quint32> grabbedInto_;
};

}  // namespace tpos
