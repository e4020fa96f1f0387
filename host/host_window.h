#pragma once
// The host's one top-level window: created hidden at its place and size, it holds the
// application's view and is shown once the application has drawn its root.
#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>

namespace tpos::host {

inline constexpr QSize kMinimumSize{900, 600};

class HostWindow : public QWidget {
    Q_OBJECT
public:
    HostWindow();

    // Title, origin and size in logical pixels (Qt scales them by the monitor's DPI). The window
    // stays hidden.
    bool open(const QString& title, QPoint origin, QSize size);
    // Makes the application's view the window's content, filling it and holding the focus.
    void setContent(QWidget* view);
    QWidget* content() const { return content_; }
    // Shows the window in its normal state.
    void reveal();
    static void revealCallback(void* window);

private:
    QWidget* content_ = nullptr;
};

}  // namespace tpos::host
