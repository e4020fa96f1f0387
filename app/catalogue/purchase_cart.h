#pragma once
// The lines of a purchase invoice being entered, and the held draft of a new one. No widgets and
// no database: the purchase editor draws it and writes the draft text it gives; tests drive it
// directly.
//
// A line is a map with product_id, name, quantity (purchase units), cost_price (per purchase
// unit), sale_price, wholesale_price and conversion_factor (base units per purchase unit), in that
// order: the members the purchase operation reads. One line per product, in the order products
// were first added; a changed line keeps its place.
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "ui/cart.h"

namespace tpos {

// What the held draft keeps beside the lines, as the fields hold it (untrimmed).
struct PurchaseDraftFields {
    std::optional<long long> supplierId;
    QString supplierName;
    QString paid;
    std::optional<QDateTime> dueDate;
};

// A product row's purchase factor: base units in one purchase unit, 1 when it has none.
double purchaseFactorOf(const Row& product);
// A stored date or date-time text as a date-time; none when absent or not a date.
std::optional<QDateTime> dateTimeOf(const Json& value);

class PurchaseCart {
public:
    const std::vector<std::pair<long long, Json>>& lines() const { return cart_.lines(); }
    const Json* find(long long productId) const { return cart_.find(productId); }
    bool empty() const { return cart_.empty(); }
    size_t size() const { return cart_.size(); }
    std::vector<long long> ids() const { return cart_.ids(); }

    // Adds `amount` purchase units of a product row. Again for a product with a line: the line
    // keeps its cost and prices and takes the row's name and factor.
    void addLine(const Row& product, double amount = 1);
    // The lines of another cart made later on top of these: a product with a line here grows by
    // the later quantity, the others are added after.
    void addOnTop(const PurchaseCart& later);
    // Puts a line as it is (a stored line of a corrected invoice, a restored draft line).
    void put(long long productId, Json line) { cart_.put(productId, std::move(line)); }
    // Adds delta to the quantity; a quantity of 0 or less removes the line. False without a line.
    bool changeLineQuantity(long long productId, double delta);
    // Sets the quantity; 0 or less removes the line. False without a line.
    bool setQuantity(long long productId, double quantity);
    bool remove(long long productId) { return cart_.remove(productId); }
    void clear() { cart_.clear(); }
    // A cost of 0 or more. False without a line or for another value.
    bool setCost(long long productId, double cost);
    // The price dialog's values: applied only with a quantity above 0 and every price 0 or more.
    bool setLine(long long productId, double quantity, double cost, double sale, double wholesale);

    // The invoice's total as the purchase operation posts it (purchaseTotal).
    double total() const;
    double totalQuantity() const;
    // The lines in cart order, as the purchase operation takes them.
    std::vector<Json> items() const;

    // A stored line of a corrected invoice as a cart line; the product row (none when it is no
    // longer active) fills missing prices.
    static Json storedLine(const Row& stored, const Row* product);

    // The text of the setting purchase_draft: "" when there is no line and the supplier name is
    // blank, else the draft object with its numbers written with a fraction part.
    std::string draftText(const PurchaseDraftFields& fields) const;
    // Reads a held draft into the fields and the lines, in member order; lines of products that
    // `product` does not know are dropped. False when the text is no readable draft: what was
    // read before the fault stays. An empty text reads nothing and is not a fault.
    bool restoreDraft(const std::string& text, const std::function<const Row*(long long)>& product,
                      PurchaseDraftFields& fields);

private:
    Cart cart_;
};

}  // namespace tpos
