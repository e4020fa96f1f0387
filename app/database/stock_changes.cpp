#include "database/stock_changes.h"

namespace tpos {

void keepMovedStock(Db& db, const std::string& condition, const Params& params) {
    db.exec("INSERT INTO stock_changes (product_id, quantity, placed_at, order_time) SELECT product_id, "
            "quantity_in - quantity_out, created_at, order_time FROM inventory_movements WHERE " +
                condition + " ORDER BY id",
            params);
}

}  // namespace tpos
