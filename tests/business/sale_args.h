#pragma once
// The one-line sale the replay tests post.
#include "business/sales.h"

namespace tpos::test {

// quantity of one product at retail, paid in cash as far as paid goes; to Ali when a customer is given.
inline SaveSaleArgs sale(long long product, double quantity, double paid, OptionalId customer = std::nullopt) {
    return {.customerId = customer,
            .customerName = customer ? "Ali" : "عميل نقدي",
            .items = {Json{{"product_id", product}, {"cart_quantity", quantity}}},
            .paid = paid,
            .paymentMethod = "نقدي",
            .priceMode = "retail",
            .userId = 1};
}

}  // namespace tpos::test
