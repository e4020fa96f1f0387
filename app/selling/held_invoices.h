#pragma once
// The till's held invoices: several carts open at once, each with its price mode and its paid
// text, one of them active. No widgets and no database: the till's state and the tests drive it
// directly.
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"
#include "ui/cart.h"

namespace tpos {

// A line a sale takes out of the held invoice it was rung up in: the line as it was when the sale
// began (its product and its serial in the cart) and the quantity sold.
struct SoldLine {
    long long productId = 0;
    long long line = 0;
    double quantity = 0;
};
using SoldLines = std::vector<SoldLine>;
// The lines of a cart as a sale of it takes them.
SoldLines soldLines(const Cart& cart);

// A sale being saved from a held invoice. Its lines leave the stored held invoices in the very
// transaction that saves it, and every store of the held invoices written after that transaction
// committed leaves them out too, whenever it was issued: a line never stays held once sold, nor
// leaves before.
struct SaleUnderWay {
    long long cartSerial = 0;
    SoldLines sold;
    std::atomic<bool> committed = false;  // set on the database thread as the sale commits
};

// What a read of the held invoices' store could not read, and so left out.
struct UnreadableHeld {
    bool whole = false;      // the text is no store at all: nothing of it could be read
    int invoices = 0;        // invoices that could not be read (not an object, or their lines no list)
    std::vector<int> lines;  // for each line that could not be read, the held invoice it was in
    bool any() const { return whole || invoices > 0 || !lines.empty(); }
};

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
    // A line of that product is held in some invoice.
    bool holds(long long productId) const;

    // Unit price, line amount and total of the active invoice, the amounts as the sale operation
    // stores them.
    double itemPrice(const Json& line) const { return unitPrice(line, activeWholesale()); }
    double lineTotal(const Json& line) const { return tpos::lineTotal(line, activeWholesale()); }
    double total() const;

    // Adds q to the line of that product in the active cart (keeping its override), or a new line.
    void addQuantity(const Json& product, double quantity);
    // Above 0 replaces the line by a copy with that quantity; 0 or less removes it. False when
    // the product has no line.
    bool setQuantity(long long id, double quantity);
    bool setPrice(long long id, double price);
    // The line's price override as it was: that price, or none.
    bool restorePrice(long long id, std::optional<double> price);

    void newDraft();
    enum class Close { Closed, HasLines, OnlyOne };
    Close close(int index);
    void selectRelative(int delta);
    void select(int index);
    void toggleWholesale();
    void setWholesale(bool wholesale);

    // The pos_drafts text of every held invoice.
    std::string storeText() const;

    // The sales being saved from these invoices, until each is settled.
    std::vector<std::shared_ptr<SaleUnderWay>> underWay;
    // The lines sold leave the invoice they came from (its paid text emptied), even when another
    // invoice became active meanwhile. Each leaves as the line it was: a line that grew keeps what
    // it grew by, one lowered or removed meanwhile leaves whole, and a line added since (the
    // product scanned again after a clear or a removal) stays.
    void takeOut(long long cartSerial, const SoldLines& sold);
    // The sale's save ended: its lines out when it committed; it is no longer under way.
    void settle(const std::shared_ptr<SaleUnderWay>& sale);
    // Reads a pos_drafts text against the current product rows (by id). An invoice or a line that
    // cannot be read is left out, and the rest is read: one unreadable part never takes the others
    // with it. An empty text, one that is no store, or one with no invoice that can be read changes
    // nothing and gives false. Otherwise carts and flags are replaced, every paid text is emptied,
    // and true; `gone` then holds the held invoice and product id of each line left out because its
    // product is not among the rows. `unreadable` (whatever the answer) says what was left out
    // because it could not be read.
    bool restore(const std::string& text, const std::function<const Json*(long long id)>& product,
                 std::vector<std::pair<int, long long>>* gone = nullptr, UnreadableHeld* unreadable = nullptr);
};

// The held invoices as a store issued now leaves them, written when its turn comes on the database
// thread: less the lines of every sale under way that committed before it, and of `committing`,
// the sale it is written with. Made on the event loop's thread, read on the database thread.
class StoredDrafts {
public:
    explicit StoredDrafts(const HeldInvoices& invoices);
    std::string text(const SaleUnderWay* committing = nullptr) const;

private:
    std::string text_;                          // no sale under way: the text as it is now
    std::shared_ptr<const HeldInvoices> copy_;  // else a copy, its sales under way with it
};

}  // namespace tpos
