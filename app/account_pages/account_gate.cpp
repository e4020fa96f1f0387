#include "account_pages/account_gate.h"

#include <QVBoxLayout>

#include "account/account_service.h"
#include "account_pages/welcome_page.h"

namespace tpos {

AccountGate::AccountGate(std::function<QWidget*()> makeChild, QWidget* parent)
    : AccountGate(AccountService::instance(), std::move(makeChild), parent) {}

AccountGate::AccountGate(AccountService& account, std::function<QWidget*()> makeChild, QWidget* parent)
    : QWidget(parent), account_(account), makeChild_(std::move(makeChild)) {
    setObjectName(QStringLiteral("accountGate"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&account_, &AccountService::revisionChanged, this, &AccountGate::rebuild);
    rebuild();
}

bool AccountGate::showsWelcome() const { return qobject_cast<WelcomePage*>(current_) != nullptr; }

void AccountGate::rebuild() {
    const bool signedIn = account_.state() != nullptr;
    if (current_ && signedIn != showsWelcome()) return;  // the same view stays with its state
    if (current_) {
        // The old view may be the one whose action led here: it goes once that action is done.
        current_->hide();
        current_->deleteLater();
    }
    current_ = signedIn ? makeChild_() : new WelcomePage(account_);
    layout()->addWidget(current_);
    current_->show();
}

}  // namespace tpos
