#pragma once
// What a page worked by keys shares: whether the keys are for it, its scope of keyboard commands
// while it lives, and the question a command of the window asks before it leaves a change the page
// has not saved.
#include <QString>

#include <functional>
#include <vector>

#include "ui/keyboard_commands.h"

class QWidget;

namespace tpos {

// The keys are for the page: no popup is open, and it is the top page of its navigator (outside
// one: it is shown).
bool pageTakesKeys(const QWidget* page);

// Pushes the page's scope of commands, searched before the scopes pushed earlier (the shell's). The
// scope goes with the page, unless a newer page pushed a scope of that name meanwhile.
void pushPageCommands(QWidget* page, const QString& scope, std::vector<KeyCommand> commands);

// One command for each command of the scopes pushed so far (the shell's: the till's commands, the
// sections, the help), with its id, strokes, label and conditions: while the page takes the keys
// and `unsaved` says it holds a change, such a key asks whether to leave the change, and the
// command runs only once the user chose to leave. Otherwise they stand aside and the command runs
// as it would.
std::vector<KeyCommand> askBeforeLeaving(QWidget* page, std::function<bool()> unsaved);

}  // namespace tpos
