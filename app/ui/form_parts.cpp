#include "ui/form_parts.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QQueue>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <coroutine>
#include <memory>

#include "common/async.h"
#include "common/number_text.h"
#include "ui/formatting.h"
#include "ui/keyboard_commands.h"
#include "ui/navigation.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

const char* const kNumericProperty = "tposNumeric";

// A click on a number field selects its whole text, so typing replaces the old value.
class SelectAllOnClick : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress) return false;
        auto* field = static_cast<QLineEdit*>(watched);
        field->setFocus(Qt::MouseFocusReason);
        field->selectAll();
        return true;
    }
};

// The value a number field was filled with, and whether the person has edited it since.
class NumberValue : public QObject {
public:
    static constexpr const char* kName = "tposNumberValue";

    explicit NumberValue(QLineEdit* field) : QObject(field), field_(field) {
        setObjectName(QString::fromLatin1(kName));
        field->installEventFilter(this);
        QObject::connect(field, &QLineEdit::textEdited, this, [this] { edited_ = true; });
    }
    static NumberValue* of(const QLineEdit* field) {
        return field->findChild<NumberValue*>(QString::fromLatin1(kName), Qt::FindDirectChildrenOnly);
    }

    void set(double value) {
        value_ = value;
        edited_ = false;
        field_->setText(field_->hasFocus() ? ungroupedNumber(value) : smartNumber(value));
    }
    std::optional<double> read() const {
        if (untouched()) return value_;
        return parseNumber(field_->text());
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Before the field's own handling: a field that selects its text on focus selects this one.
        const QEvent::Type type = event->type();
        if ((type != QEvent::FocusIn && type != QEvent::FocusOut) || !untouched()) return false;
        const bool whole = field_->hasSelectedText() && field_->selectedText() == field_->text();
        field_->setText(type == QEvent::FocusIn ? ungroupedNumber(value_) : smartNumber(value_));
        if (whole) field_->selectAll();  // selected before it showed: typing still replaces it
        return false;
    }

private:
    // Neither edited nor given another text since the value was set.
    bool untouched() const {
        const QString text = field_->text();
        return !edited_ && (text == smartNumber(value_) || text == ungroupedNumber(value_));
    }

    QLineEdit* field_;
    double value_ = 0;
    bool edited_ = false;
};

// The transient message bar of one window: one message at a time, the next waits its turn. It
// lies over the bottom of the window yet takes no click and no focus: what lies under it (a
// field, a save button) answers the mouse as if it were not there. While the clerk cannot see it
// (a dialog of the program stands over the window, a page's question too, or the window is
// minimized, hidden or not exposed: on another desktop, or taken away by the window manager),
// no message's time runs: the one shown is shown again for its whole time once the window can be
// seen, and the next ones wait, so nothing is spent where nobody sees it. Exposure is what the
// toolkit reports to the window's own window, which hears of each change as an expose event; a
// window just shown is exposed once the window system has drawn it.
class MessageBar : public QLabel {
public:
    static constexpr int kShownMillis = 4000;

