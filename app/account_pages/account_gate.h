#pragma once
// Nothing of the shop shows on a computer where no shop account is signed in: the gate shows the
// welcome page while there is no account state, and its child (the shell) otherwise.
#include <QPointer>
#include <QWidget>

#include <functional>

namespace tpos {

class AccountService;

class AccountGate : public QWidget {
    Q_OBJECT
public:
    // `makeChild` makes the view shown while an account is signed in; it runs again after every
    // sign-in, so each one starts a fresh shell.
    AccountGate(AccountService& account, std::function<QWidget*()> makeChild, QWidget* parent = nullptr);
    explicit AccountGate(std::function<QWidget*()> makeChild, QWidget* parent = nullptr);
    QWidget* current() const { return current_; }
    bool showsWelcome() const;

private:
    void rebuild();
    AccountService& account_;
    std::function<QWidget*()> makeChild_;
    QPointer<QWidget> current_;
};

}  // namespace tpos
