#include "ui/sheet_dialog.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <coroutine>
#include <memory>
#include <utility>

#include "ui/key_routing.h"
#include "ui/theme.h"

namespace tpos {
namespace {

constexpr int kSheetMaxWidth = 820;
constexpr int kDialogMaxWidth = 560;
constexpr int kMargin = 24;

std::function<void(SheetDialog*)>& popupWatcher() {
    static std::function<void(SheetDialog*)> watcher;
    return watcher;
}

}  // namespace

void setPopupWatcherForTesting(std::function<void(SheetDialog*)> watcher) { popupWatcher() = std::move(watcher); }

SheetDialog::SheetDialog(QWidget* context, Placement placement)
    : QDialog(context != nullptr ? context->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint),
      host_(context != nullptr ? context->window() : nullptr),
      panel_(new QFrame(this)),
      placement_(placement) {
    setObjectName(placement == Placement::Bottom ? QStringLiteral("bottomSheet") : QStringLiteral("centredDialog"));
    panel_->setObjectName(QStringLiteral("sheetPanel"));
    panel_->setAttribute(Qt::WA_StyledBackground);
    panel_->setStyleSheet(placement == Placement::Bottom
                              ? QStringLiteral("#sheetPanel { background: white; border-top-left-radius: 18px;"
                                               " border-top-right-radius: 18px; }")
                              : QStringLiteral("#sheetPanel { background: white; border-radius: 18px; }"));
    panel_->installEventFilter(this);
    if (host_) host_->installEventFilter(this);
}

void SheetDialog::setFullHeight(bool full) {
    fullHeight_ = full;
    placePanel();
}

void SheetDialog::setHeightShare(double share) {
    heightShare_ = std::clamp(share, 0.0, 1.0);
    placePanel();
}

// Waits for the popup to close and answers its result. What is typed from the click or the key
// that closed it on, read before the caller runs on (when the event loop next turns), is held back
// until the caller has run on to its next wait: a popup it opens then, or after the read or save it
// marks ahead (PopupAhead), takes it over; else it goes to the focus of the window the popup stood
// over, not to the closed popup's.
class SheetDialog::Closing {
public:
    explicit Closing(SheetDialog* dialog) : dialog_(dialog) {}
    Closing(Closing&& other) noexcept
        : dialog_(other.dialog_), receiver_(std::move(other.receiver_)), result_(other.result_),
          hold_(std::exchange(other.hold_, 0)) {}
    Closing& operator=(Closing&&) = delete;
    ~Closing() {
        // Gone before its call ran (its coroutine destroyed without resuming): the keys go on
        // all the same, once the event loop turns.
        if (hold_ == 0) return;
        const int hold = hold_;
        QMetaObject::invokeMethod(
            &KeyRouting::instance(), [hold] { KeyRouting::instance().endHold(hold); }, Qt::QueuedConnection);
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(dialog_, &QDialog::finished, receiver_.get(), [this, connection, waiting](int result) {
            QObject::disconnect(*connection);
            result_ = result;
            hold_ = KeyRouting::instance().holdKeys();
            QMetaObject::invokeMethod(
                receiver_.get(),
                [this, waiting, host = QPointer<QWidget>(dialog_->host_)] {
                    const int hold = hold_;
                    hold_ = 0;
                    waiting.resume();  // may end the wait: touch nothing of it afterwards
                    KeyRouting& keys = KeyRouting::instance();
                    // The keyboard goes back to the window the popup stood over (another popup,
                    // too), unless the caller opens a popup now or reads for one: activated, that
                    // window would hold the window system's focus while the popup opens over it,
                    // and the keys typed meanwhile would be addressed to a window it blocks.
                    QWidget* modal = QApplication::activeModalWidget();
                    if (host && host->isVisible() && !keys.holdingBesides(hold) && (modal == nullptr || modal == host)) {
                        host->activateWindow();
                    }
                    keys.endHold(hold, host.data());
                },
                Qt::QueuedConnection);
        });
    }
    int await_resume() const { return result_; }

private:
    SheetDialog* dialog_;
    std::unique_ptr<QObject> receiver_ = std::make_unique<QObject>();
    int result_ = QDialog::Rejected;
    int hold_ = 0;  // taken as it closed, until the caller has run on
};

QCoro::Task<bool> SheetDialog::run() {
    QPointer<SheetDialog> self(this);
    // The button made the default while the popup was built is its affirmative one. Made default
    // before it stood in the dialog, it is not yet the dialog's own default: it is made so again,
    // or showing the dialog would take its first button (often "cancel") as the default.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        if (!button->isDefault()) continue;
        button->setDefault(false);
        if (!affirmative_ && button != cancelFirst_) affirmative_ = button;
    }
    if (affirmative_) affirmative_->setDefault(true);
    if (cancelFirst_) cancelFirst_->setDefault(!affirmative_);
    // What is typed from the click or the key that opens the popup on was typed for it. Once it is
    // open, its window keeps every key from the window under it, and Qt drops a key the window
    // system gave that window: so the popup opens when the event loop next turns, after the input
    // queued meanwhile has been read, and the keys read till then are held back and handed to the
    // popup's focus once it stands open.
    KeyRouting& keys = KeyRouting::instance();
    const int hold = keys.holdKeys();
    auto answered = std::make_shared<bool>(false);
    auto* opening = new QObject(this);
    connect(this, &QDialog::finished, opening, [answered] { *answered = true; });
    // Closed or gone before it opened: the keys go where the focus is then.
    connect(opening, &QObject::destroyed, &keys, [hold] {
        QMetaObject::invokeMethod(
            &KeyRouting::instance(), [hold] { KeyRouting::instance().endHold(hold); }, Qt::QueuedConnection);
    });
    QMetaObject::invokeMethod(
        opening,
        [this, hold, answered, opening] {
            if (!*answered) {
                open();
                if (cancelFirst_) cancelFirst_->setFocus(Qt::OtherFocusReason);
                KeyRouting::instance().popupOpened();
                if (popupWatcher()) popupWatcher()(this);
            }
            opening->deleteLater();
            KeyRouting::instance().endHold(hold, this);
        },
        Qt::QueuedConnection);
    const int result = co_await Closing(this);
    // Gone with its window before the answer arrived: so are its fields, which a true would have
    // the caller read.
    if (!self) co_return false;
    self->deleteLater();
    co_return result == QDialog::Accepted;
}

