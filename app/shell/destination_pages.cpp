#include "shell/destination_pages.h"

#include "ui/formatting.h"

namespace tpos {

QWidget* makeDestinationPage(int index, const QString& label, DesktopShell& shell) {
    (void)index;
    (void)shell;
    return new HeadingPage(label);
}

QWidget* makeNewPurchasePage(DesktopShell& shell) {
    (void)shell;
    return new HeadingPage(tpos::tr(QStringLiteral("فاتورة شراء جديدة"), QStringLiteral("New purchase invoice")));
}

}  // namespace tpos
