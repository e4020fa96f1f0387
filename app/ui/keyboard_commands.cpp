#include "ui/keyboard_commands.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleOption>
#include <QTimer>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWindow>

#include <exception>

#if defined(Q_OS_LINUX)
#include <dirent.h>

#include <cstdio>
#endif

#include "ui/blocked_window_keys.h"
#include "ui/formatting.h"
#include "ui/icons.h"
#include "ui/scan_guard.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

// The key box of the help. It holds the command's keysLabel, shows one stroke a line so that no
// stroke is broken, and is as wide as its longest stroke (at least 86 pixels).
class KeysBox : public QLabel {
public:
    explicit KeysBox(const KeyCommand& command) : QLabel(command.keysLabel()) {
        for (const KeyStroke& stroke : command.strokes) lines_ << stroke.label();
        setObjectName(QStringLiteral("shortcutKeys"));
        setLayoutDirection(Qt::LeftToRight);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setStyleSheet(QStringLiteral("background: #EEF3FE; border-radius: 6px; font-weight: 700;"));
    }
    QSize sizeHint() const override {
        ensurePolished();
        const QFontMetrics metrics(font());
        int widest = 0;
        for (const QString& line : lines_) widest = std::max(widest, metrics.horizontalAdvance(line));
        return {std::max(kMinimumWidth, widest + 2 * kPaddingX),
                static_cast<int>(lines_.size()) * metrics.height() + 2 * kPaddingY};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QStyleOption option;
        option.initFrom(this);
        QPainter painter(this);
        // Keys are written left to right: in a right-to-left window "Ctrl + /" would read "/ + Ctrl".
        painter.setLayoutDirection(Qt::LeftToRight);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);  // the rounded background
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        const QFontMetrics metrics(font());
        int y = (height() - static_cast<int>(lines_.size()) * metrics.height()) / 2;
        for (const QString& line : lines_) {
            painter.drawText(QRect(0, y, width(), metrics.height()), Qt::AlignCenter, line);
            y += metrics.height();
        }
    }

private:
    static constexpr int kMinimumWidth = 86;
    static constexpr int kPaddingX = 8;
    static constexpr int kPaddingY = 4;
    QStringList lines_;
};

}  // namespace

KeyInput keyInputOf(const QKeyEvent& event) {
    KeyInput input;
    input.kind = event.type() == QEvent::KeyRelease ? KeyInput::Kind::Up
                 : event.isAutoRepeat()              ? KeyInput::Kind::Repeat
                                                     : KeyInput::Kind::Down;
    const Qt::KeyboardModifiers mods = event.modifiers();
    input.ctrl = mods.testFlag(Qt::ControlModifier);
    input.shift = mods.testFlag(Qt::ShiftModifier);
    input.alt = mods.testFlag(Qt::AltModifier);
    int code = event.key();
    if (code == Qt::Key_Backtab) {
        code = Qt::Key_Tab;
        input.shift = true;
    }
    // Qt reports the numeric-pad Enter as Key_Enter; the main Enter is Key_Return. With Num Lock
    // off the pad produces the arrows, Home, Page Up, Insert, Delete ...: the same keys as the
    // dedicated ones, though Qt marks them as keypad keys too.
    bool padNavigation = false;
    switch (code) {
    case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_Left: case Qt::Key_Right:
    case Qt::Key_Home: case Qt::Key_End: case Qt::Key_PageUp: case Qt::Key_PageDown:
    case Qt::Key_Insert: case Qt::Key_Delete: case Qt::Key_Clear:
        padNavigation = true;
        break;
    default:
        break;
    }
    const bool numpad = (mods.testFlag(Qt::KeypadModifier) && !padNavigation) || code == Qt::Key_Enter;
    if (code == Qt::Key_Enter) code = Qt::Key_Return;
    input.key = LogicalKey{code, numpad};
    return input;
}

bool KeyStroke::matches(const KeyInput& input) const {
    return input.key == key && input.ctrl == ctrl && input.shift == shift && !input.alt;
}

