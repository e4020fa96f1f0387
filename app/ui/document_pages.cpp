/*
 * Turns the quantities typed into a document page into a value and a list of returned lines, and
 * carries the page through its posting. ReturnQuantities finds each field by line id while the
 * callers pass the lines, so both results follow the lines' order. A page awaits postDocument()
 * and can call closeSaved() once that gives true. The Enter helpers work through event filters
 * owned by the page or button they serve.
 */
#include "ui/document_pages.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "common/number_text.h"
#include "ui/form_parts.h"
#include "ui/navigation.h"

namespace tpos {
namespace {

long long idOf(const Row& line) { return jsonInt(line.value("id", Json())); }

// Enter on a focused button presses it, as Space does.
class EnterPresses : public QObject {
public:
    using QObject::QObject;

protected:
    // The cast to a button below holds because this filter is installed on buttons only. Return
    // and Enter are consumed even when the button is disabled, so the key goes no further.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        auto* button = static_cast<QAbstractButton*>(watched);
        if (button->isEnabled()) button->click();
        return true;
    }
};

}  // namespace

double typedAmount(const QLineEdit* field) { return parseNumber(field->text()).value_or(0); }

QLineEdit* ReturnQuantities::field(long long lineId) const {
    const auto it = fields_.find(lineId);
    return it == fields_.end() ? nullptr : it->second;
}

double ReturnQuantities::value(const std::vector<Row>& lines, const char* priceKey) const {
    double sum = 0;
    for (const Row& line : lines) {
        // A line without a field adds nothing. Typing 2 at a price of 3.5 and 1 at a price of 4
        // gives 11.
        if (const QLineEdit* typed = field(idOf(line))) sum += typedAmount(typed) * jsonDouble(line.value(priceKey, Json()));
    }
    return sum;
}

std::vector<Json> ReturnQuantities::returned(const std::vector<Row>& lines, const char* idKey) const {
    std::vector<Json> kept;
    for (const Row& line : lines) {
        const QLineEdit* typed = field(idOf(line));
        // A missing field and a text that is no number both come to 0, which leaves the line out.
        const double quantity = typed != nullptr ? typedAmount(typed) : 0;
        if (quantity > 0) kept.push_back(Json{{idKey, idOf(line)}, {"quantity", quantity}});
    }
    return kept;
}

QWidget* scrolledColumn(QVBoxLayout*& column, int margin) {
    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* rows = new QWidget();
    column = new QVBoxLayout(rows);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(0);
    // Rows have to be inserted before this stretch, which holds them at the top; one appended
    // after it would sink to the bottom.
    column->addStretch(1);
    scroll->setWidget(rows);
    return scroll;
}

void enterPresses(QAbstractButton* button) { button->installEventFilter(new EnterPresses(button)); }

void enterConfirms(QWidget* page, QLineEdit* last, QPushButton* confirm) {
    auto* presses = new EnterPresses(page);
    // Finds the buttons that exist at this moment; one made later needs enterPresses().
    for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) button->installEventFilter(presses);
    QPointer<QPushButton> target(confirm);
    QObject::connect(last, &QLineEdit::returnPressed, confirm, [target] {
        if (target && target->isEnabled()) target->click();
    });
}

QCoro::Task<bool> postDocument(QWidget* page, QCoro::Task<Json> posting) {
    // The page may be closed while the posting runs; a failure then still gives false, with no
    // message.
    QPointer<QWidget> alive(page);
    try {
        co_await std::move(posting);
        co_return true;
    } catch (const std::exception& error) {
        if (alive) showMessage(alive, QString::fromStdString(error.what()));
    }
    co_return false;
}

void closeSaved(QWidget* page) {
    if (Navigator* navigator = Navigator::of(page)) navigator->pop(page, true);
}

}  // namespace tpos
