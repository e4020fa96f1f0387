#pragma once
// The pages the shell shows for its destinations and pushes for its commands.
#include <QString>
#include <QWidget>

#include "ui/heading_page.h"

namespace tpos {

class DesktopShell;

// The page of destination `index`, made afresh each time it is selected.
QWidget* makeDestinationPage(int index, const QString& label, DesktopShell& shell);
// The empty purchase editor of the shell's "new purchase" command.
QWidget* makeNewPurchasePage(DesktopShell& shell);

}  // namespace tpos
