/*
 * Names the unit of a sale line by comparing its factor with those of its product. quantityInUnit
 * prints the quantity with the name otherLineUnit finds, in brackets when that is only a count of
 * base units.
 */
#include "selling/sale_line_units.h"

#include "common/number_text.h"

namespace tpos {
namespace {

QString textOf(const Json& row, const char* key) {
    const auto it = row.find(key);
    // Missing, null and non-text values all read as empty, which lets the callers fall back.
    return it != row.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()).trimmed() : QString();
}

double saleFactorOf(const Json& row) { return jsonDouble(row.value("sale_factor", Json()), 1); }

}  // namespace

double lineFactor(const Json& line) { return jsonDouble(line.value("conversion_factor", Json()), saleFactorOf(line)); }

std::optional<LineUnit> otherLineUnit(const Json& line) {
    const double factor = lineFactor(line);
    if (factor == saleFactorOf(line)) return std::nullopt;
    QString base = textOf(line, "base_unit");
    if (base.isEmpty()) base = QStringLiteral("قطعة");
    // With sale factor 1 and a named purchase unit of factor 12, a line of 12 takes that name and
    // a line of 6 becomes "6 " and the base unit.
    if (factor == 1) return LineUnit{base, true};
    const QString purchaseUnit = textOf(line, "purchase_unit");
    if (factor == jsonDouble(line.value("purchase_factor", Json()), 1) && !purchaseUnit.isEmpty())
        return LineUnit{purchaseUnit, true};
    return LineUnit{smartNumber(factor) + u' ' + base, false};
}

QString quantityInUnit(double quantity, const Json& line) {
    const std::optional<LineUnit> unit = otherLineUnit(line);
    if (!unit) return smartNumber(quantity);
    return smartNumber(quantity) + (unit->named ? u' ' + unit->name : QStringLiteral(" (") + unit->name + u')');
}

}  // namespace tpos
