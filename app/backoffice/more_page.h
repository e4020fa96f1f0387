#pragma once
// The store-management page: the shop's tools as a list of entries, each shown only to a user
// who may open its screen (the same rule as the sidebar's), each pushing its page.
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "ui/access_rights.h"
#include "ui/icons.h"

namespace tpos {

struct AppUser;
class MenuTile;

struct MoreEntry {
    Screen screen;
    QString title;
    QString subtitle;
    AppIcon icon;
};

// Every entry, in the page's order.
const std::vector<MoreEntry>& moreEntries();
// The entries this user may open (none: nobody is signed in).
std::vector<MoreEntry> moreEntriesFor(const AppUser* user);

// Makes the page of a screen (its title for a page not part of the application yet); the shell,
// which knows every page, passes it.
using ScreenPageMaker = std::function<QWidget*(Screen, const QString&)>;

class MorePage : public QWidget {
    Q_OBJECT
public:
    explicit MorePage(ScreenPageMaker makePage, QWidget* parent = nullptr);

    // The entries shown now, in order.
    std::vector<MenuTile*> tiles() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Draws the entries of the user signed in now, unless they are the ones shown already.
    void rebuild();

    ScreenPageMaker makePage_;
    QWidget* entries_;
    std::vector<Screen> shown_;
    bool built_ = false;
};

}  // namespace tpos
