/*
 * Builds a page from a PageHeader above a stretch, which takes the spare height and keeps the
 * heading at the top.
 */
#include "ui/heading_page.h"

#include <QVBoxLayout>

#include "ui/form_parts.h"

namespace tpos {

HeadingPage::HeadingPage(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    setObjectName(QStringLiteral("headingPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PageHeader(title, QString()));
    layout->addStretch(1);
}

}  // namespace tpos
