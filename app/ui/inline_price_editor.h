#pragma once
// The small price field inside a line of a wide invoice (the till's lines, the purchase editor's).
// Every value that reads as a price of 0 or more is reported at once; the typed text stays as it
// is while the field has the focus, and shows the owner's price again when the focus leaves.
// Focused, the price shows without its grouping commas, so it is edited as the digits it stands
// for; the whole text is selected by the click or the key that brings the focus, before any key
// typed after it is read.
#include <QLineEdit>

#include <functional>

class QLabel;

namespace tpos {

class InlinePriceEditor : public QLineEdit {
    Q_OBJECT
public:
    // Only these characters can be typed or pasted; any other is dropped.
    static bool isAllowedCharacter(QChar c);

    explicit InlinePriceEditor(double price, QWidget* parent = nullptr);

    double price() const { return price_; }
    // The owner's price: shown at once unless the field has the focus (the user's text stays).
    void setPrice(double price);

    // Called with each valid value typed (0 or more).
    std::function<void(double)> onChanged;
    // Called each time the field gains the focus.
    std::function<void()> onFocused;
    // Called when Enter ends the editing (the field has let the focus go).
    std::function<void()> onFinished;

    // Takes the focus and selects the whole text, so the next key typed replaces the price.
    void requestFocus();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void edited(const QString& text);

    double price_;
    QLabel* prefix_ = nullptr;
};

}  // namespace tpos
