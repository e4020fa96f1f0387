#include "ui/key_routing.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface_p.h>

#include <algorithm>

#if defined(Q_OS_LINUX)
#include <dirent.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>
#endif

#include "ui/blocked_window_keys.h"
#include "ui/keyboard_commands.h"
#include "ui/scan_guard.h"

namespace tpos {
namespace {

// The release of the key pressed: X11 tells Shift+Tab's press as Backtab and its release as Tab.
bool releases(int released, int pressed) {
    const auto tab = [](int key) { return key == Qt::Key_Backtab ? int(Qt::Key_Tab) : key; };
    return tab(released) == tab(pressed);
}

std::function<std::chrono::nanoseconds()>& starvedForTesting() {
    static std::function<std::chrono::nanoseconds()> starved;
    return starved;
}

#if defined(Q_OS_LINUX)
// Adds what the threads of this process, and of the commands it runs (a printing command is the
// program's work too), have stood ready to run since last read: the second figure of each
// thread's schedstat. `seen` keeps each thread's figure, so a thread that ends keeps what it counted.
void addStarved(long process, int depth, std::map<std::pair<long, long>, unsigned long long>& seen,
                std::map<std::pair<long, long>, unsigned long long>& now, std::chrono::nanoseconds& total) {
    char path[96];
    std::snprintf(path, sizeof path, "/proc/%ld/task", process);
    DIR* tasks = opendir(path);
    if (tasks == nullptr) return;
    std::vector<long> children;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        const long thread = std::atol(task->d_name);
        std::snprintf(path, sizeof path, "/proc/%ld/task/%ld/schedstat", process, thread);
        if (FILE* file = std::fopen(path, "r")) {
            unsigned long long running = 0, waiting = 0;
            if (std::fscanf(file, "%llu %llu", &running, &waiting) == 2) {
                const auto last = seen.find({process, thread});
                total += std::chrono::nanoseconds(waiting - (last != seen.end() ? std::min(last->second, waiting) : 0));
                now[{process, thread}] = waiting;
            }
            std::fclose(file);
        }
        if (depth >= 3) continue;
        std::snprintf(path, sizeof path, "/proc/%ld/task/%ld/children", process, thread);
        if (FILE* file = std::fopen(path, "r")) {
            long child = 0;
            while (std::fscanf(file, "%ld", &child) == 1) children.push_back(child);
            std::fclose(file);
        }
    }
    closedir(tasks);
    for (const long child : children) addStarved(child, depth + 1, seen, now, total);
}
#endif

// The time the program has stood ready to run while the processor ran others, summed as it grows:
// Linux counts it for each thread. Elsewhere nothing tells it: 0. The event loop's thread only.
std::chrono::nanoseconds starvedTime() {
    if (starvedForTesting()) return starvedForTesting()();
    static std::chrono::nanoseconds total{0};
#if defined(Q_OS_LINUX)
    static std::map<std::pair<long, long>, unsigned long long> seen;
    std::map<std::pair<long, long>, unsigned long long> now;
    addStarved(static_cast<long>(getpid()), 0, seen, now, total);
    seen = std::move(now);
#endif
    return total;
}

// The window system's stamps are milliseconds that wrap at 2^32: a is before b when it is less
// than half the range behind.
bool stampedBefore(quint64 a, quint64 b) { return static_cast<qint32>(static_cast<quint32>(a - b)) < 0; }

// A mouse event stamped before `stamp` waits in Qt's queue.
bool mouseQueuedBefore(quint64 stamp) {
    auto* mouse = static_cast<QWindowSystemInterfacePrivate::MouseEvent*>(
        QWindowSystemInterfacePrivate::windowSystemEventQueue.peekAtFirstOfType(QWindowSystemInterfacePrivate::Mouse));
    return mouse != nullptr && stampedBefore(mouse->timestamp, stamp);
}

// Where a key typed now goes: an open popup's focus, else the modal dialog's, else the focused
// widget; `anchor`'s window's focus when no window is active.
QWidget* focusNow(QWidget* anchor) {
    if (QWidget* popup = QApplication::activePopupWidget()) return popup->focusWidget() ? popup->focusWidget() : popup;
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal->isVisible()) {
        return modal->focusWidget() ? modal->focusWidget() : modal;
    }
    QWidget* focus = QApplication::focusWidget();
    if (focus != nullptr && focus->isVisible()) return focus;
    if (anchor != nullptr && anchor->window()->focusWidget() != nullptr) return anchor->window()->focusWidget();
    return focus;
}

