#include "ui/blocked_window_keys.h"

#include <QGuiApplication>
#include <QWindow>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define TPOS_HAS_XCB 1
#endif

namespace tpos {
namespace {

QWindow* above(const QWindow* window) {
    return window->parent() != nullptr ? window->parent() : window->transientParent();
}

// Qt's rule of which windows a modal one blocks.
bool blocks(QWindow* modal, QWindow* window) {
    if (window == modal || modal->isAncestorOf(window, QWindow::IncludeTransients)) return false;
    if (modal->modality() == Qt::ApplicationModal) return true;
    if (modal->modality() != Qt::WindowModal) return false;
    for (const QWindow* w = window; w != nullptr; w = above(w)) {
        for (const QWindow* m = modal; m != nullptr; m = above(m)) {
            if (m == w) return true;
        }
    }
    return false;
}

}  // namespace

void BlockedWindowKeys::install() {
    static bool installed = false;
    if (installed || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    installed = true;
    static BlockedWindowKeys filter;  // lives as long as the program
    QCoreApplication::instance()->installNativeEventFilter(&filter);
}

QWindow* BlockedWindowKeys::keyWindow(QWindow* window) {
    QWindow* modal = QGuiApplication::modalWindow();
    const bool modalOpen = modal != nullptr && modal->isVisible();
    if (window == nullptr) {
        if (modalOpen) return modal;
        if (QWindow* focus = QGuiApplication::focusWindow(); focus != nullptr && focus->isVisible()) return focus;
        for (QWindow* top : QGuiApplication::topLevelWindows()) {
            const Qt::WindowType type = top->type();
            if (top->isVisible() && type != Qt::Popup && type != Qt::ToolTip) return top;
        }
        return nullptr;
    }
    return modalOpen && blocks(modal, window) ? modal : window;
}

bool BlockedWindowKeys::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
#ifdef TPOS_HAS_XCB
    if (eventType != QByteArrayLiteral("xcb_generic_event_t")) return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & ~0x80;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    // A key press and a key release have the same layout.
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    // The window system sends keys only for the program's own windows: one it no longer knows was
    // destroyed after the key was typed (a popup that just closed), and Qt would drop the key.
    QWindow* addressed = nullptr;
    for (QWindow* window : QGuiApplication::allWindows()) {
        // Only windows the window system knows: asking another for its id would create it.
        if (window->handle() != nullptr && window->winId() == key->event) {
            addressed = window;
            break;
        }
    }
    QWindow* target = keyWindow(addressed);
    if (target != nullptr && target != addressed) key->event = static_cast<xcb_window_t>(target->winId());
#else
    Q_UNUSED(eventType);
    Q_UNUSED(message);
#endif
    return false;
}

}  // namespace tpos
