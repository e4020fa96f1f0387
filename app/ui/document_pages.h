#pragma once
// What the pages that correct or return a saved document share: the quantity typed against each
// of its lines, and the posting that closes the page with true once the operation took it.
#include <qcoro/qcorotask.h>

#include <map>
#include <vector>

#include "common/json.h"

class QAbstractButton;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace tpos {

// A typed quantity or amount read with parseNumber (Arabic-Indic digits too); 0 when it is no number.
double typedAmount(const QLineEdit* field);

// One quantity field per line of the document, by the line's id.
class ReturnQuantities {
public:
    void add(long long lineId, QLineEdit* field) { fields_[lineId] = field; }
    QLineEdit* field(long long lineId) const;
    // The sum over the lines of the typed quantity times the line's price, not rounded.
    double value(const std::vector<Row>& lines, const char* priceKey) const;
    // {idKey: the line's id, "quantity"} for each line with a quantity above 0, in the lines' order.
    std::vector<Json> returned(const std::vector<Row>& lines, const char* idKey) const;

private:
    std::map<long long, QLineEdit*> fields_;
};

// A borderless scroll area over a column whose rows are inserted above a closing stretch. It is
// no stop of the Tab order: the fields in it are.
QWidget* scrolledColumn(QVBoxLayout*& column, int margin);

// Enter as the dialogs take it: on any button of the page (made by now) it presses that button,
// and in `last`, the field before the confirm button, it presses `confirm`.
void enterConfirms(QWidget* page, QLineEdit* last, QPushButton* confirm);
// Enter on the button, while it has the focus, presses it as Space does.
void enterPresses(QAbstractButton* button);

// Awaits the posting; a failure shows its text over the page (while it exists). True when posted.
QCoro::Task<bool> postDocument(QWidget* page, QCoro::Task<Json> posting);
// Closes a pushed page with the result true.
void closeSaved(QWidget* page);

}  // namespace tpos
