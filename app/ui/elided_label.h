#pragma once
// One line of plain text cut with an ellipsis at the width it is given, at the start of its line
// in the label's direction. It takes whatever width its layout gives it.
#include <QLabel>
#include <QString>

namespace tpos {

class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);
    // The text as drawn at the label's width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tpos
