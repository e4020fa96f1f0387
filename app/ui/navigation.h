#pragma once
// Pages pushed over the shell, and the count of popups (dialogs, menus) open above the pages.
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStackedWidget>
#include <qcoro/qcorotask.h>

#include <vector>

namespace tpos {

// Counts the popup windows (dialogs, sheets, popup and drop-down menus) that are open. Pages are
// never counted. The shell's and the till's keyboard commands do nothing while one is open.
class RouteWatcher : public QObject {
    Q_OBJECT
public:
    static RouteWatcher& instance();
    int openPopups() const { return static_cast<int>(open_.size()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    RouteWatcher();
    QSet<QObject*> open_;
};

RouteWatcher& routeWatcher();

// One finished page: its result, true after it saved something.
class PageRoute : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void finished(bool result);
};

// The stack of pages of the application root: the home (the gate chain) at the bottom, pages
// pushed over it. Only the top page is shown.
class Navigator : public QStackedWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* home, QWidget* parent = nullptr);
    ~Navigator() override;

    // The navigator that holds `widget`, else the one of the running application root.
    static Navigator* of(QWidget* widget);
    static void setRoot(Navigator* navigator);

    // Shows `page` over the others and completes with its result once it is closed (false when
    // it closed without one).
    QCoro::Task<bool> push(QWidget* page);
    // Closes `page` (and the pages above it) with a result.
    void pop(QWidget* page, bool result = false);
    // Closes every pushed page, down to the home.
    void popToFirst();
    int pushedCount() const { return static_cast<int>(routes_.size()); }
    QWidget* home() const { return home_; }
    QWidget* top() const;

Q_SIGNALS:
    void pagesChanged();

private:
    struct Entry {
        QPointer<QWidget> page;
        QPointer<PageRoute> route;
    };
    void closeFrom(size_t index, bool resultForFirst);
    QWidget* home_;
    std::vector<Entry> routes_;
};

// Pushes the page over the navigator that holds `context` and completes with the page's result;
// false (and the page deleted) when there is no navigator.
QCoro::Task<bool> pushPage(QWidget* context, QWidget* page);

}  // namespace tpos