    explicit MessageBar(QWidget* window) : QLabel(window) {
        setObjectName(QStringLiteral("messageBar"));
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setAlignment(Qt::AlignCenter);
        setStyleSheet(QStringLiteral(
            "background: #1F2A44; color: white; border-radius: 8px; padding: 12px 18px; font-size: 14px;"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
        window->installEventFilter(this);
        watchExposure();
        // Every dialog of the program, wherever it was made, is counted as it shows and hides.
        QObject::connect(&routeWatcher(), &RouteWatcher::popupsChanged, this, [this] { follow(); });
        timer_ = new QTimer(this);
        timer_->setObjectName(QStringLiteral("messageTimer"));
        timer_->setSingleShot(true);
        QObject::connect(timer_, &QTimer::timeout, this, [this] { next(); });
    }

    static MessageBar* of(QWidget* window) {
        if (auto* bar = window->findChild<MessageBar*>(QStringLiteral("messageBar"), Qt::FindDirectChildrenOnly)) {
            return bar;
        }
        return new MessageBar(window);
    }

    void enqueue(const QString& text) {
        // The text shown again restarts its time, so four refused scans keep the bar one period,
        // not four; a text already waiting is not queued twice.
        if ((timer_->isActive() || held_) && text == this->text()) {
            display(text);
            return;
        }
        if (queue_.contains(text)) return;
        queue_.enqueue(text);
        if (!timer_->isActive() && !held_) next();
    }

    bool replaceLastWaiting(const QString& waiting, const QString& text) {
        if (queue_.isEmpty() || queue_.last() != waiting) return false;
        queue_.last() = text;
        return true;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget()) {
            switch (event->type()) {
            case QEvent::Resize:
                if (isVisible()) place();
                break;
            case QEvent::Show:
            case QEvent::WinIdChange:
                watchExposure();
                follow();
                break;
            case QEvent::Hide:
            case QEvent::WindowStateChange:
                follow();
                break;
            default:
                break;
            }
        } else if (watched == exposure_ && event->type() == QEvent::Expose) {
            follow();
        }
        return false;
    }

private:
    // The window cannot be seen, or a dialog of the program stands over it: any dialog window
    // shown but those the window itself lies in (a bar of a sheet is covered by a question over
    // the sheet, not by the sheet).
    bool covered() const {
        QWidget* window = parentWidget();
        if (!window->isVisible() || window->isMinimized()) return true;
        if (QWindow* handle = window->windowHandle(); handle != nullptr && !handle->isExposed()) return true;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top == window || !top->isVisible() || qobject_cast<QDialog*>(top) == nullptr) continue;
            bool beneath = false;
            for (QWidget* w = window->parentWidget(); w != nullptr && !beneath; w = w->parentWidget()) beneath = w == top;
            if (!beneath) return true;
        }
        return false;
    }

    // The window's own window (made as it first shows, made again when it is rebuilt) tells each
    // change of its exposure.
    void watchExposure() {
        QWindow* handle = parentWidget()->windowHandle();
        if (handle == exposure_) return;
        if (exposure_) exposure_->removeEventFilter(this);
        exposure_ = handle;
        if (handle != nullptr) handle->installEventFilter(this);
    }

    // What can be seen changed: the message's time stops or, once it can be seen, runs whole.
    void follow() {
        if (covered()) cover();
        uncoverLater();
    }

    // The message shown waits, its time not running, until it can be seen again.
    void hold() {
        timer_->stop();
        held_ = true;
    }

    void cover() {
        if (timer_->isActive()) hold();
    }

    // Decided once what shows the window or closes the dialog is done (a window or dialog is
    // still shown as it hears it hides).
    void uncoverLater() {
        if (!held_) return;
        QMetaObject::invokeMethod(this, [this] { uncover(); }, Qt::QueuedConnection);
    }

    void uncover() {
        if (!held_ || covered()) return;
        held_ = false;
        if (!isHidden() && !text().isEmpty()) {
            display(text());
        } else {
            next();
        }
    }

    void next() {
        // Its time ran out unseen (or nothing can be seen as it comes): it stays for later.
        if (covered() && !isHidden() && !text().isEmpty()) {
            hold();
            return;
        }
        if (queue_.isEmpty()) {
            hide();
            setText(QString());
            return;
        }
        display(queue_.dequeue());
    }

    void display(const QString& text) {
        setText(text);
        setLayoutDirection(appTextDirection());
        place();
        show();
        raise();
        if (covered()) {
            hold();
        } else {
            timer_->start(kShownMillis);
        }
    }

    void place() {
        QWidget* window = parentWidget();
        const int width = qMin(560, window->width() - 32);
        setFixedWidth(qMax(width, 120));
        adjustSize();
        move((window->width() - this->width()) / 2, window->height() - height() - 24);
    }

    QQueue<QString> queue_;
    QTimer* timer_;
    bool held_ = false;  // a message waits unseen for its time to run
    QPointer<QWindow> exposure_;
};

QWidget* nextFocusable(QWidget* from, bool forward) {
    QWidget* w = from;
    for (;;) {
        w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
        if (w == nullptr || w == from) return nullptr;
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() && w->window() == from->window()) {
            return w;
        }
    }
}

bool isSingleLineEditable(QObject* object) {
    auto* line = qobject_cast<QLineEdit*>(object);
    return line != nullptr && !line->isReadOnly();
}

}  // namespace

QWidget* appField(QLineEdit* field, const QString& label, AppFieldOptions options) {
    auto* box = new QWidget();
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 10);
    layout->setSpacing(4);
    auto* labelRow = new QHBoxLayout();
    labelRow->setSpacing(6);
    auto* text = new QLabel(label);
    text->setObjectName(QStringLiteral("fieldLabel"));
    text->setTextFormat(Qt::PlainText);
    text->setStyleSheet(QStringLiteral("color: #4B5563;"));
    labelRow->addWidget(text);
    if (options.labelSuffix != nullptr) labelRow->addWidget(options.labelSuffix);
    labelRow->addStretch(1);
    layout->addLayout(labelRow);
    layout->addWidget(field);
    text->setBuddy(field);

    field->setProperty(kNumericProperty, options.number);
    if (options.number) {
        field->setLayoutDirection(Qt::LeftToRight);
        field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        field->installEventFilter(new SelectAllOnClick(field));
    } else {
        field->setLayoutDirection(appTextDirection());
        field->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    }
    return box;
}

void setNumberValue(QLineEdit* field, double value) {
    NumberValue* number = NumberValue::of(field);
    if (number == nullptr) number = new NumberValue(field);
    number->set(value);
}

