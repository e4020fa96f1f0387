/*
 * Turns Qt key events into the program's commands and builds the help that lists them. Commands
 * stand in named scopes kept as a stack, searched from the last pushed down to the first until one
 * runs. A QKeyEvent comes in through dispatch, which reduces it to a KeyInput, runs the matching
 * command and then calls the key handlers, whether or not a command ran. The help reads the same
 * scopes through activeCommands, so what it lists follows what is pushed when it opens. KeyRouting
 * has to be installed by attach, which adding a key handler also does.
 */
#include "ui/keyboard_commands.h"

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
#include <QPushButton>
#include <QScrollArea>
#include <QStyleOption>
#include <QTextEdit>
#include <QVBoxLayout>

#include <exception>


#include "ui/formatting.h"
#include "ui/icons.h"
#include "ui/key_routing.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

// The key box of the help. It holds the command's keysLabel, shows one stroke a line so that no
// stroke is broken, and is as wide as its longest stroke (at least 86 pixels).
class KeysBox : public QLabel {
public:
    // The text handed to QLabel is not what is painted: paintEvent draws lines_, one label per
    // stroke, while text() still gives the joined form.
    explicit KeysBox(const KeyCommand& command) : QLabel(command.keysLabel()) {
        for (const KeyStroke& stroke : command.strokes) lines_ << stroke.label();
        setObjectName(QStringLiteral("shortcutKeys"));
        // Set on the box itself, the direction holds against the one the dialog passes down to its
        // children.
        setLayoutDirection(Qt::LeftToRight);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setStyleSheet(QStringLiteral("background: #EEF3FE; border-radius: 6px; font-weight: 700;"));
    }
    QSize sizeHint() const override {
        // The style sheet's bold weight reaches font() only once the widget is polished. Measured
        // before that, a stroke could come out narrower than it is drawn.
        ensurePolished();
        const QFontMetrics metrics(font());
        int widest = 0;
        for (const QString& line : lines_) widest = std::max(widest, metrics.horizontalAdvance(line));
        // With a widest stroke of 100 the width is 100 + 16 = 116; with 60 it would be 76, so 86
        // is used. Two strokes in a font 16 high give 2 * 16 + 8 = 40.
        return {std::max(kMinimumWidth, widest + 2 * kPaddingX),
                static_cast<int>(lines_.size()) * metrics.height() + 2 * kPaddingY};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        // QLabel's own painting is not called, so the style sheet's background has to be drawn
        // through the style here, before the text.
        QStyleOption option;
        option.initFrom(this);
        QPainter painter(this);
        // Keys are written left to right: in a right-to-left window "Ctrl + /" would read "/ + Ctrl".
        painter.setLayoutDirection(Qt::LeftToRight);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);  // the rounded background
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        const QFontMetrics metrics(font());
        // Centres the block of lines: at height 40 with two lines of 16, y starts at 4 and the
        // second line is drawn at 20.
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
    // A release is tested first, so it counts as Up even when Qt marks it as an auto-repeat.
    input.kind = event.type() == QEvent::KeyRelease ? KeyInput::Kind::Up
                 : event.isAutoRepeat()              ? KeyInput::Kind::Repeat
                                                     : KeyInput::Kind::Down;
    const Qt::KeyboardModifiers mods = event.modifiers();
    input.ctrl = mods.testFlag(Qt::ControlModifier);
    input.shift = mods.testFlag(Qt::ShiftModifier);
    input.alt = mods.testFlag(Qt::AltModifier);
    int code = event.key();
    // Qt reports Shift+Tab as a key of its own. Folded back to Tab with shift set, it matches a
    // stroke written as Shift and Tab.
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
    // Has to be worked out before the next line turns Key_Enter into Key_Return, or the pad's
    // Enter would lose its mark. Pad 5 with Num Lock on gives numpad true, pad Up gives false, and
    // pad Enter becomes Key_Return with numpad true.
    const bool numpad = (mods.testFlag(Qt::KeypadModifier) && !padNavigation) || code == Qt::Key_Enter;
    if (code == Qt::Key_Enter) code = Qt::Key_Return;
    input.key = LogicalKey{code, numpad};
    return input;
}

// The modifiers must agree exactly: Ctrl+Shift+S does not match a stroke of Ctrl+S. A key pressed
// with Alt matches no stroke.
bool KeyStroke::matches(const KeyInput& input) const {
    return input.key == key && input.ctrl == ctrl && input.shift == shift && !input.alt;
}

// Looks at the code alone, so the pad's Enter and the main one both read "Enter". Keys not named
// here take Qt's portable name, which does not change with the language.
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

// The strokes are alternatives, any one of which runs the command: Ctrl+S and F2 read "Ctrl + S  /
// F2".
QString KeyCommand::keysLabel() const {
    QStringList labels;
    for (const KeyStroke& stroke : strokes) labels << stroke.label();
    return labels.join(QStringLiteral("  /  "));
}

