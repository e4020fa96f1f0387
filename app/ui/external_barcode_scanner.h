#pragma once
// Keyboard-wedge barcode readers: USB or Bluetooth readers that type a code as a burst of key
// presses, usually ending with Enter. ExternalScannerSettings is how this computer's reader is
// set up (stored as JSON under external_barcode_scanner_settings, never synchronised);
// ExternalBarcodeBuffer tells such a burst from a person typing by the timing of the keys alone.
// Times are the wall clock of now() (common/time_text.h), which tests replace.
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

#include "common/json.h"
#include "common/time_text.h"

namespace tpos {

class ScannerFeedback;

class ExternalScannerSettings {
public:
    static constexpr const char* kKey = "external_barcode_scanner_settings";

    bool enabled = true;
    QString mode = QStringLiteral("auto");  // "auto" or "hid"
    bool enterSuffix = true;
    bool successSound = true;
    bool successVibration = true;
    bool errorFeedback = true;
    bool autoAdd = true;
    bool incrementRepeated = true;

    bool isHidMode() const { return mode == QStringLiteral("hid"); }

    // The stored record; the defaults when nothing readable is stored. A failing read is raised.
    static QCoro::Task<ExternalScannerSettings> load();
    // Writes this record; a failing write is raised.
    QCoro::Task<void> save() const;

    // A partial or odd object is completed, never refused: a switch is off only for the JSON
    // value false; the mode is "hid" only for exactly "hid".
    static ExternalScannerSettings fromJson(const Json& map);
    // The eight members in their order.
    Json toJson() const;
    // The stored text as load reads it: the defaults for an empty text, anything but an object
    // or text that is not JSON.
    static ExternalScannerSettings fromStoredText(const std::string& text);

    struct Changes {
        std::optional<bool> autoAdd;
        std::optional<bool> enabled;
        std::optional<bool> enterSuffix;
        std::optional<bool> errorFeedback;
        std::optional<bool> incrementRepeated;
        std::optional<QString> mode;
        std::optional<bool> successSound;
        std::optional<bool> successVibration;
    };
    ExternalScannerSettings copyWith(const Changes& changes) const;

    bool operator==(const ExternalScannerSettings&) const = default;
};

// One completed scan.
struct BarcodeCapture {
    QString raw;    // the buffered text
    QString code;   // normalizeBarcode of it, never empty
    TimePoint time;  // when it completed
    bool endedWithEnter = false;
};

// The characters of the scan in progress and the last completed code (for the repeat check).
// One per till, one per test page.
class ExternalBarcodeBuffer {
public:
    static constexpr std::chrono::microseconds scannerGap{45'000};
    static constexpr std::chrono::microseconds idleGap{110'000};
    static constexpr std::chrono::microseconds duplicateWindow{25'000};

    // Buffers one typed character; outside HID mode a key more than 45 ms after the previous one
    // starts a new scan.
    void addCharacter(const QString& character, TimePoint time, const ExternalScannerSettings& settings);
    // Enter arrived: a capture when the reader ends with Enter and the buffer looks like a scan;
    // the buffer is emptied either way.
    std::optional<BarcodeCapture> finishWithEnter(TimePoint time, const ExternalScannerSettings& settings);
    // The idle timer ran out: a capture when the reader ends without Enter, at least 110 ms passed
    // since the last key and the buffer looks like a scan; otherwise the buffer stays.
    std::optional<BarcodeCapture> completeIfIdle(TimePoint time, const ExternalScannerSettings& settings);
    // Empties the buffer into a capture, unless the code is empty or the same code completed
    // less than 25 ms ago.
    std::optional<BarcodeCapture> complete(TimePoint time, bool endedWithEnter);
    bool isLikelyScanner(const ExternalScannerSettings& settings) const;
    void reset();

    int length() const { return static_cast<int>(buffer_.size()); }
    QString rawValue() const { return buffer_; }
    int fastCount() const { return fastCount_; }
    std::optional<TimePoint> lastAt() const { return lastAt_; }

private:
    QString buffer_;
    std::optional<TimePoint> firstAt_;
    std::optional<TimePoint> lastAt_;
    int fastCount_ = 0;
    std::optional<QString> lastCode_;
    std::optional<TimePoint> lastCodeAt_;
};

// The character a key event carries for a scan: its text when it holds no control character
// (arrows, function keys, Tab, Escape and Ctrl combinations carry none).
QString scannerCharacter(const QString& eventText);

// The till's read signal: nothing when the switches of this outcome are off; a missing native
// handler is ignored, any other failure is raised.
QCoro::Task<void> playExternalScannerFeedback(ExternalScannerSettings settings, bool success, ScannerFeedback& feedback);

}  // namespace tpos
