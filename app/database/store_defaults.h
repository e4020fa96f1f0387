#pragma once
// Defaults for new products and whether the till starts with its cart in Lebanese pounds.
#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

#include "common/json.h"

namespace tpos {

struct StoreDefaultsUpdate {
    std::optional<std::string> category;
    std::optional<std::string> baseUnit;
    std::optional<std::string> purchaseUnit;
    std::optional<std::string> saleUnit;
    std::optional<double> lowStock;
    std::optional<bool> cartInLbp;
};

class StoreDefaults {
public:
    static StoreDefaults& instance();

    std::string category;  // empty: none
    std::string baseUnit;
    std::string purchaseUnit;
    std::string saleUnit;
    double lowStock = 0;
    bool cartInLbp = false;

    QCoro::Task<void> load();
    // Sets and stores each given field, in field order, each store awaited before the next.
    QCoro::Task<void> update(StoreDefaultsUpdate values);
    // The default unit for "purchase", "sale" or anything else (the base unit); falls back to
    // the base unit, then to "قطعة".
    std::string unitFor(const std::string& kind) const;
    // The row of a product made on the spot under these defaults: no sku or barcode, the default
    // category (else "عام"), the default units with factors of 1, no prices and no stock.
    Json newProduct(const std::string& name) const;

    void resetForTesting();

private:
    StoreDefaults() = default;
};

}  // namespace tpos
