// A change of stock made on another device and heard of after a count here: placed by its
// document's time, it is either seen by the count (before it) or moves the stock (after it).
#include <functional>
#include <ostream>

#include "business/catalogue_rows.h"
#include "business/purchases.h"
#include "business/sales.h"
#include "replay_fixture.h"

namespace tpos::test {
namespace {

// The fixture's juice and its supplier, for the table below.
constexpr long long kJuice = 4;
constexpr long long kNour = 1;

// One kind of change of the juice's stock (100 to start with) made on A: what A does first
// (heard of on B before the count), the change itself and what it moves the stock by.
struct PlacedChange {
    const char* name;
    std::function<void(Db&)> before;
    std::function<void(Db&)> change;
    double moves;
};

long long buyJuice(Db& db, double quantity, OptionalId purchase = std::nullopt) {
    return jsonInt(createPurchase(db, {.items = {Json{{"product_id", kJuice},
                                                      {"quantity", quantity},
                                                      {"cost_price", 1.5},
                                                      {"conversion_factor", 1}}},
                                       .supplierId = kNour,
                                       .userId = 1,
                                       .purchaseId = purchase})["id"]);
}

Json firstLine(Db& db, const char* table) { return db.value(std::string("SELECT MIN(id) FROM ") + table); }

const PlacedChange kChanges[] = {
    {"sale", [](Db&) {}, [](Db& db) { saveSale(db, sale(kJuice, 4, 10)); }, -4},
    {"sale edited",
     [](Db& db) { saveSale(db, sale(kJuice, 4, 10)); },
     [](Db& db) {
         SaveSaleArgs edit = sale(kJuice, 6, 15);
         edit.saleId = 1;
         saveSale(db, edit);
     },
     -2},
    {"sale deleted",
     [](Db& db) { saveSale(db, sale(kJuice, 4, 10)); },
     [](Db& db) { deleteSale(db, {.id = 1, .userId = 1}); },
     4},
    {"sale returned",
     [](Db& db) { saveSale(db, sale(kJuice, 4, 10)); },
     [](Db& db) {
         returnSale(db, {.items = {Json{{"sale_item_id", firstLine(db, "sale_items")}, {"quantity", 1}}},
                         .saleId = 1,
                         .userId = 1});
     },
     1},
    {"purchase", [](Db&) {}, [](Db& db) { buyJuice(db, 10); }, 10},
    {"purchase edited", [](Db& db) { buyJuice(db, 10); }, [](Db& db) { buyJuice(db, 8, 1); }, -2},
    {"purchase deleted", [](Db& db) { buyJuice(db, 10); },
     [](Db& db) { deletePurchase(db, {.id = 1, .userId = 1}); }, -10},
    {"purchase returned",
     [](Db& db) { buyJuice(db, 10); },
     [](Db& db) {
         returnPurchase(db, {.items = {Json{{"purchase_item_id", firstLine(db, "purchase_items")}, {"quantity", 3}}},
                             .purchaseId = 1,
                             .userId = 1});
     },
     -3},
    {"stock set by hand", [](Db&) {},
     [](Db& db) {
         saveProduct(db, {.product = Json{{"name", "عصير"}, {"quantity", 105}, {"cost_price", 1.5}},
                          .userId = 1,
                          .productId = kJuice});
     },
     5},
};

void PrintTo(const PlacedChange& change, std::ostream* out) { *out << change.name; }

class PlacedChangeTest : public RemoteEventsTest,
                         public ::testing::WithParamInterface<std::tuple<PlacedChange, bool>> {};

TEST_P(PlacedChangeTest, IsSeenByALaterCountHereOrMovesTheStockAfterAnEarlierOne) {
    const auto& [kind, countFirst] = GetParam();
    // Known to the shop before: the stock set by hand goes out as a change.
    db().exec("UPDATE products SET sync_state = 'synced' WHERE id = ?", {kJuice});
    kind.before(db());
    EXPECT_EQ(deliver(stream()), 0);
    const size_t heard = stream().size();
    const double held = jsonDouble(b().value("SELECT quantity FROM products WHERE id = ?", {kJuice}));

    auto countHere = [&] {
        confirmStocktake(b(), {.counts = {Json{{"product_id", kJuice}, {"counted_quantity", 90}}}, .userId = 1});
    };
    if (countFirst) countHere();
    kind.change(db());
    if (!countFirst) countHere();
    const std::vector<Json> all = stream();
    EXPECT_EQ(deliver(std::vector<Json>(all.begin() + static_cast<long>(heard), all.end())), 0);

    // Before the count, the change was on the shelf it counted: the count's difference is what
    // the books held then, the change included, against the count.
    const double seen = countFirst ? 0 : kind.moves;
    EXPECT_EQ(b().value("SELECT quantity FROM products WHERE id = ?", {kJuice}), 90 + kind.moves - seen);
    const Row item = *b().row("SELECT system_quantity, difference FROM stocktake_items");
    EXPECT_EQ(item["system_quantity"], held + seen);
    EXPECT_EQ(item["difference"], 90 - held - seen);
    // The stock movements still add up to the stock.
    EXPECT_EQ(b().value("SELECT 100 + SUM(quantity_in - quantity_out) FROM inventory_movements WHERE product_id = ?",
                        {kJuice}),
              90 + kind.moves - seen);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, PlacedChangeTest, ::testing::Combine(::testing::ValuesIn(kChanges),
                                                                         ::testing::Bool()),
                         [](const auto& tested) {
                             std::string name = std::string(std::get<0>(tested.param).name) +
                                                (std::get<1>(tested.param) ? "_after" : "_before");
                             for (char& c : name) {
                                 if (c == ' ') c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace tpos::test
