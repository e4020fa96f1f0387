#pragma once
// Pages pushed over the shell, the count of popups (dialogs, menus) open above the pages, and the
// pages and sheets made by name, so that a page opens another without including it.
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStackedWidget>
#include <QString>
#include <qcoro/qcorotask.h>

#include <any>
#include <functional>
#include <vector>

#include "common/json.h"

namespace tpos {

// Counts the popup windows (dialogs, sheets, popup and drop-down menus) that are open. Pages are
// never counted. The shell's and the till's keyboard commands do nothing while one is open.
class RouteWatcher : public QObject {
    Q_OBJECT
public:
    static RouteWatcher& instance();
    int openPopups() const { return static_cast<int>(open_.size()); }

Q_SIGNALS:
    // A popup window showed, hid or went (one open since before the watcher, too).
    void popupsChanged();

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

// ---- Pages and sheets by name ----
// shell/ fills the makers at start-up and the test programs before their tests; ui/page_names.h
// lists the names, with what each page takes and answers.

// What a page is opened with: named values (an object, or null for none), and what it runs each
// time it changed the shop's data (so that the page below reloads what it shows). No member has a
// default initialiser: GCC 12 destroys such an aggregate twice when a temporary of it is handed
// to a coroutine.
struct PageArguments {
    Json values;
    std::function<void()> onChanged;
};

using PageMaker = std::function<QWidget*(const PageArguments& arguments)>;
// Opens a sheet or popup over `context` and completes once it closed, with its answer (of the type
// its callers read).
using SheetOpener = std::function<QCoro::Task<std::any>(QWidget* context, std::any request)>;

// An empty maker or opener removes the name.
void setPageMaker(const QString& name, PageMaker maker);
void setSheetOpener(const QString& name, SheetOpener opener);
// A new page of that name; null when no maker has the name.
QWidget* makePage(const QString& name, const PageArguments& arguments = {});
// Makes the page and pushes it over the navigator that holds `context`: its result as pushPage's;
// false, and no page made, when there is no navigator or no maker has the name.
QCoro::Task<bool> openPage(QWidget* context, const QString& name, PageArguments arguments = {});
// The sheet's answer; empty when no opener has the name.
QCoro::Task<std::any> openSheet(QWidget* context, const QString& name, std::any request);

// openSheet with its answer read as `Answer`: `Answer{}` when it answered nothing.
template <typename Answer>
QCoro::Task<Answer> askSheet(QWidget* context, const QString& name, std::any request) {
    const std::any answer = co_await openSheet(context, name, std::move(request));
    if (!answer.has_value()) co_return Answer{};
    co_return std::any_cast<Answer>(answer);
}

}  // namespace tpos
