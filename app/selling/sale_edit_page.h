#pragma once
// The sale edit page ("تعديل " + the sale's number): the saved sale's lines, each in the unit it was
// sold in, products added from a search of the catalogue, quantities and prices changed in a
// dialog, lines removed, the customer and the amount paid; saving (its button, or Ctrl+Enter)
// posts the whole sale again with its id and closes the page with true. While it is the top page
// its keyboard scope "sale-edit" is searched before the shell's. The state lives in SaleEditor;
// this page draws it.
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <vector>

#include "common/json.h"
#include "selling/sale_editor.h"
#include "ui/keyboard_commands.h"

class QBoxLayout;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace tpos {

class FirstFocus;
class RowListModel;
class RowListView;

class SaleEditPage : public QWidget {
    Q_OBJECT
public:
    // From this width on the search stands beside the lines (40 results), below it above them (8).
    static constexpr int kWideWidth = 800;

    explicit SaleEditPage(Row sale, QWidget* parent = nullptr);

    // Reads the products, the customers and the sale's lines (once, when the page opens).
    QCoro::Task<void> load();
    // Enter in the search field: adds the product named or coded exactly so; otherwise nothing.
    void submitProduct(const QString& text);
    // One more of the product, then the search is emptied and takes the focus.
    void addProduct(const Row& product);
    // A code the reader read anywhere in the page: one more of its product, as the page's own add
    // gives it, with the success signal; for a code no product carries, the failure signal and a
    // notice, and nothing changes.
    void takeScan(const QString& code);
    // The line's dialog (by the line's key in the editor): quantity and (with change_price) price,
    // in the line's unit.
    QCoro::Task<void> editLine(long long key);
    void removeLine(long long key);
    // Posts the sale again; closes the page with true when it was saved.
    QCoro::Task<void> save();

    SaleEditor& editor() { return editor_; }
    bool loaded() const { return loaded_; }
    bool saving() const { return saving_; }
    QLineEdit* searchField() const { return search_; }
    QLineEdit* paidField() const { return paid_; }
    QComboBox* customerBox() const { return customers_; }
    RowListView* results() const { return results_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool wide() const { return width() >= kWideWidth; }
    void arrange();
    void showResults();
    void showLines();
    void fillCustomers();
    // The scope "sale-edit": Ctrl+Enter saves, Ctrl+F goes to the search, Tab only moves the
    // focus, and the window's other commands ask before an unsaved edit is left.
    std::vector<KeyCommand> keyCommands();

    SaleEditor editor_;
    // The keys of the lines as last drawn, in their order.
    std::vector<long long> shownKeys_;
    // The keys typed from the page's opening until its search can find what they name.
    FirstFocus* firstFocus_;
    bool loaded_ = false;
    bool saving_ = false;
    bool wideShown_ = true;
    QPushButton* saveButton_;
    QComboBox* customers_;
    QLineEdit* paid_;
    QLineEdit* search_;
    QAction* clearSearch_;
    QBoxLayout* middle_;
    QWidget* searchPanel_;
    QFrame* divider_;
    QWidget* linesColumn_;
    QStackedWidget* resultsStack_;
    RowListModel* resultsModel_;
    RowListView* results_;
    QLabel* linesHeading_;
    QStackedWidget* linesStack_;
    QVBoxLayout* linesLayout_;
    QLabel* total_;
};

}  // namespace tpos
