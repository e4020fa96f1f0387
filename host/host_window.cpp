/*
 * Sets up a hidden top-level window without margins, gives it a native handle and the user's
 * theme, then takes the application's view into its layout. The application shows it through
 * revealCallback, a plain function pointer whose argument must be the HostWindow itself.
 */
#include "host_window.h"

#include <QVBoxLayout>

#include "host_platform.h"

namespace tpos::host {

HostWindow::HostWindow() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

bool HostWindow::open(const QString& title, QPoint origin, QSize size) {
    setWindowTitle(title);
    setMinimumSize(kMinimumSize);
    move(origin);
    resize(size);
    winId();  // the native window exists from here on, still hidden
    followAppTheme(this);
    return true;
}

void HostWindow::setContent(QWidget* view) {
    content_ = view;
    layout()->addWidget(view);
    view->setFocus();
}

void HostWindow::reveal() {
    showNormal();
    // Main sets the content only after the entry function returns, so a callback made during that
    // call finds none.
    if (content_ != nullptr) content_->setFocus();
}

void HostWindow::revealCallback(void* window) { static_cast<HostWindow*>(window)->reveal(); }

}  // namespace tpos::host
