#pragma once
// Keys the window system addresses to a window that cannot take them. On X11 a key goes to the
// window that held the keyboard focus when it was typed; between a sheet closing and the popup
// chosen in it taking the focus, that is the closed sheet or the window under them. Once the popup
// stands open Qt drops every key for a window it blocks, and Qt drops at once a key for a window it
// no longer has: the sheet is deleted as it closes, often before a busy program has read the keys
// typed into it. Under a busy program that gap is wide, and the first keys typed for the popup were
// lost. So, before Qt reads it, a key for a blocked window is addressed to the popup that blocks
// it, and a key for a window gone since it was typed to where a key typed now would go; the key
// filter and the popup's own hold then place it as any other. Elsewhere (Windows moves the focus
// with the popup, offscreen has no native events) nothing changes.
#include <QAbstractNativeEventFilter>

class QWindow;

namespace tpos {

class BlockedWindowKeys : public QAbstractNativeEventFilter {
public:
    // Puts the filter in front of the window system's events, where they are X11's; later calls
    // do nothing.
    static void install();
    // The window a key addressed to `window` is for: the modal popup that blocks it, else itself.
    // For a window gone (null): the open modal popup, else the focused window if shown, else the
    // program's first visible window; null when the program shows none.
    static QWindow* keyWindow(QWindow* window);
    // Re-addresses an X11 key press or release for a blocked window, or for one the program no
    // longer has; never keeps an event from Qt.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
};

}  // namespace tpos
