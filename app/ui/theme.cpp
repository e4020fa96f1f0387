#include "ui/theme.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace tpos::theme {
namespace {

bool isValueBox(const QObject* object) {
    return qobject_cast<const QComboBox*>(object) != nullptr || qobject_cast<const QAbstractSpinBox*>(object) != nullptr;
}

bool insideScrollArea(const QWidget* widget) {
    for (const QWidget* w = widget->parentWidget(); w != nullptr && !w->isWindow(); w = w->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(w) != nullptr) return true;
    }
    return false;
}

// A closed combo box or a spin box inside a scrolling page never takes the wheel, focused or
// not: the wheel scrolls the page, so a value changes only by a click or a key, never as the
// wheel passes over it. The wheel gives them no focus either.
class WheelGuard : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Polish && isValueBox(watched)) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
        } else if (event->type() == QEvent::Wheel && isValueBox(watched)) {
            auto* widget = static_cast<QWidget*>(watched);
            if (insideScrollArea(widget)) {
                event->ignore();  // passed on to the parents, up to the scrolling page
                return true;
            }
        }
        return false;
    }
};

// A push button's label is laid out beside its icon for the button's own direction, then drawn
// with an alignment that the painter mirrors when its direction (the application's) is right to
// left. Drawn in the button's direction, the label stays beside its icon, the two centred
// together, whatever the application's and the button's directions.
class ButtonLabelStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette, bool enabled,
                      const QString& text, QPalette::ColorRole role) const override {
        const auto* button = dynamic_cast<const QPushButton*>(painter->device());
        if (button == nullptr || button->icon().isNull() || painter->layoutDirection() == button->layoutDirection()) {
            QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, text, role);
            return;
        }
        painter->save();
        painter->setLayoutDirection(button->layoutDirection());
        QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, text, role);
        painter->restore();
    }
};

}  // namespace

void apply(QApplication& app) {
    static WheelGuard* wheelGuard = nullptr;
    if (wheelGuard == nullptr) {
        wheelGuard = new WheelGuard();
        wheelGuard->setParent(&app);
        app.installEventFilter(wheelGuard);
    }
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(new ButtonLabelStyle(fusion));
    QFont font = app.font();
    font.setFamilies({QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans Arabic"),
                      QStringLiteral("Noto Naskh Arabic")});
    font.setPixelSize(14);
    app.setFont(font);

    QPalette palette = app.style()->standardPalette();
    palette.setColor(QPalette::Window, pageBackground);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, paleBlue);
    palette.setColor(QPalette::Highlight, blue);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Button, Qt::white);
    palette.setColor(QPalette::ButtonText, navy);
    palette.setColor(QPalette::WindowText, navy);
    palette.setColor(QPalette::Text, navy);
    palette.setColor(QPalette::Link, blue);
    palette.setColor(QPalette::PlaceholderText, lightGrey);
    app.setPalette(palette);

    app.setStyleSheet(QStringLiteral(R"(
QLineEdit, QPlainTextEdit, QTextEdit, QAbstractSpinBox, QComboBox {
    background: white; border: 1px solid #D5DBE6; border-radius: 10px; padding: 7px 10px;
    selection-background-color: #2563EB;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QAbstractSpinBox:focus, QComboBox:focus {
    border: 1.5px solid #2563EB;
}
QLineEdit:disabled { background: #F3F5FA; color: #9AA3B2; }
QPushButton {
    background: white; border: 1px solid #D5DBE6; border-radius: 10px; padding: 8px 16px; color: #0F1E3C;
    text-align: center; /* an icon and its label laid out as one group, centred (see ButtonLabelStyle) */
}
QPushButton:hover { background: #EEF3FE; }
QPushButton[primary="true"] {
    background: #2563EB; border: none; color: white; font-weight: 600;
}
QPushButton[primary="true"]:hover { background: #1D4FD7; }
QPushButton[primary="true"]:disabled { background: #93B0F2; }
QFrame[card="true"] { background: white; border: 1px solid #D5DBE6; border-radius: 16px; }
QToolTip { color: white; background: #0F1E3C; border: none; padding: 4px 8px; }
)"));
}

void makeCard(QWidget* widget) { widget->setProperty("card", true); }

void makePrimary(QWidget* button, bool primary) { button->setProperty("primary", primary); }

}  // namespace tpos::theme