std::unique_ptr<QKeyEvent> copyOf(const QKeyEvent& event) {
    auto key = std::make_unique<QKeyEvent>(event.type(), event.key(), event.modifiers(), event.nativeScanCode(),
                                           event.nativeVirtualKey(), event.nativeModifiers(), event.text(),
                                           event.isAutoRepeat(), event.count());
    key->setTimestamp(event.timestamp());
    return key;
}

}  // namespace

KeyRouting& KeyRouting::instance() {
    static KeyRouting* routing = new KeyRouting();  // never released
    return *routing;
}

void KeyRouting::install() {
    if (installed_) return;
    installed_ = true;
    qApp->installEventFilter(this);
    BlockedWindowKeys::deliverBlockedKeysToThePopup();
    BlockedWindowKeys::install();
}

void KeyRouting::pressCame(quint64 stamp) {
    if (taken_ && !stampedBefore(stamp, taken_->stamp)) taken_.reset();
}

void KeyRouting::pressKeptBy(quint64 stamp) {
    if (!taken_ || stampedBefore(stamp, taken_->stamp)) return;
    taken_.reset();
    checkBounds();
    handOn();
}

void KeyRouting::delivered() {
    if (!held_.empty()) handOn();
}

void KeyRouting::setStarvedTimeForTesting(std::function<std::chrono::nanoseconds()> starved) {
    starvedForTesting() = std::move(starved);
}

void KeyRouting::resetForTesting() {
    holds_.clear();
    const bool hadKeys = !held_.empty();
    held_.clear();
    if (hadKeys) Q_EMIT keysHandedOn();
    opening_.reset();
    taken_.reset();
    anchor_.clear();
    starvedForTesting() = nullptr;
}

KeyRouting::Moment KeyRouting::Moment::now() {
    // The clock's time summed as it passes, less what the threads stood starved each step: two
    // threads starved at once count the same moment twice, so no step counts more than its time.
    static auto last = std::chrono::steady_clock::now();
    static std::chrono::nanoseconds lastStarved = starvedTime();
    static std::chrono::nanoseconds waited{0};
    const auto clock = std::chrono::steady_clock::now();
    const std::chrono::nanoseconds starved = starvedTime();
    const auto step = std::chrono::duration_cast<std::chrono::nanoseconds>(clock - last);
    waited += step - std::clamp(starved - lastStarved, std::chrono::nanoseconds(0), step);
    last = clock;
    lastStarved = starved;
    return Moment{.waited = waited, .clock = clock};
}

std::chrono::milliseconds KeyRouting::Moment::waitedSince(const Moment& since) const {
    return std::min(std::chrono::duration_cast<std::chrono::milliseconds>(waited - since.waited), kBound);
}

std::chrono::milliseconds KeyRouting::Moment::clockSince(const Moment& since) const {
    return std::min(std::chrono::duration_cast<std::chrono::milliseconds>(clock - since.clock), kCeiling);
}

// ---- What a key waits for ----

bool KeyRouting::waits(const QKeyEvent& key, bool typed) const {
    if (!holds_.empty()) return true;
    // A release follows its press: it waits only behind keys held before it.
    return typed && key.type() != QEvent::KeyRelease && key.timestamp() != 0 && clickBefore(key.timestamp());
}

bool KeyRouting::clickBefore(quint64 stamp) const {
    if (opening_ && opening_->down && !stampedBefore(stamp, opening_->stamp)) return true;
    if (taken_ && stampedBefore(taken_->stamp, stamp)) return true;
    return mouseQueuedBefore(stamp);
}

int KeyRouting::holdKeys() { return startHold(false); }

