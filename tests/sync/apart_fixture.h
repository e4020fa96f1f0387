#pragma once
// Three computers of one shop, each with its own clock, changing one document apart (in the same
// second, or while the platform is out of reach): the steps they take on sales and purchases and
// what every computer must then hold.
#include <string>
#include <tuple>
#include <vector>

#include "books_fixture.h"
#include "computer_clocks.h"
#include "queries/product_queries.h"

namespace tpos::test {

// A document line: a product's sync id and a quantity.
struct Line {
    std::string product;
    double quantity = 0;
};

class ApartChangesTest : public BooksTest {
protected:
    ApartChangesTest()
        : clocks(TimePoint(std::chrono::sys_days{std::chrono::year(2026) / 3 / 14} + std::chrono::hours(9))) {}
    void SetUp() override {
        BooksTest::SetUp();
        signInThird();
        nour_ = uuidOf(*a, "suppliers", newParty(*a, "supplier", "Nour"));
        everyChangeOnAll();
    }

    // A product of 20 at retail 5 (and the cost given), known on every computer; its sync id.
    std::string product(const std::string& name, double stock = 20, double cost = 1) {
        const std::string uuid = uuidOf(*a, "products", newProduct(*a, name, stock, cost));
        everyChangeOnAll();
        return uuid;
    }
    static long long id(Device& d, const char* table, const std::string& uuid) { return idOf(d, table, uuid); }
    static std::string latest(Device& d, const char* table) {
        return jsonString(d.value(std::string("SELECT sync_uuid FROM ") + table + " ORDER BY id DESC LIMIT 1"));
    }
    static Json lineOf(Device& d, const char* table, const char* document, const std::string& uuid,
                       const std::string& product) {
        return d.value(std::string("SELECT i.id FROM ") + table + " i JOIN products p ON p.id = i.product_id WHERE i." +
                           document + " = ? AND p.sync_uuid = ?",
                       {id(d, table == std::string("sale_items") ? "sales" : "purchases", uuid), product});
    }

    // A cash sale at retail 5, paid in full; or that sale edited. The sale's sync id.
    static std::string sellOn(Device& d, const std::vector<Line>& lines, const std::string& edited = {}) {
        std::vector<Json> items;
        double quantity = 0;
        for (const Line& l : lines) {
            items.push_back(Json{{"product_id", id(d, "products", l.product)}, {"cart_quantity", l.quantity}});
            quantity += l.quantity;
        }
        const OptionalId saleId = edited.empty() ? OptionalId() : OptionalId(id(d, "sales", edited));
        d.db([=](Db& db) {
            saveSale(db, {.customerName = "عميل نقدي",
                          .items = items,
                          .paid = 5 * quantity,
                          .paymentMethod = "نقدي",
                          .priceMode = "retail",
                          .userId = 1,
                          .saleId = saleId});
        });
        return edited.empty() ? latest(d, "sales") : edited;
    }
    // A purchase from Nour on credit, at the cost given per line; or that purchase edited.
    std::string buyOn(Device& d, const std::vector<std::pair<Line, double>>& lines, const std::string& edited = {}) {
        std::vector<Json> items;
        for (const auto& [l, cost] : lines) {
            items.push_back(Json{{"product_id", id(d, "products", l.product)},
                                 {"quantity", l.quantity},
                                 {"cost_price", cost},
                                 {"conversion_factor", 1}});
        }
        const long long supplier = id(d, "suppliers", nour_);
        const OptionalId purchaseId = edited.empty() ? OptionalId() : OptionalId(id(d, "purchases", edited));
        d.db([=](Db& db) {
            createPurchase(db, {.items = items, .supplierId = supplier, .userId = 1, .purchaseId = purchaseId});
        });
        return edited.empty() ? latest(d, "purchases") : edited;
    }
    // Goods of one line taken back from a customer, refunded at retail.
    static void takeBackOn(Device& d, const std::string& sale, const Line& l) {
        const Json line = lineOf(d, "sale_items", "sale_id", sale, l.product);
        d.db([=, saleId = id(d, "sales", sale)](Db& db) {
            returnSale(db, {.items = {Json{{"sale_item_id", line}, {"quantity", l.quantity}}},
                            .refund = 5 * l.quantity,
                            .saleId = saleId,
                            .userId = 1});
        });
    }
    // Goods of one line sent back to the supplier, refunded at the line's cost.
    static void sendBackOn(Device& d, const std::string& purchase, const Line& l, double cost) {
        const Json line = lineOf(d, "purchase_items", "purchase_id", purchase, l.product);
        d.db([=, purchaseId = id(d, "purchases", purchase)](Db& db) {
            returnPurchase(db, {.items = {Json{{"purchase_item_id", line}, {"quantity", l.quantity}}},
                                .purchaseId = purchaseId,
                                .refund = cost * l.quantity,
                                .userId = 1});
        });
    }
    static std::string statusOf(Device& d) { return d.sync.status().detail().value_or(""); }

    // Every computer sends and takes what the others hold; the same books everywhere, nothing
    // waiting, and each product's stock as worked out by hand.
    void expectEverywhere(const std::vector<Line>& stock) {
        everyChangeOnAll();
        expectTheSameBooks();
        for (Device* d : computers()) {
            for (const Line& l : stock) EXPECT_EQ(productValue(*d, "quantity", l.product), l.quantity) << l.product;
        }
    }

    using HistoryLine = std::tuple<std::string, double, double, double>;  // type, in, out, balance after
    // On every computer: the product's whole history, latest first.
    void expectHistoryEverywhere(const std::string& product, const std::vector<HistoryLine>& hand) {
        for (Device* d : computers()) {
            SCOPED_TRACE(d->deviceId());
            const std::vector<Row> lines = d->db([p = id(*d, "products", product)](Db& db) {
                return productMovementLines(db, p, "", 1000, 0);
            });
            std::vector<HistoryLine> shown;
            for (const Row& l : lines) {
                shown.emplace_back(jsonString(l.at("reference_type")), jsonDouble(l.at("quantity_in")),
                                   jsonDouble(l.at("quantity_out")), jsonDouble(l.at("balance_after")));
            }
            EXPECT_EQ(shown, hand);
        }
    }

    ComputerClocks clocks;
    std::string nour_;
};

}  // namespace tpos::test
