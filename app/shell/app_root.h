#pragma once
// The application root: language and writing direction, the page navigator, and the home chain
// of gates every start passes through (screen lock, account gate, shell).
#include <QPointer>
#include <QWidget>

#include <functional>

namespace tpos {

class LockGate;
class Navigator;

class DuvrelApp : public QWidget {
    Q_OBJECT
public:
    // `makeGatedHome` makes what the lock gate shows while unlocked (the account gate holding
    // the shell); it runs again after every unlock.
    explicit DuvrelApp(std::function<QWidget*()> makeGatedHome, QWidget* parent = nullptr);
    ~DuvrelApp() override;

    Navigator* navigator() const { return navigator_; }
    LockGate* lockGate() const { return lockGate_; }

private:
    // Follows the preferences: the writing direction switches at once.
    void applyPreferences();
    Navigator* navigator_;
    LockGate* lockGate_;
};

}  // namespace tpos