QPushButton* SheetDialog::affirmative() const { return affirmative_; }

void SheetDialog::setCancelFirst(QPushButton* cancel) { cancelFirst_ = cancel; }

void SheetDialog::accept() {
    if (acceptCheck_ && !acceptCheck_()) return;
    QDialog::accept();
}

void SheetDialog::follow() {
    // Drawing a window not yet laid out sends it the resize it waits for, which comes back here.
    if (!host_ || following_) return;
    following_ = true;
    setGeometry(host_->geometry());
    backdrop_ = host_->grab();
    following_ = false;
    setGeometry(host_->geometry());
    placePanel();
    update();
}

void SheetDialog::placePanel() {
    const int available = height() - (placement_ == Placement::Bottom ? kMargin : 2 * kMargin);
    int width = std::min(this->width(), placement_ == Placement::Bottom ? kSheetMaxWidth : kDialogMaxWidth);
    if (placement_ == Placement::Centre) width = std::max(std::min(width, this->width() - 2 * kMargin), 200);
    QLayout* layout = panel_->layout();
    int wanted = panel_->sizeHint().height();
    if (layout != nullptr && layout->hasHeightForWidth()) wanted = layout->totalHeightForWidth(width);
    if (heightShare_ > 0) wanted = static_cast<int>(this->height() * heightShare_);
    const int height = std::max(std::min(fullHeight_ ? available : wanted, available), 1);
    const int x = (this->width() - width) / 2;
    const int y = placement_ == Placement::Bottom ? this->height() - height : (this->height() - height) / 2;
    panel_->setGeometry(x, y, width, height);
}

void SheetDialog::showEvent(QShowEvent* event) {
    follow();
    QDialog::showEvent(event);
}

bool SheetDialog::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == host_ && (type == QEvent::Move || type == QEvent::Resize) && isVisible()) {
        follow();
    } else if (watched == panel_ && type == QEvent::LayoutRequest) {
        placePanel();
    }
    return QDialog::eventFilter(watched, event);
}

void SheetDialog::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
        // A focused button that takes Enter has clicked itself before the key gets here.
        if (affirmative_ && affirmative_->isVisible() && affirmative_->isEnabled()) affirmative_->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void SheetDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!backdrop_.isNull()) painter.drawPixmap(rect(), backdrop_);
    painter.fillRect(rect(), QColor(15, 30, 60, 110));
}

void SheetDialog::mousePressEvent(QMouseEvent* event) {
    if (!panel_->geometry().contains(event->position().toPoint())) {
        if (dismissOutside_) reject();
        return;
    }
    QDialog::mousePressEvent(event);
}

