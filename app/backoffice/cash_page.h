#pragma once
// The cash box: its balance, every cash entry newest first (80 at a time), the daily closings,
// the manual receipt and payment vouchers with their edits, and the closing of the day.
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

#include "common/json.h"

class QLabel;
class QToolButton;

namespace tpos {

class PagedLoader;
class RowListModel;
class RowListView;

// The title of a cash entry: its description (else its category) with the customer's or
// supplier's name put in: in place of the party word of "مبلغ على العميل" and its three kin
// ("مبلغ للعميل" becomes "مبلغ ل" and the name), else after " — " unless the text names it.
QString cashEntryTitle(const Row& entry);

class CashPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageSize = 80;

    explicit CashPage(QWidget* parent = nullptr);
    ~CashPage() override;

    // Reads the balance (every time), a page of entries, and on a reset the closings.
    QCoro::Task<void> load(bool reset = true);
    // The voucher dialog of a type ("قبض" or "صرف"): a new voucher, or an edit of a manual one.
    QCoro::Task<void> add(QString type, std::optional<Row> entry = std::nullopt);
    // The closing dialog: the counted cash against the balance.
    QCoro::Task<void> closeDay();

    double balance() const { return balance_; }
    const std::vector<Row>& closings() const { return closings_; }
    RowListView* entryList() const { return entries_; }
    PagedLoader& loader() const { return *loader_; }

private:
    QCoro::Task<std::vector<Row>> readPage(long long offset, bool reset);
    void showLoaded(bool reset);
    void entryClicked(int row, int part);

    double balance_ = 0;
    std::vector<Row> closings_;
    double readBalance_ = 0;
    std::vector<Row> readClosings_;
    QLabel* balanceLabel_;
    QWidget* closingsSection_;
    QToolButton* closingsToggle_;
    RowListModel* closingsModel_;
    RowListView* closingsList_;
    RowListModel* entriesModel_;
    RowListView* entries_;
    PagedLoader* loader_;
};

}  // namespace tpos
