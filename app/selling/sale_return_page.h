#pragma once
// The sale return page ("مرتجع " + the sale's number): every line of the sale with the quantity
// sold and a field for the quantity coming back, the cash paid back, the value of the return,
// and its confirmation through the return operation, after which the page closes with true.
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <vector>

#include "common/json.h"
#include "ui/document_pages.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tpos {

class FirstFocus;

class SaleReturnPage : public QWidget {
    Q_OBJECT
public:
    explicit SaleReturnPage(Row sale, QWidget* parent = nullptr);

    // Reads the sale's lines (once, when the page opens), also those returned in full.
    QCoro::Task<void> load();
    // The typed quantities times the lines' prices, not rounded; a quantity that is no number
    // counts 0.
    double returnTotal() const;
    // Posts the lines with a quantity above 0; the page stays as typed when it is refused.
    QCoro::Task<void> save();

    bool loaded() const { return loaded_; }
    bool saving() const { return saving_; }
    QLineEdit* quantityField(long long itemId) const;
    QLineEdit* refundField() const { return refund_; }

private:
    void showTotal();

    Row sale_;
    // The keys typed from the page's opening until its first quantity field exists.
    FirstFocus* firstFocus_;
    std::vector<Row> items_;
    ReturnQuantities quantities_;
    bool loaded_ = false;
    bool saving_ = false;
    QVBoxLayout* body_;
    QLineEdit* refund_;
    QLabel* total_;
    QPushButton* confirm_;
};

}  // namespace tpos
