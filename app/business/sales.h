#pragma once
// Sale invoices: posting a new or edited sale, undoing a stored one, deleting one and taking
// goods back against its lines. Each operation is one transaction on the open connection.
#include <string>
#include <vector>

#include "business/business_frame.h"
#include "business/stock_counts.h"

namespace tpos {

// A sale line is a map: the product is product_id, else id; the quantity in sale units is
// cart_quantity, else quantity; optional price (per sale unit) and conversion_factor (base
// units per sale unit). Other members are ignored, so the till passes its cart lines as they are.
// In an edit, a line may name the stored line it came from (sale_item_id): it keeps that line's
// row and sync id. Any other line keeps the first stored line of its product and factor that no
// line kept, or is a new line.
struct SaveSaleArgs {
    OptionalId customerId{};     // none: a walk-in sale, which must be paid in full
    std::string customerName{};  // stored as given
    std::vector<Json> items{};
    double paid = 0;            // paid now; finite, not negative; capped at the total
    std::string paymentMethod{};  // stored as given; changes no posting
    std::string priceMode{};      // "wholesale" selects wholesale prices, anything else retail
    OptionalId userId{};
    OptionalId saleId{};  // edit that sale
    OptionalText dueDate{};
    OptionalText note{};
    OptionalText operationId{};  // request id: a repeat returns the first result
    OptionalText auditSource{};
    // The total the user confirmed: when the lines as posted give another (by more than half a
    // cent), nothing is posted and the refusal says prices changed.
    std::optional<double> expectedTotal{};
};

// Result: {id, invoice_no, total, paid, balance, quantity}.
Json saveSale(Db& db, const SaveSaleArgs& args);

// Undoes a stored sale's stock, price layers, movements, cash entry and customer ledger rows;
// the sale row, its lines and its allocations are left to the caller. The stock comes back as a
// change placed where the edit or deletion stands.
void _reverseSale(Db& db, const Json& sale, const std::vector<Row>& items, const StockPlace& place);

// A stored sale as the event of its version carries it (its order time and event id as stored).
Json heldSalePayload(Db& db, const Row& sale);

// Deletes a stored sale with all its effects, its stock coming back where the deletion stands,
// and remembers it (business/deleted_documents.h). here: deleted on this computer.
void _removeSale(Db& db, const Row& sale, const StockPlace& place, bool here, const std::string& timeText);

struct DeleteSaleArgs {
    long long id = 0;
    OptionalId userId{};
};
void deleteSale(Db& db, const DeleteSaleArgs& args);

// A return entry is a map: sale_item_id (a line of the sale) and quantity (in its sale units).
struct ReturnSaleArgs {
    std::vector<Json> items{};
    double refund = 0;  // cash paid back now
    long long saleId = 0;
    OptionalId userId{};
};
// Result: {id, return_no, total, refund}.
Json returnSale(Db& db, const ReturnSaleArgs& args);

}  // namespace tpos
