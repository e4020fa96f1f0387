#pragma once
// The one rounding of amounts: what operations store and what pages and reads show as their sums.
#include <utility>
#include <vector>

namespace tpos {

// Two amounts or quantities count as equal, or a rest as used up, within this; only where a
// rule names it. Every other comparison is exact.
inline constexpr double kTolerance = 0.000001;

// Two decimals, halves away from zero: round(x * 100) / 100.
double roundMoney(double x);

// A document line's amount as it is stored: quantity × unit price, to the cent. A document's
// total is the sum of its lines' amounts, to the cent; whatever shows a total before posting it
// sums the same amounts, so the figure shown is the figure posted.
double lineAmount(double quantity, double price);

// The sum of quantity × price over the lines, one figure whatever order the lines come in: each
// product split exactly into its rounded value and its rounding error, and all of them added
// smallest first with compensation. The same stock read in two orders shows the same cent.
double sumOfProducts(const std::vector<std::pair<double, double>>& lines);

}  // namespace tpos
