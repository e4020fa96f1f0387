#pragma once
// One guard for the whole window against a keyboard-wedge reader typing into whatever has the
// focus. The key filter hands it every key press before any keyboard command. Wherever a page
// does not capture the reader itself (the till with no field focused, the overview, the reader's
// test page), a burst that the reader's timing tells from typing never reaches a field, a button
// or a command: its code goes to the page that takes codes where the focus is (the till, the
// purchase editor), or nowhere, with the failure signal and a short notice. Fields that take a
// code as typed (barcode fields, product search fields, the barcode entry page) keep it.
//
// A key that may open a burst is held back until the next one shows whether it is one (at most
// the scanner gap); a field marked to take each key at once (the till's search box) gets its first
// key straight away and is put back as it was when the burst turns out to be a scan. With the
// reader switched off, or in HID mode (where timing cannot tell typing from a scan), the guard
// lets every key through.
#include <QKeyEvent>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/external_barcode_scanner.h"

class QTimer;
class QWidget;

namespace tpos {

class ScannerFeedback;

class ScanGuard : public QObject {
    Q_OBJECT
public:
    static ScanGuard& instance();

    // Puts the guard in front of the keyboard commands and reads this computer's reader settings.
    // Later calls read the settings again.
    void install();
    bool installed() const { return installed_; }
    // The reader's settings as the settings page stored them.
    void setSettings(const ExternalScannerSettings& settings);
    const ExternalScannerSettings& settings() const { return settings_; }
    // Installed, the reader switched on and not in HID mode.
    bool active() const;

    // A field or page that keeps a burst as typed, Enter included.
    static void keepScansAsTyped(QWidget* widget);
    // A line edit that takes each key at once; a burst in it is undone, what was typed before it
    // stays.
    static void takeEachKeyAtOnce(QWidget* field);
    // A page that takes the codes read while the focus is inside it. The receiver answers false
    // when it cannot take one now (a popup stands over it): the scan is then refused.
    using Receiver = std::function<bool(const BarcodeCapture& capture)>;
    void addReceiver(QWidget* page, Receiver receiver);
    // A capture of the page's own: while it answers true the guard stands aside.
    int addCapture(std::function<bool()> capturing);
    void removeCapture(int id);

    // From the key filter, for each key press once, before the commands: true when the guard
    // keeps the key (it may hand it on later).
    bool takeKey(QObject* receiver, const QKeyEvent& event);
    // A click, a wheel turn or another window is coming: keys held back go first.
    void handOnHeldKeys();
    // Keys held back now.
    int heldKeys() const { return static_cast<int>(held_.size()); }
    // The longest burst taken for a code: a longer one is refused as soon as it passes this, and
    // the rest of it, up to its Enter or the scanner gap, is dropped key by key, so a reader gone
    // wrong holds back no more than this many keys.
    static constexpr int kLongestBurst = 4096;

    // Tests: not installed, the default settings, nothing held, the system's feedback.
    void resetForTesting();

    // Where the failure signal of a refused scan goes; tests put a fake in its place.
    ScannerFeedback* feedback;
    // The notice of a refused scan.
    static QString refusalText();

private:
    ScanGuard();
    enum class Place { Refused, Typed, Receiver };
    struct Held {
        QPointer<QObject> receiver;
        std::unique_ptr<QKeyEvent> event;
    };
    struct FieldBefore {
        QPointer<QWidget> field;
        QString text;
        int cursor = 0;
        int selectionStart = -1;
        int selectionLength = 0;
        bool modified = false;
    };

    QCoro::Task<void> loadSettings();
    bool capturing() const;
    Place placeOf(QWidget* focus, const Receiver** receiver) const;
    void hold(QObject* receiver, const QKeyEvent& event);
    void restartTimers();
    void gapPassed();
    void idlePassed();
    // The burst ended: a scan when it passes the scanner test, else the held keys go on.
    void endBurst(TimePoint time, bool byEnter);
    void finishScan(TimePoint time, bool endedWithEnter);
    void putFieldBack();
    void refuse(QWidget* context);
    void forgetBurst();
    // A burst past kLongestBurst: refused, and its remaining keys dropped.
    void dropBurst(TimePoint time);

    bool installed_ = false;
    ExternalScannerSettings settings_;
    ExternalBarcodeBuffer buffer_;
    std::vector<Held> held_;
    std::optional<FieldBefore> before_;
    QPointer<QWidget> burstFocus_;
    std::optional<TimePoint> droppingSince_;  // the last key of a dropped burst
    bool replaying_ = false;
    QTimer* gapTimer_;
    QTimer* idleTimer_;
    std::vector<std::pair<QPointer<QWidget>, Receiver>> receivers_;
    std::vector<std::pair<int, std::function<bool()>>> captures_;
    int nextCapture_ = 1;
};

}  // namespace tpos
