// The Windows forms: console attachment, the COM apartment and the dark title bar.
#include "host_platform.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QPointer>

#include <windows.h>
#include <dwmapi.h>
#include <objbase.h>

#include <cstdio>
#include <iostream>

namespace tpos::host {
namespace {

constexpr DWORD kImmersiveDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE

// Reads the user's setting and passes its opposite to the window manager: a stored 0 (apps not
// light) gives dark TRUE, any other value FALSE.
void applyTheme(HWND window) {
    DWORD light = 0;
    DWORD size = sizeof light;
    // The type flag makes the read fail for a value that is not a DWORD, so light is used only
    // when it was properly filled.
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER,
                                        L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    if (status != ERROR_SUCCESS) return;  // unreadable: the title bar stays as Windows draws it
    const BOOL dark = light == 0 ? TRUE : FALSE;
    DwmSetWindowAttribute(window, kImmersiveDarkMode, &dark, sizeof dark);
}

class ThemeFilter : public QAbstractNativeEventFilter {
public:
    explicit ThemeFilter(QWidget* window) : window_(window) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        // The message may be read as a MSG only for this event type. The QPointer turns null when
        // the widget is destroyed, so a late message does not reach a dead window.
        if (type != "windows_generic_MSG" || !window_) return false;
        const MSG* msg = static_cast<const MSG*>(message);
        // The filter sees messages for the application's other windows too; only the followed
        // window's own is acted on.
        if (msg->message == WM_DWMCOLORIZATIONCOLORCHANGED && msg->hwnd == reinterpret_cast<HWND>(window_->winId())) {
            applyTheme(msg->hwnd);
        }
        // False lets Qt and the window handle the message as usual.
        return false;
    }

private:
    QPointer<QWidget> window_;
};

}  // namespace

void attachConsole() {
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) {
        if (AllocConsole()) {
            FILE* unused = nullptr;
            // A newly opened console is not connected to the C streams by itself, so both are
            // reopened on it.
            freopen_s(&unused, "CONOUT$", "w", stdout);
            freopen_s(&unused, "CONOUT$", "w", stderr);
            std::ios::sync_with_stdio();
        }
    }
}

void initComApartment() { (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

// Main calls this after the block holding the QApplication and the window has ended, so both are
// destroyed while the apartment still exists.
void releaseComApartment() { CoUninitialize(); }

void followAppTheme(QWidget* window) {
    // winId creates the native window if there is none yet, so the title bar is set before the
    // first showing.
    applyTheme(reinterpret_cast<HWND>(window->winId()));
    static ThemeFilter* filter = nullptr;  // one main window per process
    if (filter == nullptr) {
        filter = new ThemeFilter(window);
        QCoreApplication::instance()->installNativeEventFilter(filter);
    }
}

}  // namespace tpos::host
