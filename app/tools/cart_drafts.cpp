// Cart plans, product candidates, and the sale, purchase and payment draft builders.
#include <QString>

#include <cmath>

#include "business/business_frame.h"
#include "common/errors.h"
#include "common/money.h"
#include "common/text.h"
#include "language/product_resolver.h"
#include "language/spoken_quantity.h"
#include "language/store_memory.h"
#include "queries/financial_position.h"
#include "tools/tool_work.h"

namespace tpos::tools {
namespace {

using Mcp = TolvaneMcpTools;

// Gives a shared null for a missing key and for a value that is not an object, so callers can look
// things up in odd input without checking its shape first. The result refers into the map and must
// not outlive it.
const Json& member(const Json& map, const char* key) {
    static const Json none;
    if (!map.is_object()) return none;
    const auto it = map.find(key);
    return it == map.end() ? none : *it;
}

// Anything that is not a number counts as not given, so a price sent as text falls back to the
// caller's default and raises no error.
std::optional<double> numberOf(const Json& map, const char* key) {
    const Json& v = member(map, key);
    return v.is_number() ? std::optional<double>(v.get<double>()) : std::nullopt;
}

double numberOr(const Json& map, const char* key, double fallback) { return numberOf(map, key).value_or(fallback); }

// A value as text, trimmed; none when absent or null.
std::optional<std::string> trimmedOf(const Json& map, const char* key) {
    const Json& v = member(map, key);
    if (v.is_null()) return std::nullopt;
    return trimmedText(jsonString(v));
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The base units in one unit of a draft line; without a unit, the product's own factor.
double resolveFactor(Db& db, const Row& product, const Json& unit, bool purchase) {
    const std::string text = unit.is_null() ? std::string() : jsonString(unit);
    // A blank unit counts as no unit and takes the factor at the end. A unit that is named must be
    // known: falling back to the product's factor would silently turn an unknown carton into
    // pieces.
    if (!trimmedText(text).empty()) {
        std::optional<double> factor;
        if (member(product, "id").is_number()) factor = unitFactor(ladderFor(db, product), product, text, purchase);
        if (factor) return *factor;
        // The error carries the base unit and the unit set up for this kind of line, so the caller
        // can ask again with one that works. A product without a base_unit shows its plain unit in
        // both places.
        const Json base = member(product, "base_unit").is_null() ? member(product, "unit") : member(product, "base_unit");
        const Json& configured = member(product, purchase ? "purchase_unit" : "sale_unit");
        Json details = Json::object();
        details["base_unit"] = jsonString(base);
        details["configured_unit"] = configured.is_null() ? jsonString(base) : jsonString(configured);
        throw McpToolException("unknown_unit", "الوحدة " + quoted(text) + " غير مهيأة لهذا المنتج", details);
    }
    return numberOr(product, purchase ? "purchase_factor" : "sale_factor", 1);
}

// The product's own prices for one line unit of `factor` base units. Its sale and wholesale prices
// are for one sale unit and its cost for one base unit, so a carton of twelve pieces of a product
// sold by the piece costs and sells as twelve pieces.
double priceForUnit(double perSaleUnit, const Row& product, double factor) {
    // For a product sold at 24 by a carton of 12, one piece (factor 1) costs 24 * 1 / 12 = 2 and a
    // double carton (factor 24) costs 48. An equal factor returns the price untouched, free of
    // floating-point error from multiplying and dividing, and a sale factor of zero or less is
    // taken as 1 to keep the division defined.
    const double saleFactor = numberOr(product, "sale_factor", 1);
    if (factor == saleFactor) return perSaleUnit;
    return perSaleUnit * factor / (saleFactor > 0 ? saleFactor : 1);
}

// The cost is already per base unit, so no sale factor comes in: at 1.5 a piece, a carton of 12
// costs 18.
double costForUnit(const Row& product, double factor) { return numberOr(product, "cost_price", 0) * factor; }

// The factor of the item at this place: the one its stored line was made with, when it kept a
// usable one, else its unit's.
double itemFactor(Db& db, const Row& product, const Json& item, bool purchase, const std::vector<Json>& kept,
                  size_t index) {
    // Kept factors are matched by position, so they must be in the order of the items. A shorter
    // list, a null entry or a factor that is not finite and positive falls through to the item's
    // unit. Keeping the old factor means a later change to the product's packaging does not alter
    // a line already made.
    if (index < kept.size() && kept[index].is_number()) {
        const double factor = kept[index].get<double>();
        if (std::isfinite(factor) && factor > 0) return factor;
    }
    return resolveFactor(db, product, member(item, "unit"), purchase);
}

const Json& itemList(const Json& args) {
    const Json& items = member(args, "items");
    if (!items.is_array() || items.empty()) throw InvalidArgument("items يجب أن تحتوي على صنف واحد على الأقل");
    return items;
}

// The id is checked here so that a missing one gets a message naming the field, before
// activeProduct looks the product up.
Row itemProduct(Db& db, const Json& item) {
    const Json& id = member(item, "product_id");
    if (!id.is_number()) throw InvalidArgument("الحقل product_id مطلوب ويجب أن يكون رقمًا صحيحًا");
    return activeProduct(db, Mcp::integer(item, "product_id"));
}

double itemQuantity(const Json& item) {
    const auto quantity = numberOf(item, "quantity");
    // Only tests that there is a finite number; zero and negative quantities are refused by the
    // sale and purchase builders.
    if (!quantity || !std::isfinite(*quantity)) throw InvalidArgument("الحقل quantity رقم غير صالح");
    return *quantity;
}

// A sale's payment method as the till labels it: an unpaid rest (as the sale operation rounds what
// is paid) is credit; paid in full, the method given, else cash. A credit label given or kept
// from before stands only while a rest is unpaid.
Json salePaymentMethod(const Json& given, double total, double paid) {
    static const Json credit("آجل");
    // With a total of 10, paying 6 gives credit whatever method was named. Paying 10 gives the
    // named method, or cash when none was named or the name was the credit label. The tolerance
    // keeps a tiny rounding difference from turning a paid sale into credit.
    if (roundMoney(paid) + kTolerance < total) return credit;
    return given.is_null() || given == credit ? Json("نقدي") : given;
}

// The unit a line is written with: the item's own, else the product's unit for this kind.
Json lineUnit(const Json& item, const Row& product, const char* productUnit) {
    if (!member(item, "unit").is_null()) return member(item, "unit");
    if (!member(product, productUnit).is_null()) return member(product, productUnit);
    return member(product, "unit");
}

}  // namespace

// Turns lines as the user said them into a plan: quantity, unit, product, price and doubts for
// each, with counts by status. Unknown names and units stay in the plan for the caller to settle,
// but an absurd quantity or price stops the whole plan with an error naming the item.
Json planCartLines(Db& db, const Json& args, const ToolUser&) {
    // Any mode other than "purchase" is planned as a sale.
    const bool purchase = Mcp::string(args, "mode").value() == "purchase";
    const bool wholesale = Mcp::string(args, "price_mode", true) == std::optional<std::string>("wholesale");
    const Json& lines = member(args, "lines");
    if (!lines.is_array() || lines.empty())
        throw InvalidArgument("الحقل lines مطلوب ويجب أن يحتوي بندًا واحدًا على الأقل");

    // The catalogue and the aliases are read once for all lines.
    const ProductCatalogue catalogue(db.rows("SELECT * FROM products WHERE active = 1"));
    const std::vector<Row> aliases = StoreMemory::aliases(db);

    Json planned = Json::array();
    int counts[3] = {0, 0, 0};  // matched, new, ambiguous
    for (const Json& line : lines) {
        if (!line.is_object()) continue;
        const std::string name = trimmedOf(line, "name").value_or("");
        // Lines without a name, like those that are not objects, are skipped; the plan fails only
        // if none remains.
        if (name.empty()) continue;
        const std::string nameAsCame = jsonString(member(line, "name"));

        // The product: the given id, else what the resolver makes of the name.
        struct Match {
            std::string status;
            std::optional<long long> productId;
            std::optional<ProductResolution> resolution;
            const Row* product = nullptr;
        };
        // A lambda, because the product may be needed early, to read a dual quantity, or only
        // later. The result is kept in match, so a line is resolved once.
        auto matchLine = [&]() {
            Match m;
            if (member(line, "product_id").is_number()) {
                m.productId = Mcp::integer(line, "product_id");
                m.status = "matched";
            } else {
                m.resolution = resolveProduct(QString::fromStdString(name), catalogue,
                                              Mcp::string(line, "barcode", true), aliases);
                if (m.resolution->confidence == AssistantConfidence::high) {
                    m.status = "matched";
                    m.productId = m.resolution->resolved->productId;
                } else {
                    m.status = m.resolution->confidence == AssistantConfidence::ambiguous ? "ambiguous" : "new";
                }
            }
            // Null for new and ambiguous lines, and also for a given id that the active catalogue
            // does not hold. Every later use of product therefore tests it first.
            m.product = m.status == "matched" && m.productId ? catalogue.findById(*m.productId) : nullptr;
            return m;
        };

        std::optional<SpokenQuantity> spoken;
        std::optional<Match> match;
        std::optional<PackagingLadder> ladder;
        const auto quantityText = trimmedOf(line, "quantity_text");
        if (quantityText && !quantityText->empty()) {
            // Tried first without a ladder, since most wording needs none and the product lookup
            // can wait.
            spoken = parseSpokenQuantity(*quantityText);
            // A dual («علبتين») is a quantity only against the ladder of the line's product.
            if (!spoken) {
                match = matchLine();
                if (match->product) {
                    ladder = ladderFor(db, *match->product);
                    spoken = parseSpokenQuantity(*quantityText, &*ladder);
                }
            }
        }
        // The spoken text wins over the quantity field. Text that could not be read falls back to
        // that field, and with neither the quantity is 1.
        const double quantity = spoken ? spoken->value : numberOr(line, "quantity", 1);
        // isfinite comes first because NaN would pass both comparisons. One million itself is
        // still accepted.
        if (!std::isfinite(quantity) || quantity <= 0 || quantity > 1000000)
            throw InvalidArgument("كمية غير منطقية للصنف " + quoted(nameAsCame) + ". أعد قولها.");

        std::string unit = trimmedOf(line, "unit").value_or("");
        // A unit given in its own field wins over one heard in the quantity text.
        if (unit.empty() && spoken && spoken->unit) unit = *spoken->unit;

        if (!match) match = matchLine();
        // These references point into match, so match must not be assigned again below this line.
        const std::string& status = match->status;
        const std::optional<long long>& productId = match->productId;
        const std::optional<ProductResolution>& resolution = match->resolution;
        const Row* product = match->product;

        std::optional<PackagingConversion> conversion;
        std::optional<double> factor;  // base units in the unit said, when the ladder knows it
        if (product && !unit.empty()) {
            // The ladder is reused when the dual quantity already loaded it.
            if (!ladder) ladder = ladderFor(db, *product);
            factor = unitFactor(*ladder, *product, unit, purchase);
            // factor is passed on even when empty, so that a unit the ladder does not know comes
            // back as unknown, with the known ones to offer.
            conversion = convertAtFactor(*ladder, unit, quantity, factor);
        }

        const auto givenPrice = numberOf(line, "price");
        // Zero is a valid price, as for something given away; the upper limit is included.
        if (givenPrice && (!std::isfinite(*givenPrice) || *givenPrice < 0 || *givenPrice > 100000000))
            throw InvalidArgument("سعر غير منطقي للصنف " + quoted(nameAsCame) + ".");
        std::optional<double> price = givenPrice;
        if (!price && product) {
            // Without a unit, or with one the ladder does not know, the product's own unit.
            const double f = factor.value_or(numberOr(*product, purchase ? "purchase_factor" : "sale_factor", 1));
            // With a piece selling at 2 and costing 1.5, a carton of 12 is planned at 24 for a
            // sale and 18 for a purchase.
            if (purchase) {
                price = costForUnit(*product, f);
            } else {
                // A wholesale price of 0 or none falls back to the sale price here, whereas
                // saleDraft takes the 0 as it is.
                const double wholesalePrice = numberOr(*product, "wholesale_price", 0);
                price = priceForUnit(wholesale && wholesalePrice > 0 ? wholesalePrice : numberOr(*product, "sale_price", 0),
                                     *product, f);
            }
        }

        Json out = Json::object();
        // The catalogue's name replaces the spoken one when the product is known; spoken_name
        // keeps what was said, so the two can be compared.
        out["name"] = product ? member(*product, "name") : Json(name);
        out["spoken_name"] = name;
        out["status"] = status;
        if (productId) out["product_id"] = *productId;
        out["quantity"] = quantity;
        if (conversion && conversion->baseQuantity) out["base_quantity"] = *conversion->baseQuantity;
        if (conversion && conversion->explanation) out["conversion"] = *conversion->explanation;
        if (!unit.empty()) out["unit"] = unit;
        if (conversion && conversion->confidence == AssistantConfidence::unknown) {
            out["unknown_unit"] = unit;
            if (!conversion->knownUnits.empty()) out["known_units"] = conversion->knownUnits;
        }
        if (price) out["price"] = *price;
        // Tells a price the user stated from one filled in from the product.
        out["price_from_user"] = givenPrice.has_value();
        if (status == "ambiguous") {
            Json candidates = Json::array();
            // resolution is set whenever the status is "ambiguous", because only the resolver
            // gives that status.
            for (const auto& c : resolution->candidates) candidates.push_back(c.toJson());
            out["candidates"] = std::move(candidates);
        }
        ++counts[status == "matched" ? 0 : status == "new" ? 1 : 2];
        planned.push_back(std::move(out));
    }
    if (planned.empty()) throw InvalidArgument("لم يُفهم أي بند من الطلب");

    Json plan = Json::object();
    plan["mode"] = purchase ? "purchase" : "sale";
    const Json& party = member(args, "party_name");
    // A blank party name, or one that is not text, leaves the key out of the plan.
    if (party.is_string() && !trimmedText(party.get<std::string>()).empty())
        plan["party_name"] = trimmedText(party.get<std::string>());
    plan["price_mode"] = wholesale ? "wholesale" : "retail";
    plan["lines"] = std::move(planned);
    plan["matched"] = counts[0];
    plan["new"] = counts[1];
    plan["ambiguous"] = counts[2];
    return plan;
}

Json productCandidates(Db& db, const Json& args, const ToolUser&) {
    const std::string name = Mcp::string(args, "name").value();
    const auto barcode = Mcp::string(args, "barcode", true);
    const auto rows = db.rows("SELECT id, name, barcode, category, unit FROM products WHERE active = 1");
    const auto aliases = StoreMemory::aliases(db);
    Json out = Json::object();
    out["query"] = name;
    const Json resolution = resolveProduct(QString::fromStdString(name), rows, barcode, aliases).toJson();
    // The resolver's fields are copied up beside "query", so the caller gets one flat object.
    for (auto it = resolution.begin(); it != resolution.end(); ++it) out[it.key()] = it.value();
    return out;
}

// Rebuilds every line from the product's current row, then checks payment against the total. The
// payload holds what the sale needs to run; the preview adds the customer's record, the total and
// the remainder for the user to confirm.
DraftContent saleDraft(Db& db, const Json& args, const ToolUser& user, const std::vector<Json>& keptFactors) {
    // Checked before anything else, because the price check below depends on this user's
    // permissions.
    if (!user) fail("authentication_required", "يجب تسجيل الدخول قبل تنفيذ عملية مالية");
    const Json& items = itemList(args);
    // Compared as a whole value, so a missing or null price_mode means retail.
    const bool wholesale = member(args, "price_mode") == Json("wholesale");
    Json lines = Json::array();
    double total = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const Json& item = items[i];
        if (!item.is_object()) throw InvalidArgument("بند بيع غير صالح");
        const Row product = itemProduct(db, item);
        const double quantity = itemQuantity(item);
        if (quantity <= 0) throw InvalidArgument("الكمية يجب أن تكون أكبر من صفر");
        const double factor = itemFactor(db, product, item, false, keptFactors, i);
        // In wholesale mode the default is the wholesale price even when it is 0: the draft
        // shows the user what the product's own prices say.
        const double defaultPrice =
            priceForUnit(numberOr(product, wholesale ? "wholesale_price" : "sale_price", 0), product, factor);
        // A price that is not a number counts as not given and takes the default.
        double price = numberOr(item, "price", defaultPrice);
        // A price stated as reckoned by hand (3.3 for three at 1.1) is the default when they meet
        // to the cent; one who may not change a price then sells at the default itself.
        if (roundMoney(price) != roundMoney(defaultPrice)) {
            // With a default of 10, a user without the permission cannot sell at 9.5. One who has
            // it keeps the price exactly as given, even when it differs by less than a cent.
            if (!userCan(user, "change_price")) fail("permission_denied", "لا تملك صلاحية تغيير سعر البيع");
        } else if (!userCan(user, "change_price")) {
            price = defaultPrice;
        }
        const double stock = numberOr(product, "quantity", 0);
        Json line = Json::object();
        line["product_id"] = product["id"];
        line["product_name"] = product["name"];
        line["quantity"] = quantity;
        line["unit"] = lineUnit(item, product, "sale_unit");
        line["conversion_factor"] = factor;
        line["price"] = price;
        line["stock_before"] = stock;
        // Stock is counted in base units, so two cartons of 12 out of 30 pieces leave 30 - 2 * 12
        // = 6.
        line["stock_after"] = stock - quantity * factor;
        lines.push_back(std::move(line));
        total += lineAmount(quantity, price);
    }
    // The sum is rounded once more, so that adding many line amounts leaves no stray fraction in
    // the comparison with what was paid.
    total = roundMoney(total);
    const double paid = Mcp::number(args, "paid");
    const std::optional<long long> customerId =
        member(args, "customer_id").is_number() ? std::optional<long long>(Mcp::integer(args, "customer_id"))
                                                : std::nullopt;
    // An unpaid rest must belong to someone: paying 6 of 10 without a customer fails, paying 10
    // passes.
    if (paid < total - kTolerance && !customerId)
        fail("customer_required", "يجب اختيار عميل للبيع الآجل أو الجزئي");
    Json customer = nullptr;
    // Stays null for a walk-in sale; the payload then carries the cash customer's label while the
    // preview shows no customer.
    if (customerId) customer = activeParty(db, Party::customers, *customerId);

