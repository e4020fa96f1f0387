/*
 * Ties keyboard commands to the life of a page and tells whether a page may act on keys at the
 * moment. pushPageCommands() pushes a scope and removes it when its page is destroyed.
 * askBeforeLeaving() wraps the commands present at the time of the call in guards that ask about
 * unsaved changes first, and leaveThenRun() runs the original after a yes.
 */
#include "ui/page_keys.h"

#include <QPointer>
#include <QWidget>

#include <map>

#include "common/async.h"
#include "ui/navigation.h"
#include "ui/sheet_dialog.h"

namespace tpos {
namespace {

// The page whose scope of each name is pushed: a new page may be made before the old one is gone.
std::map<QString, const QWidget*>& scopeOwners() {
    static std::map<QString, const QWidget*> owners;
    return owners;
}

QCoro::Task<void> leaveThenRun(QPointer<QWidget> page, KeyCommand command) {
    QCoro::Task<bool> question =
        askQuestion(page, QStringLiteral("leaveQuestion"), QStringLiteral("ترك دون حفظ؟"),
                    QStringLiteral("لم يُحفظ ما غيّرته في هذه الصفحة. هل تتركها دون حفظ؟"), QStringLiteral("البقاء"),
                    QStringLiteral("ترك دون حفظ"), Qt::RightToLeft);
    const bool leave = co_await std::move(question);
    if (!leave || !page) co_return;
    // Asked again, since the state may have changed while the question was open.
    if (!command.enabled || command.enabled()) command.action();
}

}  // namespace

bool pageTakesKeys(const QWidget* page) {
    if (routeWatcher().openPopups() > 0) return false;
    Navigator* navigator = Navigator::of(const_cast<QWidget*>(page));
    return navigator == nullptr ? page->isVisible() : navigator->top() == page;
}

void pushPageCommands(QWidget* page, const QString& scope, std::vector<KeyCommand> commands) {
    KeyboardCommands& keys = KeyboardCommands::instance();
    keys.attach();
    keys.push(scope, std::move(commands));
    scopeOwners()[scope] = page;
    QObject::connect(page, &QObject::destroyed, [scope, page] {
        auto& owners = scopeOwners();
        const auto owner = owners.find(scope);
        // If page B pushed the same scope name after page A, B is the owner and the end of A must
        // leave the scope alone. The page's address is only compared here, never followed.
        if (owner == owners.end() || owner->second != page) return;
        owners.erase(owner);
        KeyboardCommands::instance().remove(scope);
    });
}

std::vector<KeyCommand> askBeforeLeaving(QWidget* page, std::function<bool()> unsaved) {
    QPointer<QWidget> self(page);
    std::vector<KeyCommand> guards;
    // Scopes pushed later are not covered. The guards must go into a newer scope than the commands
    // they copy, because the newest scope is searched first.
    for (const CommandScope& scope : KeyboardCommands::instance().scopes) {
        for (const KeyCommand& command : scope.commands) {
            KeyCommand guard = command;
            guard.enabled = [self, unsaved, command] {
                // With nothing unsaved the guard is disabled, and the key falls through to the
                // original command.
                return self && pageTakesKeys(self) && unsaved() && (!command.enabled || command.enabled());
            };
            guard.action = [self, command] {
                if (self) startDetached(leaveThenRun(self, command));
            };
            guard.takesKey = true;  // the key asks, and does nothing else
            guards.push_back(std::move(guard));
        }
    }
    return guards;
}

}  // namespace tpos
