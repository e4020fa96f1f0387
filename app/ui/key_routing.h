#pragma once
// Where a key goes. Keys and clicks take effect in the order of the window system's stamps, however
// late the program reads them:
// - A key waits while a click stamped before it is on its way or still down: a mouse event Qt has
//   yet to deliver, a press the X server took in one of the program's own windows, a click or an
//   opening key (Enter, Space, Escape or Tab on a button or in a popup) not yet released. A button
//   down anywhere else holds nothing.
// - Then it waits while a popup or a page is ahead of it: one opening (SheetDialog::run, FirstFocus),
//   or one a handler marks (PopupAhead) while it reads or saves before the popup it opens. Work
//   that opens nothing holds nothing.
// - A click lets every key stamped before it go first, where the focus was.
// - A key that waited goes, in order, where a key typed then goes: into the popup once it is open.
// - Nothing waits longer than kBound of waiting: the clock's time less the time the program (its
//   threads, and the commands it runs) stood ready to run while the processor ran others (Linux
//   counts it; elsewhere the clock alone). A program starved of the processor keeps the keys for
//   the popup it is still opening; one that waits on a printer, the network or a lock lets them go.
//   Nor longer than kCeiling on the clock, however starved: work of the program's own that keeps
//   its threads waiting for each other is counted as starving too, and may last.
// Before any of this, the scan guard decides whether a key belongs to a reader's burst; after it,
// the keyboard commands and key handlers see each key press once, then the widget it went to.
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QKeyEvent;
class QTimer;
class QWidget;

namespace tpos {

class KeyRouting : public QObject {
    Q_OBJECT
public:
    static KeyRouting& instance();
    // Puts the routing in front of every key and click, and the window system's layer below it
    // (blocked_window_keys.h); later calls do nothing.
    void install();

    // A popup or page about to open: every key read from now on waits until the hold ends, then
    // goes where a key typed then goes. `anchor` (the field just focused) stands for the focus when
    // no window is active. endHold answers whether the hold was still on (no click ended it).
    int holdKeys();
    bool endHold(int id, QWidget* anchor = nullptr);
    bool holding(int id) const;
    bool holdingAny() const { return !holds_.empty(); }
    // A hold other than this one is on (a popup or page opening, one marked ahead).
    bool holdingBesides(int id) const { return holds_.size() > (holding(id) ? 1u : 0u); }
    // A popup opened: the holds marked ahead (PopupAhead) have had it.
    void popupOpened();
    static constexpr std::chrono::milliseconds kBound{1000};
    static constexpr std::chrono::milliseconds kCeiling{5000};
    // Keys read from the window system and waiting here (for a click before them, a popup ahead).
    bool keysWaiting() const { return !held_.empty(); }

Q_SIGNALS:
    // The keys that waited have all been handed on.
    void keysHandedOn();

public:

    // The window system took a press at this stamp in one of the program's windows: keys stamped
    // after it wait until Qt delivers it.
    void pressTaken(ulong time);
    // Qt takes in a press of the window system's, at that stamp (before delivering it, if it does).
    void pressCame(quint64 stamp);
    // Another client's grab took the press of that stamp from the program's window (the window
    // manager's, to move the window): it never comes, and keys wait for it no longer.
    void pressKeptBy(quint64 stamp);
    // Qt has delivered a key or a click of the window system's (its handler has run).
    void delivered();
    // A key the scan guard held back, delivered as if just pressed: the commands and handlers see
    // it, then the widget it was typed into.
    void replayKey(QWidget* target, QKeyEvent& event);
    // The widget a key event is for: the one it was sent to, or, for a key the window system hands
    // to a window, the widget the window hands it to (a keyboard grabber, an open popup's focus,
    // the window's focused widget, else the window's own widget), whether or not that window is
    // the active one yet.
    static QWidget* keyTarget(QObject* receiver);

    // Tests: nothing waits, no click is on its way, the system's measure of starving.
    void resetForTesting();
    // Tests: the time the program's threads have stood ready to run while others ran.
    static void setStarvedTimeForTesting(std::function<std::chrono::nanoseconds()> starved);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class PopupAhead;
    KeyRouting() = default;

