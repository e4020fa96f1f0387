#pragma once
// "حسابي": the shop account as this computer knows it (the shop, the signed-in member, the
// synchronisation, the linked devices and, for the owner, the employee) and its few actions.
// Arabic only. Everything shown comes from the account service and the synchroniser's status;
// every action goes through them.
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tpos {

class AccountService;
class SyncService;

class AccountPage : public QWidget {
    Q_OBJECT
public:
    explicit AccountPage(QWidget* parent = nullptr);
    AccountPage(AccountService& account, SyncService& sync, QWidget* parent = nullptr);

    // An account action runs: every account button is disabled ("زامن الآن" stays enabled).
    bool busy() const { return busy_; }

    // The actions, as the page's buttons run them.
    void refresh();
    void syncNow();
    void releaseDevice(const QString& deviceId);
    void addEmployee();
    void changeEmployeePassword();
    void setEmployeeActive(bool active);
    void removeEmployee();
    void signOut();

Q_SIGNALS:
    void busyChanged(bool busy);
    // An action ended and its message (if the page was still open) is shown.
    void actionFinished();

private:
    using Action = std::function<QCoro::Task<void>()>;
    // Runs an account action with the busy flag set and shows its outcome.
    void run(Action action, QString successText);
    void setBusy(bool busy);
    void rebuild();
    void updateSyncCard();
    QWidget* storeCard();
    QWidget* syncCard();
    QWidget* devicesCard();
    QWidget* employeeCard();
    QPushButton* accountButton(QPushButton* button);

    AccountService& account_;
    SyncService& sync_;
    bool busy_ = false;
    QToolButton* refreshButton_;
    QScrollArea* scroll_;
    QPointer<QWidget> body_;
    QPointer<QLabel> syncIcon_;
    QPointer<QLabel> syncLabel_;
    QPointer<QLabel> syncDetail_;
    QString focusName_;  // the control that had the focus before the body was rebuilt
};

}  // namespace tpos
