#include "ui/scan_guard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include "common/async.h"
#include "system/scanner_feedback.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/keyboard_commands.h"

namespace tpos {
namespace {

constexpr const char* kPlaceProperty = "tposScanPlace";
constexpr const char* kTyped = "typed";
constexpr const char* kAtOnce = "atOnce";

bool marked(const QWidget* widget, const char* place) {
    return widget->property(kPlaceProperty).toString() == QLatin1String(place);
}

// The character a key adds to a burst: none for Space (never part of a scan here, as at the
// till), a repeat, a key held with Ctrl, Alt or Meta, or one that types nothing printable.
QString burstCharacter(const QKeyEvent& event) {
    if (event.isAutoRepeat() || event.key() == Qt::Key_Space) return {};
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return {};
    return scannerCharacter(event.text());
}

// The widget a key is for: the one it was sent to, or, for a key the window system hands to a
// window, the focused widget (an open popup takes the keys first).
QWidget* keyTarget(QObject* receiver) {
    if (auto* widget = qobject_cast<QWidget*>(receiver)) return widget;
    if (QWidget* popup = QApplication::activePopupWidget()) {
        return popup->focusWidget() != nullptr ? popup->focusWidget() : popup;
    }
    return QApplication::focusWidget();
}

bool isEnter(const QKeyEvent& event) {
    return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) && !event.isAutoRepeat() &&
           !(event.modifiers() & Qt::AltModifier);
}

}  // namespace

ScanGuard& ScanGuard::instance() {
    static ScanGuard* guard = new ScanGuard();  // never released
    return *guard;
}

ScanGuard::ScanGuard() : feedback(&ScannerFeedback::system()), gapTimer_(new QTimer(this)), idleTimer_(new QTimer(this)) {
    for (QTimer* timer : {gapTimer_, idleTimer_}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    // Just past the gap: a key that arrives within it is still the burst's.
    gapTimer_->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(ExternalBarcodeBuffer::scannerGap) +
                           std::chrono::milliseconds(1));
    idleTimer_->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(ExternalBarcodeBuffer::idleGap));
    connect(gapTimer_, &QTimer::timeout, this, [this] { gapPassed(); });
    connect(idleTimer_, &QTimer::timeout, this, [this] { idlePassed(); });
}

void ScanGuard::install() {
    installed_ = true;
    KeyboardCommands::instance().attach();
    startDetached(loadSettings());
}

QCoro::Task<void> ScanGuard::loadSettings() {
    const ExternalScannerSettings loaded = co_await ExternalScannerSettings::load();
    setSettings(loaded);
}

void ScanGuard::setSettings(const ExternalScannerSettings& settings) {
    settings_ = settings;
    if (!active()) handOnHeldKeys();
}

void ScanGuard::resetForTesting() {
    forgetBurst();
    droppingSince_.reset();
    held_.clear();
    installed_ = false;
    settings_ = {};
    buffer_ = {};
    feedback = &ScannerFeedback::system();
}

bool ScanGuard::active() const { return installed_ && settings_.enabled && !settings_.isHidMode(); }

void ScanGuard::keepScansAsTyped(QWidget* widget) { widget->setProperty(kPlaceProperty, QString::fromLatin1(kTyped)); }

void ScanGuard::takeEachKeyAtOnce(QWidget* field) { field->setProperty(kPlaceProperty, QString::fromLatin1(kAtOnce)); }

void ScanGuard::addReceiver(QWidget* page, Receiver receiver) {
    std::erase_if(receivers_, [](const auto& entry) { return entry.first.isNull(); });
    receivers_.emplace_back(page, std::move(receiver));
}

int ScanGuard::addCapture(std::function<bool()> capturing) {
    const int id = nextCapture_++;
    captures_.emplace_back(id, std::move(capturing));
    return id;
}

void ScanGuard::removeCapture(int id) {
    std::erase_if(captures_, [id](const auto& entry) { return entry.first == id; });
}

QString ScanGuard::refusalText() {
    return tpos::tr(QStringLiteral("لا يُقرأ الباركود هنا: امسحه في شاشة البيع أو في حقل الباركود"),
                    QStringLiteral("A scan is not taken here: scan at the till or into a barcode field"));
}

bool ScanGuard::capturing() const {
    return std::any_of(captures_.begin(), captures_.end(), [](const auto& entry) { return entry.second(); });
}

ScanGuard::Place ScanGuard::placeOf(QWidget* focus, const Receiver** receiver) const {
    // An open menu or list takes the keys itself.
    if (QApplication::activePopupWidget() != nullptr) return Place::Refused;
    for (QWidget* w = focus; w != nullptr; w = w->parentWidget()) {
        if (marked(w, kTyped)) return Place::Typed;
        for (const auto& [page, taker] : receivers_) {
            if (page == w) {
                *receiver = &taker;
                return Place::Receiver;
            }
        }
        if (w->isWindow()) break;
    }
    return Place::Refused;
}

