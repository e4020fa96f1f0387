#pragma once
// Keyboard-wedge barcode readers: USB or Bluetooth readers that type a code as a burst of key
// presses, usually ending with Enter. ExternalScannerSettings is how this computer's reader is
// set up (stored as JSON under external_barcode_scanner_settings, never synchronised);
// ExternalBarcodeBuffer tells such a burst from a person typing by the timing of the keys alone;
// ScanBurst reads key presses into it by the one rule of where a burst starts and ends, for every
// place that reads a reader's keys. Times are the wall clock of now() (common/time_text.h), which
// tests replace.
#include <QString>
#include <QtGlobal>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

#include "common/json.h"
#include "common/time_text.h"

class QKeyEvent;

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
// One in each ScanBurst.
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

// When a key was pressed: the window system's stamp in whole milliseconds (0 when the key has
// none) and the time it was handled.
struct KeyTime {
    quint64 stamp = 0;
    TimePoint handled;

    // The event's stamp, handled now().
    static KeyTime of(const QKeyEvent& event);
};

// The time from one key to the next: by their stamps when both have one, else as they were
// handled. A key stamped before the one it follows comes at once.
std::chrono::microseconds keyGap(const KeyTime& from, const KeyTime& to);
// The second key came within the scanner gap of the first, by the window system's stamps: a key
// without one (made by a program, not typed) is never fast, so it makes no scan.
bool withinScannerGap(const KeyTime& from, const KeyTime& to);

// A reader's burst read key press by key press, by one rule wherever it is read (the window's
// scan guard, the till's own capture, the reader's test page). In auto mode a burst is the
// characters whose window-system stamps lie at most the scanner gap apart; it ends at the first
// key that is no part of it (a key after the gap, a key without a character, Enter or Tab), or
// when it falls quiet for the idle gap. Enter, numeric-pad Enter or Tab within the gap after a
// burst that passes the scanner test ends it as a scan, whatever the Enter-suffix setting says,
// and belongs to the scan. A burst ended any other way is a scan only on a code's evidence: it
// passes the test and, while the reader is set to end with Enter, holds at least
// kShortestUnended characters; so a fast typist's two or three quick keys stay typing. A modifier
// key alone neither joins nor ends a burst (a reader types a capital as Shift and the letter). A
// key the window system marks as an automatic repeat is its character only when it comes within
// the gap of an open burst's last key (X11 so marks the second of two equal keys a reader types
// back to back); any other repeat, a held key's, opens no burst and joins none, and so stays
// typing. In HID mode, where timing tells nothing, every character joins, and the Enter suffix or the idle
// gap ends the code as the setting says. A burst longer than kLongest is no code: it is dropped as
// it passes that length, and the rest of it, up to its Enter or Tab or its first pause, is dropped
// key by key, so no reader gone wrong makes a burst hold more than kLongest characters.
class ScanBurst {
public:
    static constexpr int kLongest = 4096;
    static constexpr int kShortestUnended = 6;

    // What a key press is to the burst.
    enum class Role {
        Passes,   // it neither joins nor ends the burst it follows: it goes on as itself
        Opens,    // its character starts a burst
        Joins,    // its character joins the burst
        Closes,   // it ends the burst as its scan and is the scan's: it goes nowhere else
        Dropped,  // part of a burst too long to be a code: it goes nowhere
    };
    // How a burst ended.
    struct End {
        bool scan = false;  // false: typing, its keys go on as typed
        // A scan's code; none for an empty code, a repeat or a burst too long to be a code.
        std::optional<BarcodeCapture> capture;
    };
    struct Step {
        Role role = Role::Passes;
        std::optional<End> ended;  // the burst this key ended, before it or (Closes) with it
        bool overflowed = false;   // this key took the burst past kLongest: it was dropped
    };

    // With spaceJoins, Space is a character of a code like any other; otherwise it ends a burst.
    explicit ScanBurst(bool spaceJoins = false) : spaceJoins_(spaceJoins) {}
    // One burst read in places that count a space apart (the reader's test page counts it in).
    void setSpaceJoins(bool joins) { spaceJoins_ = joins; }
    bool spaceJoins() const { return spaceJoins_; }

    // Reads one key press. A character that would start a burst starts none when mayOpen is
    // false: it passes, after ending the burst before it.
    Step read(const QKeyEvent& event, const KeyTime& time, const ExternalScannerSettings& settings,
              bool mayOpen = true);
    // What read would make of the key now, changing nothing (for the key's shortcut override).
    Role roleOf(const QKeyEvent& event, const KeyTime& time, const ExternalScannerSettings& settings,
                bool mayOpen = true) const;
    // The idle gap passed since the burst's last key: the burst ends, unless in HID mode with
    // the Enter suffix on, where it waits for its Enter.
    std::optional<End> fellQuiet(TimePoint time, const ExternalScannerSettings& settings);
    // The burst so far passes the scanner test: its Enter or Tab would end it as a scan.
    bool passing(const ExternalScannerSettings& settings) const { return buffer_.isLikelyScanner(settings); }
    // The burst so far is a scan should it end without its Enter or Tab.
    bool scanWithoutEnding(const ExternalScannerSettings& settings) const;
    // Forgets the burst (not the last code, which the repeat check keeps, nor the rest of a
    // dropped burst still to come).
    void reset();

    int length() const { return buffer_.length(); }
    const ExternalBarcodeBuffer& buffer() const { return buffer_; }

    // What kind of key it is to a burst, whether or not the window system marked it as a repeat.
    enum class Kind { Modifier, Character, Enter, Tab, Other };
    Kind kindOf(const QKeyEvent& event) const;

private:
    struct Decision {
        Role role;
        bool ends;  // the burst before the key ends
        Kind kind;
    };
    Decision decide(const QKeyEvent& event, const KeyTime& time, const ExternalScannerSettings& settings,
                    bool mayOpen) const;
    // kindOf, where a key marked as a repeat is a character only within the gap of the burst's
    // last key: a repeat never opens a burst.
    Kind kindAt(const QKeyEvent& event, const KeyTime& time) const;
    // closed: by its own Enter or Tab.
    End end(TimePoint time, bool closed, bool endedWithEnter, const ExternalScannerSettings& settings);

    // The key continues a dropped burst.
    bool droppedRest(Kind kind, const KeyTime& time) const;

    bool spaceJoins_;
    ExternalBarcodeBuffer buffer_;
    std::optional<KeyTime> droppingSince_;  // the last key of a dropped burst
    KeyTime last_;      // the burst's last key
    TimePoint lastAt_;  // where it fell on the burst's own time line, which runs by the gaps between its keys
};

// The character a key event carries for a scan: its text when it holds no control character
// (arrows, function keys, Tab, Escape and Ctrl combinations carry none).
QString scannerCharacter(const QString& eventText);

// The till's read signal: nothing when the switches of this outcome are off; a missing native
// handler is ignored, any other failure is raised.
QCoro::Task<void> playExternalScannerFeedback(ExternalScannerSettings settings, bool success, ScannerFeedback& feedback);

}  // namespace tpos