QString KeyStroke::keyLabel(const LogicalKey& key) {
    switch (key.code) {
    case Qt::Key_Up: return QStringLiteral("↑");
    case Qt::Key_Down: return QStringLiteral("↓");
    case Qt::Key_Left: return QStringLiteral("←");
    case Qt::Key_Right: return QStringLiteral("→");
    case Qt::Key_Return: return QStringLiteral("Enter");
    case Qt::Key_Escape: return QStringLiteral("Esc");
    case Qt::Key_Space: return QStringLiteral("Space");
    case Qt::Key_Delete: return QStringLiteral("Delete");
    case Qt::Key_Tab: return QStringLiteral("Tab");
    case Qt::Key_PageUp: return QStringLiteral("Page Up");
    case Qt::Key_PageDown: return QStringLiteral("Page Down");
    case Qt::Key_Insert: return QStringLiteral("Insert");
    default: return QKeySequence(key.code).toString(QKeySequence::PortableText).toUpper();
    }
}

QString KeyStroke::label() const {
    QStringList parts;
    if (ctrl) parts << QStringLiteral("Ctrl");
    if (shift) parts << QStringLiteral("Shift");
    parts << keyLabel(key);
    return parts.join(QStringLiteral(" + "));
}

QString KeyCommand::keysLabel() const {
    QStringList labels;
    for (const KeyStroke& stroke : strokes) labels << stroke.label();
    return labels.join(QStringLiteral("  /  "));
}

KeyboardCommands& KeyboardCommands::instance() {
    static KeyboardCommands* commands = new KeyboardCommands();  // never released
    return *commands;
}

void KeyboardCommands::attach() {
    if (attached) return;
    attached = true;
    qApp->installEventFilter(this);
    BlockedWindowKeys::install();
}

void KeyboardCommands::push(const QString& name, std::vector<KeyCommand> commands) {
    remove(name);
    scopes.push_back(CommandScope{name, std::move(commands)});
}

void KeyboardCommands::remove(const QString& name) {
    std::erase_if(scopes, [&](const CommandScope& scope) { return scope.name == name; });
}

bool KeyboardCommands::handle(const KeyInput& input) { return handle(input, isTextFieldFocused()); }

bool KeyboardCommands::handle(const KeyInput& input, bool textFieldFocused) {
    return run(input, textFieldFocused) != Ran::None;
}

KeyboardCommands::Ran KeyboardCommands::run(const KeyInput& input, bool textFieldFocused) {
    if (input.kind == KeyInput::Kind::Up) return Ran::None;
    const bool repeat = input.kind == KeyInput::Kind::Repeat;
    // An action may push or remove scopes; it runs after the walk, on copies.
    for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
        for (const KeyCommand& command : scope->commands) {
            if (repeat && !command.allowRepeat) continue;
            if (textFieldFocused && !command.allowInTextField) continue;
            const bool matched = std::any_of(command.strokes.begin(), command.strokes.end(),
                                             [&](const KeyStroke& s) { return s.matches(input); });
            if (!matched) continue;
            if (command.enabled && !command.enabled()) continue;
            const std::function<void()> action = command.action;
            const Ran ran = command.takesKey ? Ran::TakesKey : Ran::KeepsKey;
            if (action) action();
            return ran;
        }
    }
    return Ran::None;
}

std::vector<KeyCommand> KeyboardCommands::activeCommands() const {
    std::vector<KeyCommand> result;
    for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
        for (const KeyCommand& command : scope->commands) {
            if (command.hidden) continue;
            const bool known = std::any_of(result.begin(), result.end(),
                                           [&](const KeyCommand& kept) { return kept.id == command.id; });
            if (!known) result.push_back(command);
        }
    }
    return result;
}

