#pragma once
// The unit a sale line was sold in, as the sale edit and return pages name it beside its quantity.
#include <QString>

#include <optional>

#include "common/json.h"

namespace tpos {

// The line's factor (conversion_factor), else its product's sale_factor, else 1.
double lineFactor(const Json& line);

struct LineUnit {
    QString name;
    bool named = false;  // a unit of the product, not a count of base units
};
// The unit of a sale line (its conversion_factor) beside the units of its product (base_unit,
// sale_unit and sale_factor, purchase_unit and purchase_factor, as the row carries them): none for
// the product's sale unit; else the product's unit of that factor; else the factor in base units
// («12 قطعة»). Never a factor read from a name.
std::optional<LineUnit> otherLineUnit(const Json& line);
// The quantity with the line's unit when it is not the sale unit: «2 كرتونة», «2 (12 قطعة)», «2».
QString quantityInUnit(double quantity, const Json& line);

}  // namespace tpos
