/*
 * Turns a three-quarter arc by 12 degrees on every 30 ms tick, so a full turn takes 30 ticks or
 * about 0.9 s; the timer runs only between setSpinning(true) and setSpinning(false).
 */
#include "ui/busy_spinner.h"

#include <QPainter>

namespace tpos {

BusySpinner::BusySpinner(QWidget* parent, QColor colour, int diameter) : QWidget(parent), colour_(colour) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_.setInterval(30);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 12) % 360;
        update();
    });
}

void BusySpinner::setSpinning(bool on) {
    setVisible(on);
    if (on) {
        timer_.start();
    } else {
        timer_.stop();
    }
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double pen = width() / 8.0;
    p.setPen(QPen(colour_, pen, Qt::SolidLine, Qt::RoundCap));
    // Half the pen lies outside the arc's line; a 20 px widget has a pen of 2.5 and an inset of 3,
    // so nothing is clipped.
    const double inset = pen + 0.5;
    p.drawArc(QRectF(inset, inset, width() - 2 * inset, height() - 2 * inset), -angle_ * 16, 270 * 16);
}

}  // namespace tpos