int KeyRouting::startHold(bool ahead) {
    const int id = nextHold_++;
    holds_.push_back(Hold{.id = id, .since = Moment::now(), .ahead = ahead});
    checkBounds();
    return id;
}

bool KeyRouting::holding(int id) const {
    return std::any_of(holds_.begin(), holds_.end(), [id](const Hold& hold) { return hold.id == id; });
}

bool KeyRouting::endHold(int id, QWidget* anchor) {
    const bool held = holding(id);
    std::erase_if(holds_, [id](const Hold& hold) { return hold.id == id; });
    if (held) handOn(anchor);
    return held;
}

void KeyRouting::popupOpened() {
    opening_.reset();
    const bool marked = std::erase_if(holds_, [](const Hold& hold) { return hold.ahead; }) > 0;
    if (marked) handOn();
}

void KeyRouting::pressTaken(ulong time) {
    const Moment now = Moment::now();
    taken_ = Taken{.stamp = time, .at = now};
    if (!held_.empty()) taken_->waitedFrom = now;
    checkBounds();
}

void KeyRouting::waitForTaken() {
    if (!taken_ || taken_->waitedFrom) return;
    taken_->waitedFrom = Moment::now();
    checkBounds();
}

void KeyRouting::noteOpening(quint64 stamp, int key) {
    opening_ = Opening{.stamp = stamp, .at = Moment::now(), .key = key};
    checkBounds();
}

void KeyRouting::noteKey(const QKeyEvent& key, QWidget* target) {
    // A key no window system stamped cannot be placed after another.
    if (key.type() != QEvent::KeyPress || key.isAutoRepeat() || key.timestamp() == 0) return;
    const int code = key.key();
    switch (code) {
    case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_AltGr: case Qt::Key_Meta:
    case Qt::Key_CapsLock: case Qt::Key_NumLock:
        return;
    default:
        break;
    }
    // What may open a popup: Enter, Space, Escape or Tab on a button or in a popup (its choice, its
    // answer). Any other key types, moves within what has the focus (the till's search and its
    // Enter included) or runs a command (which acts at once): a typist's keys are never held for
    // what the keys before them started.
    const bool action = code == Qt::Key_Return || code == Qt::Key_Enter || code == Qt::Key_Escape ||
                        code == Qt::Key_Space || code == Qt::Key_Tab || code == Qt::Key_Backtab;
    bool inPopup = false;
    if (target != nullptr) {
        const Qt::WindowType type = target->window()->windowType();
        inPopup = type == Qt::Dialog || type == Qt::Sheet || type == Qt::Popup;
    }
    if (action && (inPopup || qobject_cast<QAbstractButton*>(target) != nullptr)) {
        noteOpening(key.timestamp(), code);
    } else {
        opening_.reset();
    }
}

void KeyRouting::released(int key) {
    if (!opening_ || !opening_->down || !releases(key, opening_->key)) return;
    // Its handler runs as the release is delivered, after this: what it marks holds the keys then.
    opening_->down = false;
    handOnLater();
}

void KeyRouting::clicked(quint64 stamp) {
    // Qt shows the press to the window, the widget and each parent in turn: its first showing counts.
    if (stamp != 0 && opening_ && opening_->key == 0 && opening_->stamp == stamp) return;
    holds_.clear();
    if (stamp == 0) {
        opening_.reset();
    } else {
        pressCame(stamp);
        noteOpening(stamp, 0);
    }
    handOn();
    ScanGuard& guard = ScanGuard::instance();
    if (guard.heldKeys() > 0) guard.handOnHeldKeys();
}

