/*
 * Keeps several carts open at once in three parallel lists (cart, price mode, paid text) and works
 * on the one at the active index. Edits copy a line, change the copy and put it back into the
 * cart. storeText() and restore() turn the carts into JSON and back. A sale being saved stays in
 * underWay until settle(); meanwhile StoredDrafts keeps a copy of the invoices and leaves out the
 * lines of committed sales when its text is asked for.
 */
#include "selling/held_invoices.h"

#include <algorithm>
#include <optional>

#include "common/money.h"

namespace tpos {

HeldInvoices::HeldInvoices() : carts(1), wholesaleFlags{false}, paidTexts{QString()} {}

// active is a public field and may lie outside the list: with 2 invoices, 5 reads as 1. The clamp
// needs at least one invoice, which the constructor provides and close() preserves.
int HeldInvoices::activeIndex() const { return std::clamp(active, 0, count() - 1); }

// The pointer leads into carts, so it holds only until that list grows, shrinks or is replaced.
Cart* HeldInvoices::findCart(long long serial) {
    for (Cart& cart : carts) {
        if (cart.serial() == serial) return &cart;
    }
    return nullptr;
}

bool HeldInvoices::holds(long long productId) const {
    return std::any_of(carts.begin(), carts.end(), [productId](const Cart& cart) { return cart.find(productId) != nullptr; });
}

double HeldInvoices::total() const { return cartTotal(activeCart(), activeWholesale()); }

// A held line is copied as it stands, so its price override survives and the product passed in
// gives just the id. A held 2 plus 1.5 becomes 3.5; without a held line the count starts from 0.
void HeldInvoices::addQuantity(const Json& product, double quantity) {
    const long long id = rowId(product);
    Cart& cart = activeCart();
    const Json* held = cart.find(id);
    Json line = held != nullptr ? *held : product;
    line["cart_quantity"] = (held != nullptr ? lineQuantity(*held) : 0.0) + quantity;
    cart.put(id, std::move(line));
}

bool HeldInvoices::setQuantity(long long id, double quantity) {
    Cart& cart = activeCart();
    const Json* held = cart.find(id);
    if (held == nullptr) return false;
    // Written as a negation so that NaN removes the line too, as 0 and negative numbers do.
    if (!(quantity > 0)) return cart.remove(id);
    Json line = *held;
    line["cart_quantity"] = quantity;
    cart.put(id, std::move(line));
    return true;
}

bool HeldInvoices::setPrice(long long id, double price) {
    Cart& cart = activeCart();
    const Json* held = cart.find(id);
    // A price of 0 is accepted; a negative one or NaN is refused and the line stays as it was.
    if (held == nullptr || !(price >= 0)) return false;
    Json line = *held;
    line["price"] = price;
    cart.put(id, std::move(line));
    return true;
}

bool HeldInvoices::restorePrice(long long id, std::optional<double> price) {
    if (price) return setPrice(id, *price);
    Cart& cart = activeCart();
    const Json* held = cart.find(id);
    if (held == nullptr) return false;
    Json line = *held;
    // No override means no price key at all, so the key is erased and not set to 0, which would be
    // a price.
    line.erase("price");
    cart.put(id, std::move(line));
    return true;
}

void HeldInvoices::newDraft() {
    carts.emplace_back();
    wholesaleFlags.push_back(false);
    paidTexts.emplace_back();
    active = count() - 1;
}

// Closes an empty invoice and removes its place from the three lists together, which keeps them
// the same length. Lines are checked before the count, so a single invoice with lines answers
// HasLines. An index outside the list changes nothing.
HeldInvoices::Close HeldInvoices::close(int index) {
    if (index < 0 || index >= count()) return Close::OnlyOne;
    if (!carts[static_cast<size_t>(index)].empty()) return Close::HasLines;
    if (count() == 1) return Close::OnlyOne;
    carts.erase(carts.begin() + index);
    wholesaleFlags.erase(wholesaleFlags.begin() + index);
    paidTexts.erase(paidTexts.begin() + index);
    if (active > count() - 1) active = count() - 1;
    return Close::Closed;
}

void HeldInvoices::selectRelative(int delta) {
    const int n = count();
    // C++ keeps the sign in a remainder, hence the added n: from 0 of 3 with delta -1, -1 % 3 is
    // -1, plus 3 is 2, the last invoice.
    active = ((activeIndex() + delta) % n + n) % n;
}

void HeldInvoices::select(int index) { active = std::clamp(index, 0, count() - 1); }

void HeldInvoices::toggleWholesale() {
    const size_t i = static_cast<size_t>(activeIndex());
    wholesaleFlags[i] = !wholesaleFlags[i];
}

void HeldInvoices::setWholesale(bool wholesale) { wholesaleFlags[static_cast<size_t>(activeIndex())] = wholesale; }

// Writes ids, quantities and price overrides but no product data, which restore() takes from the
// current rows. Paid texts are not stored.
std::string HeldInvoices::storeText() const {
    Json drafts = Json::array();
    for (size_t i = 0; i < carts.size(); ++i) {
        Json items = Json::array();
        for (const auto& [id, line] : carts[i].lines()) {
            Json item = {{"id", id}, {"quantity", lineQuantity(line)}};
            if (const auto price = linePrice(line)) item["price"] = *price;
            items.push_back(std::move(item));
        }
        drafts.push_back(Json{{"wholesale", static_cast<bool>(wholesaleFlags[i])}, {"items", std::move(items)}});
    }
    return jsonText(Json{{"active", active}, {"drafts", std::move(drafts)}});
}

SoldLines soldLines(const Cart& cart) {
    SoldLines sold;
    for (const auto& [id, line] : cart.lines()) sold.push_back({id, cart.lineSerial(id), lineQuantity(line)});
    return sold;
}

// The serial tells the sold line from a later one of the same product. With 3 sold, a line now at
// 5 keeps 2, and one now at 2 gives -1 and is removed. The tolerance absorbs floating-point
// remainders.
void HeldInvoices::takeOut(long long cartSerial, const SoldLines& sold) {
    Cart* cart = findCart(cartSerial);
    if (cart == nullptr) return;
    for (const SoldLine& s : sold) {
        const Json* line = cart->find(s.productId);
        if (line == nullptr || cart->lineSerial(s.productId) != s.line) continue;
        const double left = lineQuantity(*line) - s.quantity;
        if (left <= kTolerance) {
            cart->remove(s.productId);
        } else {
            Json rest = *line;
            rest["cart_quantity"] = left;
            cart->put(s.productId, std::move(rest));
        }
    }
    // The cart's distance from the start of carts is its index, which the paid texts share.
    paidTexts[static_cast<size_t>(cart - carts.data())].clear();
}

// Once the sale is off the list, a StoredDrafts made later no longer subtracts it, which fits
// carts that have already lost its lines. A sale that did not commit leaves its lines held.
void HeldInvoices::settle(const std::shared_ptr<SaleUnderWay>& sale) {
    std::erase(underWay, sale);
    if (sale->committed) takeOut(sale->cartSerial, sale->sold);
}

StoredDrafts::StoredDrafts(const HeldInvoices& invoices) {
    if (invoices.underWay.empty()) {
        text_ = invoices.storeText();
    } else {
        // The text cannot be fixed yet, as a sale may commit before it is written. The copy shares
        // the SaleUnderWay objects, so text() sees a flag set after this point.
        copy_ = std::make_shared<const HeldInvoices>(invoices);
    }
}

std::string StoredDrafts::text(const SaleUnderWay* committing) const {
    if (!copy_) return text_;
    // takeOut() changes the invoices, so it works on a second copy and text() can be called again.
    HeldInvoices left = *copy_;
    for (const std::shared_ptr<SaleUnderWay>& sale : copy_->underWay) {
        if (sale->committed || sale.get() == committing) left.takeOut(sale->cartSerial, sale->sold);
    }
    return left.storeText();
}

bool HeldInvoices::restore(const std::string& text, const std::function<const Json*(long long id)>& products,
                           std::vector<std::pair<int, long long>>* gone, UnreadableHeld* unreadable) {
    UnreadableHeld dropped;
    const auto answer = [&dropped, unreadable](bool replaced) {
        if (unreadable != nullptr) *unreadable = dropped;
        return replaced;
    };
    if (text.empty()) return answer(false);
    // With exceptions turned off, text that is not JSON gives a discarded value, which fails the
    // is_object() test below.
    const Json stored = Json::parse(text, nullptr, false);
    const auto drafts = stored.is_object() ? stored.find("drafts") : stored.end();
    if (!stored.is_object() || (drafts != stored.end() && !drafts->is_array())) {
        dropped.whole = true;
        return answer(false);
    }
    // The invoice that was active, as a place among the stored ones; an unreadable one counts as 0.
    long long activeStored = 0;
    if (const auto it = stored.find("active"); it != stored.end() && it->is_number()) {
        activeStored = it->is_number_integer() ? it->get<long long>() : static_cast<long long>(it->get<double>());
    }
    // Everything is read into temporaries first: with nothing readable the invoices stay as they were.
    std::vector<Cart> readCarts;
    std::vector<bool> readFlags;
    std::vector<std::pair<int, long long>> left;
    std::optional<int> activeRead;
    long long place = -1;
    static const Json kNone = Json::array();  // an absent list: an empty one
    for (const Json& draft : drafts == stored.end() ? kNone : *drafts) {
        ++place;
        const auto items = draft.is_object() ? draft.find("items") : draft.end();
        if (!draft.is_object() || (items != draft.end() && !items->is_array())) {
            ++dropped.invoices;
            continue;
        }
        // The place among the invoices read so far, not among the stored ones: it is the index
        // that gone and unreadable report.
        const int at = static_cast<int>(readCarts.size());
        Cart cart;
        for (const Json& item : items == draft.end() ? kNone : *items) {
            const auto id = item.is_object() ? item.find("id") : item.end();
            const auto quantity = item.is_object() ? item.find("quantity") : item.end();
            const auto price = item.is_object() ? item.find("price") : item.end();
            if (!item.is_object() || id == item.end() || !id->is_number() ||
                (quantity != item.end() && !quantity->is_number()) ||
                (price != item.end() && !price->is_null() && !price->is_number())) {
                dropped.lines.push_back(at);
                continue;
            }
            const long long key = id->is_number_integer() ? id->get<long long>() : static_cast<long long>(id->get<double>());
            const double q = quantity == item.end() ? 0.0 : quantity->get<double>();
            // A missing quantity, 0 or less drops the line without reporting it as unreadable or
            // gone.
            if (!(q > 0)) continue;
            const Json* product = products(key);
            if (product == nullptr) {
                const std::pair<int, long long> line{at, key};
                if (std::find(left.begin(), left.end(), line) == left.end()) left.push_back(line);
                continue;
            }
            // Starts from the current product row, so just the quantity and the price override
            // come from the store.
            Json line = *product;
            line["cart_quantity"] = q;
            if (price != item.end() && !price->is_null()) line["price"] = price->get<double>();
            cart.put(key, std::move(line));
        }
        // Ends on the last readable invoice at or before the stored active one, or else on the
        // first readable one. With places 0, 1 and 2 stored, 1 active and 1 unreadable, place 0
        // sets it and place 2 is too late to replace it.
        if (!activeRead || place <= activeStored) activeRead = at;
        const auto wholesale = draft.find("wholesale");
        readCarts.push_back(std::move(cart));
        readFlags.push_back(wholesale != draft.end() && wholesale->is_boolean() && wholesale->get<bool>());
    }
    if (readCarts.empty()) return answer(false);
    carts = std::move(readCarts);
    wholesaleFlags = std::move(readFlags);
    paidTexts.assign(carts.size(), QString());
    active = activeRead.value_or(0);
    if (gone != nullptr) *gone = std::move(left);
    return answer(true);
}

}  // namespace tpos
