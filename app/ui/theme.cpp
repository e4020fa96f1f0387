#include "ui/theme.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace tpos::theme {

void apply(QApplication& app) {
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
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

void makePrimary(QWidget* button) { button->setProperty("primary", true); }

}  // namespace tpos::theme