    DraftContent draft;
    draft.payload = Json::object();
    draft.payload["items"] = lines;
    draft.payload["customer_id"] = nullable(customerId);
    draft.payload["customer_name"] = customer.is_null() ? Json("عميل نقدي") : customer["name"];
    draft.payload["paid"] = paid;
    draft.payload["payment_method"] = salePaymentMethod(member(args, "payment_method"), total, paid);
    draft.payload["price_mode"] = member(args, "price_mode").is_null() ? Json("retail") : member(args, "price_mode");
    draft.payload["note"] = member(args, "note");
    draft.preview = Json::object();
    draft.preview["customer"] = customer;
    draft.preview["items"] = std::move(lines);
    draft.preview["total"] = total;
    draft.preview["paid"] = paid;
    // Goes negative when more is paid than the total: 60 paid on 50 shows -10.
    draft.preview["remaining"] = total - paid;
    return draft;
}

// Works like saleDraft with the purchase unit and factor, but it always needs a supplier, adds to
// the stock, and shows the cash box before and after.
DraftContent purchaseDraft(Db& db, const Json& args, const std::vector<Json>& keptFactors) {
    const Row supplier = activeParty(db, Party::suppliers, Mcp::integer(args, "supplier_id"));
    const Json& items = itemList(args);
    Json lines = Json::array();
    double total = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const Json& item = items[i];
        if (!item.is_object()) throw InvalidArgument("بند شراء غير صالح");
        const Row product = itemProduct(db, item);
        const double quantity = itemQuantity(item);
        const std::optional<double> statedCost = numberOf(item, "cost_price");
        // Written as !(x >= 0) so that NaN, which fails every comparison, is refused along with
        // negative costs.
        if (quantity <= 0 || (statedCost && !(*statedCost >= 0))) throw InvalidArgument("كمية أو كلفة الشراء غير صالحة");
        const double factor = itemFactor(db, product, item, true, keptFactors, i);
        // The stored cost is the default for every user; only the read answers hide it.
        const double cost = statedCost.value_or(costForUnit(product, factor));
        // Repeats the test because the cost may now come from the product's row and not from the
        // request.
        if (!(cost >= 0)) throw InvalidArgument("كمية أو كلفة الشراء غير صالحة");
        const double stock = numberOr(product, "quantity", 0);
        Json line = Json::object();
        line["product_id"] = product["id"];
        line["product_name"] = product["name"];
        line["quantity"] = quantity;
        line["unit"] = lineUnit(item, product, "purchase_unit");
        line["conversion_factor"] = factor;
        line["cost_price"] = cost;
        // The selling prices travel with the purchase line; one not given as a number keeps the
        // product's present price.
        line["sale_price"] = numberOf(item, "sale_price") ? member(item, "sale_price") : product["sale_price"];
        line["wholesale_price"] =
            numberOf(item, "wholesale_price") ? member(item, "wholesale_price") : product["wholesale_price"];
        line["stock_before"] = stock;
        // Three cartons of 12 on a stock of 10 pieces give 10 + 3 * 12 = 46.
        line["stock_after"] = stock + quantity * factor;
        lines.push_back(std::move(line));
        total += lineAmount(quantity, cost);
    }
    total = roundMoney(total);
    const double paid = Mcp::number(args, "paid");
    // Unlike a sale, a purchase cannot be overpaid; the tolerance only allows for rounding.
    if (paid < 0 || paid > total + kTolerance) throw InvalidArgument("المبلغ المدفوع غير صالح");
    const double cash = cashBalance(db);

