#include "common/money.h"

#include <cmath>

namespace tpos {

double roundMoney(double x) { return std::round(x * 100) / 100; }

}  // namespace tpos
