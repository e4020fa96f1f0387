#include "common/money.h"

#include <algorithm>
#include <cmath>

namespace tpos {

double roundMoney(double x) { return std::round(x * 100) / 100; }

double lineAmount(double quantity, double price) { return roundMoney(quantity * price); }

double sumOfProducts(const std::vector<std::pair<double, double>>& lines) {
    std::vector<double> terms;
    terms.reserve(lines.size() * 2);
    double plain = 0;
    for (const auto& [quantity, price] : lines) {
        const double product = quantity * price;
        plain += product;
        terms.push_back(product);
        terms.push_back(std::fma(quantity, price, -product));  // exact: what the product rounded away
    }
    if (!std::isfinite(plain)) return plain;  // an infinite stored number: no cent to keep
    // One order of the terms' own makes the sum independent of the order of the lines.
    std::sort(terms.begin(), terms.end(), [](double a, double b) {
        const double x = std::fabs(a);
        const double y = std::fabs(b);
        return x != y ? x < y : a < b;
    });
    double sum = 0;
    double lost = 0;  // Neumaier's compensation: the low bits each addition dropped
    for (const double term : terms) {
        const double next = sum + term;
        lost += std::fabs(sum) >= std::fabs(term) ? (sum - next) + term : (term - next) + sum;
        sum = next;
    }
    return sum + lost;
}

}  // namespace tpos
