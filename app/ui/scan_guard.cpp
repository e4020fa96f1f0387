#include "ui/scan_guard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <utility>

#include "common/async.h"
#include "queries/document_queries.h"
#include "system/scanner_feedback.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/key_routing.h"
#include "ui/keyboard_commands.h"
#include "ui/window_system_sync.h"

namespace tpos {
namespace {

constexpr const char* kPlaceProperty = "tposScanPlace";
constexpr const char* kTyped = "typed";
constexpr const char* kAtOnce = "atOnce";

bool marked(const QWidget* widget, const char* place) {
    return widget->property(kPlaceProperty).toString() == QLatin1String(place);
}

// The window a notice about `context` is shown in: a popup (a list, a completer, a menu) is too
// small to hold one, so it goes to the window the popup stands over.
QWidget* noticeWindow(QWidget* context) {
    QWidget* where = context;
    while (where != nullptr && where->window()->windowType() == Qt::Popup) where = where->window()->parentWidget();
    if (where == nullptr) where = QApplication::activeWindow();
    return where != nullptr && where->window()->windowType() != Qt::Popup ? where : nullptr;
}

}  // namespace

BurstTimer::BurstTimer(QObject* owner, std::chrono::milliseconds interval, std::function<void()> due)
    : QObject(owner), timer_(new QTimer(this)), due_(std::move(due)) {
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(interval);
    connect(timer_, &QTimer::timeout, this, [this] { fired(); });
}

void BurstTimer::start() {
    ++round_;
    settling_ = false;
    timer_->start();
}

void BurstTimer::stop() {
    ++round_;
    settling_ = false;
    timer_->stop();
}

bool BurstTimer::isActive() const { return timer_->isActive() || settling_; }

void BurstTimer::fired() {
    settling_ = true;
    const quint64 round = round_;
    WindowSystemSync::afterSentEvents(this, [this, round] {
        if (round != round_) return;
        // Keys read and still waiting to be let go (for a click before them, a popup ahead) may
        // be the burst's: they decide once they come, within the routing's own bounds.
        KeyRouting& routing = KeyRouting::instance();
        if (routing.keysWaiting()) {
            connect(
                &routing, &KeyRouting::keysHandedOn, this,
                [this, round] {
                    if (round == round_) fired();
                },
                Qt::SingleShotConnection);
            return;
        }
        settling_ = false;
        due_();
    });
}

ScanGuard& ScanGuard::instance() {
    static ScanGuard* guard = new ScanGuard();  // never released
    return *guard;
}

ScanGuard::ScanGuard()
    : feedback(&ScannerFeedback::system()),
      // Just past the gap: a key that arrives within it is still the burst's.
      gapTimer_(new BurstTimer(this,
                               std::chrono::duration_cast<std::chrono::milliseconds>(ExternalBarcodeBuffer::scannerGap) +
                                   std::chrono::milliseconds(1),
                               [this] { gapPassed(); })),
      idleTimer_(new BurstTimer(this, std::chrono::duration_cast<std::chrono::milliseconds>(ExternalBarcodeBuffer::idleGap),
                                [this] { idlePassed(); })) {}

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
    gapTimer_->stop();
    idleTimer_->stop();
    burst_ = ScanBurst();
    before_.reset();
    burstFocus_.clear();
    burstCapture_.reset();
    held_.clear();
    installed_ = false;
    settings_ = {};
    feedback = &ScannerFeedback::system();
}

bool ScanGuard::active() const { return installed_ && settings_.enabled && !settings_.isHidMode(); }

void ScanGuard::keepScansAsTyped(QWidget* widget) { widget->setProperty(kPlaceProperty, QString::fromLatin1(kTyped)); }

void ScanGuard::takeEachKeyAtOnce(QWidget* field) { field->setProperty(kPlaceProperty, QString::fromLatin1(kAtOnce)); }

void ScanGuard::addReceiver(QWidget* page, Receiver receiver) {
    std::erase_if(receivers_, [](const auto& entry) { return entry.first.isNull(); });
    receivers_.emplace_back(page, std::move(receiver));
}

void ScanGuard::answer(QWidget* page, const QString& code, bool found) {
    startDetached(playExternalScannerFeedback(settings_, found, *feedback));
    if (!found) showNotice(page, QStringLiteral("لا يوجد صنف بهذا الباركود: ") + numberInText(code));
}

int ScanGuard::addCapture(CaptureHooks hooks) {
    KeyboardCommands::instance().attach();
    const int id = nextCapture_++;
    captures_.push_back(Capture{.id = id, .hooks = std::move(hooks)});
    return id;
}