bool ScanGuard::takeKey(QObject* receiver, const QKeyEvent& event) {
    if (replaying_ || event.type() != QEvent::KeyPress || !active()) return false;
    if (capturing()) {
        handOnHeldKeys();
        return false;
    }
    const TimePoint time = now();
    if (droppingSince_) {
        // The rest of a burst too long to be a code, up to its Enter or its first pause.
        const bool rest = time - *droppingSince_ <= ExternalBarcodeBuffer::scannerGap &&
                          (isEnter(event) || !burstCharacter(event).isEmpty());
        droppingSince_ = rest && !isEnter(event) ? std::optional<TimePoint>(time) : std::nullopt;
        if (rest) return true;
    }
    const std::optional<TimePoint> last = buffer_.lastAt();
    const bool within = last && time - *last <= ExternalBarcodeBuffer::scannerGap;
    if (isEnter(event)) {
        // The burst's Enter is its end, whatever the reader is set to send: it reaches no
        // command and no widget.
        if (within && buffer_.isLikelyScanner(settings_)) {
            finishScan(time, true);
            return true;
        }
        handOnHeldKeys();
        return false;
    }
    const QString character = burstCharacter(event);
    if (character.isEmpty()) {
        if (buffer_.length() > 0) endBurst(time, false);
        return false;
    }
    if (buffer_.length() > 0 && !within) endBurst(time, false);
    if (buffer_.length() == 0) {
        QWidget* focus = keyTarget(receiver);
        const Receiver* taker = nullptr;
        if (placeOf(focus, &taker) == Place::Typed) return false;
        burstFocus_ = focus;
        buffer_.addCharacter(character, time, settings_);
        restartTimers();
        auto* line = qobject_cast<QLineEdit*>(focus);
        if (line != nullptr && marked(line, kAtOnce) && QApplication::activePopupWidget() == nullptr) {
            before_ = FieldBefore{.field = line,
                                  .text = line->text(),
                                  .cursor = line->cursorPosition(),
                                  .selectionStart = line->selectionStart(),
                                  .selectionLength = static_cast<int>(line->selectedText().size()),
                                  .modified = line->isModified()};
            return false;
        }
        hold(receiver, event);
        return true;
    }
    buffer_.addCharacter(character, time, settings_);
    if (buffer_.length() > kLongestBurst) {
        dropBurst(time);
        return true;
    }
    hold(receiver, event);
    restartTimers();
    return true;
}

void ScanGuard::dropBurst(TimePoint time) {
    gapTimer_->stop();
    idleTimer_->stop();
    held_.clear();
    buffer_.reset();
    putFieldBack();
    const QPointer<QWidget> focus = burstFocus_;
    burstFocus_.clear();
    droppingSince_ = time;
    refuse(focus);
}

void ScanGuard::hold(QObject* receiver, const QKeyEvent& event) {
    held_.push_back(Held{receiver, std::unique_ptr<QKeyEvent>(event.clone())});
}

void ScanGuard::restartTimers() {
    gapTimer_->start();
    idleTimer_->start();
}

void ScanGuard::gapPassed() {
    // A reader without the Enter suffix ends its code by falling quiet: the idle gap decides.
    if (!settings_.enterSuffix && buffer_.isLikelyScanner(settings_)) return;
    handOnHeldKeys();
}

void ScanGuard::idlePassed() { endBurst(now(), false); }

void ScanGuard::endBurst(TimePoint time, bool byEnter) {
    if (buffer_.length() > 0 && !settings_.enterSuffix && buffer_.isLikelyScanner(settings_)) {
        finishScan(time, byEnter);
    } else {
        handOnHeldKeys();
    }
}

void ScanGuard::finishScan(TimePoint time, bool endedWithEnter) {
    gapTimer_->stop();
    idleTimer_->stop();
    held_.clear();
    const std::optional<BarcodeCapture> capture = buffer_.complete(time, endedWithEnter);
    putFieldBack();
    QPointer<QWidget> focus = burstFocus_;
    burstFocus_.clear();
    if (!capture) return;  // the same code again within the repeat window, or no code at all
    const Receiver* taker = nullptr;
    if (placeOf(focus, &taker) == Place::Receiver) {
        const Receiver receiver = *taker;  // it may add receivers
        if (receiver(*capture)) return;
    }
    refuse(focus);
}

void ScanGuard::putFieldBack() {
    if (!before_) return;
    const FieldBefore before = *before_;
    before_.reset();
    auto* line = qobject_cast<QLineEdit*>(before.field.data());
    if (line == nullptr) return;
    if (line->text() != before.text) {
        line->setText(before.text);
        // What follows the field's edits (the search) follows it back.
        Q_EMIT line->textEdited(before.text);
    }
    if (before.selectionStart >= 0 && before.selectionLength > 0) {
        line->setSelection(before.selectionStart, before.selectionLength);
    } else {
        line->setCursorPosition(before.cursor);
    }
    line->setModified(before.modified);
}

void ScanGuard::refuse(QWidget* context) {
    startDetached(playExternalScannerFeedback(settings_, false, *feedback));
    QWidget* where = context != nullptr ? context : QApplication::activeWindow();
    if (where != nullptr) showNotice(where, refusalText());
}

void ScanGuard::forgetBurst() {
    gapTimer_->stop();
    idleTimer_->stop();
    buffer_.reset();
    before_.reset();
    burstFocus_.clear();
}

void ScanGuard::handOnHeldKeys() {
    forgetBurst();
    if (held_.empty()) return;
    std::vector<Held> keys = std::move(held_);
    held_.clear();
    struct Replaying {
        bool& flag;
        explicit Replaying(bool& f) : flag(f) { flag = true; }
        ~Replaying() { flag = false; }
    } replaying(replaying_);
    for (Held& key : keys) {
        if (key.receiver) KeyboardCommands::instance().replayKey(key.receiver, *key.event);
    }
}

}  // namespace tpos
