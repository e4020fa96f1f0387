#pragma once
// The turning circle shown while something loads or runs: in a button (small and white) or in
// the middle of a page or list.
#include <QColor>
#include <QTimer>
#include <QWidget>

namespace tpos {

class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(QWidget* parent = nullptr, QColor colour = Qt::white, int diameter = 20);
    // Shows it turning, or hides it.
    void setSpinning(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
    QTimer timer_;
    int angle_ = 0;
};

}  // namespace tpos
