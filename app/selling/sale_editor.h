#pragma once
// The state of the sale edit page without a display: the catalogue and customers it offers, the
// sale's lines (in their order), the customer, the paid text and the search, and the arguments
// that post the corrected sale. Lines are till cart lines (a copy of the product row with
// cart_quantity and price), so the totals and the sale arguments are the till's own; each also
// carries its unit (conversion_factor) and, when it was stored, its stored line (sale_item_id).
// Lines are keyed by the editor's own key, not by product: two lines of one product stay two.
#include <QString>

#include <optional>
#include <vector>

#include "business/sales.h"
#include "common/json.h"
#include "selling/held_invoices.h"
#include "selling/pos_state.h"
#include "selling/sale_line_units.h"

namespace tpos {

class SaleEditor {
public:
    explicit SaleEditor(Row sale);

    const Row& sale() const { return sale_; }
    long long saleId() const { return rowId(sale_); }

    // Takes what the page read when it opened. Each stored item becomes a line as it was sold: its
    // quantity and price in its own unit, its factor and its stored line, in the items' order. An
    // item whose product is not among the products (deactivated or deleted since) is kept as it
    // was stored, marked unavailable, so that saving cannot drop it unseen: the sale operation
    // refuses it until the user removes the line. A customer of the sale that is no longer active
    // stays a choice under the name stored on the sale.
    void take(std::vector<Row> products, std::vector<Row> customers, const std::vector<Row>& items);

    const CatalogueIndex& catalogue() const { return catalogue_; }
    const std::vector<Row>& customers() const { return customers_; }
    // The lines by their keys.
    const Cart& lines() const { return lines_; }
    // The line was kept from the stored sale although its product is no longer offered.
    static bool unavailable(const Json& line);

    std::optional<long long> customerId;
    QString paidText;
    QString query;
    // The due date's first 10 characters (year-month-day); none when missing or unreadable.
    std::optional<QString> dueDate;

    // The first `limit` products whose name contains the trimmed query, or whose normalised
    // barcode contains the normalised query, without regard to case; every product for a blank
    // query.
    std::vector<const Row*> searchResults(int limit) const;
    // The product that Enter in the search field adds: the first whose name (trimmed) equals the
    // text (trimmed) without regard to case, or whose normalised barcode equals the text's.
    const Row* submitted(const QString& text) const;
    // The first product, in loaded order, whose normalised barcode is the code read (letter case
    // aside); none when no product carries it.
    const Row* scanned(const QString& code) const;
    // The product's first line, in the lines' order; none when no line holds it.
    const Json* firstLineOf(long long productId) const;
    bool hasLine(long long productId) const { return firstLineOf(productId) != nullptr; }
    // One more of the product in its sale unit: its first line in that unit grows by 1 at the
    // line's price; else a new line of 1 in that unit at its sale_price (also on a wholesale sale).
    void change(const Row& product);
    bool remove(long long key) { return lines_.remove(key); }

    // The line dialog's texts for a line, and their result: a field left as it was filled keeps
    // the line's own value (so 0.126 stays 0.126); a quantity above 0 and a price of 0 or more
    // change the line, in its own unit; anything else changes nothing. Without the right to change
    // prices the line keeps its price whatever the field holds.
    struct LineTexts {
        QString quantity;
        QString price;
    };
    static LineTexts lineTexts(const Json& line);
    bool applyLineEdit(long long key, const LineTexts& typed, bool mayChangePrice);

    // Something differs from what the page opened with: a line, the customer or the paid text.
    bool changed() const;

    // The lines' total as the sale stores it (each line to the cent, then the sum).
    double total() const;
    // The paid text as a money field reads it (typedMoney): 0 when empty, none when it is no number.
    std::optional<double> paid() const;
    // The corrected sale: "نقدي" when the total as the sale posts it (each line rounded to
    // cents) is paid within the tolerance, else "آجل"; the sale's price mode, due date and note.
    // A paid text that is no number is refused (InvalidArgument naming the field), not read as 0.
    SaveSaleArgs saveArgs(std::optional<long long> userId) const;

    // The paid field's label, which its refusal names.
    static QString paidLabel();

private:
    Row sale_;
    CatalogueIndex catalogue_;
    std::vector<Row> customers_;
    Cart lines_;
    long long lastKey_ = 0;
    // What the page opened with, to tell a change.
    std::vector<Json> openedLines_;
    std::optional<long long> openedCustomer_;
    QString openedPaid_;
};

}  // namespace tpos
