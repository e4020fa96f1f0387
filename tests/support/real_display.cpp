/*
 * Gives tests an X server of their own and separate clients that act on it. Xvfb starts the server
 * and learns its display number through a pipe. The client classes each open their own connection
 * and leave display_ null on failure, so ready() or shown() must hold before their other methods
 * are called. Timeline is independent of X and calls the steps it was given on the calling thread.
 */
#include "support/real_display.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Xlib's macros (None, Bool, KeyPress, ...) clash with Qt's names: its headers come last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace tpos::test {

// Each early return leaves pid_ at -1, so running() stays false; pid_ and number_ are set together
// once the server has reported its number.
Xvfb::Xvfb() {
    int ready[2];
    // Close-on-exec keeps the pipe's own descriptors out of the server; the copy made at
    // descriptor 3 is the one it inherits.
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The server writes its display number to descriptor 3 once it takes connections.
    posix_spawn_file_actions_adddup2(&files, ready[1], 3);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                    const_cast<char*>("-screen"), const_cast<char*>("0"), const_cast<char*>("1600x1000x24"),
                    const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "Xvfb", &files, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    // With this copy left open, read() would never see the end of the pipe if the server died, and
    // the loop would wait out its ten seconds.
    close(ready[1]);
    if (spawned != 0) {
        close(ready[0]);
        return;
    }
    std::string number;
    pollfd waiting{.fd = ready[0], .events = POLLIN, .revents = 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The number may come in pieces, so it is gathered up to the newline: "9" and then "9\n" make
    // 99. The deadline is fixed beforehand, so each poll gets only the time that is left.
    while (number.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[16];
        const ssize_t got = read(ready[0], chunk, sizeof chunk);
        if (got <= 0) break;
        number.append(chunk, static_cast<size_t>(got));
    }
    close(ready[0]);
    if (number.find('\n') == std::string::npos) {
        kill(pid, SIGKILL);
        // Reaps the killed child, which would otherwise stay as a zombie.
        waitpid(pid, nullptr, 0);
        return;
    }
    pid_ = pid;
    number_ = std::stoi(number);
}

Xvfb::~Xvfb() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

XTestKeys::XTestKeys(const QString& display) {
    display_ = XOpenDisplay(display.toLocal8Bit().constData());
    if (display_ == nullptr) return;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
        XCloseDisplay(display_);
        // Null makes ready() false and keeps the destructor from closing the connection twice.
        display_ = nullptr;
    }
}

XTestKeys::~XTestKeys() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

// Only the key itself is pressed, so a name that needs Shift gives the unshifted character unless
// Shift is held through key(). CurrentTime is 0, which XTest takes as no delay.
void XTestKeys::tap(const char* keysym) {
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym));
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    // Xlib buffers requests; without the flush the key could wait here until some later call.
    XFlush(display_);
}

void XTestKeys::key(const char* keysym, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XStringToKeysym(keysym)), down ? True : False, CurrentTime);
    XFlush(display_);
}

void XTestKeys::move(int x, int y) {
    // Screen -1 means the one the pointer is on.
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
}

void XTestKeys::button(bool down) {
    XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
    XFlush(display_);
}

void XTestKeys::sync() { XSync(display_, False); }

OtherClientWindow::OtherClientWindow(const QString& display, int x, int y, int width, int height) {
    display_ = XOpenDisplay(display.toLocal8Bit().constData());
    if (display_ == nullptr) return;
    XSetWindowAttributes attributes{};
    // Keeps a window manager from placing or decorating the window.
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display_, DefaultScreen(display_));
    // Its own clicks: a press on it grabs the pointer for this client until the button is let go.
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
}

OtherClientWindow::~OtherClientWindow() {
    if (display_ == nullptr) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

void OtherClientWindow::drain() {
    // XPending() doesn't wait for events, so XNextEvent() is called only when one is there and
    // never blocks.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
    }
}

AltClickGrab::AltClickGrab(const QString& display) {
    display_ = XOpenDisplay(display.toLocal8Bit().constData());
    if (display_ == nullptr) return;
    // Alt is Mod1 on the server's own keyboard map.
    XGrabButton(display_, Button1, Mod1Mask, DefaultRootWindow(display_), False, ButtonPressMask | ButtonReleaseMask,
                GrabModeAsync, GrabModeAsync, 0, 0);
    // The round trip makes sure the server has handled the grab before a test clicks through
    // another connection.
    XSync(display_, False);
}

AltClickGrab::~AltClickGrab() {
    // The server drops a client's grabs when its connection closes, so no ungrab is needed.
    if (display_ != nullptr) XCloseDisplay(display_);
}

void AltClickGrab::drain() {
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
    }
}

void Timeline::at(std::chrono::microseconds time, std::function<void()> step) { steps_.emplace_back(time, std::move(step)); }

// A step must not call at(), since that could move steps_ under the loop. The steps are kept, so
// another run() repeats them from a new start.
void Timeline::run() {
    // Stable, so steps set for the same time run in the order they were added.
    std::stable_sort(steps_.begin(), steps_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (const auto& [time, step] : steps_) {
        // Carries whole seconds over: a start at 900,000,000 ns and a step at 250 ms give
        // 1,150,000,000, that is one second more and 150,000,000 ns.
        const long long at = start.tv_nsec + std::chrono::duration_cast<std::chrono::nanoseconds>(time).count();
        const timespec when{.tv_sec = start.tv_sec + static_cast<time_t>(at / 1'000'000'000),
                            .tv_nsec = static_cast<long>(at % 1'000'000'000)};
        // The wait is for an absolute time, so a slow step doesn't shift the later ones, and a
        // wait broken by a signal resumes towards the same moment.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
        }
        step();
    }
}

}  // namespace tpos::test
