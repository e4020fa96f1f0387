/*
 * Keeps the lines of a purchase being entered as JSON objects keyed by product id, and turns them
 * into totals, item lists and a draft text that can be read back. Lines built from a product, a
 * stored row or a merge share one shape, while restored draft items go in as they were read. For
 * that reason the methods read a held line's numbers through a helper with a fallback. Edits copy
 * the held line, change the copy and put it back under the same id.
 */
#include "catalogue/purchase_cart.h"

#include <cmath>
#include <stdexcept>

#include "business/purchases.h"

namespace tpos {
namespace {

// The members draftText writes as doubles. A new numeric member of a line must be listed here as
// well to be written the same way.
const char* const kNumbers[] = {"quantity", "cost_price", "sale_price", "wholesale_price", "conversion_factor"};

// Absent, null and non-numeric members all give the fallback; a number held as text, such as "5",
// does too.
double numberOr(const Json& row, const char* key, double fallback) {
    const auto it = row.find(key);
    return it != row.end() && it->is_number() ? it->get<double>() : fallback;
}

// The single place that sets the shape of a line. A name that is not text becomes "", so readers
// of a built line can rely on a string.
Json line(long long id, const Json& name, double quantity, double cost, double sale, double wholesale, double factor) {
    Json out = Json::object();
    out["product_id"] = id;
    out["name"] = name.is_string() ? name : Json(std::string());
    out["quantity"] = quantity;
    out["cost_price"] = cost;
    out["sale_price"] = sale;
    out["wholesale_price"] = wholesale;
    out["conversion_factor"] = factor;
    return out;
}

// A member that must be text when present: "" when absent or null.
QString textMember(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (!it->is_string()) throw std::runtime_error(std::string(key) + " is not text");
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

double purchaseFactorOf(const Row& product) { return numberOr(product, "purchase_factor", 1); }

// Surrounding spaces are ignored. Anything but valid ISO text gives no date instead of an error,
// so a bad due date does not make restoreDraft fail.
std::optional<QDateTime> dateTimeOf(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(QString::fromStdString(value.get<std::string>()).trimmed(), Qt::ISODateWithMs);
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}

// The first add takes the prices from the product; a repeat raises the quantity and keeps the
// prices held, so a cost edited by hand survives. Name and factor are taken from the product each
// time.
void PurchaseCart::addLine(const Row& product, double amount) {
    const long long id = rowId(product);
    const double factor = purchaseFactorOf(product);
    const Json* existing = cart_.find(id);
    const double quantity = (existing != nullptr ? numberOr(*existing, "quantity", 0) : 0) + amount;
    // The product's cost is multiplied by the factor on the first add only: a cost of 2.5 with
    // factor 12 gives a line cost of 30. A held cost already includes it, and multiplying again
    // would give 360. The sale prices are not scaled.
    const double cost = existing != nullptr ? numberOr(*existing, "cost_price", 0) : numberOr(product, "cost_price", 0) * factor;
    const double sale = existing != nullptr ? numberOr(*existing, "sale_price", 0) : numberOr(product, "sale_price", 0);
    const double wholesale =
        existing != nullptr ? numberOr(*existing, "wholesale_price", 0) : numberOr(product, "wholesale_price", 0);
    cart_.put(id, line(id, product.value("name", Json()), quantity, cost, sale, wholesale, factor));
}

// Merges another cart into this one. With 2 held at cost 30 and 3 added at cost 28, the line
// becomes 5 at cost 30; a product not held yet is taken over whole, with its own prices.
void PurchaseCart::addOnTop(const PurchaseCart& later) {
    for (const auto& [id, added] : later.lines()) {
        const Json* held = cart_.find(id);
        if (held == nullptr) {
            cart_.put(id, added);
            continue;
        }
        // As adding the product again: the quantities add up, the held line keeps its prices and
        // takes the later name and factor.
        cart_.put(id, line(id, added.value("name", Json()), numberOr(*held, "quantity", 0) + numberOr(added, "quantity", 0),
                           numberOr(*held, "cost_price", 0), numberOr(*held, "sale_price", 0),
                           numberOr(*held, "wholesale_price", 0), numberOr(added, "conversion_factor", 1)));
    }
}

// Goes through setQuantity, so a change that reaches zero or less removes the line: 3 with a delta
// of -3 takes it out. False means the product has no line.
bool PurchaseCart::changeLineQuantity(long long productId, double delta) {
    const Json* existing = cart_.find(productId);
    if (existing == nullptr) return false;
    return setQuantity(productId, numberOr(*existing, "quantity", 0) + delta);
}

bool PurchaseCart::setQuantity(long long productId, double quantity) {
    const Json* existing = cart_.find(productId);
    if (existing == nullptr) return false;
    // Written as a negation so that NaN, which fails every comparison, also removes the line.
    // Removal counts as success and returns true.
    if (!(quantity > 0)) {
        cart_.remove(productId);
        return true;
    }
    Json copy = *existing;
    copy["quantity"] = quantity;
    cart_.put(productId, std::move(copy));
    return true;
}

bool PurchaseCart::setCost(long long productId, double cost) {
    const Json* existing = cart_.find(productId);
    // Zero is a valid cost; negative, NaN and infinite values leave the line as it was.
    if (existing == nullptr || !(cost >= 0) || !std::isfinite(cost)) return false;
    Json copy = *existing;
    copy["cost_price"] = cost;
    cart_.put(productId, std::move(copy));
    return true;
}

// All or nothing: one refused value leaves the whole line unchanged. Unlike setQuantity, a
// quantity of zero is refused here and does not remove the line.
bool PurchaseCart::setLine(long long productId, double quantity, double cost, double sale, double wholesale) {
    const Json* existing = cart_.find(productId);
    if (existing == nullptr || !(quantity > 0) || !(cost >= 0) || !(sale >= 0) || !(wholesale >= 0)) return false;
    Json copy = *existing;
    copy["quantity"] = quantity;
    copy["cost_price"] = cost;
    copy["sale_price"] = sale;
    copy["wholesale_price"] = wholesale;
    cart_.put(productId, std::move(copy));
    return true;
}

double PurchaseCart::total() const {
    std::vector<PurchaseAmount> amounts;
    amounts.reserve(cart_.size());
    for (const auto& [id, held] : cart_.lines()) amounts.push_back({numberOr(held, "quantity", 0), numberOr(held, "cost_price", 0)});
    return purchaseTotal(amounts);
}

// Adds the quantities as entered, without the conversion factor: 2 with factor 12 and 3 with
// factor 1 give 5.
double PurchaseCart::totalQuantity() const {
    double sum = 0;
    for (const auto& [id, held] : cart_.lines()) sum += numberOr(held, "quantity", 0);
    return sum;
}

std::vector<Json> PurchaseCart::items() const {
    std::vector<Json> out;
    out.reserve(cart_.size());
    for (const auto& entry : cart_.lines()) out.push_back(entry.second);
    return out;
}

// Builds a line from a saved purchase row. The cost is taken as stored, with no factor applied,
// unlike in addLine.
Json PurchaseCart::storedLine(const Row& stored, const Row* product) {
    // The stored price wins, then the product's current one, then 0 when product is null.
    auto price = [&](const char* key) {
        const auto it = stored.find(key);
        if (it != stored.end() && it->is_number()) return it->get<double>();
        return product != nullptr ? numberOr(*product, key, 0) : 0.0;
    };
    return line(jsonInt(stored.value("product_id", Json())), stored.value("product_name", Json()),
                jsonDouble(stored.value("quantity", Json())), jsonDouble(stored.value("cost_price", Json())),
                price("sale_price"), price("wholesale_price"), numberOr(stored, "conversion_factor", 1));
}

std::string PurchaseCart::draftText(const PurchaseDraftFields& fields) const {
    // Lines or a supplier name make a draft worth keeping; a paid amount or due date alone gives
    // empty text, which restoreDraft accepts as nothing to restore.
    if (cart_.empty() && fields.supplierName.trimmed().isEmpty()) return {};
    Json draft = Json::object();
    draft["supplier_id"] = nullable(fields.supplierId);
    draft["supplier_name"] = fields.supplierName.toStdString();
    draft["paid"] = fields.paid.toStdString();
    draft["due_date"] = fields.dueDate ? Json(fields.dueDate->toString(Qt::ISODateWithMs).toStdString()) : Json(nullptr);
    Json items = Json::array();
    for (const auto& [id, held] : cart_.lines()) {
        Json item = held;
        // Written as numbers with a fraction part (20.0), whatever kind they were read as.
        for (const char* key : kNumbers) {
            auto it = item.find(key);
            if (it != item.end() && it->is_number()) *it = it->get<double>();
        }
        items.push_back(std::move(item));
    }
    draft["items"] = std::move(items);
    return jsonText(draft);
}

// Adds to the cart without clearing it first. False means the text could not be parsed or a member
// had the wrong kind; fields and lines set before that point stay set. Blank text returns true and
// leaves fields untouched.
bool PurchaseCart::restoreDraft(const std::string& text, const std::function<const Row*(long long)>& product,
                                PurchaseDraftFields& fields) {
    if (QString::fromStdString(text).trimmed().isEmpty()) return true;
    try {
        const Json draft = Json::parse(text);
        if (!draft.is_object()) throw std::runtime_error("the draft is not an object");
        const auto supplier = draft.find("supplier_id");
        if (supplier == draft.end() || supplier->is_null()) {
            fields.supplierId.reset();
        } else if (supplier->is_number()) {
            fields.supplierId = jsonInt(*supplier);
        } else {
            throw std::runtime_error("supplier_id is not a number");
        }
        fields.supplierName = textMember(draft, "supplier_name");
        fields.paid = textMember(draft, "paid");
        fields.dueDate = dateTimeOf(draft.value("due_date", Json()));
        const auto items = draft.find("items");
        if (items == draft.end() || items->is_null()) return true;
        if (!items->is_array()) throw std::runtime_error("items is not a list");
        for (const Json& item : *items) {
            if (!item.is_object()) throw std::runtime_error("an item is not a map");
            const auto id = item.find("product_id");
            if (id == item.end() || id->is_null()) continue;
            if (!id->is_number()) throw std::runtime_error("product_id is not a number");
            const long long productId = jsonInt(*id);
            // An item whose product the lookup does not find is skipped without failing the rest
            // of the draft.
            if (product(productId) != nullptr) cart_.put(productId, item);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace tpos
