#pragma once
// A cart: the lines of an invoice being entered, one line per product, in the order they were
// first added; a changed line is a fresh copy put under the same key, so it keeps its place. The
// till's held invoices and the purchase editor keep their lines in one. No widgets and no
// database.
#include <optional>
#include <utility>
#include <vector>

#include "common/json.h"

namespace tpos {

// A cart line is a copy of the product row plus cart_quantity and, optionally, a price override.
double lineQuantity(const Json& line);
std::optional<double> linePrice(const Json& line);
long long rowId(const Json& row);

// The pieces (base units) a line holds, as the sale operation counts them: its quantity
// (cart_quantity, else quantity) × its factor (conversion_factor, else the product row's
// sale_factor, else 1). A stored sale line and a till's cart line alike.
double linePieces(const Json& line);

// Unit price: the override; else the wholesale price on a wholesale invoice when above 0; else
// the sale price.
double unitPrice(const Json& line, bool wholesale);

class Cart {
public:
    Cart();
    // Tells this cart apart from every other made in this run, wherever it moves in the list.
    long long serial() const { return serial_; }
    // Tells a line apart from every other made in this run: a changed line keeps it, a line
    // removed and added again, or added after a clear, has a new one. 0 when the product has no line.
    long long lineSerial(long long id) const;
    const std::vector<std::pair<long long, Json>>& lines() const { return lines_; }
    bool empty() const { return lines_.empty(); }
    size_t size() const { return lines_.size(); }
    const Json* find(long long id) const;
    // Puts a line under its key: in place of the line there, else at the end.
    void put(long long id, Json line);
    bool remove(long long id);
    void clear() {
        lines_.clear();
        lineSerials_.clear();
    }
    std::vector<long long> ids() const;
    // The pieces of its lines (linePieces): a carton of twelve counts twelve.
    double pieces() const;

private:
    long long serial_;
    std::vector<std::pair<long long, Json>> lines_;
    std::vector<long long> lineSerials_;  // beside lines_, one each
};

// A line's amount and a cart's total as the sale operation stores them (lineAmount): what the
// cart shows is what it posts.
double lineTotal(const Json& line, bool wholesale);
double cartTotal(const Cart& cart, bool wholesale);

}  // namespace tpos
