#pragma once
// The application's start: services brought up in a fixed order, then the root shown.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>

#include "shell/app_root.h"

namespace tpos {



struct StartHooks {
    std::function<void()> reveal;   // the host shows its window
    std::function<void(int)> exit;  // ends the program with this code
};

// The application's view inside the host's window: empty while the services start, then the root.
class AppView : public QWidget {
    Q_OBJECT
public:
    explicit AppView(QWidget* parent = nullptr);
    DuvrelApp* root() const { return root_; }
    void showRoot(DuvrelApp* root);

private:
    QPointer<DuvrelApp> root_;
};

// Shown in place of the main window when a start-up step fails: the Arabic message, the
// error's text and a button to quit. Closing it ends the program with a non-zero code.
class StartupErrorWindow : public QWidget {
    Q_OBJECT
public:
    StartupErrorWindow(const QString& errorText, std::function<void(int)> exit);
    static constexpr int kExitCode = 1;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void(int)> exit_;
    bool exited_ = false;
};

// What the lock gate shows while unlocked: the account gate holding the shell.
QWidget* makeGatedHome();

// Makes the view and starts the start sequence without waiting for it.
AppView* startApplication(StartHooks hooks);
// The start sequence itself: error log hooks, SQLite probe, database, preferences, store
// defaults, account, screen lock, then the root and the background work.
QCoro::Task<void> runStartSequence(QPointer<AppView> view, StartHooks hooks);

}  // namespace tpos