bool isEditableTextWidget(const QWidget* widget) {
    if (auto* line = qobject_cast<const QLineEdit*>(widget)) return !line->isReadOnly();
    if (auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return !plain->isReadOnly();
    if (auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) return !spin->isReadOnly();
    if (auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->isEditable();
    return false;
}

QWidget* enclosingTextField(QWidget* widget) {
    for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (isEditableTextWidget(w)) return w;
        if (w->isWindow()) break;
    }
    return nullptr;
}

int KeyboardCommands::addKeyHandler(KeyHandler handler) {
    attach();
    const int id = nextHandler_++;
    handlers_.emplace_back(id, std::move(handler));
    return id;
}

void KeyboardCommands::removeKeyHandler(int id) {
    std::erase_if(handlers_, [&](const auto& entry) { return entry.first == id; });
}

bool KeyboardCommands::dispatch(const QKeyEvent& event, QWidget* focus) { return dispatch(event, focus, true); }

bool KeyboardCommands::dispatch(const QKeyEvent& event, QWidget* focus, bool commands) {
    // Each part runs apart: a failing command does not keep the key from the handlers.
    bool taken = false;
    try {
        const bool inText = focus != nullptr ? enclosingTextField(focus) != nullptr : isTextFieldFocused();
        if (commands) taken = run(keyInputOf(event), inText) == Ran::TakesKey;
    } catch (const std::exception& e) {
        qCritical("A keyboard command failed: %s", e.what());
    } catch (...) {
        qCritical("A keyboard command failed");
    }
    // A handler may add or remove handlers: walk a copy, skipping those removed meanwhile.
    const auto handlers = handlers_;
    for (const auto& [id, handler] : handlers) {
        const bool present = std::any_of(handlers_.begin(), handlers_.end(),
                                         [&, id = id](const auto& entry) { return entry.first == id; });
        if (!present) continue;
        try {
            handler(event);
        } catch (const std::exception& e) {
            qCritical("A key handler failed: %s", e.what());
        } catch (...) {
            qCritical("A key handler failed");
        }
    }
    return taken;
}

bool KeyboardCommands::isTextFieldFocused() { return enclosingTextField(QApplication::focusWidget()) != nullptr; }

QWidget* KeyboardCommands::keyTarget(QObject* receiver) {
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

KeyboardCommands::Seen KeyboardCommands::Seen::of(const QKeyEvent& event) {
    return Seen{.event = &event, .timestamp = event.timestamp(), .key = event.key()};
}

bool KeyboardCommands::Seen::is(const QKeyEvent& other) const {
    return event == &other && sameKey(other);
}

bool KeyboardCommands::Seen::sameKey(const QKeyEvent& other) const {
    return event != nullptr && timestamp == other.timestamp() && key == other.key();
}

void KeyboardCommands::deliver(QWidget* target, QKeyEvent& event, bool asSent) {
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

void KeyboardCommands::replayKey(QWidget* target, QKeyEvent& event) {
    const bool taken = dispatch(event, target);
    noteKey(event, target);
    if (taken) return;
    deliver(target, event, true);
}

namespace {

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

std::unique_ptr<QKeyEvent> keyOf(const QKeyEvent& event, QEvent::Type type) {
    auto key = std::make_unique<QKeyEvent>(type, event.key(), event.modifiers(), event.nativeScanCode(),
                                           event.nativeVirtualKey(), event.nativeModifiers(), event.text(),
                                           event.isAutoRepeat(), event.count());
    key->setTimestamp(event.timestamp());
    return key;
}

}  // namespace

namespace {

std::function<std::chrono::nanoseconds()>& starvedForTesting() {
    static std::function<std::chrono::nanoseconds()> starved;
    return starved;
}

// The time the program's threads have stood ready to run while the processor ran others: on
// Linux the second figure of each thread's schedstat. Elsewhere nothing tells it: 0.
std::chrono::nanoseconds starvedTime() {
    if (starvedForTesting()) return starvedForTesting()();
    std::chrono::nanoseconds total{0};
#if defined(Q_OS_LINUX)
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return total;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%s/schedstat", task->d_name);
        if (FILE* file = std::fopen(path, "r")) {
            unsigned long long running = 0, waiting = 0;
            if (std::fscanf(file, "%llu %llu", &running, &waiting) == 2) total += std::chrono::nanoseconds(waiting);
            std::fclose(file);
        }
    }
    closedir(tasks);
#endif
    return total;
}

}  // namespace

void KeyboardCommands::setStarvedTimeForTesting(std::function<std::chrono::nanoseconds()> starved) {
    starvedForTesting() = std::move(starved);
}

KeyboardCommands::Moment KeyboardCommands::Moment::now() {
    return Moment{.clock = std::chrono::steady_clock::now(), .starved = starvedTime()};
}

std::chrono::milliseconds KeyboardCommands::Moment::waitedSince(const Moment& since) const {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const auto passed = clock - since.clock;
    // Threads that ended since take their count with them: a fall counts nothing.
    const auto starvedMeanwhile = std::clamp(starved - since.starved, std::chrono::nanoseconds(0),
                                             std::chrono::duration_cast<std::chrono::nanoseconds>(passed));
    return std::min(duration_cast<milliseconds>(passed - starvedMeanwhile), kBound);
}

int KeyboardCommands::holdKeys() { return startHold(kHold); }

int KeyboardCommands::startHold(int kind) {
    const int id = nextHold_++;
    holds_.push_back(Hold{.id = id, .since = Moment::now(), .kind = kind});
    checkBounds();
    return id;
}

bool KeyboardCommands::holding(int id) const {
    return std::any_of(holds_.begin(), holds_.end(), [id](const Hold& hold) { return hold.id == id; });
}

bool KeyboardCommands::endHold(int id, QWidget* anchor) {
    const bool held = holding(id);
    std::erase_if(holds_, [id](const Hold& hold) { return hold.id == id; });
    if (held && holds_.empty()) lastHoldEnded(anchor);
    return held;
}

void KeyboardCommands::resetForTesting() {
    holds_.clear();
    held_.clear();
    opening_.reset();
    anchor_.clear();
    starvedForTesting() = nullptr;
}

void KeyboardCommands::popupOpened() {
    opening_.reset();
    std::vector<int> ids;
    for (const Hold& hold : holds_) {
        if (hold.kind != kHold) ids.push_back(hold.id);
    }
    for (const int id : ids) endHold(id);
}

void KeyboardCommands::lastHoldEnded(QWidget* anchor) {
    if (anchor != nullptr) anchor_ = anchor;
    // The click or key before them is still down: its handler has yet to run, its hold takes them.
    if (opening_ && opening_->pressed && !held_.empty()) {
        startHold(kForOpening);
        return;
    }
    const QPointer<QWidget> at = anchor_;
    anchor_.clear();
    handOnHeld(at.data());
}

void KeyboardCommands::checkBounds() {
    if (bound_ == nullptr) {
        bound_ = new QTimer(this);
        bound_->setSingleShot(true);
        connect(bound_, &QTimer::timeout, this, [this] { checkBounds(); });
    }
    const Moment now = Moment::now();
    std::optional<std::chrono::milliseconds> soonest;
    auto left = [&](const Moment& since) {
        const auto waited = now.waitedSince(since);
        if (waited >= kBound) return false;
        soonest = std::min(soonest.value_or(kBound), kBound - waited);
        return true;
    };
    // Its release never heard of (the keyboard went to another program): it keeps nothing long.
    if (opening_ && !left(opening_->at)) opening_.reset();
    std::vector<int> over;
    for (const Hold& hold : holds_) {
        if (!left(hold.since)) over.push_back(hold.id);
    }
    for (const int id : over) endHold(id);
    if (!soonest || (holds_.empty() && !opening_)) {
        bound_->stop();
        return;
    }
    // Time starved meanwhile is not waited: the check then finds more left and looks again.
    bound_->start(*soonest + std::chrono::milliseconds(1));
}

void KeyboardCommands::noteOpening(quint64 stamp, int key) {
    opening_ = Opening{.stamp = stamp, .at = Moment::now(), .key = key};
    checkBounds();
}

void KeyboardCommands::noteKey(const QKeyEvent& key, QWidget* target) {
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
    // Enter included) or runs a command (which acts at once): whatever came before it has done
    // its part, and a typist's keys are never held for what it starts.
    const bool action = code == Qt::Key_Return || code == Qt::Key_Enter || code == Qt::Key_Escape ||
                        code == Qt::Key_Space || code == Qt::Key_Tab || code == Qt::Key_Backtab;
    bool inPopup = false;
    if (target != nullptr) {
        const Qt::WindowType type = target->window()->windowType();
        inPopup = type == Qt::Dialog || type == Qt::Sheet || type == Qt::Popup;
    }
    const bool onButton = qobject_cast<QAbstractButton*>(target) != nullptr;
    if (action && (inPopup || onButton)) {
        noteOpening(key.timestamp(), code);
    } else {
        opening_.reset();
    }
}

void KeyboardCommands::released(int key) {
    if (!opening_ || !opening_->pressed || key != opening_->key) return;
    opening_->pressed = false;
    // Its handler runs as the release is delivered, after this: once it has, what it marked
    // (PopupAhead, a popup opening) holds the keys, and the opening's own hold ends.
    const quint64 stamp = opening_->stamp;
    QMetaObject::invokeMethod(this, [this, stamp] { openingOver(stamp); }, Qt::QueuedConnection);
}

void KeyboardCommands::openingOver(quint64 stamp) {
    if (!opening_ || opening_->stamp != stamp) return;
    opening_.reset();
    std::vector<int> ids;
    for (const Hold& hold : holds_) {
        if (hold.kind == kForOpening) ids.push_back(hold.id);
    }
    for (const int id : ids) endHold(id);
}

bool KeyboardCommands::holdForOpening(const QKeyEvent& key) {
    // A release starts no hold: the release of the key that opens is its own.
    if (!opening_ || !opening_->pressed || key.type() == QEvent::KeyRelease || key.timestamp() == 0 ||
        key.timestamp() < opening_->stamp) {
        return false;
    }
    startHold(kForOpening);
    return true;
}

void KeyboardCommands::handOnHeld(QWidget* anchor) {
    // A key handed on may start a hold again (it opens another such page): the rest wait for it.
    std::vector<std::unique_ptr<QKeyEvent>> keys = std::move(held_);
    held_.clear();
    QPointer<QWidget> guard(anchor);
    for (size_t i = 0; i < keys.size(); ++i) {
        if (!holds_.empty()) {
            for (size_t j = i; j < keys.size(); ++j) {
                // The release of the key that opens the next popup: it is not waited for.
                if (keys[j]->type() == QEvent::KeyRelease && !keys[j]->isAutoRepeat()) released(keys[j]->key());
                held_.push_back(std::move(keys[j]));
            }
            return;
        }
        QWidget* target = focusNow(guard.data());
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
            if (target == window) target = focusNow(guard.data());
            if (target == nullptr) continue;
        }
        handing_ = keys[i].get();
        QApplication::sendEvent(target, keys[i].get());
        handing_ = nullptr;
    }
}

bool KeyboardCommands::holdKey(const QKeyEvent& key, bool typed) {
    // A key already on its way to the parents of its widget has landed: holding it now would
    // hand it on a second time.
    if (lastPress_.is(key) || lastOverride_.is(key)) return false;
    if (holds_.empty() && !(typed && holdForOpening(key))) return false;
    // The override only learns that its press is kept.
    if (key.type() != QEvent::ShortcutOverride) held_.push_back(keyOf(key, key.type()));
    return true;
}

bool KeyboardCommands::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Seen, held or not: a release held for the popup its press opens must not keep it waiting.
    if (type == QEvent::KeyRelease && !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
        released(static_cast<QKeyEvent*>(event)->key());
    }
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride) &&
        std::find(delivering_.begin(), delivering_.end(), event) == delivering_.end()) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Typed: as the window system hands keys to a window, or handed on after a hold. A key
        // sent straight to a widget is that widget's.
        const bool typed = qobject_cast<QWindow*>(watched) != nullptr || event == handing_;
        if (holdKey(*key, typed)) {
            if (type == QEvent::ShortcutOverride) key->accept();
            return true;
        }
    }
    if (type == QEvent::KeyRelease) {
        lastPress_ = {};
        lastOverride_ = {};
        closesPopup_ = {};
        return false;
    }
    if (type == QEvent::MouseButtonRelease) {
        released(0);
        return false;
    }
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick || type == QEvent::Wheel ||
        type == QEvent::TouchBegin) {
        // Keys held back were typed before this: they land first, where the focus is.
        if (!holds_.empty()) {
            holds_.clear();
            opening_.reset();
            handOnHeld(nullptr);
        }
        ScanGuard& guard = ScanGuard::instance();
        if (guard.heldKeys() > 0) guard.handOnHeldKeys();
        // Qt shows the press to the window, the widget and each parent in turn: its first showing
        // counts, before any handler ran.
        if (type != QEvent::Wheel && type != QEvent::TouchBegin) {
            const quint64 stamp = static_cast<QInputEvent*>(event)->timestamp();
            if (stamp != 0 && (!opening_ || opening_->key != 0 || opening_->stamp != stamp)) noteOpening(stamp, 0);
        }
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
    if (std::find(delivering_.begin(), delivering_.end(), event) != delivering_.end()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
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
    const bool taken = dispatch(*key, nullptr, !popupKey);
    noteKey(*key, target);
    if (taken) return true;
    if (qobject_cast<QWidget*>(watched) != nullptr) return false;  // it goes on to that widget
    // The window hands the key to its focus next: when a command moved the focus, the key still
    // goes to the widget it was typed into, and to no other.
    if (keyTarget(watched) == target) return false;
    if (target) deliver(target, *key, false);
    return true;
}

QDialog* showKeyboardHelp(QWidget* parent) {
    const std::vector<KeyCommand> commands = KeyboardCommands::instance().activeCommands();
    std::vector<std::pair<QString, std::vector<const KeyCommand*>>> groups;
    for (const KeyCommand& command : commands) {
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == command.group; });
        if (it == groups.end()) {
            groups.push_back({command.group, {}});
            it = groups.end() - 1;
        }
        it->second.push_back(&command);
    }

    // Over the window's dimmed page, in a framed panel of its own.
    auto* dialog = new SheetDialog(parent, SheetDialog::Placement::Centre);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("keyboardHelp"));
    const QString title = tpos::tr(QStringLiteral("اختصارات لوحة المفاتيح"), QStringLiteral("Keyboard shortcuts"));
    dialog->setWindowTitle(title);
    dialog->setLayoutDirection(appTextDirection());
    dialog->panel()->setStyleSheet(
        QStringLiteral("#sheetPanel { background: white; border: 1px solid #D5DBE6; border-radius: 18px; }"));
    auto* layout = new QVBoxLayout(dialog->panel());
    layout->setContentsMargins(20, 18, 20, 14);

    auto* heading = new QHBoxLayout();
    auto* icon = new QLabel();
    icon->setPixmap(iconPixmap(AppIcon::Keyboard, theme::blue, 24));
    auto* titleLabel = new QLabel(title);
    titleLabel->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700;"));
    heading->addWidget(icon);
    heading->addWidget(titleLabel, 1);
    layout->addLayout(heading);

    auto* body = new QWidget();
    auto* rows = new QVBoxLayout(body);
    for (const auto& [group, members] : groups) {
        auto* groupLabel = new QLabel(group);
        groupLabel->setTextFormat(Qt::PlainText);
        groupLabel->setStyleSheet(QStringLiteral("font-weight: 700; color: #2563EB; margin-top: 8px;"));
        rows->addWidget(groupLabel);
        for (const KeyCommand* command : members) {
            auto* row = new QHBoxLayout();
            auto* keys = new KeysBox(*command);
            auto* label = new QLabel(command->label);
            label->setTextFormat(Qt::PlainText);
            row->addWidget(keys);
            row->addSpacing(12);
            row->addWidget(label, 1);
            rows->addLayout(row);
        }
    }
    rows->addStretch(1);
    auto* scroll = new QScrollArea();
    scroll->setWidget(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFixedWidth(470);
    scroll->setMinimumHeight(360);
    layout->addWidget(scroll);

    auto* buttons = new QDialogButtonBox();
    QPushButton* close = buttons->addButton(tpos::tr(QStringLiteral("إغلاق"), QStringLiteral("Close")),
                                            QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("closeButton"));
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->open();
    return dialog;
}

}  // namespace tpos
