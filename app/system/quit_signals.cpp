#include "system/quit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tpos {
namespace {

std::function<void()>& quitAction() {
    static std::function<void()> action;
    return action;
}

#ifdef Q_OS_UNIX
int signalPipe[2] = {-1, -1};
volatile sig_atomic_t asked = 0;

void onSignal(int number) {
    // Asked again while the program ends (or its event loop does not run): ended at once.
    if (asked != 0) {
        ::signal(number, SIG_DFL);
        ::raise(number);
        return;
    }
    asked = 1;
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}
#endif

}  // namespace

void watchQuitSignals(std::function<void()> quit) {
    quitAction() = std::move(quit);
#ifdef Q_OS_UNIX
    if (signalPipe[0] >= 0) return;
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[64];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        if (quitAction()) quitAction()();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // One the program was started ignoring (nohup's SIGHUP, SIGINT in a script's background)
        // was meant to leave it running: it stays ignored.
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
#endif
}

}  // namespace tpos
