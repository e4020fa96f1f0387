/*
 * Holds the defaults in memory and mirrors them in the settings table. load fills the fields from
 * the stored settings, update writes memory and settings together, and unitFor and newProduct read
 * memory alone. They can therefore run without awaiting the database, but they give the shop's
 * stored choices only once load has finished.
 */
#include "database/store_defaults.h"

#include <QString>

#include <cmath>

#include "common/number_text.h"
#include "common/text.h"
#include "database/app_database.h"
#include "database/app_preferences.h"

namespace tpos {

StoreDefaults& StoreDefaults::instance() {
    static StoreDefaults* defaults = new StoreDefaults();  // never released
    return *defaults;
}

QCoro::Task<void> StoreDefaults::load() {
    AppDatabase& db = AppDatabase::instance();
    category = trimmedText(co_await db.setting("default_category"));
    baseUnit = trimmedText(co_await db.setting("default_base_unit"));
    purchaseUnit = trimmedText(co_await db.setting("default_purchase_unit"));
    saleUnit = trimmedText(co_await db.setting("default_sale_unit"));
    // Text that is missing or is not a number gives a threshold of 0.
    lowStock = parseNumber(QString::fromStdString(co_await db.setting("default_low_stock"))).value_or(0);
    cartInLbp = (co_await db.setting("default_cart_lbp")) == "1";
}

QCoro::Task<void> StoreDefaults::update(StoreDefaultsUpdate values) {
    AppDatabase& db = AppDatabase::instance();
    // A field left out keeps its value in memory and in the settings, while an empty text is a
    // given value and clears both. The captures are by reference, which holds because each call is
    // awaited before update ends.
    auto text = [&](std::string& field, const std::optional<std::string>& given, const char* key) -> QCoro::Task<void> {
        if (!given) co_return;
        field = trimmedText(*given);
        co_await db.setSetting(key, field);
    };
    co_await text(category, values.category, "default_category");
    co_await text(baseUnit, values.baseUnit, "default_base_unit");
    co_await text(purchaseUnit, values.purchaseUnit, "default_purchase_unit");
    co_await text(saleUnit, values.saleUnit, "default_sale_unit");
    if (values.lowStock) {
        const double v = *values.lowStock;
        // A negative, infinite or NaN threshold becomes 0, so -3 is stored as 0.
        lowStock = (std::isfinite(v) && v >= 0) ? v : 0;
        co_await db.setSetting("default_low_stock", doubleSettingText(lowStock));
    }
    if (values.cartInLbp) {
        cartInLbp = *values.cartInLbp;
        co_await db.setSetting("default_cart_lbp", cartInLbp ? "1" : "0");
    }
}

std::string StoreDefaults::unitFor(const std::string& kind) const {
    // With no sale unit and a base unit of "علبة", the kind "sale" gives "علبة".
    const std::string& picked = kind == "purchase" ? purchaseUnit : kind == "sale" ? saleUnit : baseUnit;
    if (!picked.empty()) return picked;
    if (!baseUnit.empty()) return baseUnit;
    return "قطعة";
}

Json StoreDefaults::newProduct(const std::string& name) const {
    Json product = Json::object();
    product["name"] = name;
    product["sku"] = "";
    product["barcode"] = "";
    product["category"] = category.empty() ? std::string("عام") : category;
    product["sale_price"] = 0.0;
    product["wholesale_price"] = 0.0;
    product["cost_price"] = 0.0;
    product["quantity"] = 0.0;
    product["low_stock"] = lowStock;
    product["unit"] = unitFor("base");
    product["base_unit"] = unitFor("base");
    product["purchase_unit"] = unitFor("purchase");
    product["sale_unit"] = unitFor("sale");
    product["purchase_factor"] = 1.0;
    product["sale_factor"] = 1.0;
    return product;
}

// Assigns over the one object, so references taken from instance() stay valid.
void StoreDefaults::resetForTesting() { *this = StoreDefaults(); }

}  // namespace tpos
