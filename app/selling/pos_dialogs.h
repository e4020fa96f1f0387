#pragma once
#include <QString>
#include <QWidget>

namespace tpos {

// One row of the completion dialog: the label at the start, money of the amount's absolute value
// at the end; strong sets both in the heaviest weight.
QWidget* balanceRow(const QString& label, double amount, bool strong = false);

}  // namespace tpos
