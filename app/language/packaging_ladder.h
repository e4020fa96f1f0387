#pragma once
// A product's units from the base unit upward, each level saying how many units of the level
// below it holds, and the conversion of a spoken quantity and unit into base units.
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "language/product_resolver.h"

namespace tpos {

struct PackagingLevel {
    std::string unitName;
    double unitsBelow = 1;
    int level = 0;
    std::optional<std::string> abbreviation;
    bool usableForPurchase = true;
    bool usableForSale = true;

    // {unit, level, units_below, abbreviation?, usable_for_purchase, usable_for_sale}
    Json toJson() const;
};

struct PackagingLadder {
    long long productId = 0;
    std::vector<PackagingLevel> levels;  // base first

    // product_packaging rows, in level order.
    static PackagingLadder fromRows(long long productId, const std::vector<Row>& rows);
    // The product row's base unit with its purchase and sale units above it.
    static PackagingLadder fromProductColumns(const Row& product);

    std::string baseUnit() const;
    // The level a unit names (matched by the product-name word rules, or by a level's
    // abbreviation), or none.
    const PackagingLevel* levelNamed(const std::string& unit) const;
    // Base units in one unit of that name, or none.
    std::optional<double> baseUnitsPer(const std::string& unit) const;

    // {product_id, base_unit, levels}
    Json toJson() const;
};

struct PackagingConversion {
    AssistantConfidence confidence = AssistantConfidence::unknown;
    std::optional<double> baseQuantity;
    std::optional<std::string> explanation;
    std::vector<std::string> knownUnits;

    // {confidence, base_quantity?, explanation?, known_units? (when not empty)}
    Json toJson() const;
};

// Converts against the ladder; unit may be absent or blank (then the quantity is in base units).
PackagingConversion convertToBaseUnits(const PackagingLadder& ladder, const std::optional<std::string>& unit,
                                       double quantity);
// The same with the base units per unit already decided by the caller (none: the unit is not
// known); the explanation and the refusals are those of convertToBaseUnits.
PackagingConversion convertAtFactor(const PackagingLadder& ladder, const std::optional<std::string>& unit,
                                    double quantity, std::optional<double> factor);

// A number as the explanations write it: whole numbers without ".0", else the shortest form that
// reads back as the same double.
std::string shortNumber(double value);

}  // namespace tpos