KeyboardCommands& KeyboardCommands::instance() {
    static KeyboardCommands* commands = new KeyboardCommands();  // never released
    return *commands;
}

// The flag is set before install(), so a call that comes back here from it returns at once.
void KeyboardCommands::attach() {
    if (attached) return;
    attached = true;
    KeyRouting::instance().install();
}

// Removing the name first keeps it from standing twice and moves it to the top: with A and B
// pushed, pushing A again leaves B, then A, and A is searched first.
void KeyboardCommands::push(const QString& name, std::vector<KeyCommand> commands) {
    remove(name);
    scopes.push_back(CommandScope{name, std::move(commands)});
}

void KeyboardCommands::remove(const QString& name) {
    std::erase_if(scopes, [&](const CommandScope& scope) { return scope.name == name; });
}

bool KeyboardCommands::handle(const KeyInput& input) { return handle(input, isTextFieldFocused()); }

// True when a command ran, even one that leaves the key to the widget. dispatch is stricter and
// answers true only for a command that takes the key.
bool KeyboardCommands::handle(const KeyInput& input, bool textFieldFocused) {
    return run(input, textFieldFocused) != Ran::None;
}

// The first command that passes every test runs, and the search ends there. One that fails a test
// does not block the key: a later command, or a scope further down, may still have the same
// stroke.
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
            // Without a predicate the command counts as enabled. The predicate is called while the
            // walk still holds iterators into scopes, so it must not push or remove any.
            if (command.enabled && !command.enabled()) continue;
            const std::function<void()> action = command.action;
            // Read before the action runs: if the action replaces its own scope, `command` refers
            // to something destroyed.
            const Ran ran = command.takesKey ? Ran::TakesKey : Ran::KeepsKey;
            // A command with no action still counts as run, so it can be used to keep a stroke
            // from the scopes below.
            if (action) action();
            return ran;
        }
    }
    return Ran::None;
}

// Where an id occurs more than once, the one nearest the top is kept. Hidden commands are passed
// over before the ids are compared, so a hidden one does not mask a visible one below it. Whether
// a command is enabled is not asked.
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

// A read-only field does not count, so commands barred from text fields still run there. Null
// gives false.
bool isEditableTextWidget(const QWidget* widget) {
    if (auto* line = qobject_cast<const QLineEdit*>(widget)) return !line->isReadOnly();
    if (auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return !plain->isReadOnly();
    if (auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) return !spin->isReadOnly();
    if (auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->isEditable();
    return false;
}

// Climbs because the focus may be on an inner part of a field. The window itself is still tested,
// but the climb ends there, so a field that is the parent of a popup does not count for the
// popup's widgets.
QWidget* enclosingTextField(QWidget* widget) {
    for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (isEditableTextWidget(w)) return w;
        if (w->isWindow()) break;
    }
    return nullptr;
}

// Ids only count up and are not reused, which lets dispatch tell by id whether a handler is still
// there.
int KeyboardCommands::addKeyHandler(KeyHandler handler) {
    attach();
    const int id = nextHandler_++;
    handlers_.emplace_back(id, std::move(handler));
    return id;
}

void KeyboardCommands::removeKeyHandler(int id) {
    std::erase_if(handlers_, [&](const auto& entry) { return entry.first == id; });
}

// With `commands` false only the handlers see the key. They also see releases, for which run does
// nothing. If a command throws, the answer stays false and the key is not reported as taken.
bool KeyboardCommands::dispatch(const QKeyEvent& event, QWidget* focus, bool commands) {
    // Each part runs apart: a failing command does not keep the key from the handlers.
    bool taken = false;
    try {
        // The caller's widget decides when there is one, since QApplication::focusWidget() is null
        // while no widget of the program has the focus.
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
        // The copy keeps a handler's function alive even if it removes itself while running. One
        // added during the walk is not in the copy and is first called for the next key.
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

// Returns while the dialog is still open. It deletes itself on closing, so a caller that keeps the
// pointer must watch for that, with a QPointer for instance.
QDialog* showKeyboardHelp(QWidget* parent) {
    const std::vector<KeyCommand> commands = KeyboardCommands::instance().activeCommands();
    // A vector rather than a map keeps the groups in the order they first occur, topmost scope
    // first. The pointers lead into `commands`, which must stay unchanged until the rows are
    // built.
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
        // Left to itself, QLabel guesses the format, and a text that looks like markup would be
        // rendered as such.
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
    // The body is stretched to fill the scroll area, so without this a short list would be spread
    // over its height.
    rows->addStretch(1);
    auto* scroll = new QScrollArea();
    scroll->setWidget(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFixedWidth(470);
    scroll->setMinimumHeight(360);
    layout->addWidget(scroll);

    auto* buttons = new QDialogButtonBox();
    // The reject role makes a click emit rejected(), which is tied to the dialog's reject() below.
    QPushButton* close = buttons->addButton(tpos::tr(QStringLiteral("إغلاق"), QStringLiteral("Close")),
                                            QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("closeButton"));
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->open();
    return dialog;
}

}  // namespace tpos
