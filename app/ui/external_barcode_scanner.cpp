/*
 * Turns key presses into completed scans and keeps the reader's settings as JSON. A key enters
 * through ScanBurst::read, which gets its role from decide and then applies it: characters go into
 * the ExternalBarcodeBuffer, and a burst that ends as a scan leaves through complete as a capture.
 * roleOf asks the same decide without changing anything, so a key can be previewed before it is
 * read. No timer runs here: once keys stop coming, the caller has to report the pause through
 * fellQuiet. Settings are passed in on each call, so a change applies from the next key, even in
 * the middle of a burst.
 */
#include "ui/external_barcode_scanner.h"

#include <QKeyEvent>

#include <algorithm>

#include "database/app_database.h"
#include "database/barcode.h"
#include "system/scanner_feedback.h"

namespace tpos {
namespace {

// A missing member, null, 0 or the text "false" all leave the switch on. The type is checked
// before the value is taken, so a member of the wrong type cannot raise.
bool switchOf(const Json& map, const char* member) {
    const auto it = map.find(member);
    return !(it != map.end() && it->is_boolean() && !it->get<bool>());
}

}  // namespace

ExternalScannerSettings ExternalScannerSettings::fromJson(const Json& map) {
    ExternalScannerSettings settings;
    if (!map.is_object()) return settings;
    settings.enabled = switchOf(map, "enabled");
    const auto mode = map.find("mode");
    // The string check has to come before get, which raises on any other type.
    settings.mode = mode != map.end() && mode->is_string() && mode->get<std::string>() == "hid"
                        ? QStringLiteral("hid")
                        : QStringLiteral("auto");
    settings.enterSuffix = switchOf(map, "enterSuffix");
    settings.successSound = switchOf(map, "successSound");
    settings.successVibration = switchOf(map, "successVibration");
    settings.errorFeedback = switchOf(map, "errorFeedback");
    settings.autoAdd = switchOf(map, "autoAdd");
    settings.incrementRepeated = switchOf(map, "incrementRepeated");
    return settings;
}

// The names must match those fromJson looks up, since a misspelt one would silently read back as
// on. The mode is written as it stands, so a value other than "hid" comes back as "auto".
Json ExternalScannerSettings::toJson() const {
    Json map = Json::object();
    map["enabled"] = enabled;
    map["mode"] = mode.toStdString();
    map["enterSuffix"] = enterSuffix;
    map["successSound"] = successSound;
    map["successVibration"] = successVibration;
    map["errorFeedback"] = errorFeedback;
    map["autoAdd"] = autoAdd;
    map["incrementRepeated"] = incrementRepeated;
    return map;
}

ExternalScannerSettings ExternalScannerSettings::fromStoredText(const std::string& text) {
    if (text.empty()) return {};
    // With exceptions turned off, broken text gives a discarded value instead of raising, which
    // the next line turns into the defaults.
    const Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return {};
    return fromJson(value);
}

QCoro::Task<ExternalScannerSettings> ExternalScannerSettings::load() {
    const std::string text = co_await AppDatabase::instance().setting(kKey);
    co_return fromStoredText(text);
}

QCoro::Task<void> ExternalScannerSettings::save() const {
    // The text is built before the write is awaited, so what is stored is the record as it was at
    // that moment.
    co_await AppDatabase::instance().setSetting(kKey, jsonText(toJson()));
}

// value_or tells an absent change from a change to false: an empty Changes gives an equal copy,
// while enabled = false does switch the reader off.
ExternalScannerSettings ExternalScannerSettings::copyWith(const Changes& changes) const {
    ExternalScannerSettings next = *this;
    next.autoAdd = changes.autoAdd.value_or(autoAdd);
    next.enabled = changes.enabled.value_or(enabled);
    next.enterSuffix = changes.enterSuffix.value_or(enterSuffix);
    next.errorFeedback = changes.errorFeedback.value_or(errorFeedback);
    next.incrementRepeated = changes.incrementRepeated.value_or(incrementRepeated);
    next.mode = changes.mode.value_or(mode);
    next.successSound = changes.successSound.value_or(successSound);
    next.successVibration = changes.successVibration.value_or(successVibration);
    return next;
}

// ---- Buffer ----

void ExternalBarcodeBuffer::addCharacter(const QString& character, TimePoint time,
                                         const ExternalScannerSettings& settings) {
    if (character.isEmpty()) return;
    // The comparison is strict: a key exactly 45 ms after the last one still belongs to the scan,
    // one at 46 ms starts afresh. HID mode keeps slow keys too; they just do not raise fastCount_.
    if (!settings.isHidMode() && lastAt_ && time - *lastAt_ > scannerGap) reset();
    if (!firstAt_) firstAt_ = time;
    // Counts gaps, not keys: the first character adds nothing, so "1234" typed at 0, 10, 20 and 30
    // ms gives a length of 4 and a count of 3.
    if (lastAt_ && time - *lastAt_ <= scannerGap) ++fastCount_;
    buffer_ += character;
    lastAt_ = time;
}

bool ExternalBarcodeBuffer::isLikelyScanner(const ExternalScannerSettings& settings) const {
    if (settings.isHidMode()) return !buffer_.isEmpty();
    // A run of n single-unit characters has n - 1 gaps, so the test leaves room for one that was
    // not fast. Three quick keys give 2 >= 1 and pass; two quick keys fail on length alone.
    return length() >= 3 && fastCount_ >= length() - 2;
}

std::optional<BarcodeCapture> ExternalBarcodeBuffer::finishWithEnter(TimePoint time,
                                                                     const ExternalScannerSettings& settings) {
    if (settings.enterSuffix && isLikelyScanner(settings)) return complete(time, true);
    reset();
    return std::nullopt;
}

std::optional<BarcodeCapture> ExternalBarcodeBuffer::completeIfIdle(TimePoint time,
                                                                    const ExternalScannerSettings& settings) {
    // The buffer is left untouched when a condition fails, so a call that comes too early can be
    // repeated later.
    if (settings.enterSuffix || !lastAt_ || time - *lastAt_ < idleGap || !isLikelyScanner(settings)) {
        return std::nullopt;
    }
    return complete(time, false);
}

std::optional<BarcodeCapture> ExternalBarcodeBuffer::complete(TimePoint time, bool endedWithEnter) {
    const QString raw = buffer_;
    const QString code = normalizeBarcode(raw);
    // Emptied before the checks below, so a rejected code leaves nothing behind to run into the
    // next scan.
    reset();
    if (code.isEmpty()) return std::nullopt;
    // A rejected repeat does not move lastCodeAt_, so the window runs from the last accepted
    // capture. With a code accepted at 0 ms, the same code at 20 ms is dropped and at 25 ms is
    // accepted.
    if (lastCode_ == code && lastCodeAt_ && time - *lastCodeAt_ < duplicateWindow) return std::nullopt;
    lastCode_ = code;
    lastCodeAt_ = time;
    return BarcodeCapture{raw, code, time, endedWithEnter};
}

// lastCode_ and lastCodeAt_ stay, because complete calls this before its repeat check and needs
// them.
void ExternalBarcodeBuffer::reset() {
    buffer_.clear();
    firstAt_.reset();
    lastAt_.reset();
    fastCount_ = 0;
}

// The settings are taken by value so that they survive the wait; feedback is a reference and must
// outlive the task.
QCoro::Task<void> playExternalScannerFeedback(ExternalScannerSettings settings, bool success, ScannerFeedback& feedback) {
    if (success && !settings.successSound && !settings.successVibration) co_return;
    if (!success && !settings.errorFeedback) co_return;
    // A failure never vibrates, and its sound follows errorFeedback. A success may carry just one
    // of its two signals.
    const ReadFeedback signal{.success = success,
                              .sound = success ? settings.successSound : settings.errorFeedback,
                              .vibration = success && settings.successVibration};
    try {
        co_await feedback.barcodeFeedback(signal);
    } catch (const MissingFeedbackHandler&) {
        // No native side answers here: the scan goes on without a signal.
    }
}

// ---- Bursts ----

KeyTime KeyTime::of(const QKeyEvent& event) { return KeyTime{.stamp = event.timestamp(), .handled = now()}; }

std::chrono::microseconds keyGap(const KeyTime& from, const KeyTime& to) {
    using std::chrono::microseconds;
    if (from.stamp != 0 && to.stamp != 0) {
        // Stamps are unsigned, so they are compared first: subtracting a later stamp from an
        // earlier one would wrap to a huge gap.
        return to.stamp > from.stamp ? microseconds(std::chrono::milliseconds(to.stamp - from.stamp)) : microseconds(0);
    }
    return std::max(microseconds(0), std::chrono::duration_cast<microseconds>(to.handled - from.handled));
}

bool withinScannerGap(const KeyTime& from, const KeyTime& to) {
    return from.stamp != 0 && to.stamp != 0 && keyGap(from, to) <= ExternalBarcodeBuffer::scannerGap;
}

// The order of the tests matters: modifier keys go first because they may be pressed in the middle
// of a code, and Space is settled before the general text test, which would accept it as a
// character. Ctrl+Enter and Shift+Enter still count as Enter, while Alt+Enter falls through to
// Other.
ScanBurst::Kind ScanBurst::kindOf(const QKeyEvent& event) const {
    switch (event.key()) {
    case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_AltGr: case Qt::Key_Meta:
    case Qt::Key_CapsLock: case Qt::Key_NumLock:
        return Kind::Modifier;
    default:
        break;
    }
    const Qt::KeyboardModifiers held = event.modifiers();
    const bool enter = event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
    if (enter && !(held & Qt::AltModifier)) return Kind::Enter;
    const Qt::KeyboardModifiers command = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if ((event.key() == Qt::Key_Tab || event.key() == Qt::Key_Backtab) && !(held & command)) return Kind::Tab;
    if (event.key() == Qt::Key_Space) return spaceJoins_ && !(held & command) ? Kind::Character : Kind::Other;
    if (held & command) return Kind::Other;
    return scannerCharacter(event.text()).isEmpty() ? Kind::Other : Kind::Character;
}

bool ScanBurst::droppedRest(Kind kind, const KeyTime& time) const {
    return droppingSince_ && withinScannerGap(*droppingSince_, time) &&
           (kind == Kind::Character || kind == Kind::Enter || kind == Kind::Tab);
}

ScanBurst::Kind ScanBurst::kindAt(const QKeyEvent& event, const KeyTime& time) const {
    const Kind kind = kindOf(event);
    if (!event.isAutoRepeat() || kind == Kind::Modifier) return kind;
    // X11 marks the second of two equal keys pressed in the millisecond the first was let go as
    // its repeat, as a reader types them. A held key's first repeat comes its repeat delay after
    // the press (never under 150 ms), far past the gap, so a repeat within the gap of a burst's
    // last key is the reader's next character; any other repeat neither opens nor joins a burst.
    const bool joins = (length() > 0 && withinScannerGap(last_, time)) ||
                       (droppingSince_ && withinScannerGap(*droppingSince_, time));
    // A repeated Enter or Tab becomes Other, so it can neither close a burst as a scan nor be
    // swallowed as the rest of a dropped one.
    return kind == Kind::Character && joins ? Kind::Character : Kind::Other;
}

ScanBurst::Decision ScanBurst::decide(const QKeyEvent& event, const KeyTime& time,
                                      const ExternalScannerSettings& settings, bool mayOpen) const {
    const Kind kind = kindAt(event, time);
    if (kind == Kind::Modifier) return {Role::Passes, false, kind};
    // Tested before anything else about the burst, which is already empty by then: otherwise the
    // next character of an overlong code would open a new burst.
    if (droppedRest(kind, time)) return {Role::Dropped, false, kind};
    const bool empty = length() == 0;
    if (settings.isHidMode()) {
        // Timing is not looked at here. The 4096th character still joins; the next finds the
        // length at kLongest and is dropped.
        if (kind == Kind::Character && !empty) return {length() < kLongest ? Role::Joins : Role::Dropped, false, kind};
        if (kind == Kind::Character) return {mayOpen ? Role::Opens : Role::Passes, false, kind};
        return {kind == Kind::Enter && !empty ? Role::Closes : Role::Passes, false, kind};
    }
    // A key no window system stamped can start nothing: nothing could be timed against it.
    const bool opens = kind == Kind::Character && mayOpen && time.stamp != 0;
    if (empty) return {opens ? Role::Opens : Role::Passes, false, kind};
    const bool within = withinScannerGap(last_, time);
    if (kind == Kind::Character && within) return {length() < kLongest ? Role::Joins : Role::Dropped, false, kind};
    // Needs a passing burst: after "12" and a quick Enter the length test fails, so the Enter
    // falls to the line below, ends the burst as typing and passes on as itself.
    if ((kind == Kind::Enter || kind == Kind::Tab) && within && passing(settings)) return {Role::Closes, true, kind};
    // One key can do two things here: a character after a 60 ms pause ends the old burst and opens
    // the next.
    return {opens ? Role::Opens : Role::Passes, true, kind};
}

ScanBurst::Role ScanBurst::roleOf(const QKeyEvent& event, const KeyTime& time, const ExternalScannerSettings& settings,
                                  bool mayOpen) const {
    return decide(event, time, settings, mayOpen).role;
}

ScanBurst::Step ScanBurst::read(const QKeyEvent& event, const KeyTime& time, const ExternalScannerSettings& settings,
                                bool mayOpen) {
    const Decision decision = decide(event, time, settings, mayOpen);
    Step step{.role = decision.role};
    // A modifier leaves the mark alone, so Shift in the middle of a dropped code does not let the
    // rest through.
    if (decision.kind != Kind::Modifier) droppingSince_.reset();
    if (decision.role == Role::Dropped) {
        // True for the key that broke the limit and false for the rest of the dropped code, since
        // the reset below has emptied the buffer by then.
        step.overflowed = length() > 0;
        reset();
        // Up to its Enter or Tab, which is the dropped burst's last key.
        if (decision.kind == Kind::Character) droppingSince_ = time;
        return step;
    }
    // Later keys are placed by the gap between stamps, not by when they were handled. Stamps of
    // 1000 and 1010 stay 10 ms apart even if the second key waited 200 ms in the event queue, so
    // the buffer's own gap test agrees with decide.
    const TimePoint at = length() == 0 ? time.handled : lastAt_ + keyGap(last_, time);
    if (decision.role == Role::Closes && settings.isHidMode() && !settings.enterSuffix) {
        // A reader set to end without Enter: the Enter drops what came before it.
        reset();
        step.ended = End{};
        return step;
    }
    // The old burst is ended before the new character is added below; the other way round, that
    // character would be taken into the old code and then cleared with it.
    if (decision.ends || decision.role == Role::Closes) {
        const bool closed = decision.role == Role::Closes;
        step.ended = end(at, closed, closed && decision.kind == Kind::Enter, settings);
    }
    if (decision.role == Role::Opens || decision.role == Role::Joins) {
        buffer_.addCharacter(scannerCharacter(event.text()), at, settings);
        last_ = time;
        lastAt_ = at;
    }
    return step;
}

// The pause is not measured here, so a call before the idle gap has passed would cut a burst
// short.
std::optional<ScanBurst::End> ScanBurst::fellQuiet(TimePoint time, const ExternalScannerSettings& settings) {
    if (length() == 0 || (settings.isHidMode() && settings.enterSuffix)) return std::nullopt;
    return end(time, false, false, settings);
}

bool ScanBurst::scanWithoutEnding(const ExternalScannerSettings& settings) const {
    if (!passing(settings)) return false;
    // A reader set to end with Enter that sent none: only a code's length tells it from a fast
    // typist, who seldom strikes more than two or three keys that quickly.
    return settings.isHidMode() || !settings.enterSuffix || length() >= kShortestUnended;
}

ScanBurst::End ScanBurst::end(TimePoint time, bool closed, bool endedWithEnter,
                              const ExternalScannerSettings& settings) {
    End ended;
    if (closed ? passing(settings) : scanWithoutEnding(settings)) {
        // Set even when complete gives no capture, as for a repeat: the keys were still a reader's
        // and must not go on as typing.
        ended.scan = true;
        ended.capture = buffer_.complete(time, endedWithEnter);
    }
    reset();
    return ended;
}

// last_ and lastAt_ keep their old values, so they mean something only while length() is above
// zero; code that reads them has to check that first.
void ScanBurst::reset() { buffer_.reset(); }

QString scannerCharacter(const QString& eventText) {
    if (eventText.isEmpty()) return {};
    for (const QChar c : eventText) {
        // One control character rejects the whole text, as with the carriage return an Enter key
        // may carry.
        if (c.category() == QChar::Other_Control) return {};
    }
    return eventText;
}

}  // namespace tpos