    DraftContent draft;
    draft.payload = Json::object();
    draft.payload["supplier_id"] = supplier["id"];
    draft.payload["items"] = lines;
    draft.payload["paid"] = paid;
    draft.payload["payment_method"] = member(args, "payment_method").is_null() ? Json("نقدي") : member(args, "payment_method");
    draft.payload["note"] = member(args, "note");
    draft.preview = Json::object();
    draft.preview["supplier"] = supplier;
    draft.preview["items"] = std::move(lines);
    draft.preview["total"] = total;
    draft.preview["paid"] = paid;
    draft.preview["remaining"] = total - paid;
    draft.preview["cashbox_before"] = cash;
    // Only what is paid now leaves the cash box; the unpaid rest shows under remaining.
    draft.preview["cashbox_after"] = cash - paid;
    return draft;
}

DraftContent paymentDraft(Db& db, const std::string& type, const Json& args) {
    // Any type other than "customer_payment" is handled as a payment to a supplier, and the id is
    // then read from supplier_id.
    const bool customer = type == "customer_payment";
    const char* idKey = customer ? "customer_id" : "supplier_id";
    const Row party = activeParty(db, customer ? Party::customers : Party::suppliers, Mcp::integer(args, idKey));
    const double amount = Mcp::number(args, "amount");
    if (amount <= 0) throw InvalidArgument("المبلغ يجب أن يكون أكبر من صفر");
    const double before = numberOr(party, "balance", 0);
    const double cash = cashBalance(db);

    DraftContent draft;
    draft.payload = Json::object();
    draft.payload[idKey] = party["id"];
    draft.payload["amount"] = amount;
    draft.payload["note"] = member(args, "note");
    draft.preview = Json::object();
    draft.preview["party"] = party;
    draft.preview["amount"] = amount;
    draft.preview["balance_before"] = before;
    // The payment lowers the balance for either kind of party: 100 less 30 leaves 70, and paying
    // more than the balance takes it below zero.
    draft.preview["balance_after"] = before - amount;
    draft.preview["cashbox_before"] = cash;
    // A customer's payment comes in and a supplier's goes out: with 500 in the box and an amount
    // of 30, the result is 530 or 470.
    draft.preview["cashbox_after"] = customer ? cash + amount : cash - amount;
    return draft;
}

}  // namespace tpos::tools
