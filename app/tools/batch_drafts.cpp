// The expense batch and product intake draft builders: a doubtful line is kept and flagged for
// the user, never refused.
#include <QString>

#include <cmath>
#include <stdexcept>

#include "common/errors.h"
#include "common/text.h"
#include "language/product_resolver.h"
#include "language/store_memory.h"
#include "tools/tool_work.h"

namespace tpos::tools {
namespace {

using Mcp = TolvaneMcpTools;

// A missing key reads as a shared null, so callers treat "absent" and "null" alike with one
// is_null() test. The result refers into the map and must not outlive it.
const Json& member(const Json& map, const char* key) {
    static const Json none;
    const auto it = map.find(key);
    return it == map.end() ? none : *it;
}

// A member that must be a number when it is there; anything else is a malformed request.
std::optional<double> strictNumber(const Json& map, const char* key) {
    const Json& v = member(map, key);
    // Absent and null both mean "not given"; a number sent as text, such as "12", throws.
    if (v.is_null()) return std::nullopt;
    if (!v.is_number()) throw std::runtime_error(std::string(key) + " is not a number");
    return v.get<double>();
}

}  // namespace

// Turns each expense into a line with defaults filled in and puts the same lines in the payload
// and the preview. A wrong shape throws, while a doubtful amount only marks its line for the user.
DraftContent expenseDraft(const Json& args) {
    const Json& elements = args.is_object() ? member(args, "expenses") : Json();
    if (!elements.is_array() || elements.empty()) throw InvalidArgument("الحقل expenses مطلوب");
    // Read once, so undated lines of one batch share a date even if midnight passes during the
    // loop.
    const std::string today = todayText();
    Json lines = Json::array();
    int needsUser = 0;
    double sum = 0;
    for (const Json& element : elements) {
        if (!element.is_object()) throw std::runtime_error("an expense is not a map");
        const std::string category = trimmedText(jsonString(member(element, "category")));
        const auto amount = strictNumber(element, "amount");
        // Amounts of 50, 0 and none give three lines, a sum of 50 and needs_user 2. The unusable
        // ones are stored as null, so the 0 does not reach the draft as an amount.
        const bool usable = amount && std::isfinite(*amount) && *amount > 0;
        const std::string date = trimmedText(jsonString(member(element, "date")));
        Json line = Json::object();
        line["category"] = category.empty() ? std::string("مصروف عام") : category;
        line["amount"] = usable ? Json(*amount) : Json(nullptr);
        line["date"] = date.empty() ? today : date;
        line["note"] = member(element, "note").is_null() ? Json(nullptr) : Json(jsonString(member(element, "note")));
        line["needs_user"] = !usable;
        if (usable) sum += *amount;
        needsUser += usable ? 0 : 1;
        lines.push_back(std::move(line));
    }
    DraftContent draft;
    // The payload copies the lines here; the preview takes them by move at the end, after their
    // count has been read.
    draft.payload = Json::object({{"expenses", lines}});
    draft.preview = Json::object();
    draft.preview["total"] = lines.size();
    draft.preview["needs_user"] = needsUser;
    draft.preview["sum"] = sum;
    draft.preview["expenses"] = std::move(lines);
    return draft;
}

// Each named line passes three stages: find its product, convert its quantity to base units, then
// decide whether the user must look at it. Values in doubt stay on the line beside the flag.
DraftContent onboardingDraft(Db& db, const Json& args) {
    const Json& elements = args.is_object() ? member(args, "lines") : Json();
    if (!elements.is_array() || elements.empty())
        throw InvalidArgument("الحقل lines مطلوب ويجب أن يحتوي صنفًا واحدًا على الأقل");
    const auto category = Mcp::string(args, "category", true);
    // The catalogue and the aliases are read once and serve every line.
    const ProductCatalogue catalogue(db.rows("SELECT id, name, barcode, category, unit FROM products WHERE active = 1"));
    const auto aliases = StoreMemory::aliases(db);

    Json lines = Json::array();
    int counts[3] = {0, 0, 0};  // new, matched, ambiguous
    int needsUser = 0;
    for (const Json& element : elements) {
        if (!element.is_object()) throw std::runtime_error("an intake line is not a map");
        const std::string name = trimmedText(jsonString(member(element, "name")));
        // Nameless lines are dropped without an error; only when no line is left does the check
        // after the loop refuse the request.
        if (name.empty()) continue;
        const auto quantity = strictNumber(element, "quantity");
        std::optional<long long> productId;
        // A given product_id skips the resolver: the status stays "matched", and the line gets
        // neither candidates nor matched_by.
        if (!member(element, "product_id").is_null()) {
            if (!member(element, "product_id").is_number()) throw std::runtime_error("product_id is not a number");
            productId = Mcp::integer(element, "product_id");
        }
        const auto salePrice = strictNumber(element, "sale_price");
        const auto costPrice = strictNumber(element, "cost_price");

        std::string status = "matched";
        std::optional<ProductResolution> resolution;
        if (!productId) {
            resolution = resolveProduct(QString::fromStdString(name), catalogue, Mcp::string(element, "barcode", true),
                                        aliases);
            // Only high confidence settles on a product. Ambiguous keeps its own status, and any
            // other confidence counts as a new product.
            if (resolution->confidence == AssistantConfidence::high)
                productId = resolution->resolved->productId;
            else
                status = resolution->confidence == AssistantConfidence::ambiguous ? "ambiguous" : "new";
        }
        const Json unit = member(element, "unit").is_null() ? Json(nullptr)
                                                            : Json(trimmedText(jsonString(member(element, "unit"))));

        std::optional<PackagingConversion> conversion;
        // Conversion needs a known product, since the units belong to its packaging, so new and
        // ambiguous lines carry no base_quantity.
        if (productId && quantity) {
            auto rows = StoreMemory::packagingRows(db, *productId);
            // A product without packaging rows gets a ladder from its own columns, and only then
            // is its full row fetched.
            const PackagingLadder ladder = rows.empty() ? PackagingLadder::fromProductColumns(activeProduct(db, *productId))
                                                        : PackagingLadder::fromRows(*productId, rows);
            conversion = convertToBaseUnits(ladder, unit.is_null() ? std::nullopt : std::optional(unit.get<std::string>()),
                                            *quantity);
        }
        const bool unknownUnit = conversion && conversion->confidence == AssistantConfidence::unknown;
        // A new product is no reason to flag by itself: a "new" line with quantity 5 passes
        // unflagged, while one without a quantity is flagged.
        const bool flagged = unknownUnit || status == "ambiguous" || !quantity;

        Json line = Json::object();
        line["name"] = name;
        line["quantity"] = quantity ? Json(*quantity) : Json(nullptr);
        line["unit"] = unit;
        // base_quantity and the other conversion keys are left out when there is nothing to say,
        // unlike quantity or the prices, which are written as null.
        if (conversion && conversion->baseQuantity) line["base_quantity"] = *conversion->baseQuantity;
        if (conversion && conversion->explanation) line["conversion"] = *conversion->explanation;
        if (unknownUnit) {
            line["unknown_unit"] = unit;
            if (!conversion->knownUnits.empty()) line["known_units"] = conversion->knownUnits;
        }
        // The request's one category goes on every line as well as on the draft itself.
        line["category"] = category ? Json(*category) : Json(nullptr);
        line["product_id"] = productId ? Json(*productId) : Json(nullptr);
        line["sale_price"] = salePrice ? Json(*salePrice) : Json(nullptr);
        line["cost_price"] = costPrice ? Json(*costPrice) : Json(nullptr);
        line["status"] = status;
        line["needs_user"] = flagged;
        if (resolution && status == "ambiguous") {
            Json candidates = Json::array();
            for (const auto& c : resolution->candidates) candidates.push_back(c.toJson());
            line["candidates"] = std::move(candidates);
        }
        if (resolution && resolution->resolved) line["matched_by"] = basisName(resolution->resolved->basis);
        if (!member(element, "note").is_null()) line["note"] = jsonString(member(element, "note"));
        // The index follows the order new, matched, ambiguous, which the preview reads back below.
        ++counts[status == "new" ? 0 : status == "matched" ? 1 : 2];
        needsUser += flagged ? 1 : 0;
        lines.push_back(std::move(line));
    }
    if (lines.empty()) throw InvalidArgument("لم يُفهم أي صنف من الطلب");

    DraftContent draft;
    const Json categoryValue = category ? Json(*category) : Json(nullptr);
    draft.payload = Json::object({{"category", categoryValue}, {"lines", lines}});
    draft.preview = Json::object();
    draft.preview["category"] = categoryValue;
    // Counts the lines kept: of three sent with one nameless, the total is 2. It must be read
    // before the lines are moved into the preview.
    draft.preview["total"] = lines.size();
    draft.preview["new"] = counts[0];
    draft.preview["matched"] = counts[1];
    draft.preview["ambiguous"] = counts[2];
    draft.preview["needs_user"] = needsUser;
    draft.preview["lines"] = std::move(lines);
    return draft;
}

}  // namespace tpos::tools
