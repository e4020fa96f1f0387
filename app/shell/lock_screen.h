#pragma once
// The lock screen over the whole window and the gate that shows it while the lock is engaged.
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "ui/lock_service.h"

namespace tpos {

// The full-window lock page (Arabic only).
class LockScreen : public QWidget {
    Q_OBJECT
public:
    explicit LockScreen(QWidget* parent = nullptr);
    QLineEdit* codeField() const { return codeField_; }
    bool wrongCode() const { return wrongCode_; }
    void submit();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* codeField_;
    QLabel* error_;
    bool wrongCode_ = false;
};

// Shows the lock screen while the lock is engaged, otherwise a child made fresh by the factory
// (so unlocking starts a new account gate and shell).
class LockGate : public QWidget {
    Q_OBJECT
public:
    explicit LockGate(std::function<QWidget*()> makeChild, QWidget* parent = nullptr);
    QWidget* current() const { return current_; }

private:
    void rebuild();
    std::function<QWidget*()> makeChild_;
    QPointer<QWidget> current_;
};

}  // namespace tpos
