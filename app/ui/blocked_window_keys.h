#pragma once
// Keys the window system addresses to a window that cannot take them. On X11 a key goes to the
// window that held the keyboard focus when it was typed; between a sheet closing and the popup
// chosen in it taking the focus, that is the closed sheet or the window under them. Once the popup
// stands open Qt drops every key for a window it blocks, and Qt drops at once a key for a window it
// no longer has: the sheet is deleted as it closes, often before a busy program has read the keys
// typed into it. Under a busy program that gap is wide, and the first keys typed for the popup were
// lost. So, before Qt reads it, a key for a window gone since it was typed is addressed to where a
// key typed now would go; and a key Qt is about to deliver to a window that a modal popup blocks
// is delivered to the popup. The key filter and the popup's own hold then place it as any other.
//
// Qt's X11 side hands a key to its own focus window whatever window the key names, and that focus
// moves only when the window manager's focus change is read; whether the window is blocked is
// asked only later, when Qt delivers the key, after the events read before it (the click that
// opens the popup among them). So a key for the window under a popup is moved there at delivery,
// in its place among the other events and with its own stamp.
// And a sheet that holds the X11 focus as it closes hands it to the window under it (or the popup
// already shown) first: else the X server gives the focus to no window of the program till the
// window manager moves it on, and the keys typed in that gap reach no program at all.
// And a window manager that raises a window on a click (openbox does) passes the click on only
// once it has done so, while the keys typed after it reach the program at once: a key stamped after
// a click on its way (a mouse event that still waits in Qt's queue, or a press the X server took
// in one of the program's windows, known by its raw event) waits behind it, so the click acts
// first; a key stamped before it goes first.
// Elsewhere (Windows moves the focus with the popup, offscreen has no native events) nothing
// changes.
#include <QAbstractNativeEventFilter>

#include <set>

class QWindow;

namespace tpos {

class BlockedWindowKeys : public QAbstractNativeEventFilter {
public:
    // Puts the filter in front of the window system's events, where they are X11's, the delivery
    // of blocked windows' keys to their popup behind them, and the hand-over of the focus of a
    // window that hides; later calls do nothing.
    static void install();
    // Qt delivers a key for a window that a modal popup blocks to that popup from now on, and a
    // key stamped after a click on its way once that click is in (installed by install(); alone
    // where there are no native events).
    static void deliverBlockedKeysToThePopup();
    // The window system took a press at that stamp in one of the program's windows: keys stamped
    // after it wait until Qt delivers it (a second at most).
    static void pressTaken(ulong time);
    // The window a key addressed to `window` is for: the modal popup that blocks it, else itself.
    // For a window gone (null): the open modal popup, else the focused window if shown, else the
    // program's first visible window; null when the program shows none.
    static QWindow* keyWindow(QWindow* window);
    // Re-addresses an X11 key press or release for a blocked window, or for one the program no
    // longer has; never keeps an event from Qt.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void crossed(quint32 window, bool entered, int detail);

    quint8 inputExtension_ = 0;   // XInput's major opcode; 0: none
    std::set<quint32> pointerIn_;  // the program's windows the pointer is in
};

}  // namespace tpos
