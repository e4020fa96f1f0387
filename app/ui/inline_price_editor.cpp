#include "ui/inline_price_editor.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>

#include "common/number_text.h"
#include "database/app_preferences.h"

namespace tpos {

bool InlinePriceEditor::isAllowedCharacter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'\u0660' && u <= u'\u0669') || u == u'.' || u == u',' ||
           u == u'\u066B' || u == u'\u066C';
}

InlinePriceEditor::InlinePriceEditor(double price, QWidget* parent) : QLineEdit(parent), price_(price) {
    setObjectName(QStringLiteral("inlinePriceEditor"));
    setLayoutDirection(Qt::LeftToRight);
    setAlignment(Qt::AlignCenter);
    setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    setTextMargins(0, 0, 0, 0);
    setStyleSheet(QStringLiteral("QLineEdit { padding: 7px 4px; border: 1px solid #D5DBE6; border-radius: 7px; "
                                 "background: white; font-size: 12px; }"
                                 "QLineEdit:focus { border: 2px solid #2563EB; }"));
    // The currency symbol stands before the number as a fixed prefix, outside the editable text.
    const QString symbol = QString::fromStdString(AppPreferences::instance().currencySymbol);
    if (!symbol.isEmpty()) {
        auto* prefix = new QLabel(symbol + u' ', this);
        prefix->setObjectName(QStringLiteral("currencyPrefix"));
        prefix->setTextFormat(Qt::PlainText);  // the symbol as typed in the settings
        prefix->setStyleSheet(QStringLiteral("color: #6B7280; font-size: 11px; background: transparent;"));
        prefix->setAttribute(Qt::WA_TransparentForMouseEvents);
        prefix->adjustSize();
        prefix->move(5, 0);
        prefix->setFixedHeight(sizeHint().height());
        prefix->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
        setTextMargins(prefix->width(), 0, 0, 0);
        prefix_ = prefix;
    }
    setText(smartNumber(price));
    connect(this, &QLineEdit::textEdited, this, &InlinePriceEditor::edited);
}

void InlinePriceEditor::setPrice(double price) {
    const bool differs = price != price_;
    price_ = price;
    if (hasFocus() || !differs) return;
    setText(smartNumber(price));
}

void InlinePriceEditor::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    if (prefix_ != nullptr) prefix_->setGeometry(5, 0, prefix_->width(), height());
}

void InlinePriceEditor::requestFocus() {
    setFocus(Qt::OtherFocusReason);
    selectAll();
}

void InlinePriceEditor::edited(const QString& typed) {
    // Pasted (and dropped) text arrives here: drop what is not allowed, keep the rest and the caret.
    QString kept;
    kept.reserve(typed.size());
    int caret = cursorPosition();
    for (qsizetype i = 0; i < typed.size(); ++i) {
        if (isAllowedCharacter(typed[i])) {
            kept += typed[i];
        } else if (i < cursorPosition()) {
            --caret;
        }
    }
    if (kept != typed) {
        setText(kept);
        setCursorPosition(qMax(0, caret));
    }
    const std::optional<double> value = parseNumber(kept);
    if (value && *value >= 0 && onChanged) onChanged(*value);
}

void InlinePriceEditor::focusInEvent(QFocusEvent* event) {
    // The price in force, without its grouping: a comma typed then is the person's own.
    if (text() == smartNumber(price_)) setText(ungroupedNumber(price_));
    QLineEdit::focusInEvent(event);
    if (onFocused) onFocused();
}

void InlinePriceEditor::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    setText(smartNumber(price_));
}

void InlinePriceEditor::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        clearFocus();
        if (onFinished) onFinished();
        return;
    }
    // A typed character that may not stand here is dropped before it changes anything.
    const QString typed = event->text();
    if (!typed.isEmpty() && typed[0].isPrint() && !(event->modifiers() & Qt::ControlModifier) &&
        std::none_of(typed.begin(), typed.end(), isAllowedCharacter)) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void InlinePriceEditor::mousePressEvent(QMouseEvent* event) {
    // The press places the caret; the whole text is selected at once, so the keys typed after the
    // click replace it, however soon they come.
    QLineEdit::mousePressEvent(event);
    selectAll();
}

}  // namespace tpos
