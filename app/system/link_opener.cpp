/*
 * Hands links and files to the desktop without waiting for the program that shows them, so a
 * normal return means only that the request was taken. Both openers put an address through one
 * shared test before anything starts, and raise a state error when it is refused or the start
 * fails. Showing a file in its folder takes a plain path and skips that test.
 */
#include "system/link_opener.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

#include "common/errors.h"

namespace tpos {
namespace {

constexpr const char* kRefusedLink = "لا يمكن فتح هذا العنوان";
constexpr const char* kNotStarted = "تعذر فتح ";

void refuseUnlessOpenable(const QUrl& address) {
    if (!isOpenableLink(address)) throw BadState(kRefusedLink);
}

}  // namespace

bool isOpenableLink(const QUrl& address) {
    if (!address.isValid()) return false;
    const QString scheme = address.scheme().toLower();
    // "file:" alone has the right scheme but no path, so it is refused. A scheme such as "mailto"
    // falls through to the last test and fails there.
    if (scheme == QLatin1String("file")) return address.isLocalFile() && !address.toLocalFile().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !address.host().isEmpty();
}

LinkOpener& LinkOpener::system() {
#ifdef Q_OS_WIN
    static WindowsLinkOpener* opener = new WindowsLinkOpener(ProcessRunner::system());
#else
    static DesktopLinkOpener* opener = new DesktopLinkOpener();
#endif
    return *opener;
}

void WindowsLinkOpener::openLink(const QUrl& address) {
    refuseUnlessOpenable(address);
    const QString target = address.isLocalFile() ? QDir::toNativeSeparators(address.toLocalFile())
                                                 : address.toString(QUrl::FullyEncoded);
    // The command interpreter reads its command line by its own rules: the target goes in double
    // quotes, where "&", "|", "<", ">" and "^" are plain characters, and one holding a double
    // quote is never passed on.
    if (target.contains(u'"')) throw BadState(kRefusedLink);
    // start reads its first quoted argument as a window title. The empty argument takes that
    // place, or the quoted target would be read as the title and not opened.
    ProcessRequest request{.program = "cmd",
                           .arguments = {"/c", "start", ""},
                           .nativeArguments = u'"' + target + u'"'};
    if (!runner_.startDetached(std::move(request))) throw BadState(kNotStarted + target.toStdString());
}

void WindowsLinkOpener::showInFolder(const QString& path) {
    ProcessRequest request{.program = "explorer.exe", .arguments = {"/select,", QDir::toNativeSeparators(path)}};
    if (!runner_.startDetached(std::move(request))) {
        throw BadState(kNotStarted + QDir::toNativeSeparators(path).toStdString());
    }
}

void DesktopLinkOpener::openLink(const QUrl& address) {
    refuseUnlessOpenable(address);
    if (!QDesktopServices::openUrl(address)) throw BadState(kNotStarted + address.toString().toStdString());
}

void DesktopLinkOpener::showInFolder(const QString& path) {
    // A relative path is resolved against the working folder first; "/home/a/r.pdf" gives
    // "/home/a".
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) throw BadState(kNotStarted + folder.toStdString());
}

}  // namespace tpos
