#pragma once
// The purchase return page ("مرتجع " + the purchase's number, Arabic only): the purchase's lines
// with what is still returnable of each, a quantity field per line, the cash the supplier pays
// back and a note; the value of the return follows what is typed, and the return operation
// posts it, after which the page closes with true.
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

class PurchaseReturnPage : public QWidget {
    Q_OBJECT
public:
    explicit PurchaseReturnPage(Row purchase, QWidget* parent = nullptr);

    // Reads the returnable lines (once, when the page opens).
    QCoro::Task<void> load();
    // The typed quantities times the lines' cost_price; a quantity that is no number counts 0.
    double total() const;
    // Posts the lines with a quantity above 0 with the refund and the trimmed note.
    QCoro::Task<void> save();

    bool loaded() const { return loaded_; }
    bool busy() const { return busy_; }
    QLineEdit* quantityField(long long itemId) const;
    QLineEdit* refundField() const { return refund_; }
    QLineEdit* noteField() const { return note_; }

private:
    void showTotal();
    void setBusy(bool busy);

    Row purchase_;
    // The keys typed from the page's opening until its first quantity field exists.
    FirstFocus* firstFocus_;
    std::vector<Row> lines_;
    ReturnQuantities quantities_;
    bool loaded_ = false;
    bool busy_ = false;
    QVBoxLayout* body_;
    QLineEdit* refund_;
    QLineEdit* note_;
    QLabel* total_;
    QPushButton* confirm_;
};

}  // namespace tpos