QLabel* dialogTitle(const QString& text) {
    auto* title = new QLabel(text);
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700; color: #0F1E3C;"));
    return title;
}

QWidget* dialogButtons(QDialog* dialog, const QString& cancel, const QString& confirm) {
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->addStretch(1);
    auto* cancelButton = new QPushButton(cancel);
    auto* confirmButton = new QPushButton(confirm);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    confirmButton->setObjectName(QStringLiteral("confirmButton"));
    theme::makePrimary(confirmButton);
    confirmButton->setDefault(true);
    layout->addWidget(cancelButton);
    layout->addWidget(confirmButton);
    QObject::connect(cancelButton, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirmButton, &QPushButton::clicked, dialog, [dialog] { closeStatefulDialogWithTrue(dialog); });
    return row;
}

QWidget* confirmationButtons(SheetDialog* dialog, const QString& cancel, const QString& confirm) {
    QWidget* row = dialogButtons(dialog, cancel, confirm);
    auto* cancelButton = row->findChild<QPushButton*>(QStringLiteral("cancelButton"));
    auto* confirmButton = row->findChild<QPushButton*>(QStringLiteral("confirmButton"));
    putCancelFirst(cancelButton, confirmButton);
    dialog->setCancelFirst(cancelButton);
    return row;
}

void putCancelFirst(QPushButton* cancel, QPushButton* proceed) {
    // Left to itself Qt makes a button the default when none is: both are set here.
    proceed->setDefault(false);
    proceed->setAutoDefault(true);
    cancel->setAutoDefault(true);
    cancel->setDefault(true);
    cancel->setFocus(Qt::OtherFocusReason);
}

void closeStatefulDialogWithTrue(QDialog* dialog) { dialog->accept(); }

void requireFilled(SheetDialog* dialog, QLineEdit* field, const QString& message) {
    requireValid(dialog, field, message, [](const QString& text) { return !text.trimmed().isEmpty(); });
}

void requireValid(SheetDialog* dialog, QLineEdit* field, const QString& message,
                  std::function<bool(const QString& text)> valid) {
    auto* said = new QLabel(message, field->parentWidget());
    said->setObjectName(QStringLiteral("fieldError"));
    said->setTextFormat(Qt::PlainText);
    said->setStyleSheet(QStringLiteral("color: #DC2626; font-size: 12px;"));
    said->hide();
    // Under the field, inside the box appField laid it out in.
    if (auto* box = qobject_cast<QBoxLayout*>(field->parentWidget()->layout())) {
        box->insertWidget(box->indexOf(field) + 1, said);
    }
    QObject::connect(field, &QLineEdit::textEdited, said, &QWidget::hide);
    dialog->setAcceptCheck([field, said, valid = std::move(valid)] {
        if (valid(field->text())) return true;
        said->show();
        field->setFocus(Qt::OtherFocusReason);
        return false;
    });
}

QFrame* thinDivider() {
    auto* line = new QFrame();
    line->setObjectName(QStringLiteral("thinDivider"));
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background: #E5E7EB;"));
    return line;
}

QCoro::Task<bool> askQuestion(QWidget* context, QString objectName, QString title, QString message, QString cancel,
                              QString proceed, Qt::LayoutDirection direction) {
    auto* dialog = new SheetDialog(context, SheetDialog::Placement::Centre);
    dialog->setObjectName(objectName);
    dialog->setLayoutDirection(direction);
    auto* layout = new QVBoxLayout(dialog->panel());
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(dialogTitle(title));
    auto* body = new QLabel(message);
    body->setObjectName(QStringLiteral("confirmMessage"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    layout->addWidget(body);
    QWidget* buttons = confirmationButtons(dialog, cancel, proceed);
    buttons->findChild<QPushButton*>(QStringLiteral("confirmButton"))->setObjectName(QStringLiteral("continueButton"));
    layout->addWidget(buttons);
    const bool result = co_await dialog->run();
    co_return result;
}

QCoro::Task<bool> confirm(QWidget* context, QString message) {
    // Arabic whatever the language, and so right to left.
    auto task = askQuestion(context, QStringLiteral("confirm"), QStringLiteral("تأكيد"), message,
                            QStringLiteral("إلغاء"), QStringLiteral("متابعة"), Qt::RightToLeft);
    const bool result = co_await std::move(task);
    co_return result;
}

}  // namespace tpos
