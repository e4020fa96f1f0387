#pragma once
// Opening a link in the user's default program and showing a saved file in the file manager,
// started without waiting. Only http, https and file addresses are opened: anything else (a
// program's own scheme, a script) is refused before the system sees it.
#include <QString>
#include <QUrl>

#include "system/process_runner.h"

namespace tpos {

class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    // Opens the address in the system's default program for it; fails with a state error when
    // the address is refused or nothing could be started.
    virtual void openLink(const QUrl& address) = 0;
    // Shows the file in the file manager (Windows selects it; Linux opens its folder).
    virtual void showInFolder(const QString& path) = 0;

    // The opener of this build's system.
    static LinkOpener& system();
};

// Whether the address is one the opener takes: http or https with a host, or a local file.
bool isOpenableLink(const QUrl& address);

// Windows: the command interpreter's start verb for links, Explorer's select option for files.
class WindowsLinkOpener final : public LinkOpener {
public:
    explicit WindowsLinkOpener(ProcessRunner& runner) : runner_(runner) {}
    void openLink(const QUrl& address) override;
    void showInFolder(const QString& path) override;

private:
    ProcessRunner& runner_;
};

// Elsewhere: the desktop's own opener (QDesktopServices).
class DesktopLinkOpener final : public LinkOpener {
public:
    void openLink(const QUrl& address) override;
    void showInFolder(const QString& path) override;
};

}  // namespace tpos
