#include "common/money.h"

#include <cmath>

namespace tpos {

double roundMoney(double x) { return std::round(x * 100) / 100; }

double lineAmount(double quantity, double price) { return roundMoney(quantity * price); }

}  // namespace tpos
