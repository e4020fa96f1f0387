/*
 * Builds a product's ladder of units, either from packaging rows or from the unit columns of the
 * product row, and turns a quantity in a named unit into base units. Each level stores its size
 * relative to the level below, so the size in base units is the product of the factors from the
 * bottom up to that level; the order of levels therefore carries meaning. convertToBaseUnits looks
 * the factor up through levelNamed and baseUnitsPer, then leaves the decision and the explanation
 * to convertAtFactor, which a caller with its own factor can use directly.
 */
#include "language/packaging_ladder.h"

#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/text.h"
#include "language/arabic_text.h"

namespace tpos {
namespace {

// A missing key, a null and a row that is no object all count as absent, which lets the readers
// below index the row without further checks.
bool present(const Json& row, const char* key) {
    return row.is_object() && row.contains(key) && !row[key].is_null();
}

double doubleOr(const Json& row, const char* key, double fallback) {
    return present(row, key) && row[key].is_number() ? row[key].get<double>() : fallback;
}

long long integerOr(const Json& row, const char* key, long long fallback) {
    if (!present(row, key) || !row[key].is_number()) return fallback;
    // A fractional number is cut toward zero, so 2.9 reads as 2. A number stored as text gets the
    // fallback instead.
    return row[key].is_number_integer() ? row[key].get<long long>() : static_cast<long long>(row[key].get<double>());
}

}  // namespace

std::string shortNumber(double value) {
    // Below 9e15 a whole double is exact and fits a long long, so the cast loses nothing. Infinity
    // equals its own truncation, hence the finite test first.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9e15)
        return std::to_string(static_cast<long long>(value));
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    // to_chars writes no terminating zero, so the end has to come from result.ptr.
    return std::string(buf, result.ptr);
}

Json PackagingLevel::toJson() const {
    Json out = Json::object();
    out["unit"] = unitName;
    out["level"] = level;
    out["units_below"] = unitsBelow;
    if (abbreviation) out["abbreviation"] = *abbreviation;
    out["usable_for_purchase"] = usableForPurchase;
    out["usable_for_sale"] = usableForSale;
    return out;
}

PackagingLadder PackagingLadder::fromRows(long long productId, const std::vector<Row>& rows) {
    std::vector<Row> sorted = rows;
    // Stable, so rows with the same level, or with none (read as 0), keep the order they came in.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Row& a, const Row& b) {
        return integerOr(a, "level", 0) < integerOr(b, "level", 0);
    });
    PackagingLadder ladder;
    ladder.productId = productId;
    for (const Row& row : sorted) {
        PackagingLevel level;
        level.unitName = rowText(row, "unit_name").value_or("");
        level.unitsBelow = doubleOr(row, "factor_to_below", 1);
        level.level = static_cast<int>(integerOr(row, "level", 0));
        level.abbreviation = rowText(row, "abbreviation");
        level.usableForPurchase = integerOr(row, "usable_for_purchase", 1) != 0;
        level.usableForSale = integerOr(row, "usable_for_sale", 1) != 0;
        ladder.levels.push_back(std::move(level));
    }
    return ladder;
}

PackagingLadder PackagingLadder::fromProductColumns(const Row& product) {
    PackagingLadder ladder;
    ladder.productId = integerOr(product, "id", 0);
    const std::string base = rowText(product, "base_unit").value_or(rowText(product, "unit").value_or("قطعة"));

    struct Upper {
        std::string name;
        double factor;
        bool purchase;
    };
    std::vector<Upper> uppers;
    const std::pair<const char*, const char*> sources[] = {{"purchase_unit", "purchase_factor"},
                                                           {"sale_unit", "sale_factor"}};
    for (int i = 0; i < 2; ++i) {
        const std::string name = trimmedText(rowText(product, sources[i].first).value_or(""));
        const double factor = doubleOr(product, sources[i].second, 1);
        const bool taken = std::any_of(uppers.begin(), uppers.end(), [&](const Upper& u) { return u.name == name; });
        // A unit that repeats the base or an earlier name, or holds no more than one base unit,
        // adds no level. Dropping non-finite factors also keeps NaN out of the sort below, whose
        // comparison could not order it.
        if (name.empty() || name == base || taken || !std::isfinite(factor) || factor <= 1) continue;
        uppers.push_back({name, factor, i == 0});
    }
    std::stable_sort(uppers.begin(), uppers.end(), [](const Upper& a, const Upper& b) { return a.factor < b.factor; });

    ladder.levels.push_back({base, 1, 0, std::nullopt, true, true});
    double below = 1;
    int level = 1;
    for (const Upper& u : uppers) {
        // The columns count in base units, the ladder in units of the level below. With factors 24
        // and 6 the sorted levels get 6 / 1 = 6 and 24 / 6 = 4, which multiply back to 24. The
        // values follow the field order of PackagingLevel.
        ladder.levels.push_back({u.name, u.factor / below, level++, std::nullopt, u.purchase, !u.purchase});
        below = u.factor;
    }
    return ladder;
}

