#pragma once
// A real window system for tests that need it: an Xvfb of the test's own on a free display, keys
// typed into it through XTest, and steps run at set times (keys, a child program stopped and let
// go) as a person or a reader does them.
#include <QString>

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include <sys/types.h>

struct _XDisplay;

namespace tpos::test {

// Starts an Xvfb on a display number the server picks free; ends it with the object.
class Xvfb {
public:
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // False where none could start (no Xvfb, or it did not answer within ten seconds).
    bool running() const { return pid_ > 0; }
    // As DISPLAY names it: ":N".
    QString display() const { return QStringLiteral(":%1").arg(number_); }

private:
    pid_t pid_ = -1;
    int number_ = -1;
};

// A keyboard and a mouse working a display through XTest: the server stamps each key and button as
// it takes it and sends a key to the window that has the keyboard focus, a button to the window
// under the pointer.
class XTestKeys {
public:
    explicit XTestKeys(const QString& display);
    ~XTestKeys();
    XTestKeys(const XTestKeys&) = delete;
    XTestKeys& operator=(const XTestKeys&) = delete;

    // The display is open and has XTest.
    bool ready() const { return display_ != nullptr; }
    // Presses and lets go the key of that X keysym name ("7", "Return"), sent at once.
    void tap(const char* keysym);
    // Presses or lets go that key alone ("Alt_L" held across a click).
    void key(const char* keysym, bool down);
    // Moves the pointer to that point of the screen.
    void move(int x, int y);
    // Presses or lets go the left button where the pointer is.
    void button(bool down);
    // Returns once the server has taken every key sent.
    void sync();

private:
    _XDisplay* display_ = nullptr;
};

// A window of another program (a client of its own on the display): override-redirect, as an
// on-screen keyboard's or a typing tool's, standing over everything, and taking the clicks on it.
class OtherClientWindow {
public:
    OtherClientWindow(const QString& display, int x, int y, int width, int height);
    ~OtherClientWindow();
    OtherClientWindow(const OtherClientWindow&) = delete;
    OtherClientWindow& operator=(const OtherClientWindow&) = delete;

    bool shown() const { return display_ != nullptr; }
    // Reads what the server sent it (its clicks), so the server never waits on it.
    void drain();

private:
    _XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
};

// Another client that takes every click made with Alt held, wherever it is made, as a window
// manager does to move a window: a passive grab on the root window. The program under the pointer
// never gets such a click.
class AltClickGrab {
public:
    explicit AltClickGrab(const QString& display);
    ~AltClickGrab();
    AltClickGrab(const AltClickGrab&) = delete;
    AltClickGrab& operator=(const AltClickGrab&) = delete;

    bool ready() const { return display_ != nullptr; }
    // Reads what the server sent it (the clicks it took), so the server never waits on it.
    void drain();

private:
    _XDisplay* display_ = nullptr;
};

// Steps run at their times from the start of run(), in time order, each as near its time as the
// clock allows (a step that comes late runs at once).
class Timeline {
public:
    void at(std::chrono::microseconds time, std::function<void()> step);
    void run();

private:
    std::vector<std::pair<std::chrono::microseconds, std::function<void()>>> steps_;
};

}  // namespace tpos::test