void KeyRouting::checkBounds() {
    if (bound_ == nullptr) {
        bound_ = new QTimer(this);
        bound_->setSingleShot(true);
        connect(bound_, &QTimer::timeout, this, [this] { checkBounds(); });
    }
    const Moment now = Moment::now();
    std::optional<std::chrono::milliseconds> soonest;
    auto left = [&](const Moment& since) {
        const auto waited = now.waitedSince(since);
        const auto ran = now.clockSince(since);
        if (waited >= kBound || ran >= kCeiling) return false;
        soonest = std::min({soonest.value_or(kBound), kBound - waited, kCeiling - ran});
        return true;
    };
    bool over = false;
    // A release never heard of (the keyboard went to another program), a press that never came.
    if (opening_ && opening_->down && !left(opening_->at)) {
        opening_.reset();
        over = true;
    }
    if (taken_ && !left(taken_->waitedFrom.value_or(taken_->at))) {
        taken_.reset();
        over = true;
    }
    over |= std::erase_if(holds_, [&](const Hold& hold) { return !left(hold.since); }) > 0;
    if (over) handOn();
    if (!soonest) {
        bound_->stop();
        return;
    }
    // Time starved meanwhile is not waited: the check then finds more left and looks again. It
    // looks at least every kStep, so that each step's starving is told apart from its waiting.
    bound_->start(std::min(*soonest + std::chrono::milliseconds(1), kStep));
}

// ---- Handing on ----

void KeyRouting::handOnLater() {
    QMetaObject::invokeMethod(this, [this] { handOn(); }, Qt::QueuedConnection);
}

void KeyRouting::handOn(QWidget* anchor) {
    if (anchor != nullptr) anchor_ = anchor;
    // A key handed on may open a popup, or hold the keys after it: the loop looks again each time.
    if (handing_ != nullptr) return;
    const bool hadKeys = !held_.empty();
    while (!held_.empty() && !waits(*held_.front().event, held_.front().typed)) {
        Held key = std::move(held_.front());
        held_.erase(held_.begin());
        QWidget* target = focusNow(anchor_.data());
        if (target == nullptr) continue;
        // A typed key reaches an active window. The window system activates a popup that just
        // opened (or the window under one that just closed) only later: until then a key that
        // moves the focus in it (Tab, Enter on to the next field) moves it without a focus-in, so
        // the next field's text is not selected and the keys after it are added to that text.
        QWidget* window = target->window();
        if (window != QApplication::activeWindow() && window->isVisible() && window->windowType() != Qt::Popup) {
            QApplication::setActiveWindow(window);
            // A popup the window system has not activated yet has no focus of its own until now:
            // the key goes to the field or button activating it gave the focus to.
            if (target == window) target = focusNow(anchor_.data());
            if (target == nullptr) continue;
        }
        handing_ = key.event.get();
        QApplication::sendEvent(target, key.event.get());
        handing_ = nullptr;
        // A key that opens waits for its release, which is among the keys held: it comes in its place.
        if (opening_ && opening_->down) {
            for (const Held& after : held_) {
                const QKeyEvent& event = *after.event;
                if (event.type() == QEvent::KeyRelease && !event.isAutoRepeat() && releases(event.key(), opening_->key)) {
                    opening_->down = false;
                    break;
                }
            }
        }
    }
    if (held_.empty()) {
        anchor_.clear();
        if (hadKeys) Q_EMIT keysHandedOn();
    }
}

void KeyRouting::deliver(QWidget* target, QKeyEvent& event, bool asSent) {
    delivering_.push_back(&event);
    struct Done {
        std::vector<const QEvent*>& events;
        ~Done() { events.pop_back(); }
    } done{delivering_};
    // A key sent anew (one held back) comes with its shortcut override, as a typed key does; a key
    // still being delivered has had its override already.
    if (asSent) {
        QApplication::sendEvent(target, &event);
    } else {
        QApplication::instance()->notify(target, &event);
    }
}

void KeyRouting::replayKey(QWidget* target, QKeyEvent& event) {
    const bool taken = KeyboardCommands::instance().dispatch(event, target);
    noteKey(event, target);
    if (taken) return;
    deliver(target, event, true);
}

QWidget* KeyRouting::keyTarget(QObject* receiver) {
    if (auto* widget = qobject_cast<QWidget*>(receiver)) return widget;
    if (QWidget* grabber = QWidget::keyboardGrabber()) return grabber;
    if (QWidget* popup = QApplication::activePopupWidget()) {
        return popup->focusWidget() != nullptr ? popup->focusWidget() : popup;
    }
    // A window hands the key to its own focus, as Qt does, also while it is not yet the active
    // one: a popup that just opened gets keys before the program has read that it has the focus.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->windowHandle() == receiver) return top->focusWidget() != nullptr ? top->focusWidget() : top;
    }
    return QApplication::focusWidget();
}

