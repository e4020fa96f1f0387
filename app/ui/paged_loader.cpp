/*
 * Reads a list page by page and gathers the rows. Scroll moves pass through scrolled() into
 * load(), which lets one read run at a time. A reset asked for meanwhile only sets pendingReset_
 * and waits for settled(), while the loop already running does the reading.
 */
#include "ui/paged_loader.h"

#include <QPointer>
#include <QScrollBar>
#include <qcoro/qcorosignal.h>

#include <exception>

#include "common/async.h"

namespace tpos {

PagedLoader::PagedLoader(long long pageSize, int nextPageDistance, Fetch fetch, QObject* parent)
    : QObject(parent), pageSize_(pageSize), nextPageDistance_(nextPageDistance), fetch_(std::move(fetch)) {}

QCoro::Task<void> PagedLoader::load(bool reset) {
    if (loading_) {
        if (reset) {
            pendingReset_ = true;
            co_await qCoro(this, &PagedLoader::settled);
        }
        co_return;
    }
    if (!reset && !hasMore_) co_return;

    QPointer<PagedLoader> self(this);
    std::exception_ptr failure;
    loading_ = true;
    for (;;) {
        // With 120 rows held, the next page is read from offset 120.
        const long long offset = reset ? 0 : static_cast<long long>(rows_.size());
        std::vector<Row> page;
        bool read = false;
        try {
            QCoro::Task<std::vector<Row>> task = fetch_(offset, reset);
            page = co_await std::move(task);
            read = true;
        } catch (...) {
            // Only the first failure is kept; a pending reset is still read before it is rethrown.
            if (!failure) failure = std::current_exception();
        }
        if (!self) co_return;  // the list is gone: nothing to take the page in
        if (read) {
            if (reset) rows_.clear();
            hasMore_ = static_cast<long long>(page.size()) == pageSize_;
            rows_.insert(rows_.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
            if (onLoaded) onLoaded(reset);
        }
        if (!pendingReset_) break;
        pendingReset_ = false;
        reset = true;
    }
    // Cleared before the signal, since a caller resumed by it may load again at once.
    loading_ = false;
    Q_EMIT settled();
    if (failure) std::rethrow_exception(failure);
}

void PagedLoader::scrolled(int value, int maximum) {
    if (loading_ || !hasMore_) return;
    if (value >= maximum - nextPageDistance_) startDetached(load(false));
}

void PagedLoader::follow(QScrollBar* bar) {
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) { scrolled(value, bar->maximum()); });
}

}  // namespace tpos
