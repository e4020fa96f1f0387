/*
 * Keeps a stack of pages over a home widget, a set of the open popup windows, and two tables that
 * make pages and sheets by name. Opening a page by name finds the navigator, calls the maker and
 * pushes the result; the caller then waits on a PageRoute until closeFrom() or the navigator's
 * destructor emits its finished signal. The popup set is fed by an event filter on the whole
 * application and is independent of the page stack.
 */
#include "ui/navigation.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QWidget>
#include <qcoro/qcorosignal.h>

namespace tpos {
namespace {

QPointer<Navigator> rootNavigator;

QHash<QString, PageMaker>& pageMakers() {
    static QHash<QString, PageMaker> makers;
    return makers;
}

QHash<QString, SheetOpener>& sheetOpeners() {
    static QHash<QString, SheetOpener> openers;
    return openers;
}

// The window type is compared as a whole, so tool windows and tooltips, which have types of their
// own, are not counted.
bool isPopupWindow(const QWidget* w) {
    if (!w->isWindow()) return false;
    const Qt::WindowType type = w->windowType();
    return type == Qt::Dialog || type == Qt::Sheet || type == Qt::Popup;
}

}  // namespace

RouteWatcher& RouteWatcher::instance() {
    static RouteWatcher* watcher = new RouteWatcher();  // never released
    return *watcher;
}

RouteWatcher& routeWatcher() { return RouteWatcher::instance(); }

// The filter sits on the application object, so a QApplication must exist before the first call of
// instance().
RouteWatcher::RouteWatcher() { qApp->installEventFilter(this); }

bool RouteWatcher::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::Hide) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || !isPopupWindow(widget)) return false;
    if (type == QEvent::Show) {
        if (!open_.contains(widget)) {
            open_.insert(widget);
            connect(widget, &QObject::destroyed, this, [this](QObject* gone) {
                // The pointer serves only as a key here. A popup shown again after hiding is
                // connected once more, but remove() succeeds only once, so its end is reported at
                // most once, and not at all if it was hidden before.
                if (open_.remove(gone)) Q_EMIT popupsChanged();
            });
        }
    } else {
        open_.remove(widget);
    }
    Q_EMIT popupsChanged();
    return false;
}

Navigator::Navigator(QWidget* home, QWidget* parent) : QStackedWidget(parent), home_(home) {
    addWidget(home_);
}

Navigator::~Navigator() {
    // Whoever awaits a page learns that it is gone.
    for (Entry& entry : routes_) {
        if (entry.route) Q_EMIT entry.route->finished(false);
    }
}

Navigator* Navigator::of(QWidget* widget) {
    // parentWidget() also leads from a dialog to the widget it was opened over, so a sheet finds
    // the navigator of its page.
    for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (auto* nav = qobject_cast<Navigator*>(w)) return nav;
    }
    return rootNavigator;
}

void Navigator::setRoot(Navigator* navigator) { rootNavigator = navigator; }

QWidget* Navigator::top() const { return routes_.empty() ? home_ : routes_.back().page.data(); }

QCoro::Task<bool> Navigator::push(QWidget* page) {
    // The route lives as long as this wait: its result is delivered queued, so a route deleted
    // on closing (with the page, or with the navigator) would never hand it to the caller.
    PageRoute route;
    // The entry is recorded before the page shows, so top() already names the new page while its
    // show events run.
    routes_.push_back(Entry{page, &route});
    addWidget(page);
    setCurrentWidget(page);
    Q_EMIT pagesChanged();
    const bool result = co_await qCoro(&route, &PageRoute::finished);
    co_return result;
}

// A page that is not on the stack, such as one already closed, is ignored, so a second pop does
// nothing.
void Navigator::pop(QWidget* page, bool result) {
    for (size_t i = 0; i < routes_.size(); ++i) {
        if (routes_[i].page == page) {
            closeFrom(i, result);
            return;
        }
    }
}

void Navigator::popToFirst() {
    if (!routes_.empty()) closeFrom(0, false);
}

// With A, B and C pushed, pop(B, true) arrives here with index 1: A becomes the top, C finishes
// with false, then B with true. The entries leave routes_ before any signal goes out, so whoever
// reacts sees the shortened stack.
void Navigator::closeFrom(size_t index, bool resultForFirst) {
    std::vector<Entry> closing(routes_.begin() + static_cast<long>(index), routes_.end());
    routes_.erase(routes_.begin() + static_cast<long>(index), routes_.end());
    // Switching first keeps the stack from choosing a neighbour by itself when the current page is
    // removed.
    setCurrentWidget(top());
    for (size_t i = closing.size(); i-- > 0;) {
        Entry& entry = closing[i];
        if (entry.page) {
            removeWidget(entry.page);
            // Deferred, because the call may come from a click on a button inside this very page.
            entry.page->deleteLater();
        }
        if (entry.route) Q_EMIT entry.route->finished(i == 0 ? resultForFirst : false);
    }
    Q_EMIT pagesChanged();
}

QCoro::Task<bool> pushPage(QWidget* context, QWidget* page) {
    Navigator* navigator = Navigator::of(context);
    if (navigator == nullptr) {
        delete page;
        co_return false;
    }
    const bool result = co_await navigator->push(page);
    co_return result;
}

// A maker set under a name already in use replaces the earlier one.
void setPageMaker(const QString& name, PageMaker maker) {
    if (maker) {
        pageMakers().insert(name, std::move(maker));
    } else {
        pageMakers().remove(name);
    }
}

void setSheetOpener(const QString& name, SheetOpener opener) {
    if (opener) {
        sheetOpeners().insert(name, std::move(opener));
    } else {
        sheetOpeners().remove(name);
    }
}

QWidget* makePage(const QString& name, const PageArguments& arguments) {
    const auto maker = pageMakers().constFind(name);
    if (maker == pageMakers().cend()) {
        qWarning("No page is made by the name %s", qPrintable(name));
        return nullptr;
    }
    return (*maker)(arguments);
}

QCoro::Task<bool> openPage(QWidget* context, const QString& name, PageArguments arguments) {
    // No page is made where none can be shown.
    Navigator* navigator = Navigator::of(context);
    if (navigator == nullptr) co_return false;
    QWidget* page = makePage(name, arguments);
    if (page == nullptr) co_return false;
    const bool result = co_await navigator->push(page);
    co_return result;
}

QCoro::Task<std::any> openSheet(QWidget* context, const QString& name, std::any request) {
    const auto found = sheetOpeners().constFind(name);
    if (found == sheetOpeners().cend()) {
        qWarning("No sheet is opened by the name %s", qPrintable(name));
        co_return std::any();
    }
    // A copy: the opener may be replaced while its sheet is open.
    const SheetOpener opener = *found;
    co_return co_await opener(context, std::move(request));
}

}  // namespace tpos
