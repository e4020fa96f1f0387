#include "ui/blocked_window_keys.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <QtGui/private/qwindow_p.h>
#include <qpa/qwindowsysteminterface_p.h>

#if __has_include(<xcb/xcb.h>)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#define TPOS_HAS_XCB 1
#endif

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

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

// Sees each event of the window system as Qt delivers it. A window manager that focuses or raises
// a window on a click (openbox does) holds the click until it has done so and only then lets it
// reach the program, while the keys typed after it pass at once: under a busy machine such a key
// came before the click that closes a sheet and was lost in the sheet. So a key stamped after a
// mouse event still waiting in the queue waits behind it, with the keys after it: the events go on
// in the order of their stamps.
class KeyDelivery : public QWindowSystemEventHandler {
public:
    bool sendEvent(QWindowSystemInterfacePrivate::WindowSystemEvent* event) override {
        if (event->type == QWindowSystemInterfacePrivate::Key) {
            auto* key = static_cast<QWindowSystemInterfacePrivate::KeyEvent*>(event);
            if (!waiting_.empty() || mouseBefore(key->timestamp) ||
                (key->keyType == QEvent::KeyPress && clickOnItsWay())) {
                if (waiting_.empty()) QTimer::singleShot(kLongest, &guard_, [this] { handOn(); });
                waiting_.push_back(std::make_unique<QWindowSystemInterfacePrivate::KeyEvent>(*key));
                return true;
            }
            retarget(key);
        }
        const bool handled = QWindowSystemEventHandler::sendEvent(event);
        if (event->type == QWindowSystemInterfacePrivate::Mouse && !waiting_.empty() &&
            !mouseBefore(waiting_.front()->timestamp) && QGuiApplication::mouseButtons() == Qt::NoButton) {
            handOn();
        }
        return handled;
    }

    // Whether a mouse button is down in the window system; none where it cannot be asked.
    std::function<bool()> buttonDown;

private:
    // A cap on the wait, should the mouse event be taken from the queue unseen.
    static constexpr std::chrono::milliseconds kLongest{1000};

    // A click the window system has taken and the program not yet: a button down there, none here.
    bool clickOnItsWay() const {
        return QGuiApplication::mouseButtons() == Qt::NoButton && buttonDown && buttonDown();
    }

    // A mouse event stamped before `time` waits in the queue.
    static bool mouseBefore(ulong time) {
        auto* mouse = static_cast<QWindowSystemInterfacePrivate::MouseEvent*>(
            QWindowSystemInterfacePrivate::windowSystemEventQueue.peekAtFirstOfType(QWindowSystemInterfacePrivate::Mouse));
        return mouse != nullptr && mouse->timestamp < time;
    }

    // The keys that waited, in order, where they go now.
    void handOn() {
        std::vector<std::unique_ptr<QWindowSystemInterfacePrivate::KeyEvent>> keys;
        keys.swap(waiting_);
        for (auto& key : keys) {
            retarget(key.get());
            QWindowSystemEventHandler::sendEvent(key.get());
        }
    }

    std::vector<std::unique_ptr<QWindowSystemInterfacePrivate::KeyEvent>> waiting_;
    QObject guard_;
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
    // The window manager may hold a click while the keys after it come: a button down in the X
    // server that the program has not been given is such a click.
    deliverBlockedKeysToThePopup([] {
        xcb_connection_t* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_query_pointer_reply_t* pointer =
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
        const bool down = pointer != nullptr &&
                          (pointer->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3)) != 0;
        free(pointer);
        return down;
    });
    static FocusHandOver handOver;
    QCoreApplication::instance()->installEventFilter(&handOver);
#endif
}

void BlockedWindowKeys::deliverBlockedKeysToThePopup(std::function<bool()> buttonDown) {
    static KeyDelivery delivery;  // lives as long as the program
    delivery.buttonDown = std::move(buttonDown);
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
