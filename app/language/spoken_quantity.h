#pragma once
// Reading a quantity said in words (standard Arabic and the Levantine forms a shop owner speaks),
// digits or both, with the unit word that follows it: «خمسة وعشرين كروز» is 25 «كروز».
#include <optional>
#include <string>

namespace tpos {

struct PackagingLadder;

struct SpokenQuantity {
    double value = 0;
    std::optional<std::string> unit;  // the first word after the number, normalized; a dual's ladder unit

    // For logs: "25.0 كروز".
    std::string toString() const;
};

// None when the text does not begin with a quantity. Never throws. With the ladder of the product
// the quantity is for, a first word that is the dual of one of its units («علبتين», «كيلوين»)
// reads as 2 of that unit.
std::optional<SpokenQuantity> parseSpokenQuantity(const std::string& text, const PackagingLadder* ladder = nullptr);

}  // namespace tpos