void ScanGuard::removeCapture(int id) {
    std::erase_if(captures_, [id](const Capture& capture) { return capture.id == id; });
}

QString ScanGuard::refusalText() {
    return tpos::tr(QStringLiteral("لا يُقرأ الباركود هنا: امسحه في شاشة البيع أو في حقل الباركود"),
                    QStringLiteral("A scan is not taken here: scan at the till or into a barcode field"));
}

const ScanGuard::Capture* ScanGuard::activeCapture() const {
    for (const Capture& capture : captures_) {
        if (capture.hooks.capturing && capture.hooks.capturing()) return &capture;
    }
    return nullptr;
}

const ScanGuard::Capture* ScanGuard::captureOf(int id) const {
    for (const Capture& capture : captures_) {
        if (capture.id == id) return &capture;
    }
    return nullptr;
}

ExternalScannerSettings ScanGuard::burstSettings() const {
    if (burstCapture_) {
        if (const Capture* capture = captureOf(*burstCapture_); capture != nullptr && capture->hooks.settings) {
            return capture->hooks.settings();
        }
    }
    return settings_;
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

bool ScanGuard::mayOpen(QWidget* target) const {
    // A field that keeps a scan as typed reads no burst.
    const Receiver* taker = nullptr;
    return placeOf(target, &taker) != Place::Typed;
}

bool ScanGuard::takesOverride(QWidget* target, const QKeyEvent& event) const {
    if (replaying_) return false;
    if (const Capture* capture = activeCapture()) {
        ScanBurst burst = burst_;
        burst.setSpaceJoins(capture->hooks.spaceJoins);
        const ExternalScannerSettings settings = capture->hooks.settings ? capture->hooks.settings() : settings_;
        const ScanBurst::Role role = burst.roleOf(event, KeyTime::of(event), settings);
        return role == ScanBurst::Role::Closes || role == ScanBurst::Role::Dropped;
    }
    if (!active()) return false;
    ScanBurst burst = burst_;
    burst.setSpaceJoins(false);
    switch (burst.roleOf(event, KeyTime::of(event), settings_, mayOpen(target))) {
    case ScanBurst::Role::Passes:
        return false;
    case ScanBurst::Role::Opens: {
        auto* line = qobject_cast<QLineEdit*>(target);
        return line == nullptr || !marked(line, kAtOnce) || QApplication::activePopupWidget() != nullptr;
    }
    case ScanBurst::Role::Joins:
    case ScanBurst::Role::Closes:
    case ScanBurst::Role::Dropped:
        return true;
    }
    return false;
}

bool ScanGuard::takeKey(QWidget* target, const QKeyEvent& event) {
    if (replaying_ || event.type() != QEvent::KeyPress) return false;
    if (const Capture* capture = activeCapture()) return captureKey(*capture, event);
    if (!active()) return false;
    burst_.setSpaceJoins(false);
    const ScanBurst::Step step = burst_.read(event, KeyTime::of(event), settings_, mayOpen(target));
    if (step.ended) endBurst(*step.ended);
    switch (step.role) {
    case ScanBurst::Role::Passes:
        return false;
    case ScanBurst::Role::Closes:
        return true;
    case ScanBurst::Role::Opens:
        return open(target, event);
    case ScanBurst::Role::Dropped:
        if (step.overflowed) {
            if (burstCapture_) {
                endBurst(ScanBurst::End{.scan = true});
            } else {
                dropBurst();
            }
        }
        return true;
    case ScanBurst::Role::Joins:
        // A burst begun where a page reads the reader itself goes on here, the focus moved.
        if (!burstFocus_) burstFocus_ = target;
        hold(target, event);
        restartTimers();
        return true;
    }
    return false;
}

bool ScanGuard::captureKey(const Capture& capture, const QKeyEvent& event) {
    const int id = capture.id;
    const CaptureHooks hooks = capture.hooks;  // a hook may add or remove captures
    const ExternalScannerSettings settings = hooks.settings ? hooks.settings() : settings_;
    burst_.setSpaceJoins(hooks.spaceJoins);
    const ScanBurst::Step step = burst_.read(event, KeyTime::of(event), settings);
    if (step.ended) endBurst(*step.ended);
    ScanBurst::Step seen = step;
    if (step.overflowed) {
        // The reader's, though no code: what it typed into a field is put back as after a scan.
        burstCapture_ = id;
        endBurst(ScanBurst::End{.scan = true});
    } else if (step.role == ScanBurst::Role::Opens || step.role == ScanBurst::Role::Joins) {
        if (burstCapture_ != id) seen.role = ScanBurst::Role::Opens;
        burstCapture_ = id;
        // The keys pass on here as they come: no key is held for the gap, and a burst of a reader
        // in HID mode, which timing does not end, ends only by its Enter or falling quiet.
        gapTimer_->stop();
        idleTimer_->start();
    }
    if (hooks.read) hooks.read(seen);
    return step.role == ScanBurst::Role::Closes || step.role == ScanBurst::Role::Dropped;
}

bool ScanGuard::open(QWidget* target, const QKeyEvent& event) {
    burstFocus_ = target;
    restartTimers();
    auto* line = qobject_cast<QLineEdit*>(target);
    if (line != nullptr && marked(line, kAtOnce) && QApplication::activePopupWidget() == nullptr) {
        before_ = FieldBefore{.field = line,
                              .text = line->text(),
                              .cursor = line->cursorPosition(),
                              .selectionStart = line->selectionStart(),
                              .selectionLength = static_cast<int>(line->selectedText().size()),
                              .modified = line->isModified()};
        QString typed = line->text();
        if (line->hasSelectedText()) {
            typed.replace(line->selectionStart(), line->selectedText().size(), event.text());
        } else {
            typed.insert(line->cursorPosition(), event.text());
        }
        before_->typed = std::move(typed);
        return false;
    }
    hold(target, event);
    return true;
}

void ScanGuard::dropBurst() {
    gapTimer_->stop();
    idleTimer_->stop();
    held_.clear();
    burst_.reset();
    putFieldBack();
    const QPointer<QWidget> focus = burstFocus_;
    burstFocus_.clear();
    refuse(focus);
}

void ScanGuard::hold(QWidget* target, const QKeyEvent& event) {
    held_.push_back(Held{target, std::unique_ptr<QKeyEvent>(event.clone())});
}

void ScanGuard::restartTimers() {
    gapTimer_->start();
    idleTimer_->start();
}

void ScanGuard::gapPassed() {
    // No Enter or Tab can end the burst now. One that is a scan without it waits for the idle
    // gap, which ends the code of a reader that sends no ending; any other is typing.
    if (burst_.scanWithoutEnding(burstSettings())) return;
    handOnHeldKeys();
}

void ScanGuard::idlePassed() {
    if (const std::optional<ScanBurst::End> ended = burst_.fellQuiet(now(), burstSettings())) endBurst(*ended);
}

void ScanGuard::endBurst(const ScanBurst::End& ended) {
    gapTimer_->stop();
    idleTimer_->stop();
    const std::optional<int> captured = std::exchange(burstCapture_, std::nullopt);
    if (!captured) {
        if (ended.scan) {
            finishScan(ended.capture);
        } else {
            replayHeld();
        }
        return;
    }
    // Read in part where a page reads the reader itself: that page has its end. What was held
    // back of it elsewhere is the scan's, or typing that goes on where it was typed.
    if (ended.scan) {
        held_.clear();
        putFieldBack();
        burstFocus_.clear();
    } else {
        replayHeld();
    }
    if (const Capture* capture = captureOf(*captured); capture != nullptr && capture->hooks.ended) {
        const auto hook = capture->hooks.ended;
        hook(ended);
    }
}

void ScanGuard::finishScan(const std::optional<BarcodeCapture>& capture) {
    held_.clear();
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
    // The program set the field itself since (a search that ended clears the box): its text stands.
    if (line->text() != before.text && line->text() != before.typed) return;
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
    if (QWidget* where = noticeWindow(context)) showNotice(where, refusalText());
}

void ScanGuard::handOnHeldKeys() {
    burst_.reset();
    endBurst(ScanBurst::End{});
}

void ScanGuard::replayHeld() {
    before_.reset();
    burstFocus_.clear();
    if (held_.empty()) return;
    std::vector<Held> keys = std::move(held_);
    held_.clear();
    struct Replaying {
        bool& flag;
        explicit Replaying(bool& f) : flag(f) { flag = true; }
        ~Replaying() { flag = false; }
    } replaying(replaying_);
    for (Held& key : keys) {
        // A widget gone since drops its key: no other widget takes it in its place.
        if (key.target) KeyRouting::instance().replayKey(key.target, *key.event);
    }
}

ScanCapture::ScanCapture(QObject* owner, Hooks hooks) : QObject(owner) {
    QPointer<ScanCapture> self(this);
    std::function<bool()> capturing = std::move(hooks.capturing);
    hooks.capturing = [self, capturing] { return self && capturing && capturing(); };
    id_ = ScanGuard::instance().addCapture(std::move(hooks));
}

ScanCapture::~ScanCapture() { ScanGuard::instance().removeCapture(id_); }

}  // namespace tpos
