/*
 * Runs a callback once the events the window system had already sent have been handled. On X11 a
 * numbered marker goes to the server, addressed to a hidden window of this program, and comes back
 * behind those earlier events; its return queues the callback. A timer releases a callback whose
 * marker has not come back in time. Without an X11 connection, two queued calls in a row stand in
 * for the round trip. Callbacks run later from the event loop, never inside the call that asked,
 * and are dropped if their context is destroyed first.
 */
#include "ui/window_system_sync.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <memory>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define TPOS_HAS_XCB 1
#endif

namespace tpos {

// The second call is queued only when the first runs, so it lands behind whatever was posted in
// between. Qt discards a queued call whose context is gone, so the inner use of the pointer is
// reached only while the object lives.
void WindowSystemSync::afterTwoTurns(QObject* context, std::function<void()> then) {
    QMetaObject::invokeMethod(
        context,
        [context, then = std::move(then)]() mutable {
            QMetaObject::invokeMethod(context, std::move(then), Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

namespace {

#ifdef TPOS_HAS_XCB
// The markers out and the calls waiting for them, in the order sent.
class Markers : public QAbstractNativeEventFilter {
public:
    // Null where the program has no X11 connection.
    static Markers* instance() {
        // The first call decides for the whole run, a null result included, so it must come after
        // the QGuiApplication is constructed.
        static Markers* markers = [] () -> Markers* {
            auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
            if (x11 == nullptr || x11->connection() == nullptr) return nullptr;
            auto* made = new Markers(x11->connection());  // lives as long as the program
            QCoreApplication::instance()->installNativeEventFilter(made);
            return made;
        }();
        return markers;
    }

    void send(QObject* context, std::function<void()> then) {
        const quint32 serial = ++sent_;
        waiting_.push_back(Waiting{serial, context, std::move(then)});
        xcb_client_message_event_t marker{};
        marker.response_type = XCB_CLIENT_MESSAGE;
        marker.format = 32;
        marker.window = window_;
        marker.type = XCB_ATOM_NONE;
        marker.data.data32[0] = serial;
        // No event mask: the server sends it to the client that made the window, this one.
        xcb_send_event(connection_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&marker));
        // Without the flush the request could stay in xcb's output buffer and the marker would not
        // set out.
        xcb_flush(connection_);
        // Looks the entry up by serial, as the queue may have changed meanwhile; if the marker has
        // already returned, nothing matches and nothing happens. If the context dies, the timer
        // goes with it and the entry stays until a later marker clears it.
        QTimer::singleShot(WindowSystemSync::kBound, context, [this, serial] {
            for (auto at = waiting_.begin(); at != waiting_.end(); ++at) {
                if (at->serial != serial) continue;
                Waiting lost = std::move(*at);
                waiting_.erase(at);
                if (lost.context) WindowSystemSync::afterTwoTurns(lost.context, std::move(lost.then));
                return;
            }
        });
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != QByteArrayLiteral("xcb_generic_event_t")) return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        // The top bit marks an event made by a send request, as the markers are: 161 without it is
        // 33, a client message.
        if ((event->response_type & ~0x80) != XCB_CLIENT_MESSAGE) return false;
        auto* marker = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (marker->window != window_) return false;
        // Every event sent before it is handled in this dispatch, before a call queued now runs.
        const quint32 serial = marker->data.data32[0];
        // Also releases earlier entries still waiting, since markers return in the order sent.
        // With 4, 5 and 6 waiting, marker 5 queues the calls of 4 and 5 and leaves 6. A marker
        // arriving after its timer finds its own entry gone and does not touch later ones.
        while (!waiting_.empty() && waiting_.front().serial <= serial) {
            Waiting back = std::move(waiting_.front());
            waiting_.pop_front();
            if (back.context) QMetaObject::invokeMethod(back.context, std::move(back.then), Qt::QueuedConnection);
        }
        // Consumed here, so Qt does not process the marker as well.
        return true;
    }

private:
    struct Waiting {
        quint32 serial;
        // Turns null when the object is destroyed, which is how a released entry knows to skip its
        // callback.
        QPointer<QObject> context;
        std::function<void()> then;
    };

    // Uses Qt's own connection, because the order of markers and other events holds only within
    // one connection.
    explicit Markers(xcb_connection_t* connection) : connection_(connection), window_(xcb_generate_id(connection)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        // Never shown, takes no input: only the markers are addressed to it.
        xcb_create_window(connection, 0, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
    }

    xcb_connection_t* connection_;
    xcb_window_t window_;
    quint32 sent_ = 0;
    std::deque<Waiting> waiting_;
};
#endif

}  // namespace

void WindowSystemSync::afterSentEvents(QObject* context, std::function<void()> then) {
#ifdef TPOS_HAS_XCB
    if (Markers* markers = Markers::instance()) {
        markers->send(context, std::move(then));
        return;
    }
#endif
    WindowSystemSync::afterTwoTurns(context, std::move(then));
}

}  // namespace tpos
