#pragma once
// A sale's rows written by plain statements, for the benchmarks that set the business operation
// beside plain SQL: the sale, per line its item, the product's stock, its layer and its movement,
// then the cash entry, the ledger row and balance (credit), the audit row and the outbox row with
// the texts of a real sale of that shape and the digest, in one transaction.
#include <string>
#include <vector>

#include "bench_shop.h"
#include "business/business_frame.h"
#include "business/sales.h"

namespace tpos::bench {

struct Sale {
    std::vector<Json> items;  // {product_id, cart_quantity}
    std::vector<long long> products;
};

// A ring of prepared carts of this many lines, so building them is not measured.
inline std::vector<Sale> carts(int lines) {
    std::vector<Sale> out(256);
    for (Sale& sale : out) {
        for (int i = 0; i < lines; ++i) {
            const long long id = nextProduct();
            sale.products.push_back(id);
            sale.items.push_back(Json{{"product_id", id}, {"cart_quantity", 1 + i % 3}});
        }
    }
    return out;
}

// The audit and payload texts of a real sale of this shape, written again as they are by the
// plain statements. Posts that sale.
struct SaleTexts {
    std::string audit;
    std::string payload;
};

inline SaleTexts realSaleTexts(Db& db, const Sale& sale, OptionalId customer) {
    saveSale(db, {.customerId = customer, .items = sale.items, .paid = customer ? 10.0 : 1e12, .priceMode = "retail"});
    return {jsonString(db.value("SELECT new_values FROM audit_log ORDER BY id DESC LIMIT 1")),
            jsonString(db.value("SELECT payload_json FROM sync_outbox ORDER BY id DESC LIMIT 1"))};
}

inline void postPlainSale(Db& db, const Sale& sale, OptionalId customerId, const SaleTexts& texts) {
    static long long number = 10000000;
    const bool credit = customerId.has_value();
    const long long customer = customerId.value_or(0);
    const std::string at = localTimeText(now());
    const std::string invoice = std::to_string(++number);
    Transaction tx(db);
    db.exec("INSERT INTO sales (invoice_no, customer_id, customer_name, total, paid, payment_method, price_mode, "
            "cost_total, status, notes, due_date, updated_at, sync_uuid, sync_version, sync_state, deleted_at, "
            "created_at) VALUES (?, ?, ?, ?, ?, ?, 'retail', ?, 'completed', NULL, NULL, ?, ?, 1, 'pending', "
            "NULL, ?)",
            {invoice, credit ? Json(customer) : Json(nullptr), credit ? "زبون" : "عميل نقدي", 50.0,
             credit ? 10.0 : 50.0, credit ? "آجل" : "نقدي", 30.0, at, newSyncUuid(), at});
    const long long saleId = db.lastInsertId();
    for (size_t i = 0; i < sale.products.size(); ++i) {
        const long long id = sale.products[i];
        const double q = jsonDouble(sale.items[i]["cart_quantity"]);
        db.exec("INSERT INTO sale_items (sale_id, product_id, product_name, quantity, conversion_factor, "
                "base_quantity, price, cost_price, total, sync_uuid, sync_version, sync_state) "
                "VALUES (?, ?, ?, ?, 1, ?, 2.5, 1.5, ?, ?, 1, 'pending')",
                {saleId, id, "منتج", q, q, q * 2.5, newSyncUuid()});
        db.exec("UPDATE products SET quantity = quantity - ? WHERE id = ?", {q, id});
        db.exec("UPDATE product_price_lots SET quantity_remaining = quantity_remaining - ? WHERE product_id = ?",
                {q, id});
        db.exec("INSERT INTO inventory_movements (product_id, warehouse_id, movement_type, reference_type, "
                "reference_id, reference_no, quantity_in, quantity_out, balance_after, unit_cost, user_id, "
                "created_at) VALUES (?, 1, 'sale', 'sale', ?, ?, 0, ?, 0, 1.5, 1, ?)",
                {id, saleId, invoice, q, at});
    }
    db.exec("INSERT INTO cash_entries (type, category, amount, description, reference, created_at) "
            "VALUES ('قبض', 'مبيعات', ?, ?, ?, ?)",
            {credit ? 10.0 : 50.0, "فاتورة بيع " + invoice, invoice, at});
    if (credit) {
        db.exec("INSERT INTO customer_ledger (customer_id, entry_type, reference_type, reference_id, reference_no, "
                "debit, credit, balance_after, created_at) VALUES (?, 'sale', 'sale', ?, ?, 50, 10, 40, ?)",
                {customer, saleId, invoice, at});
        db.exec("UPDATE customers SET balance = 40, updated_at = ? WHERE id = ?", {at, customer});
    }
    db.exec("INSERT INTO audit_log (user_id, action, entity_type, entity_id, reference, old_values, new_values, "
            "source, created_at) VALUES (1, 'create_sale', 'sale', ?, ?, NULL, ?, NULL, ?)",
            {saleId, invoice, texts.audit, at});
    const std::string uuid = newSyncUuid();
    db.exec("INSERT INTO sync_outbox (operation_uuid, entity_type, entity_uuid, operation_type, base_version, "
            "payload_json, payload_hash, status, attempts, created_at, updated_at) "
            "VALUES (?, 'sale', ?, 'event', 0, ?, ?, 'pending', 0, ?, ?)",
            {newSyncUuid(), uuid, texts.payload, sha256Hex(texts.payload), at, at});
    tx.commit();
}

}  // namespace tpos::bench
