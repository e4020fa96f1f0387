#pragma once
// One guard for the whole window against a keyboard-wedge reader typing into whatever has the
// focus, and the one reader of a reader's bursts: a burst is read as one, whatever the focus does
// in the middle of it (a save that gives the search box the focus, a page that reads the reader
// itself). The key filter hands it every key press before any keyboard command. Wherever a page
// does not capture the reader itself (the till with no field focused, the overview, the reader's
// test page), a burst that the reader's timing tells from typing never reaches a field, a button
// or a command: its code goes to the page that takes codes where the focus is (the till, the
// purchase editor), or nowhere, with the failure signal and a short notice. Fields that take a
// code as typed (barcode fields, product search fields, the barcode entry page) keep it.
//
// A key that may open a burst is held back until the next one shows whether it is one (the
// scanner gap, and what a busy program takes to read the keys waiting then) and then handed on to the widget it was typed into; a field marked to take
// each key at once (the till's search box) gets its first key straight away and is put back as it
// was when the burst turns out to be a scan. Where a burst starts and ends is ScanBurst's rule; the
// guard decides on each key's shortcut override as on its press, so a key it keeps reaches no list
// or shortcut in either form. With the reader switched off, or in HID mode (where timing cannot
// tell typing from a scan), the guard lets every key through.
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

// A timer that ends a burst when no key came for its interval. Its firing proves nothing about
// keys the window system already holds: a turn of the event loop runs its timers before it reads
// window-system input, and a program that wakes from a stall runs them before Qt has even read the
// keys waiting in the display connection. So the decision waits until every event the window
// system sent before the firing has been handled (WindowSystemSync), and every key the routing
// holds back (key_routing.h) has been let go; a key read meanwhile starts the timer anew (its stamp
// decides), and only when none came is the burst over. It holds while it waits.
class BurstTimer : public QObject {
    Q_OBJECT
public:
    BurstTimer(QObject* owner, std::chrono::milliseconds interval, std::function<void()> due);
    void start();
    void stop();
    // Counting down, or fired and waiting for the input already queued to be read.
    bool isActive() const;

private:
    void fired();

    QTimer* timer_;
    std::function<void()> due_;
    // Moves on at each start and stop: a wait begun before it is over.
    quint64 round_ = 0;
    bool settling_ = false;
};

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
    // A page's answer to a code it took to find a product by: the reader's success signal when
    // it found one, else the failure signal and a notice over the page that no product has it.
    void answer(QWidget* page, const QString& code, bool found);
    // A page that reads the reader's keys itself (the till where no field has the focus, the
    // reader's test page): while `capturing` answers true the guard reads each key press typed
    // there, before any command, into the window's one burst, which goes on whatever the focus does
    // in the middle of it, and lets it through unless it ends a scan (that key then reaches no
    // command, handler or widget) or belongs to a burst too long to be a code. A burst read there,
    // in part or whole, ends there: `ended` hears how, and what the guard held back of it elsewhere
    // is dropped with a scan or handed on with typing.
    struct CaptureHooks {
        std::function<bool()> capturing;
        std::function<ExternalScannerSettings()> settings;
        // A burst read here ended: by a key, by falling quiet, or as no code.
        std::function<void(const ScanBurst::End& ended)> ended;
        // A key press read here, after the burst it ended; Opens for the first key of a burst read here.
        std::function<void(const ScanBurst::Step& step)> read;
        bool spaceJoins = false;  // a space is part of a code (see ScanBurst)
    };
    int addCapture(CaptureHooks hooks);
    void removeCapture(int id);
    int captureCount() const { return static_cast<int>(captures_.size()); }
    // The burst being read, wherever it is typed.
    const ScanBurst& burst() const { return burst_; }

    // From the key filter, for each key press once, before the commands, with the widget it is
    // for: true when the guard keeps the key (it may hand it on later).
    bool takeKey(QWidget* target, const QKeyEvent& event);
    // The same for the key's shortcut override, which comes first: true when the guard will keep
    // the key press, so the override reaches no widget and tries no shortcut. Changes nothing.
    bool takesOverride(QWidget* target, const QKeyEvent& event) const;
    // A click, a wheel turn or another window is coming: keys held back go first.
    void handOnHeldKeys();
    // Keys held back now.
    int heldKeys() const { return static_cast<int>(held_.size()); }
    // No burst is being read: nothing held back, nothing waiting for the reader's next key.
    bool idle() const { return held_.empty() && burst_.length() == 0 && !gapTimer_->isActive() && !idleTimer_->isActive(); }
    // The longest burst taken for a code: a longer one is refused as soon as it passes this, and
    // the rest of it, up to its Enter or the scanner gap, is dropped key by key, so a reader gone
    // wrong holds back no more than this many keys.
    static constexpr int kLongestBurst = ScanBurst::kLongest;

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
        QPointer<QWidget> target;  // the widget that had the focus when the key was typed
        std::unique_ptr<QKeyEvent> event;
    };
    struct Capture {
        int id = 0;
        CaptureHooks hooks;
    };
    struct FieldBefore {
        QPointer<QWidget> field;
        QString text;
        int cursor = 0;
        int selectionStart = -1;
        int selectionLength = 0;
        bool modified = false;
        QString typed;  // what the burst's first key made of it
    };

    QCoro::Task<void> loadSettings();
    const Capture* activeCapture() const;
    const Capture* captureOf(int id) const;
    // A key press typed where a page reads the reader itself.
    bool captureKey(const Capture& capture, const QKeyEvent& event);
    // The settings the burst is read by: those of the page it was read in, else the window's.
    ExternalScannerSettings burstSettings() const;
    Place placeOf(QWidget* focus, const Receiver** receiver) const;
    bool mayOpen(QWidget* target) const;
    // A burst's first key: held back, or let through into a field that takes each key at once.
    bool open(QWidget* target, const QKeyEvent& event);
    void hold(QWidget* target, const QKeyEvent& event);
    void restartTimers();
    void gapPassed();
    void idlePassed();
    // The burst the reader ended: a scan goes where the focus takes codes, typing goes on.
    void endBurst(const ScanBurst::End& ended);
    void finishScan(const std::optional<BarcodeCapture>& capture);
    void putFieldBack();
    void refuse(QWidget* context);
    // Hands the held keys on to their widgets, in the order they were typed.
    void replayHeld();
    // A burst past kLongestBurst: refused, and its remaining keys dropped.
    void dropBurst();

    bool installed_ = false;
    ExternalScannerSettings settings_;
    ScanBurst burst_;
    std::vector<Held> held_;
    std::optional<FieldBefore> before_;
    QPointer<QWidget> burstFocus_;
    // The page reading the reader itself that the burst was last read in: it has the burst's end.
    std::optional<int> burstCapture_;
    bool replaying_ = false;
    BurstTimer* gapTimer_;
    BurstTimer* idleTimer_;
    std::vector<std::pair<QPointer<QWidget>, Receiver>> receivers_;
    std::vector<Capture> captures_;
    int nextCapture_ = 1;
};

// A page that reads the reader's keys itself (the till where no field has the focus, the reader's
// test page), through the window's scan guard (ScanGuard::CaptureHooks), for as long as it lives.
class ScanCapture : public QObject {
    Q_OBJECT
public:
    using Hooks = ScanGuard::CaptureHooks;
    ScanCapture(QObject* owner, Hooks hooks);
    ~ScanCapture() override;

    // The window's one burst.
    const ScanBurst& burst() const { return ScanGuard::instance().burst(); }

private:
    int id_ = 0;
};

}  // namespace tpos
