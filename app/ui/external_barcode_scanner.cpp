#include "ui/external_barcode_scanner.h"

#include "database/app_database.h"
#include "database/barcode.h"
#include "system/scanner_feedback.h"

namespace tpos {
namespace {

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
    const Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return {};
    return fromJson(value);
}

QCoro::Task<ExternalScannerSettings> ExternalScannerSettings::load() {
    const std::string text = co_await AppDatabase::instance().setting(kKey);
    co_return fromStoredText(text);
}

QCoro::Task<void> ExternalScannerSettings::save() const {
    co_await AppDatabase::instance().setSetting(kKey, jsonText(toJson()));
}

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
    if (!settings.isHidMode() && lastAt_ && time - *lastAt_ > scannerGap) reset();
    if (!firstAt_) firstAt_ = time;
    if (lastAt_ && time - *lastAt_ <= scannerGap) ++fastCount_;
    buffer_ += character;
    lastAt_ = time;
}

bool ExternalBarcodeBuffer::isLikelyScanner(const ExternalScannerSettings& settings) const {
    if (settings.isHidMode()) return !buffer_.isEmpty();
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
    if (settings.enterSuffix || !lastAt_ || time - *lastAt_ < idleGap || !isLikelyScanner(settings)) {
        return std::nullopt;
    }
    return complete(time, false);
}

std::optional<BarcodeCapture> ExternalBarcodeBuffer::complete(TimePoint time, bool endedWithEnter) {
    const QString raw = buffer_;
    const QString code = normalizeBarcode(raw);
    reset();
    if (code.isEmpty()) return std::nullopt;
    if (lastCode_ == code && lastCodeAt_ && time - *lastCodeAt_ < duplicateWindow) return std::nullopt;
    lastCode_ = code;
    lastCodeAt_ = time;
    return BarcodeCapture{raw, code, time, endedWithEnter};
}

void ExternalBarcodeBuffer::reset() {
    buffer_.clear();
    firstAt_.reset();
    lastAt_.reset();
    fastCount_ = 0;
}

QCoro::Task<void> playExternalScannerFeedback(ExternalScannerSettings settings, bool success, ScannerFeedback& feedback) {
    if (success && !settings.successSound && !settings.successVibration) co_return;
    if (!success && !settings.errorFeedback) co_return;
    const ReadFeedback signal{.success = success,
                              .sound = success ? settings.successSound : settings.errorFeedback,
                              .vibration = success && settings.successVibration};
    try {
        co_await feedback.barcodeFeedback(signal);
    } catch (const MissingFeedbackHandler&) {
        // No native side answers here: the scan goes on without a signal.
    }
}

QString scannerCharacter(const QString& eventText) {
    if (eventText.isEmpty()) return {};
    for (const QChar c : eventText) {
        if (c.category() == QChar::Other_Control) return {};
    }
    return eventText;
}

}  // namespace tpos