KeyRouting::Seen KeyRouting::Seen::of(const QKeyEvent& event) {
    return Seen{.event = &event, .timestamp = event.timestamp(), .key = event.key()};
}

bool KeyRouting::Seen::is(const QKeyEvent& other) const { return event == &other && sameKey(other); }

bool KeyRouting::Seen::sameKey(const QKeyEvent& other) const {
    return event != nullptr && timestamp == other.timestamp() && key == other.key();
}

// ---- The filter ----

bool KeyRouting::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
        return routeKey(watched, static_cast<QKeyEvent*>(event));
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        clicked(static_cast<QInputEvent*>(event)->timestamp());
        break;
    case QEvent::Wheel:
    case QEvent::TouchBegin:
        clicked(0);
        break;
    case QEvent::MouseButtonRelease:
        released(0);
        break;
    default:
        break;
    }
    return false;
}

bool KeyRouting::routeKey(QObject* watched, QKeyEvent* key) {
    const QEvent::Type type = key->type();
    // Seen, held or not: a release held for the popup its press opens must not keep it waiting.
    if (type == QEvent::KeyRelease && !key->isAutoRepeat()) released(key->key());
    const bool ours = std::find(delivering_.begin(), delivering_.end(), key) != delivering_.end();
    // A key handed on (and what its delivery sends), or one already on its way to the parents of
    // its widget, has its place.
    if (!ours && handing_ == nullptr && !lastPress_.is(*key) && !lastOverride_.is(*key)) {
        // Typed: as the window system hands keys to a window. A key sent straight to a widget is
        // that widget's, and waits only for a popup or page opening.
        const bool typed = qobject_cast<QWindow*>(watched) != nullptr;
        if (!held_.empty() || waits(*key, typed)) {
            // The override only learns that its press waits.
            if (type == QEvent::ShortcutOverride) {
                key->accept();
            } else {
                held_.push_back(Held{copyOf(*key), typed});
                waitForTaken();
            }
            return true;
        }
    }
    if (type == QEvent::KeyRelease) {
        lastPress_ = {};
        lastOverride_ = {};
        closesPopup_ = {};
        return false;
    }
    if (ours) return false;
    // Qt hands one key event to the window, the focused widget and each of its parents in turn:
    // only its first appearance counts.
    if (type == QEvent::ShortcutOverride) {
        if (lastOverride_.is(*key)) return false;
        lastOverride_ = Seen::of(*key);
        // An open list closes on the shortcut override of its keys (Escape, Enter), before the
        // press arrives: the press of a key that found a popup open runs no command, so one
        // Escape closes the list and not the page under it too.
        closesPopup_ = QApplication::activePopupWidget() != nullptr ? lastOverride_ : Seen{};
        // A key the scan guard keeps reaches no open list and runs no shortcut in this form either.
        if (!ScanGuard::instance().takesOverride(keyTarget(watched), *key)) return false;
        key->accept();
        return true;
    }
    if (lastPress_.is(*key)) return false;
    lastPress_ = Seen::of(*key);
    const bool popupKey = closesPopup_.sameKey(*key);
    lastOverride_ = {};
    closesPopup_ = {};
    const QPointer<QWidget> target = keyTarget(watched);
    // A reader's burst is decided before any command sees its keys.
    if (ScanGuard::instance().takeKey(target, *key)) return true;
    const bool taken = KeyboardCommands::instance().dispatch(*key, nullptr, !popupKey);
    noteKey(*key, target);
    if (taken) return true;
    if (qobject_cast<QWidget*>(watched) != nullptr) return false;  // it goes on to that widget
    // The window hands the key to its focus next: when a command moved the focus, the key still
    // goes to the widget it was typed into, and to no other.
    if (keyTarget(watched) == target) return false;
    if (target) deliver(target, *key, false);
    return true;
}

}  // namespace tpos