    // A moment on the clock that counts only waiting: the time in which none of the program's
    // threads stood ready to run while the processor ran others; and the clock's own.
    struct Moment {
        std::chrono::nanoseconds waited{0};
        std::chrono::steady_clock::time_point clock;
        static Moment now();
        // What was waited since then: kBound at most.
        std::chrono::milliseconds waitedSince(const Moment& since) const;
        // What the clock has run since then: kCeiling at most.
        std::chrono::milliseconds clockSince(const Moment& since) const;
    };
    static constexpr std::chrono::milliseconds kStep{100};
    struct Hold {
        int id = 0;
        Moment since;
        bool ahead = false;  // marked by PopupAhead: ends as a popup opens
    };
    // The last click or opening key, until its handler has run (as it is let go).
    struct Opening {
        quint64 stamp = 0;
        Moment at;
        int key = 0;  // 0: a click
        bool down = true;
    };
    struct Taken {
        quint64 stamp = 0;
        Moment at;
        // From when a key first waits for it: a window manager may hold a click a while before
        // it passes it on, and the bound is then the key's.
        std::optional<Moment> waitedFrom;
    };
    struct Held {
        std::unique_ptr<QKeyEvent> event;
        bool typed = false;  // handed to a window: it keeps its place among the clicks
    };

    int startHold(bool ahead);
    // Whether a key must wait now (see the rules above).
    bool waits(const QKeyEvent& key, bool typed) const;
    bool clickBefore(quint64 stamp) const;
    // Hands on, in order, the keys that need wait no longer.
    void handOn(QWidget* anchor = nullptr);
    // Looks again once the event being delivered (a release: its handler) has been.
    void handOnLater();
    // Ends what is past its bound and sets the timer for what is left.
    void checkBounds();
    // A key press that reached the commands: it may open a popup, or it ends the opening before it.
    void noteKey(const QKeyEvent& key, QWidget* target);
    void noteOpening(quint64 stamp, int key);
    // A key (its code) or the mouse button (0) was let go: the opening's, if it is its.
    void released(int key);
    // The mouse pressed: what was held before it goes first; what came after it waits for it.
    void clicked(quint64 stamp);
    // A key waits: a press taken and not yet come starts its bound now.
    void waitForTaken();
    // Sends the event to the widget past the filter: the commands have seen it.
    void deliver(QWidget* target, QKeyEvent& event, bool asSent);
    bool routeKey(QObject* watched, QKeyEvent* key);

    std::vector<Hold> holds_;
    int nextHold_ = 1;
    std::optional<Opening> opening_;
    std::optional<Taken> taken_;
    std::vector<Held> held_;
    QPointer<QWidget> anchor_;
    QTimer* bound_ = nullptr;
    bool installed_ = false;
    const QEvent* handing_ = nullptr;  // the held key being handed on
    // Events this filter delivers itself, to be let through untouched.
    std::vector<const QEvent*> delivering_;
    // The key press and the shortcut override Qt is still delivering (it shows the same event to
    // each parent in turn); a new event may take the address of one delivered before.
    struct Seen {
        const QEvent* event = nullptr;
        quint64 timestamp = 0;
        int key = 0;
        static Seen of(const QKeyEvent& event);
        bool is(const QKeyEvent& event) const;
        // The same key at the same time: the press of this shortcut override.
        bool sameKey(const QKeyEvent& event) const;
    };
    Seen lastPress_;
    Seen lastOverride_;
    // The shortcut override that found a popup open, until its press or release.
    Seen closesPopup_;
};

// Said by a handler of a click or a key that reads or saves before the popup it opens (a payment
// dialog after the unpaid sales are read): the keys typed after that click wait for the popup,
// which takes them, from its making until the popup opens or it is gone. Make it before the
// handler's first await, in the turn the click or key (or the popup closed before) is handled.
class PopupAhead {
public:
    PopupAhead() : hold_(KeyRouting::instance().startHold(true)) {}
    ~PopupAhead() { KeyRouting::instance().endHold(hold_); }
    PopupAhead(const PopupAhead&) = delete;
    PopupAhead& operator=(const PopupAhead&) = delete;

private:
    int hold_;
};

}  // namespace tpos