std::string PackagingLadder::baseUnit() const { return levels.empty() ? std::string() : levels.front().unitName; }

// The result points into levels and is valid only while that vector is unchanged. Levels are tried
// from the base up, each by name and then by abbreviation, and the first hit wins.
const PackagingLevel* PackagingLadder::levelNamed(const std::string& unit) const {
    const QString wanted = QString::fromStdString(trimmedText(unit));
    if (wanted.isEmpty()) return nullptr;
    const QStringList wantedWords = nameTokens(wanted);
    const QString wantedKey = ArabicText::normalize(wanted);
    for (const PackagingLevel& level : levels) {
        // For names of a few words this asks that every word on both sides finds a partner; word
        // order and one typo in a longer word do not matter. Abbreviations below must be equal
        // once normalized.
        if (productNameSimilarity(wantedWords, nameTokens(QString::fromStdString(level.unitName))) >= 0.99) return &level;
        if (level.abbreviation) {
            const QString abbreviation = QString::fromStdString(trimmedText(*level.abbreviation));
            if (!abbreviation.isEmpty() && ArabicText::normalize(abbreviation) == wantedKey) return &level;
        }
    }
    return nullptr;
}

std::optional<double> PackagingLadder::baseUnitsPer(const std::string& unit) const {
    const PackagingLevel* named = levelNamed(unit);
    if (named == nullptr) return std::nullopt;
    double p = 1;
    for (const PackagingLevel& level : levels) {
        p *= level.unitsBelow;
        // Comparing addresses works because levelNamed returns an element of this same vector. The
        // named level's own factor is already multiplied in.
        if (&level == named) break;
    }
    return p;
}

Json PackagingLadder::toJson() const {
    Json out = Json::object();
    out["product_id"] = productId;
    out["base_unit"] = baseUnit();
    Json list = Json::array();
    for (const auto& level : levels) list.push_back(level.toJson());
    out["levels"] = std::move(list);
    return out;
}

Json PackagingConversion::toJson() const {
    Json out = Json::object();
    out["confidence"] = confidenceName(confidence);
    if (baseQuantity) out["base_quantity"] = *baseQuantity;
    if (explanation) out["explanation"] = *explanation;
    if (!knownUnits.empty()) out["known_units"] = knownUnits;
    return out;
}

PackagingConversion convertAtFactor(const PackagingLadder& ladder, const std::optional<std::string>& unit,
                                    double quantity, std::optional<double> factor) {
    PackagingConversion out;
    // A negative or non-finite quantity returns with confidence unknown and without the known
    // units; zero is converted normally.
    if (!std::isfinite(quantity) || quantity < 0) return out;
    for (const auto& level : ladder.levels) out.knownUnits.push_back(level.unitName);
    const std::string spoken = unit ? trimmedText(*unit) : std::string();
    if (!spoken.empty()) {
        // A named unit without a factor is refused, but the answer already lists the units the
        // product does have.
        if (!factor) return out;
        // A factor of 1 falls through to the plain result, as there is no multiplication to
        // explain. Otherwise 2 units of 24 give a base quantity of 48 and the explanation spells
        // that out.
        if (*factor != 1) {
            out.confidence = AssistantConfidence::high;
            out.baseQuantity = quantity * *factor;
            out.explanation = shortNumber(quantity) + " " + spoken + " × " + shortNumber(*factor) + " = " +
                              shortNumber(quantity * *factor) + " " + ladder.baseUnit();
            return out;
        }
    }
    out.confidence = AssistantConfidence::high;
    out.baseQuantity = quantity;
    return out;
}

PackagingConversion convertToBaseUnits(const PackagingLadder& ladder, const std::optional<std::string>& unit,
                                       double quantity) {
    // A blank unit finds no factor either, yet it is not refused: convertAtFactor looks at the
    // factor only when the trimmed unit has text.
    const std::optional<double> factor = unit ? ladder.baseUnitsPer(*unit) : std::nullopt;
    return convertAtFactor(ladder, unit, quantity, factor);
}

}  // namespace tpos
