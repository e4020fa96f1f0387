#include "ui/page_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/icons.h"
#include "ui/navigation.h"
#include "ui/theme.h"

namespace tpos {

QWidget* pageBar(QWidget* page, const QString& title, QWidget* trailing) {
    auto* bar = new QWidget();
    bar->setObjectName(QStringLiteral("appBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 10, 12, 6);
    auto* back = new QToolButton();
    back->setObjectName(QStringLiteral("backButton"));
    back->setIcon(appIcon(AppIcon::Back, theme::navy));
    back->setIconSize(QSize(22, 22));
    back->setAutoRaise(true);
    back->setToolTip(QStringLiteral("رجوع"));
    QPointer<QWidget> owner(page);
    QObject::connect(back, &QToolButton::clicked, bar, [owner] {
        if (!owner) return;
        if (Navigator* navigator = Navigator::of(owner)) navigator->pop(owner);
    });
    auto* heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("pageTitle"));
    heading->setTextFormat(Qt::PlainText);
    heading->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 900; color: #0F1E3C;"));
    row->addWidget(back);
    row->addWidget(heading, 1);
    if (trailing != nullptr) row->addWidget(trailing);
    return bar;
}

QWidget* busyIndicator(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("busyIndicator"));
    auto* column = new QVBoxLayout(box);
    auto* bar = new QProgressBar();
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(120, 6);
    column->addStretch(1);
    column->addWidget(bar, 0, Qt::AlignCenter);
    column->addStretch(1);
    return box;
}

}  // namespace tpos
