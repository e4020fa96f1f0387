#pragma once
// The synchroniser. For now: its nudge, a restartable two-second single-shot timer on the UI thread.
#include <QObject>
#include <QTimer>

namespace tpos {

class SyncService : public QObject {
    Q_OBJECT
public:
    static SyncService& instance();

    // Arms (or re-arms) the two-second timer that starts a pass. Safe from any thread: the
    // timer lives on the UI thread and is started there.
    void nudge();
    bool nudgePending() const { return nudgeTimer_->isActive(); }

Q_SIGNALS:
    // The nudge's timer ran out; a pass is due.
    void passRequested();

private:
    SyncService();
    void armNudge();
    QTimer* nudgeTimer_;  // a child, so it moves with the service to the UI thread
};

}  // namespace tpos
