// A small shop of packages worked through its days, every figure set beside the one a shopkeeper
// reckons by hand: tea sold by the piece and bought by the carton of 12, soap sold by the box of
// 6 and bought by the carton of 24, pens sold and bought by the piece.
#include "tools_fixture.h"

#include <initializer_list>

#include "assistant/local_assistant.h"
#include "business/purchases.h"
#include "business/sales.h"
#include "database/app_database.h"
#include "queries/document_queries.h"
#include "queries/financial_position.h"
#include "queries/period_report.h"
#include "queries/product_queries.h"
#include "selling/held_invoices.h"
#include "selling/pos_state.h"
#include "selling/sale_editor.h"
#include "support/temp_db.h"
#include "ui/cart.h"
#include "ui/form_parts.h"

namespace tpos::test {
namespace {

// Drives one shop through the assistant's tools, the till's cart and the edit page's editor, and
// reads the results back from the tools, the reports and the tables themselves. The helpers read
// the database anew at each call and keep no copy, so a figure taken after a step shows what that
// step stored.
class HandCountTest : public ToolsTest {
protected:
    // SetUp adds these ids with a plain INSERT while the fixture's own products stay in the table,
    // merely inactive, so an id already taken there would make the script fail.
    static constexpr long long kTeaId = 20;
    static constexpr long long kSoap = 21;
    static constexpr long long kPen = 22;

    // The fixture's products are archived and its parties owe nothing: the books hold this shop alone,
    // with 1000 in the cash box.
    void SetUp() override {
        // The base set-up comes first because the script works on the tables and parties it leaves
        // behind.
        ToolsTest::SetUp();
        // The UPDATE that archives products must run before the INSERT, or it would archive this
        // shop too. Units differ by column: cost_price is for one piece, sale_price for one sale
        // unit, so soap at 30 a box of 6 sells at 5 a piece and costs 4. Stock starts at 0, so the
        // pieces sold later come from the purchase. The seeded costs equal the purchase's carton
        // costs divided by their factors (30/12 = 2.5, 96/24 = 4), so buying does not move them.
        script(R"SQL(
UPDATE products SET active = 0;
UPDATE customers SET balance = 0;
UPDATE suppliers SET balance = 0;
INSERT OR REPLACE INTO settings (key, value) VALUES ('opening_balance', '1000');
INSERT INTO products (id, name, sale_price, wholesale_price, cost_price, quantity, low_stock, unit, base_unit,
                      purchase_unit, purchase_factor, sale_unit, sale_factor, active, created_at) VALUES
  (20, 'شاي', 3, 0, 2.5, 0, 0, 'قطعة', 'قطعة', 'كرتونة', 12, 'قطعة', 1, 1, '2026-01-01T08:00:00.000'),
  (21, 'صابون', 30, 0, 4, 0, 0, 'قطعة', 'قطعة', 'كرتونة', 24, 'علبة', 6, 1, '2026-01-01T08:00:00.000'),
  (22, 'قلم', 5, 0, 3, 0, 0, 'قطعة', 'قطعة', 'قطعة', 1, 'قطعة', 1, 1, '2026-01-01T08:00:00.000');
)SQL");
    }

    // Hands the job to the application's database and waits for its result, so a step has finished
    // before the next one reads what it wrote.
    template <class F>
    auto onDb(F job) {
        return wait(AppDatabase::instance().run(std::move(job)));
    }

