#include "shell/destination_pages.h"

#include <QVBoxLayout>

#include "shell/form_parts.h"
#include "shell/formatting.h"

namespace tpos {

HeadingPage::HeadingPage(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    setObjectName(QStringLiteral("headingPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PageHeader(title, QString()));
    layout->addStretch(1);
}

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
