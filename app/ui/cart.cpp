/*
 * Reads quantities, prices and ids out of JSON rows whose fields may be missing or not numbers,
 * and keeps a cart's lines in the order they were first added. Lookups scan the lines one by one.
 * lines_ and lineSerials_ are parallel, so whatever adds or removes a line must change both at the
 * same index. The totals build on the same line readers, lineQuantity() and unitPrice().
 */
#include "ui/cart.h"

#include <algorithm>
#include <atomic>

#include "common/money.h"

namespace tpos {
namespace {

double numberOr(const Json& row, const char* key, double fallback) {
    const auto it = row.find(key);
    if (it == row.end() || !it->is_number()) return fallback;
    return it->get<double>();
}

}  // namespace

double lineQuantity(const Json& line) { return numberOr(line, "cart_quantity", 0); }

double linePieces(const Json& line) {
    // The presence of cart_quantity decides, not its type: a null there counts as 0 and does not
    // fall back to quantity. A cart_quantity of 2 with a conversion_factor of 12 gives 24 pieces.
    const double quantity = line.contains("cart_quantity") ? lineQuantity(line) : numberOr(line, "quantity", 0);
    return quantity * numberOr(line, "conversion_factor", numberOr(line, "sale_factor", 1));
}

std::optional<double> linePrice(const Json& line) {
    const auto it = line.find("price");
    if (it == line.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

long long rowId(const Json& row) {
    const auto it = row.find("id");
    if (it == row.end() || !it->is_number()) return 0;
    return it->is_number_integer() ? it->get<long long>() : static_cast<long long>(it->get<double>());
}

double unitPrice(const Json& line, bool wholesale) {
    // An override of 0 still wins, since the optional tells a price of 0 from no price.
    if (const auto price = linePrice(line)) return *price;
    const double wholesalePrice = numberOr(line, "wholesale_price", 0);
    if (wholesale && wholesalePrice > 0) return wholesalePrice;
    return numberOr(line, "sale_price", 0);
}

namespace {

long long nextSerial() {
    // Counts from 1, which leaves 0 free to mean "no line". Carts and lines draw from the same
    // counter.
    static std::atomic<long long> next = 0;
    return ++next;
}

}  // namespace

Cart::Cart() : serial_(nextSerial()) {}

long long Cart::lineSerial(long long id) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].first == id) return lineSerials_[i];
    }
    return 0;
}

const Json* Cart::find(long long id) const {
    for (const auto& [key, line] : lines_) {
        if (key == id) return &line;
    }
    return nullptr;
}

void Cart::put(long long id, Json line) {
    for (auto& [key, held] : lines_) {
        if (key == id) {
            // Returns before a serial is drawn: the changed line keeps the one it has.
            held = std::move(line);
            return;
        }
    }
    lines_.emplace_back(id, std::move(line));
    lineSerials_.push_back(nextSerial());
}

bool Cart::remove(long long id) {
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].first != id) continue;
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
        lineSerials_.erase(lineSerials_.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    return false;
}

std::vector<long long> Cart::ids() const {
    std::vector<long long> out;
    out.reserve(lines_.size());
    for (const auto& entry : lines_) out.push_back(entry.first);
    return out;
}

double Cart::pieces() const {
    double sum = 0;
    for (const auto& entry : lines_) sum += linePieces(entry.second);
    return sum;
}

double lineTotal(const Json& line, bool wholesale) { return lineAmount(lineQuantity(line), unitPrice(line, wholesale)); }

double cartTotal(const Cart& cart, bool wholesale) {
    double sum = 0;
    for (const auto& entry : cart.lines()) sum += lineTotal(entry.second, wholesale);
    // Adding doubles can leave a residue (0.1 + 0.2 gives 0.30000000000000004), so the sum is
    // rounded too.
    return roundMoney(sum);
}

}  // namespace tpos