    std::vector<Row> productRows() {
        return onDb([](Db& db) { return products(db, {.allWarehouses = true}); });
    }
    // Searches a freshly read list, so the row carries the stock and cost of the moment. An
    // unknown id gives an empty Row instead of a failure here.
    Row productRow(long long id) {
        for (Row& row : productRows())
            if (rowId(row) == id) return row;
        return Row();
    }
    // at(0) throws when no sale has this id, so a wrong id stops the test here instead of
    // comparing empty figures.
    Row sale(long long id) { return rows("SELECT * FROM sales WHERE id = ?", {id}).at(0); }
    std::vector<Row> saleLines(long long id) {
        return onDb([id](Db& db) { return saleItemsWithUnits(db, id); });
    }
    // Returns name the stored line, not the product, so this finds the line's id. It expects the
    // product to stand on one line of the sale, as it does for the sales made here.
    long long saleLineOf(long long saleId, long long productId) {
        return jsonInt(value("SELECT id FROM sale_items WHERE sale_id = ? AND product_id = ?", {saleId, productId}));
    }
    // The pieces of a stored sale as its sheet counts them.
    double sheetPieces(long long saleId) {
        // Adds what linePieces gives for each line, so different units meet in one count: 10 tea,
        // 2 boxes of 6 soap and 4 pens make 26.
        double pieces = 0;
        for (const Row& line : saleLines(saleId)) pieces += linePieces(line);
        return pieces;
    }
    std::string draft(const std::string& tool, const Json& arguments) {
        return jsonString(data(tool, arguments)["draft_id"]);
    }
    // Reads the stored draft and not the tool's reply, so after an update it shows what was really
    // kept for the confirmation.
    Json preview(const std::string& id) {
        return Json::parse(jsonString(value("SELECT preview_json FROM assistant_drafts WHERE id = ?", {id})));
    }
    // The payload is stored apart from the preview. The test looks here for the payment method,
    // which follows from how much of the total is paid.
    Json payload(const std::string& id) {
        return Json::parse(jsonString(value("SELECT payload_json FROM assistant_drafts WHERE id = ?", {id})));
    }
    // The sale edit page's editor over a stored sale, as the page opens it.
    SaleEditor editorOf(long long saleId) {
        SaleEditor editor(sale(saleId));
        std::vector<Row> offered = onDb([](Db& db) { return tpos::customers(db); });
        editor.take(productRows(), std::move(offered), saleLines(saleId));
        return editor;
    }
    // Goes through the same saveSale as the till. The edited sale is replaced in place: its id
    // stays valid for the checks that follow.
    void saveEdit(const SaleEditor& editor) {
        const SaveSaleArgs args = editor.saveArgs(1);
        onDb([args](Db& db) { return saveSale(db, args); });
    }
    // Both bounds are the same day, so the report covers that single day, and the shop's trade
    // shows up in it only when the clock used for saving stands on that day.
    Json periodReport() {
        return onDb([](Db& db) {
            return report(db, *parseLocalTimeText("2026-03-14T00:00:00.000"), *parseLocalTimeText("2026-03-14T00:00:00.000"));
        });
    }
    // A member of the row of a list whose key names it.
    static double listed(const Json& list, const char* key, const char* name, const char* member) {
        for (const Json& row : list)
            if (row.value(key, Json()) == name) return jsonDouble(row.value(member, Json()));
        return -1;
    }
    // Keeps the list's own order, so comparing the result checks the ranking as well as which
    // products are listed.
    static std::vector<std::string> namesOf(const Json& list, const char* key) {
        std::vector<std::string> names;
        for (const Json& row : list) names.push_back(jsonString(row.value(key, Json())));
        return names;
    }
    // The quantity column counts pieces whatever unit was traded: 5 cartons of tea are stored as
    // 60.
    double stockOf(long long id) { return jsonDouble(value("SELECT quantity FROM products WHERE id = ?", {id})); }
    // A table name cannot be bound as an SQL parameter, so it is joined into the text. Pass only a
    // literal table name here; the id is still bound.
    double balanceOf(const char* table, long long id) {
        return jsonDouble(value(std::string("SELECT balance FROM ") + table + " WHERE id = ?", {id}));
    }
    // The local assistant gets the fixture's tools as its callback, so its sentence is built from
    // the same tool results the test reads through data().
    std::string chat(const char* sentence) {
        LocalArabicAssistantProvider assistant(
            [this](std::string name, Json arguments) { return tools().call(std::move(name), std::move(arguments)); });
        return wait(assistant.send(QString::fromUtf8(sentence))).message.toStdString();
    }
};

// hand comes before program, and the two are both doubles, so swapping them would compile and only
// mislead in the failure message.
struct Figure {
    const char* name;
    double hand;
    double program;
};

void expectFigures(const char* step, std::initializer_list<Figure> figures) {
    // EXPECT_NEAR does not stop the test, so one run reports every wrong figure of a step. The
    // small tolerance is needed for fractions such as 32/6 boxes, which a double cannot hold
    // exactly.
    for (const Figure& f : figures) EXPECT_NEAR(f.program, f.hand, 1e-6) << step << ": " << f.name;
}

// Members of extra are written last, so one named product_id or quantity would replace the
// argument. With no unit given, the tools take the product's own: a bare soap line in a sale is a
// box with factor 6.
Json line(long long product, double quantity, Json extra = Json::object()) {
    Json out = {{"product_id", product}, {"quantity", quantity}};
    for (auto it = extra.begin(); it != extra.end(); ++it) out[it.key()] = it.value();
    return out;
}

}  // namespace

// The steps form one running account, where stock, balances and cash carry over from each step to
// the next. Changing a quantity or price early on shifts the figures after it, down to the day's
// totals, and these must then be reckoned again.
TEST_F(HandCountTest, EveryFigureOfAShopOfPackagesIsTheHandCount) {
    // Bought by the assistant's draft: 5 cartons of tea at 30 (2.5 a piece), 2 cartons of soap at
    // 96 (4 a piece), 20 pens at 3; 300 paid in cash, 102 owed.
    const std::string bought = draft("create_purchase_draft", {{"supplier_id", 1},
                                                               {"paid", 300},
                                                               {"items",
                                                                {line(kTeaId, 5, {{"unit", "كرتونة"}}),
                                                                 line(kSoap, 2, {{"unit", "كرتونة"}}), line(kPen, 20)}}});
    // The lines state no cost, so the draft works it out from the cost of a piece: 12 × 2.5 = 30
    // for a tea carton, 24 × 4 = 96 for a soap carton. The total is 5 × 30 + 2 × 96 + 20 × 3 =
    // 402, and paying 300 of it would leave 700 of the 1000 in the box.
    const Json boughtView = preview(bought);
    expectFigures("purchase draft", {{"tea carton cost", 30, jsonDouble(boughtView["items"][0]["cost_price"])},
                                     {"soap carton cost", 96, jsonDouble(boughtView["items"][1]["cost_price"])},
                                     {"pen cost", 3, jsonDouble(boughtView["items"][2]["cost_price"])},
                                     {"tea stock after", 60, jsonDouble(boughtView["items"][0]["stock_after"])},
                                     {"soap stock after", 48, jsonDouble(boughtView["items"][1]["stock_after"])},
                                     {"total", 402, jsonDouble(boughtView["total"])},
                                     {"cash after", 700, jsonDouble(boughtView["cashbox_after"])}});
    data("confirm_purchase", {{"draft_id", bought}});
    // The query names no purchase, so it relies on the one just confirmed being the row it yields.
    // The id is needed later to send a carton back.
    const long long purchaseId = jsonInt(value("SELECT id FROM purchases"));
    {
        // The purchase is checked by three routes: the assistant's tools, the product list and the
        // tables. Cost must come back for a piece and price for a sale unit, which is why 48
        // pieces of soap are worth 8 × 30 at sale and not 48 × 30.
        const Json worth = data("get_inventory_value");
        const Json soap = data("get_product", {{"product_id", kSoap}});
        const Json tea = productRow(kTeaId);
        expectFigures("purchase", {{"tea stock", 60, stockOf(kTeaId)},
                                   {"soap stock", 48, stockOf(kSoap)},
                                   {"pen stock", 20, stockOf(kPen)},
                                   {"tea cost a piece", 2.5, jsonDouble(tea["cost_price"])},
                                   {"tea last purchase cost a piece", 2.5, jsonDouble(tea["last_purchase_cost"])},
                                   {"soap cost a piece", 4, jsonDouble(soap["cost_price"])},
                                   {"soap box price", 30, jsonDouble(soap["sale_price"])},
                                   {"stock at cost", 402, jsonDouble(worth["value_at_cost"])},
                                   {"stock at sale (60×3 + 8 boxes×30 + 20×5)", 520, jsonDouble(worth["value_at_sale"])},
                                   {"owed the supplier", 102, balanceOf("suppliers", 1)}});
    }

    // The till: 10 pieces of tea, 2 boxes of soap, 4 pens, paid in cash.
    HeldInvoices till;
    // The cart counts sale units, so 2 of soap means two boxes, or 12 pieces.
    till.addQuantity(productRow(kTeaId), 10);
    till.addQuantity(productRow(kSoap), 2);
    till.addQuantity(productRow(kPen), 4);
    SaveSaleArgs tillSale = buildSaleArgs(till.activeCart(), false, till.total(), till.total(), std::nullopt, 1);
    tillSale.expectedTotal = till.total();
    // The money is 10 × 3 + 2 × 30 + 4 × 5 = 110. The pieces come from the units' factors, so the
    // two figures together catch a factor applied to one side and not to the other.
    expectFigures("till", {{"total", 110, till.total()}, {"pieces", 10 + 12 + 4, till.activeCart().pieces()}});
    const long long first = jsonInt(onDb([tillSale](Db& db) { return saveSale(db, tillSale); })["id"]);
    expectFigures("till sale", {{"total", 110, jsonDouble(sale(first)["total"])},
                                {"cost 25 + 48 + 12", 85, jsonDouble(sale(first)["cost_total"])},
                                {"sheet pieces", 26, sheetPieces(first)},
                                {"soap stock", 36, stockOf(kSoap)}});

    // The owner's draft: 2 cartons of tea, 3 pieces of soap, to Samer who pays 50; the owner adds 2
    // pens at 4.5.
    const std::string owners = draft("create_sale_draft", {{"customer_id", 1},
                                                           {"paid", 50},
                                                           {"items",
                                                            {line(kTeaId, 2, {{"unit", "كرتونة"}}),
                                                             line(kSoap, 3, {{"unit", "قطعة"}})}}});
    {
        // Both lines use a unit other than the product's sale unit, so their prices are converted:
        // a carton of tea is 12 × 3 = 36, and a piece of soap is 30/6 = 5. That makes 72 + 15 =
        // 87. Since only 50 is paid, 37 remains and the payload must record the sale as credit.
        const Json view = preview(owners);
        expectFigures("owner's draft", {{"tea carton price", 36, jsonDouble(view["items"][0]["price"])},
                                        {"soap piece price", 5, jsonDouble(view["items"][1]["price"])},
                                        {"tea stock after", 26, jsonDouble(view["items"][0]["stock_after"])},
                                        {"soap stock after", 33, jsonDouble(view["items"][1]["stock_after"])},
                                        {"total", 87, jsonDouble(view["total"])},
                                        {"remaining", 37, jsonDouble(view["remaining"])}});
        EXPECT_EQ(payload(owners)["payment_method"], "آجل");
    }
    // The items of an update join those already in the draft. Only the pens are sent, so the
    // checks that follow also see that the tea line keeps its factor of 12 and the soap line its
    // factor of 1. The total grows by 2 × 4.5 to 96, and the 50 paid earlier still counts, leaving
    // 46.
    data("update_sale_draft", {{"draft_id", owners}, {"items", {line(kPen, 2, {{"price", 4.5}})}}});
    {
        const Json view = preview(owners);
        expectFigures("owner's draft updated", {{"tea carton price", 36, jsonDouble(view["items"][0]["price"])},
                                                {"tea factor", 12, jsonDouble(view["items"][0]["conversion_factor"])},
                                                {"soap factor", 1, jsonDouble(view["items"][1]["conversion_factor"])},
                                                {"pen price", 4.5, jsonDouble(view["items"][2]["price"])},
                                                {"total", 96, jsonDouble(view["total"])},
                                                {"remaining", 46, jsonDouble(view["remaining"])}});
    }
    const long long second = jsonInt(data("confirm_sale", {{"draft_id", owners}})["id"]);
    // Cost is taken by pieces and not by the unit sold: 24 × 2.5 = 60 for tea, 3 × 4 = 12 for
    // soap, 2 × 3 = 6 for pens.
    expectFigures("owner's sale", {{"total", 96, jsonDouble(sale(second)["total"])},
                                   {"cost 60 + 12 + 6", 78, jsonDouble(sale(second)["cost_total"])},
                                   {"sheet pieces", 24 + 3 + 2, sheetPieces(second)},
                                   {"tea stock", 26, stockOf(kTeaId)},
                                   {"Samer owes", 46, balanceOf("customers", 1)}});

    // A clerk without change_price: a box of soap paid 30, then a carton of tea stated at the
    // default 36 and paid 66; a carton stated at 35 is refused.
    signInClerk();
    const std::string clerks = draft("create_sale_draft", {{"paid", 30}, {"items", {line(kSoap, 1)}}});
    // The refusal rests on the price differing from the default for the unit, 12 × 3 = 36, and not
    // on a price being stated at all. The next call shows this by stating 36 and passing, on the
    // same draft.
    EXPECT_EQ(error("update_sale_draft", {{"draft_id", clerks}, {"items", {line(kTeaId, 1, {{"unit", "كرتونة"}, {"price", 35}})}}}),
              "permission_denied: لا تملك صلاحية تغيير سعر البيع");
    data("update_sale_draft",
         {{"draft_id", clerks}, {"paid", 66}, {"items", {line(kTeaId, 1, {{"unit", "كرتونة"}, {"price", 36}})}}});
    {
        // The sum of exactly 30 + 36 shows that the refused line added nothing to the draft. With
        // 66 paid nothing remains, so this payload records cash where the owner's recorded credit.
        const Json view = preview(clerks);
        expectFigures("clerk's draft updated", {{"soap box price", 30, jsonDouble(view["items"][0]["price"])},
                                                {"soap factor", 6, jsonDouble(view["items"][0]["conversion_factor"])},
                                                {"tea carton price", 36, jsonDouble(view["items"][1]["price"])},
                                                {"tea factor", 12, jsonDouble(view["items"][1]["conversion_factor"])},
                                                {"total", 66, jsonDouble(view["total"])},
                                                {"remaining", 0, jsonDouble(view["remaining"])}});
        EXPECT_EQ(payload(clerks)["payment_method"], "نقدي");
    }
    const long long third = jsonInt(data("confirm_sale", {{"draft_id", clerks}})["id"]);
    signInOwner();
    // The box takes 6 pieces of soap, from 33 to 27, and the carton takes 12 of tea, from 26 to
    // 14. Their costs are 6 × 4 and 12 × 2.5.
    expectFigures("clerk's sale", {{"total", 66, jsonDouble(sale(third)["total"])},
                                   {"cost 24 + 30", 54, jsonDouble(sale(third)["cost_total"])},
                                   {"sheet pieces", 6 + 12, sheetPieces(third)},
                                   {"tea stock", 14, stockOf(kTeaId)},
                                   {"soap stock", 27, stockOf(kSoap)}});

    // The owner's sale opened on the edit page and saved unchanged, then its carton line set to 1,
    // then its pens removed.
    {
        SaleEditor editor = editorOf(second);
        // Loading must not count as an edit, even though the lines are in mixed units and the pens
        // carry a price other than their default.
        EXPECT_FALSE(editor.changed());
        expectFigures("edit opened", {{"total", 96, editor.total()}, {"pieces", 29, editor.lines().pieces()}});
        // The ids and the stored costs are part of the comparison, so a save that deletes the
        // lines and writes them again under new ids would fail, even with equal quantities.
        // Ordering by id makes the two reads comparable.
        const std::vector<Row> before = rows("SELECT id, quantity, conversion_factor, price, cost_price, total "
                                             "FROM sale_items WHERE sale_id = ? ORDER BY id",
                                             {second});
        saveEdit(editor);
        EXPECT_EQ(rows("SELECT id, quantity, conversion_factor, price, cost_price, total FROM sale_items "
                       "WHERE sale_id = ? ORDER BY id",
                       {second}),
                  before);
        // Stock and debt stay put only if the save gives back the old lines before taking the new
        // ones. Taking them a second time would leave tea at 14 − 24 and Samer owing more than 46.
        expectFigures("edit saved unchanged", {{"total", 96, jsonDouble(sale(second)["total"])},
                                               {"cost", 78, jsonDouble(sale(second)["cost_total"])},
                                               {"paid", 50, jsonDouble(sale(second)["paid"])},
                                               {"tea stock", 14, stockOf(kTeaId)},
                                               {"soap stock", 27, stockOf(kSoap)},
                                               {"pen stock", 14, stockOf(kPen)},
                                               {"Samer owes", 46, balanceOf("customers", 1)}});
    }
    {
        SaleEditor editor = editorOf(second);
        // The tea carton was the first line of the draft and is still the first here.
        const long long carton = editor.lines().ids().front();
        const SaleEditor::LineTexts shown = SaleEditor::lineTexts(*editor.lines().find(carton));
        // The edit takes the texts of the line's fields, so the price is handed back as shown to
        // leave it at 36 while the quantity goes from 2 to 1.
        EXPECT_TRUE(editor.applyLineEdit(carton, {QStringLiteral("1"), shown.price}, false));
        expectFigures("edit: one carton", {{"total", 60, editor.total()}, {"pieces", 17, editor.lines().pieces()}});
        saveEdit(editor);
        // One carton returns 12 pieces to stock, 14 + 12 = 26. The 50 paid is unchanged, so the
        // debt falls with the total: 60 − 50 = 10.
        expectFigures("edit saved: one carton", {{"total 36 + 15 + 9", 60, jsonDouble(sale(second)["total"])},
                                                 {"cost 30 + 12 + 6", 48, jsonDouble(sale(second)["cost_total"])},
                                                 {"sheet pieces", 17, sheetPieces(second)},
                                                 {"tea stock", 26, stockOf(kTeaId)},
                                                 {"Samer owes", 10, balanceOf("customers", 1)}});
    }
    {
        SaleEditor editor = editorOf(second);
        // The pens were added last, so they are the last line. The test stops if the removal
        // fails, since the later figures count on the pens being gone.
        ASSERT_TRUE(editor.remove(editor.lines().ids().back()));
        saveEdit(editor);
        // Taking away 9 of price and 6 of cost leaves 51 and 42, and the 2 pens go back to stock.
        // With 50 paid, Samer owes 1, which becomes the day's receivables.
        expectFigures("edit saved: pens removed", {{"total", 51, jsonDouble(sale(second)["total"])},
                                                   {"cost", 42, jsonDouble(sale(second)["cost_total"])},
                                                   {"sheet pieces", 15, sheetPieces(second)},
                                                   {"pen stock", 16, stockOf(kPen)},
                                                   {"Samer owes", 1, balanceOf("customers", 1)}});
    }

    // One of the till's two boxes of soap comes back, paid back in cash.
    const ReturnSaleArgs boxBack{.items = {Json{{"sale_item_id", saleLineOf(first, kSoap)}, {"quantity", 1}}},
                                 .refund = 30,
                                 .saleId = first};
    // The returned quantity counts the unit of the sold line, so 1 is a box: 30 in money and 6
    // pieces back in stock, from 27 to 33.
    const Json returned = onDb([boxBack](Db& db) { return returnSale(db, boxBack); });
    expectFigures("box returned", {{"total", 30, jsonDouble(returned["total"])}, {"soap stock", 33, stockOf(kSoap)}});

    // A carton of tea goes back to the supplier, against what is owed.
    const ReturnPurchaseArgs cartonBack{
        .items = {Json{{"purchase_item_id",
                        value("SELECT id FROM purchase_items WHERE purchase_id = ? AND product_id = ?", {purchaseId, kTeaId})},
                       {"quantity", 1}}},
        .purchaseId = purchaseId};
    // Here 1 is a carton, so 12 pieces leave the stock and 30 comes off the debt, 102 − 30 = 72.
    // No refund is given in the arguments, so the cash reckoned at the end has no entry for it.
    // The cost of a piece must stay at 2.5.
    const Json sentBack = onDb([cartonBack](Db& db) { return returnPurchase(db, cartonBack); });
    expectFigures("carton sent back", {{"total", 30, jsonDouble(sentBack["total"])},
                                       {"tea stock", 14, stockOf(kTeaId)},
                                       {"tea cost a piece", 2.5, jsonDouble(productRow(kTeaId)["cost_price"])},
                                       {"owed the supplier", 72, balanceOf("suppliers", 1)}});

    // The stocktake finds 32 pieces of soap where the books hold 33.
    const ConfirmStocktakeArgs counted{.counts = {Json{{"product_id", kSoap}, {"counted_quantity", 32}},
                                                  Json{{"product_id", kPen}, {"counted_quantity", 16}}}};
    // Counts are in pieces, not sale units. The difference is counted less booked, 32 − 33 = -1.
    // The pens are counted at exactly their booked 16, so that entry must leave their stock alone.
    onDb([counted](Db& db) { return confirmStocktake(db, counted); });
    expectFigures("stocktake", {{"soap stock", 32, stockOf(kSoap)},
                                {"soap difference", -1, jsonDouble(value("SELECT difference FROM stocktake_items "
                                                                         "WHERE product_id = ?", {kSoap}))}});

    // The books at the end of the day: tea 14, soap 32, pens 16 in stock; sales 110 + 51 + 66 less
    // the box returned (30), which cost 6 × 4.
    const Json day = periodReport();
    // This takes no period, unlike the day's report. The two must still agree, because the shop's
    // whole trade falls on the one day.
    const Json position = onDb([](Db& db) { return financialPosition(db); });
    const Json worth = data("get_inventory_value");
    const Json profit = data("get_profit_summary");
    const Json sold = data("get_sales_summary");
    const Json slowTool = data("get_slow_products");
    // Some figures can be checked against one another. The invoice profits 25 + 9 + 12 = 46 ignore
    // the returned box; taking off its 30 − 24 = 6 gives the day's 40. Net assets are the opening
    // 1000 plus that 40, less 4 for the missing soap, so the stocktake loss lowers the stock's
    // worth but not the profit. The best and slow lists also count goods before returns: soap
    // stays at 21 pieces, shown as 3.5 boxes in the report and as 21 by the assistant.
    expectFigures("the day", {
        {"stock at cost 14×2.5 + 32×4 + 16×3", 211, jsonDouble(day["inventoryValue"])},
        {"stock at cost (position)", 211, jsonDouble(position["inventory"])},
        {"stock at cost (assistant)", 211, jsonDouble(worth["value_at_cost"])},
        {"stock at sale 14×3 + 32/6×30 + 16×5", 282, jsonDouble(worth["value_at_sale"])},
        {"sales", 197, jsonDouble(day["sales"])},
        {"cost of sales 85 + 42 + 54 − 24", 157, jsonDouble(day["cost"])},
        {"gross profit", 40, jsonDouble(day["grossProfit"])},
        {"profit", 40, jsonDouble(day["profit"])},
        {"invoices", 3, jsonDouble(day["invoices"])},
        {"sale returns", 30, jsonDouble(day["saleReturns"])},
        {"purchases 402 − 30", 372, jsonDouble(day["purchases"])},
        {"purchase returns", 30, jsonDouble(day["purchaseReturns"])},
        {"receivables", 1, jsonDouble(day["receivables"])},
        {"payables", 72, jsonDouble(day["payables"])},
        {"cash 1000 − 300 + 110 + 50 + 66 − 30", 896, jsonDouble(day["cash"])},
        {"best: tea pieces 10 + 12 + 12", 34, listed(day["best"], "product_name", "شاي", "quantity")},
        {"best: tea takings", 102, listed(day["best"], "product_name", "شاي", "total")},
        {"best: soap boxes (12 + 3 + 6)/6", 3.5, listed(day["best"], "product_name", "صابون", "quantity")},
        {"best: soap takings", 105, listed(day["best"], "product_name", "صابون", "total")},
        {"best: pens", 4, listed(day["best"], "product_name", "قلم", "quantity")},
        {"slow: soap boxes sold", 3.5, listed(day["slow"], "name", "صابون", "sold")},
        {"slow: soap boxes in stock 32/6", 32.0 / 6, listed(day["slow"], "name", "صابون", "quantity")},
        {"slow: tea pieces in stock", 14, listed(day["slow"], "name", "شاي", "quantity")},
        {"invoice profit: till 110 − 85", 25, listed(day["invoiceProfits"], "invoice_no", jsonString(sale(first)["invoice_no"]).c_str(), "profit")},
        {"invoice profit: owner's 51 − 42", 9, listed(day["invoiceProfits"], "invoice_no", jsonString(sale(second)["invoice_no"]).c_str(), "profit")},
        {"invoice profit: clerk's 66 − 54", 12, listed(day["invoiceProfits"], "invoice_no", jsonString(sale(third)["invoice_no"]).c_str(), "profit")},
        {"position: cash", 896, jsonDouble(position["cash"])},
        {"position: revenue", 197, jsonDouble(position["revenue"])},
        {"position: profit", 40, jsonDouble(position["profit"])},
        {"position: net assets 211 + 896 + 1 − 72", 1036, jsonDouble(position["netAssets"])},
        {"assistant: sales", 197, jsonDouble(profit["sales"])},
        {"assistant: cost", 157, jsonDouble(profit["cost"])},
        {"assistant: profit", 40, jsonDouble(profit["profit"])},
        {"assistant: returns", 30, jsonDouble(profit["returns"])},
        // The assistant's sellers count base units.
        {"assistant: tea sold", 34, listed(sold["top_products"], "product_name", "شاي", "quantity")},
        {"assistant: soap pieces sold", 21, listed(sold["top_products"], "product_name", "صابون", "quantity")},
        {"assistant: slow soap pieces sold", 21, listed(slowTool, "name", "صابون", "sold")},
        {"assistant: slow soap pieces in stock", 32, listed(slowTool, "name", "صابون", "quantity")},
    });
    // The ranking goes by sale units and not by pieces or takings: pens at 4 stand above soap at
    // 3.5 boxes, though soap sold 21 pieces for 105. The exact list also proves that the archived
    // products stay out.
    EXPECT_EQ(namesOf(day["best"], "product_name"), (std::vector<std::string>{"شاي", "قلم", "صابون"}));
    // The same sale units in rising order, 3.5, 4 and 34, so the least sold comes first.
    EXPECT_EQ(namesOf(day["slow"], "name"), (std::vector<std::string>{"صابون", "قلم", "شاي"}));
    // The assistant's sentences must carry the same 211, 282 and 40 as the tools and reports,
    // written with two decimals.
    EXPECT_EQ(chat("قيمة المخزون"), "قيمة المخزون بسعر الشراء: 211.00\nوبسعر البيع: 282.00");
    EXPECT_EQ(chat("كم ربحت"), "الربح للفترة المطلوبة: 40.00\nالمبيعات: 197.00 • الكلفة: 157.00 • المصروف: 0.00");

    // The mark-up of each sale unit over what it costs: a box of soap at 30 over 6 pieces at 4; a
    // piece of tea at 3 over 2.5, also from the carton line's cost of 30 for 12; a box of soap from
    // the carton line's 96 for 24.
    EXPECT_EQ(markupOf(QStringLiteral("30"), QStringLiteral("4"), 6)->text, QStringLiteral("+25.0%"));
    EXPECT_EQ(markupOf(QStringLiteral("3"), QStringLiteral("2.5"))->text, QStringLiteral("+20.0%"));
    EXPECT_EQ(markupOf(QStringLiteral("3"), QStringLiteral("30"), 1.0 / 12)->text, QStringLiteral("+20.0%"));
    EXPECT_EQ(markupOf(QStringLiteral("30"), QStringLiteral("96"), 6.0 / 24)->text, QStringLiteral("+25.0%"));
}

}  // namespace tpos::test
