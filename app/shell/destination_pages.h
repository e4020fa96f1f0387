#pragma once
// The pages the shell shows for its destinations and pushes for its commands.
#include <QString>
#include <QWidget>

#include "ui/access_rights.h"
#include "ui/heading_page.h"

namespace tpos {

class DesktopShell;

// The page of destination `index`, made afresh each time it is selected.
QWidget* makeDestinationPage(int index, const QString& label, DesktopShell& shell);
// The page a store-management entry pushes; one not part of the application yet shows its title.
QWidget* makeScreenPage(Screen screen, const QString& title);
// The empty purchase editor of the shell's "new purchase" command.
QWidget* makeNewPurchasePage(DesktopShell& shell);

}  // namespace tpos
