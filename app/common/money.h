#pragma once
// The one rounding of amounts: what operations store and what pages and reads show as their sums.

namespace tpos {

// Two decimals, halves away from zero: round(x * 100) / 100.
double roundMoney(double x);

}  // namespace tpos
