#include "ui/blocked_window_keys.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/private/qwindow_p.h>
#include <qpa/qwindowsysteminterface_p.h>

#if __has_include(<xcb/xcb.h>)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>
#define TPOS_HAS_XCB 1
#endif

#include "ui/key_routing.h"
#include "ui/window_system_sync.h"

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

// Moves a key for a window the open popup blocks to that popup.
void retarget(QWindowSystemInterfacePrivate::KeyEvent* key) {
    // Qt's own test of a window a modal one blocks, as it drops the key.
    if (QWindow* window = key->window; window != nullptr && QWindowPrivate::get(window)->blockedByModalWindow) {
        QWindow* target = BlockedWindowKeys::keyWindow(window);
        if (target != window && !QWindowPrivate::get(target)->blockedByModalWindow) key->window = target;
    }
}

// Sees each key and click as Qt delivers it: a key for a window the open popup blocks goes to the
// popup; once a key or a click has been delivered (its handler run), the routing looks again at
// the keys waiting.
class KeyDelivery : public QWindowSystemEventHandler {
public:
    bool sendEvent(QWindowSystemInterfacePrivate::WindowSystemEvent* event) override {
        const bool input = event->type == QWindowSystemInterfacePrivate::Key || event->type == QWindowSystemInterfacePrivate::Mouse;
        if (event->type == QWindowSystemInterfacePrivate::Key) retarget(static_cast<QWindowSystemInterfacePrivate::KeyEvent*>(event));
        // A press Qt takes in, delivered or not (a window a popup blocks gets none), has come.
        if (event->type == QWindowSystemInterfacePrivate::Mouse) {
            const auto* mouse = static_cast<QWindowSystemInterfacePrivate::MouseEvent*>(event);
            if (mouse->buttonType == QEvent::MouseButtonPress) KeyRouting::instance().pressCame(mouse->timestamp);
        }
        const bool handled = QWindowSystemEventHandler::sendEvent(event);
        if (input) KeyRouting::instance().delivered();
        return handled;
    }
};

#ifdef TPOS_HAS_XCB
// A popup that holds the X11 keyboard focus as it hides hands it to the window under it first.
// Else the X server gives the focus back to no window of the program till the window manager
// moves it (openbox keeps it on its own window meanwhile), and the keys typed in that gap reach
// no program at all.
class FocusHandOver : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWindowType()) {
            auto* window = static_cast<QWindow*>(watched);
            if (window->transientParent() != nullptr && window->type() != Qt::Popup && window->type() != Qt::ToolTip) {
                connect(window, &QWindow::visibleChanged, this, &FocusHandOver::visibleChanged, Qt::UniqueConnection);
            }
        }
        return false;
    }

private:
    // Runs before the window is unmapped: the focus request goes to the X server ahead of it.
    void visibleChanged(bool visible) {
        auto* window = qobject_cast<QWindow*>(sender());
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (visible || window == nullptr || window->handle() == nullptr || x11 == nullptr) return;
        // The popup that opened over it, once the window system shows it, else the window under it.
        QWindow* next = QGuiApplication::modalWindow();
        if (next == nullptr || next == window || !next->isExposed()) next = window->transientParent();
        if (next == nullptr || !next->isExposed()) return;
        xcb_connection_t* connection = x11->connection();
        xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
        if (focus != nullptr && focus->focus == window->winId()) {
            xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(next->winId()), XCB_CURRENT_TIME);
        }
        free(focus);
    }
};
#endif

}  // namespace

