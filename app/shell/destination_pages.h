#pragma once
// The pages the shell shows for its destinations and pushes for its commands.
#include <QString>
#include <QWidget>

namespace tpos {

class DesktopShell;

// A page that shows only its name as heading: what a destination shows while its screen is not
// part of the application.
class HeadingPage : public QWidget {
    Q_OBJECT
public:
    explicit HeadingPage(const QString& title, QWidget* parent = nullptr);
    QString title() const { return title_; }

private:
    QString title_;
};

// The page of destination `index`, made afresh each time it is selected.
QWidget* makeDestinationPage(int index, const QString& label, DesktopShell& shell);
// The empty purchase editor of the shell's "new purchase" command.
QWidget* makeNewPurchasePage(DesktopShell& shell);

}  // namespace tpos
