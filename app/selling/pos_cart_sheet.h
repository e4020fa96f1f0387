#pragma once
// The compact till's cart sheet: the price-mode and currency switches, one card per line of the
// active held invoice with its quantity and price dialogs, the amount paid and the checkout
// button. The till redraws it with every change of its state.
#include <QWidget>

#include <map>
#include <memory>

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tpos {

class PosPage;

class CartSheet : public QWidget {
    Q_OBJECT
public:
    CartSheet(PosPage& till, QDialog* dialog);

    // Draws the lines and figures from the till's state again.
    void redraw();
    // Set when the sheet was closed by its checkout button.
    std::shared_ptr<bool> checkoutChosen() const { return checkout_; }
    QLineEdit* paidField() const { return paid_; }

private:
    void redrawFigures();
    QWidget* lineCard(long long id);

    PosPage& till_;
    QDialog* dialog_;
    std::shared_ptr<bool> checkout_ = std::make_shared<bool>(false);
    QPushButton* retail_;
    QPushButton* wholesale_;
    QPushButton* usd_;
    QPushButton* lbp_;
    QVBoxLayout* lines_;
    QLineEdit* paid_;
    QLabel* remaining_;
    QLabel* total_;
};

}  // namespace tpos