std::optional<double> numberValue(const QLineEdit* field) {
    if (const NumberValue* number = NumberValue::of(field)) return number->read();
    return parseNumber(field->text());
}

std::optional<Markup> markupOf(const QString& saleText, const QString& costText, double costsPerSaleUnit) {
    const double sale = parseNumber(saleText).value_or(0);
    const double cost = parseNumber(costText).value_or(0) * costsPerSaleUnit;
    if (!(cost > 0)) return std::nullopt;
    const double markup = (sale - cost) / cost * 100;
    const bool negative = markup < 0;
    return Markup{(negative ? QString() : QStringLiteral("+")) + QString::number(markup, 'f', 1) + u'%', negative};
}

QWidget* retailSalePriceField(QLineEdit* sale, QLineEdit* cost, const QString& label, SaleUnitCost unit) {
    auto* suffix = new QLabel();
    suffix->setObjectName(QStringLiteral("markup"));
    suffix->setLayoutDirection(Qt::LeftToRight);
    auto refresh = [suffix, sale, cost, unit] {
        double costs = unit.costsPerSaleUnit;
        if (unit.saleFactor != nullptr && !unit.saleFactor->text().trimmed().isEmpty())
            costs *= parseNumber(unit.saleFactor->text()).value_or(0);
        const std::optional<Markup> markup = costs > 0 ? markupOf(sale->text(), cost->text(), costs) : std::nullopt;
        suffix->setText(markup ? markup->text : QString());
        const QString color = (markup && markup->negative) ? QStringLiteral("#DC2626") : QStringLiteral("#2563EB");
        suffix->setStyleSheet(QStringLiteral("font-size: 10px; font-weight: 700; color: %1;").arg(color));
    };
    refresh();
    QObject::connect(sale, &QLineEdit::textChanged, suffix, refresh);
    QObject::connect(cost, &QLineEdit::textChanged, suffix, refresh);
    if (unit.saleFactor != nullptr) QObject::connect(unit.saleFactor, &QLineEdit::textChanged, suffix, refresh);
    return appField(sale, label, {.number = true, .labelSuffix = suffix});
}

QCoro::Task<bool> askConfirmation(QWidget* context, QString message) {
    // Deleted once the answer is read: the awaited signal reaches this coroutine through the
    // dialog, and a dialog deleted on closing takes the answer with it.
    QPointer<QDialog> dialog = new QDialog(context);
    dialog->setObjectName(QStringLiteral("confirmation"));
    dialog->setWindowTitle(tpos::tr(QStringLiteral("تأكيد"), QStringLiteral("Confirm")));
    dialog->setLayoutDirection(appTextDirection());
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(dialog->windowTitle());
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700;"));
    auto* body = new QLabel(message);
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(body);
    auto* buttons = new QDialogButtonBox();
    QPushButton* cancel = buttons->addButton(tpos::tr(QStringLiteral("إلغاء"), QStringLiteral("Cancel")),
                                             QDialogButtonBox::RejectRole);
    QPushButton* proceed = buttons->addButton(tpos::tr(QStringLiteral("متابعة"), QStringLiteral("Continue")),
                                              QDialogButtonBox::AcceptRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    proceed->setObjectName(QStringLiteral("continueButton"));
    theme::makePrimary(proceed);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->open();
    putCancelFirst(cancel, proceed);
    const int result = co_await nextEmission(dialog.data(), &QDialog::finished);
    if (dialog) dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

QString cleanMessage(QString text) {
    for (const QString& prefix : {QStringLiteral("Exception: "), QStringLiteral("Invalid argument(s): "),
                                  QStringLiteral("Bad state: ")}) {
        const qsizetype at = text.indexOf(prefix);
        if (at >= 0) text.remove(at, prefix.size());
    }
    return text;
}

void showMessage(QWidget* context, const QString& text) {
    if (context == nullptr) return;
    MessageBar::of(context->window())->enqueue(cleanMessage(text));
}

void showNotice(QWidget* context, const QString& text) {
    if (context == nullptr) return;
    MessageBar::of(context->window())->enqueue(text);
}

bool replaceWaitingNotice(QWidget* context, const QString& waiting, const QString& text) {
    if (context == nullptr) return false;
    return MessageBar::of(context->window())->replaceLastWaiting(waiting, text);
}

QString visibleMessage(QWidget* context) {
    auto* bar = context->window()->findChild<MessageBar*>(QStringLiteral("messageBar"), Qt::FindDirectChildrenOnly);
    return bar != nullptr && !bar->isHidden() ? bar->text() : QString();
}

PageHeader::PageHeader(const QString& title, const QString& subtitle, QWidget* trailing, QWidget* parent)
    : QWidget(parent), title_(new QLabel(title)), subtitle_(new QLabel(subtitle)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 18, 18, 12);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    title_->setObjectName(QStringLiteral("pageTitle"));
    title_->setTextFormat(Qt::PlainText);
    title_->setStyleSheet(QStringLiteral("font-size: 25px; font-weight: 900; color: #0F1E3C;"));
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setStyleSheet(QStringLiteral("font-size: 12px; color: #6B7280;"));
    subtitle_->setVisible(!subtitle.isEmpty());
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);
    if (trailing != nullptr) row->addWidget(trailing);
}

