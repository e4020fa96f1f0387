/*
 * Builds the frame of a full page: the title bar, the column that puts this bar above the body,
 * and a centred spinner. The back button decides by itself whether to show, by watching its page's
 * events and looking at the page's parent, so the same page works both pushed and in another
 * place.
 */
#include "ui/page_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/busy_spinner.h"
#include "ui/icons.h"
#include "ui/navigation.h"
#include "ui/theme.h"

namespace tpos {
namespace {

// Shows the back button while its page stands in the navigator's stack above the home.
class BackButton : public QToolButton {
public:
    explicit BackButton(QWidget* page) : page_(page) {
        setObjectName(QStringLiteral("backButton"));
        setIcon(appIcon(AppIcon::Back, theme::navy));
        setIconSize(QSize(22, 22));
        setAutoRaise(true);
        setToolTip(QStringLiteral("رجوع"));
        connect(this, &QToolButton::clicked, this, [this] {
            // The navigator is looked up again at the click, and pop() is left at its default
            // result, false.
            if (Navigator* navigator = pushedOn()) navigator->pop(page_);
        });
        // The page may not be in a navigator yet when its bar is built, so the choice waits for
        // its Show and ParentChange events.
        page->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == page_ && (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)) {
            setVisible(pushedOn() != nullptr);
        }
        return false;
    }

private:
    Navigator* pushedOn() const {
        // A stacked widget is the direct parent of its pages, so one step up is enough; a page
        // nested deeper gets no button.
        auto* navigator = qobject_cast<Navigator*>(page_->parentWidget());
        return navigator != nullptr && navigator->home() != page_ ? navigator : nullptr;
    }
    QWidget* page_;
};

}  // namespace

QWidget* pageBar(QWidget* page, const QString& title, std::initializer_list<QWidget*> actions) {
    auto* bar = new QWidget();
    bar->setObjectName(QStringLiteral("appBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 10, 12, 6);
    auto* back = new BackButton(page);
    back->hide();
    auto* heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("pageTitle"));
    // Without this the label would guess the format, and a title containing markup would be
    // rendered instead of shown as written.
    heading->setTextFormat(Qt::PlainText);
    heading->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 900; color: #0F1E3C;"));
    row->addWidget(back);
    row->addWidget(heading, 1);
    for (QWidget* action : actions) row->addWidget(action);
    return bar;
}

QVBoxLayout* pageColumn(QWidget* page, const QString& objectName, const QString& title,
                        std::initializer_list<QWidget*> actions) {
    page->setObjectName(objectName);
    page->setLayoutDirection(Qt::RightToLeft);
    // The layout installs itself on the page, so the page must not have one already.
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pageBar(page, title, actions));
    return layout;
}

QWidget* busyIndicator(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("busyIndicator"));
    auto* column = new QVBoxLayout(box);
    auto* spinner = new BusySpinner(box, theme::blue, 40);
    spinner->setObjectName(QStringLiteral("progress"));
    spinner->setSpinning(true);
    column->addWidget(spinner, 0, Qt::AlignCenter);
    return box;
}

}  // namespace tpos
