#pragma once
// The paging of a list read a page at a time (customers, suppliers, cash entries, expenses,
// documents, products). No widgets: tests drive it with a fake read.
//
//     PagedLoader loader(60, 250, [this](long long offset, bool reset) { return readPage(offset, reset); });
//     loader.onLoaded = [this](bool reset) { model->showRows(loader.rows(), reset, loader.hasMore()); };
//     loader.follow(list->verticalScrollBar());
//     startDetached(loader.load());
//
// The read must not be a capturing coroutine lambda (its captures would die with the call):
// let it call a member coroutine, whose frame keeps its own arguments.
#include <QObject>
#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

#include "common/json.h"

class QScrollBar;

namespace tpos {

class PagedLoader : public QObject {
    Q_OBJECT
public:
    // Reads one page from the offset; reset tells whether it starts the list anew, so that the
    // page can read what it shows beside the rows on a reset only (totals, a balance).
    using Fetch = std::function<QCoro::Task<std::vector<Row>>(long long offset, bool reset)>;

    // A page is full at exactly pageSize rows; the next page is asked for when the list is
    // scrolled to within nextPageDistance pixels of its end.
    PagedLoader(long long pageSize, int nextPageDistance, Fetch fetch, QObject* parent = nullptr);

    // Reads the first page (reset) or the page after the rows held. A next page is not read
    // after a short page, nor while a read runs. A reset asked for while a read runs is kept
    // (one at most) and read as soon as that read ends; its caller resumes after it. The loading
    // flag is cleared whatever the read did, so the next scroll or reload tries again; a failed
    // read keeps the rows and is rethrown to its caller.
    QCoro::Task<void> load(bool reset = true);

    // A scroll position within the next-page distance of the end starts the next page (not awaited).
    void scrolled(int value, int maximum);
    // Every move of the bar is passed to scrolled().
    void follow(QScrollBar* bar);

    const std::vector<Row>& rows() const { return rows_; }
    bool hasMore() const { return hasMore_; }
    bool loading() const { return loading_; }
    long long pageSize() const { return pageSize_; }

    // Runs after each page read has been taken in: rows() and hasMore() hold it.
    std::function<void(bool reset)> onLoaded;

Q_SIGNALS:
    // No read runs any more.
    void settled();

private:
    long long pageSize_;
    int nextPageDistance_;
    Fetch fetch_;
    std::vector<Row> rows_;
    bool hasMore_ = true;
    bool loading_ = false;
    bool pendingReset_ = false;
};

}  // namespace tpos