void PageHeader::setSubtitle(const QString& subtitle) {
    subtitle_->setText(subtitle);
    subtitle_->setVisible(!subtitle.isEmpty());
}

EmptyState::EmptyState(AppIcon icon, const QString& message, QWidget* parent)
    : QWidget(parent), message_(new QLabel(message)) {
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    auto* picture = new QLabel();
    picture->setPixmap(iconPixmap(icon, theme::lightGrey, 55));
    picture->setAlignment(Qt::AlignCenter);
    message_->setTextFormat(Qt::PlainText);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setStyleSheet(QStringLiteral("color: #6B7280;"));
    column->addWidget(picture);
    column->addSpacing(8);
    column->addWidget(message_);
    column->addStretch(1);
}

QStackedWidget* invoiceLinesStack(const QString& name, QVBoxLayout*& lines) {
    auto* stack = new QStackedWidget();
    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* host = new QWidget();
    host->setObjectName(name);
    lines = new QVBoxLayout(host);
    lines->setContentsMargins(7, 7, 7, 7);
    lines->setSpacing(4);
    lines->addStretch(1);
    scroll->setWidget(host);
    stack->addWidget(scroll);
    stack->addWidget(new EmptyState(AppIcon::Receipt, tr(QStringLiteral("اختر منتجاً لبدء الفاتورة"),
                                                          QStringLiteral("Choose a product to start the invoice"))));
    return stack;
}

FormArrows::FormArrows(QWidget* child, QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    for (QLineEdit* field : child->findChildren<QLineEdit*>()) field->installEventFilter(this);
}

// Filters on the fields themselves run after the application's key handlers, so the keyboard
// commands still see every key first.
bool FormArrows::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !isSingleLineEditable(watched)) return false;
    auto* field = static_cast<QWidget*>(watched);
    // The field its window gives the keys to, also while the window waits to be activated again.
    if (field->window()->focusWidget() != field) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    bool forward;
    if (key == Qt::Key_Down || key == Qt::Key_Return || key == Qt::Key_Enter) {
        forward = true;
    } else if (key == Qt::Key_Up) {
        forward = false;
    } else {
        return false;
    }
    if (QWidget* target = nextFocusable(field, forward)) target->setFocus(Qt::TabFocusReason);
    return true;
}

bool focusedFieldNeedsSpaceCharacter() {
    QWidget* field = enclosingTextField(QApplication::focusWidget());
    if (field == nullptr) return false;
    // A numeric keyboard: a number appField, a field that asks for digits, a spin box.
    const bool numeric = field->property(kNumericProperty).toBool() ||
                         (field->inputMethodHints() & (Qt::ImhDigitsOnly | Qt::ImhFormattedNumbersOnly)) ||
                         qobject_cast<QAbstractSpinBox*>(field) != nullptr;
    return !numeric;
}

QCoro::Task<QString> menuChoice(QMenu* menu, QPoint position) {
    // Resumed within the click or the key that chose, so that what the choice opens (a page, a
    // dialog) is there for the keys typed after it. A menu closed without a choice answers once it
    // has hidden: the choice, when there is one, is announced right after the hiding.
    class Choice {
    public:
        explicit Choice(QMenu* menu) : menu_(menu) {}
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) {
            waiting_ = waiting;
            QObject::connect(menu_, &QMenu::triggered, receiver_.get(), [this](QAction* action) {
                chosen_ = action->data().toString();
                finish();
            });
            QObject::connect(menu_, &QMenu::aboutToHide, receiver_.get(), [this] {
                QMetaObject::invokeMethod(receiver_.get(), [this] { finish(); }, Qt::QueuedConnection);
            });
        }
        QString await_resume() { return chosen_; }

    private:
        void finish() {
            if (done_) return;
            done_ = true;
            if (menu_) QObject::disconnect(menu_, nullptr, receiver_.get(), nullptr);
            waiting_.resume();  // may end the wait: touch nothing of it afterwards
        }
        QPointer<QMenu> menu_;
        std::unique_ptr<QObject> receiver_ = std::make_unique<QObject>();
        std::coroutine_handle<> waiting_;
        QString chosen_;
        bool done_ = false;
    };
    QPointer<QMenu> guard(menu);
    menu->popup(position);
    const QString chosen = co_await Choice(menu);
    if (guard) guard->deleteLater();
    co_return chosen;
}

}  // namespace tpos