void BlockedWindowKeys::install() {
    static bool installed = false;
    if (installed || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    installed = true;
    static BlockedWindowKeys filter;  // lives as long as the program
    QCoreApplication::instance()->installNativeEventFilter(&filter);
#ifdef TPOS_HAS_XCB
    // Every press the X server takes, whatever window or grab it goes to, with its stamp: XInput
    // 2's raw events on the root window, for the master devices (Qt selects its own events per
    // window and per device set, which this leaves as they are).
    xcb_connection_t* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    const xcb_query_extension_reply_t* input = xcb_get_extension_data(connection, &xcb_input_id);
    if (input != nullptr && input->present) {
        filter.inputExtension_ = input->major_opcode;
        struct {
            xcb_input_event_mask_t head;
            uint32_t mask;
        } raw{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_input_xi_select_events(connection, root, 1, &raw.head);
        xcb_flush(connection);
    }
    static FocusHandOver handOver;
    QCoreApplication::instance()->installEventFilter(&handOver);
#endif
}

void BlockedWindowKeys::deliverBlockedKeysToThePopup() {
    static KeyDelivery delivery;  // lives as long as the program
    QWindowSystemInterfacePrivate::installWindowSystemEventHandler(&delivery);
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

namespace {

#ifdef TPOS_HAS_XCB
QWindow* windowOf(xcb_window_t id) {
    for (QWindow* window : QGuiApplication::allWindows()) {
        // Only windows the window system knows: asking another for its id would create it.
        if (window->handle() != nullptr && window->winId() == id) return window;
    }
    return nullptr;
}
#endif

}  // namespace

bool BlockedWindowKeys::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
#ifdef TPOS_HAS_XCB
    if (eventType != QByteArrayLiteral("xcb_generic_event_t")) return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & ~0x80;
    // Where the pointer is, by the crossings of the program's windows as the server sends them, in
    // the order of the presses: whether a press the server takes is in one of them.
    if (type == XCB_ENTER_NOTIFY || type == XCB_LEAVE_NOTIFY) {
        const auto* crossing = reinterpret_cast<xcb_enter_notify_event_t*>(event);
        crossed(crossing->event, type == XCB_ENTER_NOTIFY, crossing->detail, crossing->mode == XCB_NOTIFY_MODE_GRAB,
                crossing->time);
        return false;
    }
    if (type == XCB_GE_GENERIC && inputExtension_ != 0) {
        const auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
        if (generic->extension != inputExtension_) return false;
        if (generic->event_type == XCB_INPUT_ENTER || generic->event_type == XCB_INPUT_LEAVE) {
            const auto* crossing = reinterpret_cast<xcb_input_enter_event_t*>(event);
            // XInput 2 tells a grab a press activated apart from one asked for.
            const bool grab = crossing->mode == XCB_INPUT_NOTIFY_MODE_GRAB ||
                              crossing->mode == XCB_INPUT_NOTIFY_MODE_PASSIVE_GRAB;
            crossed(crossing->event, generic->event_type == XCB_INPUT_ENTER, crossing->detail, grab, crossing->time);
            return false;
        }
        if (generic->event_type != XCB_INPUT_RAW_BUTTON_PRESS) return false;
        const auto* press = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event);
        std::erase_if(pointerIn_, [](quint32 id) { return windowOf(id) == nullptr; });
        // A click of the left, middle or right button (a wheel's turns come as buttons 4 to 7).
        if (!pointerIn_.empty() && press->detail >= 1 && press->detail <= 3) KeyRouting::instance().pressTaken(press->time);
        return true;  // selected here alone
    }
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    // A key press and a key release have the same layout.
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    // The window system sends keys only for the program's own windows: one it no longer knows was
    // destroyed after the key was typed (a popup that just closed), and Qt would drop the key.
    QWindow* addressed = windowOf(key->event);
    QWindow* target = keyWindow(addressed);
    if (target != nullptr && target != addressed) key->event = static_cast<xcb_window_t>(target->winId());
#else
    Q_UNUSED(eventType);
    Q_UNUSED(message);
#endif
    return false;
}

void BlockedWindowKeys::crossed(quint32 window, bool entered, int detail, bool grab, quint32 time) {
#ifdef TPOS_HAS_XCB
    // The pointer going into a window inside this one (an inferior) stays inside this one.
    if (entered) {
        pointerIn_.insert(window);
    } else if (detail != XCB_NOTIFY_DETAIL_INFERIOR) {
        pointerIn_.erase(window);
    }
    if (!grab || windowOf(window) == nullptr) return;
    if (entered) {
        grabbedInto_ = time;  // a grab of the program's own: a popup it opened
        return;
    }
    // A grab took the pointer from one of the program's windows. Once every event the server sent
    // with it is read, one that entered none of them was another client's: the window manager's,
    // which keeps the press (openbox on Alt and a click, to move the window). The press never
    // reaches the program, and no key waits for it.
    grabbedAway_ = time;
    WindowSystemSync::afterSentEvents(QCoreApplication::instance(), [this, time] {
        if (grabbedAway_ != time || grabbedInto_ == time) return;
        grabbedAway_.reset();
        KeyRouting::instance().pressKeptBy(time);
    });
#else
    Q_UNUSED(window);
    Q_UNUSED(entered);
    Q_UNUSED(detail);
    Q_UNUSED(grab);
    Q_UNUSED(time);
#endif
}

}  // namespace tpos
