#pragma once
// Keys the window system addresses to a window that a modal popup blocks. On X11 a key goes to
// the window that held the keyboard focus when it was typed; between a sheet closing and the
// popup chosen in it taking the focus, that is the window under them (or the closed sheet), and
// once the popup stands open Qt drops every key for a window it blocks before any filter sees it.
// Under a busy program that gap is wide, and the first keys typed for the popup were lost. So a
// key for a blocked window is addressed to the popup that blocks it, before Qt reads it; the key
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
    static QWindow* keyWindow(QWindow* window);
    // Re-addresses an X11 key press or release; never keeps an event from Qt.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
};

}  // namespace tpos
