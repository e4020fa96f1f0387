#pragma once
// The till's held invoices: several carts open at once, each with its price mode and its paid
// text, one of them active. A cart keeps its lines in the order they were first added, one line
// per product; a changed line is a fresh copy put under the same key, so it keeps its place.
// No widgets and no database: the till's state and the tests drive it directly.
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"

namespace tpos {

// A cart line is a copy of the product row plus cart_quantity and, optionally, a price override.
double lineQuantity(const Json& line);
std::optional<double> linePrice(const Json& line);
long long rowId(const Json& row);

// Unit price: the override; else the wholesale price on a wholesale invoice when above 0; else
// the sale price.
double unitPrice(const Json& line, bool wholesale);

class Cart {
public:
    Cart();
    // Tells this cart apart from every other made in this run, wherever it moves in the list.
    long long serial() const { return serial_; }
    const std::vector<std::pair<long long, Json>>& lines() const { return lines_; }
    bool empty() const { return lines_.empty(); }
    size_t size() const { return lines_.size(); }
    const Json* find(long long id) const;
    // Puts a line under its key: in place of the line there, else at the end.
    void put(long long id, Json line);
    bool remove(long long id);
    void clear() { lines_.clear(); }
    std::vector<long long> ids() const;
    // The sum of cart_quantity (pieces, not lines).
    double pieces() const;

private:
    long long serial_;
    std::vector<std::pair<long long, Json>> lines_;
};

// A cart's total at its unit prices, not rounded; and as the sale operation posts it: each line
// rounded to cents, then the sum.
double cartTotal(const Cart& cart, bool wholesale);
double cartSaleTotal(const Cart& cart, bool wholesale);

class HeldInvoices {
public:
    HeldInvoices();

    // The three lists always have the same length, at least 1.
    std::vector<Cart> carts;
    std::vector<bool> wholesaleFlags;
    std::vector<QString> paidTexts;
    int active = 0;

    int count() const { return static_cast<int>(carts.size()); }
    Cart& activeCart() { return carts[static_cast<size_t>(activeIndex())]; }
    const Cart& activeCart() const { return carts[static_cast<size_t>(activeIndex())]; }
    bool activeWholesale() const { return wholesaleFlags[static_cast<size_t>(activeIndex())]; }
    QString& activePaidText() { return paidTexts[static_cast<size_t>(activeIndex())]; }
    // The active index held to 0..count-1.
    int activeIndex() const;
    // The cart of that serial, none once it is closed or replaced.
    Cart* findCart(long long serial);

    // Unit price and total of the active invoice (not rounded).
    double itemPrice(const Json& line) const { return unitPrice(line, activeWholesale()); }
    double total() const;
    // The total as the sale operation posts it: each line rounded to cents, then the sum.
    double saleTotal() const;

    // Adds q to the line of that product in the active cart (keeping its override), or a new line.
    void addQuantity(const Json& product, double quantity);
    // Above 0 replaces the line by a copy with that quantity; 0 or less removes it. False when
    // the product has no line.
    bool setQuantity(long long id, double quantity);
    bool setPrice(long long id, double price);

    void newDraft();
    enum class Close { Closed, HasLines, OnlyOne };
    Close close(int index);
    void selectRelative(int delta);
    void select(int index);
    void toggleWholesale();
    void setWholesale(bool wholesale);

    // The pos_drafts text of every held invoice.
    std::string storeText() const;
    // Reads a pos_drafts text against the current product rows (by id). An empty, unreadable or
    // malformed text changes nothing and gives false; so does a readable one with no held
    // invoice. Otherwise carts and flags are replaced, every paid text is emptied, and true.
    bool restore(const std::string& text, const std::function<const Json*(long long id)>& product);
};

}  // namespace tpos
