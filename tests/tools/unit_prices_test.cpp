// A line the assistant makes in another unit than the product's own is priced and costed for that
// unit, on every road: the sale and purchase drafts, the chat's sentences, a draft updated, the cart
// plan. Stated prices stand.
#include "tools_fixture.h"

#include <functional>

#include "assistant/local_assistant.h"
#include "support/temp_db.h"

namespace tpos::test {
namespace {

class UnitPricesTest : public ToolsTest {
public:
    // Tea and juice are sold and costed by the piece and bought by the carton; biscuits are sold by
    // the box of 6 at 10 a box and cost 1.5 a piece. Tissues are sold by the pack of 6 at 3 and
    // bought by the carton of 24, cost 0.4 a piece, but both unit fields read «قطعة», the base
    // unit's name. Cola is 1.1 a piece, bought by the carton of 3. The fixture's own products are
    // archived, so the chat's names find these alone.
    static constexpr long long kPieceTea = 30;
    static constexpr long long kJuice = 31;
    static constexpr long long kBiscuits = 32;
    static constexpr long long kTissues = 33;
    static constexpr long long kCola = 34;

    void SetUp() override {
        ToolsTest::SetUp();
        script(R"SQL(
UPDATE products SET active = 0;
INSERT INTO products (id, name, sale_price, wholesale_price, cost_price, quantity, low_stock, unit, base_unit,
                      purchase_unit, purchase_factor, sale_unit, sale_factor, active, created_at) VALUES
  (30, 'شاي', 3, 2.5, 2, 100, 5, 'قطعة', 'قطعة', 'كرتون', 12, 'قطعة', 1, 1, '2026-01-01T08:00:00.000'),
  (31, 'عصير برتقال', 0.75, 0, 0.5, 100, 5, 'قطعة', 'قطعة', 'كرتون', 24, 'قطعة', 1, 1, '2026-01-01T08:00:00.000'),
  (32, 'بسكويت', 10, 8, 1.5, 100, 5, 'قطعة', 'قطعة', 'كرتون', 36, 'علبة', 6, 1, '2026-01-01T08:00:00.000'),
  (33, 'مناديل', 3, 2.5, 0.4, 100, 5, 'قطعة', 'قطعة', 'قطعة', 24, 'قطعة', 6, 1, '2026-01-01T08:00:00.000'),
  (34, 'كولا', 1.1, 1, 0.8, 100, 5, 'قطعة', 'قطعة', 'كرتون', 3, 'قطعة', 1, 1, '2026-01-01T08:00:00.000');
)SQL");
    }

    using ToolsTest::data;  // for the cases' steps

    // A draft made through the tool; answers its id.
    std::string draft(const std::string& tool, const Json& arguments) {
        return jsonString(data(tool, arguments)["draft_id"]);
    }

    // The chat's sentences said in one conversation; answers the id of the draft they leave.
    std::string said(std::vector<const char*> sentences) {
        LocalArabicAssistantProvider chat(
            [this](std::string name, Json arguments) { return tools().call(std::move(name), std::move(arguments)); });
        for (const char* sentence : sentences) {
            const AssistantReply reply = wait(chat.send(QString::fromUtf8(sentence)));
            EXPECT_FALSE(reply.failed) << sentence << ": " << reply.message.toStdString();
        }
        return chat.context().draftId.value_or("");
    }
};

Json item(long long product, double quantity, Json extra = Json::object()) {
    Json out = {{"product_id", product}, {"quantity", quantity}};
    for (auto it = extra.begin(); it != extra.end(); ++it) out[it.key()] = it.value();
    return out;
}

Json sale(Json line, Json extra = Json::object()) {
    Json out = {{"items", {std::move(line)}}, {"customer_id", 1}, {"paid", 0}};
    for (auto it = extra.begin(); it != extra.end(); ++it) out[it.key()] = it.value();
    return out;
}

Json purchase(Json line) { return {{"supplier_id", 1}, {"items", {std::move(line)}}, {"paid", 0}}; }

// Each draft shows and, confirmed, stores the total a shop reckons by hand; the product's cost per
// piece is what the purchase paid a piece.
TEST_F(UnitPricesTest, DraftsPriceALineForItsUnit) {
    using Make = std::function<std::string(UnitPricesTest&)>;
    const struct {
        const char* what;
        bool owner;  // else the clerk, who may not change a price
        Make make;
        double total;
        double paid;
        long long product;
        double cost;  // the product's cost per base unit afterwards
    } cases[] = {
        {"a carton of tea sold: 12 pieces at 3", false,
         [](auto& t) { return t.draft("create_sale_draft", sale(item(kPieceTea, 1, {{"unit", "كرتون"}}))); }, 36, 0,
         kPieceTea, 2},
        {"the carton's own price needs no right", false,
         [](auto& t) { return t.draft("create_sale_draft", sale(item(kPieceTea, 1, {{"unit", "كرتون"}, {"price", 36}}))); },
         36, 0, kPieceTea, 2},
        {"a carton at the wholesale price", false,
         [](auto& t) {
             return t.draft("create_sale_draft",
                            sale(item(kPieceTea, 1, {{"unit", "كرتون"}}), {{"price_mode", "wholesale"}}));
         },
         30, 0, kPieceTea, 2},
        {"three pieces of biscuits sold by the box of 6 at 10", false,
         [](auto& t) { return t.draft("create_sale_draft", sale(item(kBiscuits, 3, {{"unit", "قطعة"}}))); }, 5, 0,
         kBiscuits, 1.5},
        {"two single pieces: each line to the cent, as the sale posts them", false,
         [](auto& t) {
             const Json piece = item(kBiscuits, 1, {{"unit", "قطعة"}});
             return t.draft("create_sale_draft", {{"items", {piece, piece}}, {"customer_id", 1}, {"paid", 0}});
         },
         3.34, 0, kBiscuits, 1.5},
        {"guard: two boxes, the product's own sale unit", false,
         [](auto& t) { return t.draft("create_sale_draft", sale(item(kBiscuits, 2, {{"unit", "علبة"}}))); }, 20, 0,
         kBiscuits, 1.5},
        {"guard: two boxes without a unit word", false,
         [](auto& t) { return t.draft("create_sale_draft", sale(item(kBiscuits, 2))); }, 20, 0, kBiscuits, 1.5},
        {"a carton of cola at 3.3 reckoned by hand: 1.1 × 3 to the cent", false,
         [](auto& t) { return t.draft("create_sale_draft", sale(item(kCola, 1, {{"unit", "كرتون"}, {"price", 3.3}}))); },
         3.3, 0, kCola, 0.8},
        {"guard: a stated price stands", true,
         [](auto& t) { return t.draft("create_sale_draft", sale(item(kPieceTea, 1, {{"unit", "كرتون"}, {"price", 30}}))); },
         30, 0, kPieceTea, 2},
        {"a carton of tea bought: 12 pieces at 2", false,
         [](auto& t) { return t.draft("create_purchase_draft", purchase(item(kPieceTea, 1, {{"unit", "كرتون"}}))); }, 24,
         0, kPieceTea, 2},
        {"two of juice without a unit word: cartons of 24 at 0.5", false,
         [](auto& t) { return t.draft("create_purchase_draft", purchase(item(kJuice, 2))); }, 24, 0, kJuice, 0.5},
        {"guard: tea bought by the piece", false,
         [](auto& t) { return t.draft("create_purchase_draft", purchase(item(kPieceTea, 12, {{"unit", "قطعة"}}))); }, 24,
         0, kPieceTea, 2},
        {"guard: a stated carton cost stands", false,
         [](auto& t) {
             return t.draft("create_purchase_draft", purchase(item(kJuice, 1, {{"unit", "كرتون"}, {"cost_price", 18}})));
         },
         18, 0, kJuice, 0.75},
        {"the chat sells a carton of tea, paid in full", false, [](auto& t) { return t.said({"بيع ١ كرتون شاي"}); }, 36,
         36, kPieceTea, 2},
        {"the chat buys two cartons of juice", false,
         [](auto& t) { return t.said({"اشتري من النور ٢ كرتون عصير برتقال"}); }, 24, 0, kJuice, 0.5},
        {"the chat adds a carton to a sale paid in full", false,
         [](auto& t) { return t.said({"بيع ١ كرتون شاي", "زيد ١ كرتون شاي"}); }, 72, 72, kPieceTea, 2},
        {"the chat sells three pieces of biscuits", false, [](auto& t) { return t.said({"بيع ٣ قطعة بسكويت"}); }, 5, 5,
         kBiscuits, 1.5},
        {"guard: the chat sells two boxes of biscuits", false, [](auto& t) { return t.said({"بيع ٢ علبة بسكويت"}); },
         20, 20, kBiscuits, 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        script("UPDATE products SET cost_price = CASE id WHEN 30 THEN 2 WHEN 31 THEN 0.5 WHEN 34 THEN 0.8 ELSE 1.5 END "
               "WHERE id BETWEEN 30 AND 32 OR id = 34");
        if (c.owner)
            signInOwner();
        else
            signInClerk();
        const std::string id = c.make(*this);
        if (id.empty()) {
            ADD_FAILURE() << "no draft";
            continue;
        }
        // The preview shows the total that is posted.
        EXPECT_DOUBLE_EQ(jsonDouble(value("SELECT json_extract(preview_json, '$.total') FROM assistant_drafts WHERE id = ?",
                                          {id})),
                         c.total);
        const Json stored = data("confirm_sale", {{"draft_id", id}});
        EXPECT_DOUBLE_EQ(jsonDouble(stored["total"]), c.total);
        EXPECT_DOUBLE_EQ(jsonDouble(stored["total"]) - jsonDouble(stored["balance"]), c.paid);
        EXPECT_DOUBLE_EQ(jsonDouble(value("SELECT cost_price FROM products WHERE id = ?", {c.product})), c.cost);
    }

    // A price the clerk changes is still refused, the old one-piece price of a carton included.
    signInClerk();
    EXPECT_EQ(error("create_sale_draft", sale(item(kPieceTea, 1, {{"unit", "كرتون"}, {"price", 3}}))),
              "permission_denied: لا تملك صلاحية تغيير سعر البيع");
    EXPECT_EQ(error("create_sale_draft", sale(item(kCola, 1, {{"unit", "كرتون"}, {"price", 3}}))),
              "permission_denied: لا تملك صلاحية تغيير سعر البيع");
    EXPECT_EQ(error("create_sale_draft", sale(item(kPieceTea, 1, {{"unit", "برميل"}}))),
              "unknown_unit: الوحدة \"برميل\" غير مهيأة لهذا المنتج");
}

TEST_F(UnitPricesTest, CartPlanPricesALineForItsUnit) {
    const struct {
        const char* what;
        const char* mode;
        const char* priceMode;
        long long product;
        Json extra;  // the line's unit or price
        double price;
    } cases[] = {
        {"a carton of tea sold", "sale", "retail", kPieceTea, {{"unit", "كرتون"}}, 36},
        {"a carton of tea sold wholesale", "sale", "wholesale", kPieceTea, {{"unit", "كرتون"}}, 30},
        {"a piece of biscuits sold by the box", "sale", "retail", kBiscuits, {{"unit", "قطعة"}}, 10.0 / 6},
        {"a carton of tea bought", "purchase", "retail", kPieceTea, {{"unit", "كرتون"}}, 24},
        {"a box of biscuits bought", "purchase", "retail", kBiscuits, {{"unit", "علبة"}}, 9},
        {"guard: a box of biscuits sold", "sale", "retail", kBiscuits, {{"unit", "علبة"}}, 10},
        {"guard: biscuits sold without a unit", "sale", "retail", kBiscuits, Json::object(), 10},
        {"guard: cost 2 and purchase factor 12 without a unit", "purchase", "retail", kPieceTea, Json::object(), 24},
        {"guard: a stated price", "sale", "retail", kPieceTea, {{"unit", "كرتون"}, {"price", 30}}, 30},
        {"guard: a unit not on the ladder takes the product's own", "sale", "retail", kPieceTea, {{"unit", "برميل"}}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json line = {{"name", "x"}, {"product_id", c.product}};
        for (auto it = c.extra.begin(); it != c.extra.end(); ++it) line[it.key()] = it.value();
        const Json plan = data("plan_cart_lines", {{"mode", c.mode}, {"price_mode", c.priceMode}, {"lines", {line}}});
        EXPECT_DOUBLE_EQ(jsonDouble(plan["lines"][0]["price"]), c.price);
    }
}

// A draft updated keeps each line's package: the pack of 6 and the carton of 24 whose unit fields
// read like the base unit are not read back as single pieces, by the owner or by a clerk who may
// not change a price, through the tool or the chat.
TEST_F(UnitPricesTest, ADraftUpdatedKeepsItsLinesPackages) {
    const Json tea = item(kPieceTea, 1);
    const struct {
        const char* what;
        bool owner;
        bool purchase;
        std::function<std::string(UnitPricesTest&)> make;  // the draft, updated
        double factor;
        double stock;
    } cases[] = {
        {"owner's sale, another product added", true, false,
         [&tea](auto& t) {
             const std::string id = t.draft("create_sale_draft", sale(item(kTissues, 2)));
             t.data("update_sale_draft", {{"draft_id", id}, {"items", {tea}}});
             return id;
         },
         6, 88},
        {"clerk's sale, paid changed", false, false,
         [](auto& t) {
             const std::string id = t.draft("create_sale_draft", sale(item(kTissues, 2)));
             t.data("update_sale_draft", {{"draft_id", id}, {"paid", 1}});
             return id;
         },
         6, 88},
        {"the chat adds tea to a sale of two packs", false, false,
         [](auto& t) { return t.said({"بيع ٢ مناديل", "زيد ١ شاي"}); }, 6, 88},
        {"owner's purchase, another product added", true, true,
         [&tea](auto& t) {
             const std::string id = t.draft("create_purchase_draft", purchase(item(kTissues, 2)));
             t.data("update_purchase_draft", {{"draft_id", id}, {"items", {tea}}});
             return id;
         },
         24, 148},
        {"clerk's purchase, another product added", false, true,
         [&tea](auto& t) {
             const std::string id = t.draft("create_purchase_draft", purchase(item(kTissues, 2)));
             t.data("update_purchase_draft", {{"draft_id", id}, {"items", {tea}}});
             return id;
         },
         24, 148},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        script("UPDATE products SET quantity = 100, cost_price = CASE id WHEN 30 THEN 2 ELSE 0.4 END WHERE id IN (30, 33)");
        if (c.owner)
            signInOwner();
        else
            signInClerk();
        const std::string id = c.make(*this);
        if (id.empty()) {
            ADD_FAILURE() << "no draft";
            continue;
        }
        const Json line = value("SELECT json_extract(payload_json, '$.items[0]') FROM assistant_drafts WHERE id = ?", {id});
        const Json stored = Json::parse(jsonString(line));
        EXPECT_EQ(jsonDouble(stored["conversion_factor"]), c.factor);
        EXPECT_EQ(stored["unit"], "قطعة");  // as it was stored
        data("confirm_sale", {{"draft_id", id}});
        EXPECT_DOUBLE_EQ(jsonDouble(value("SELECT quantity FROM products WHERE id = ?", {kTissues})), c.stock);
        EXPECT_DOUBLE_EQ(jsonDouble(value("SELECT cost_price FROM products WHERE id = ?", {kTissues})), 0.4);
    }
}

// The stock at sale prices counts each product's stock in its sale unit, as the inventory value
// page does: biscuits by the box of 6 at 10, tea, juice and cola by the piece, tissues by the pack.
TEST_F(UnitPricesTest, StockValueAtSalePricesCountsSaleUnits) {
    script("UPDATE products SET active = 0 WHERE id IN (33, 34)");
    const Json value = data("get_inventory_value");
    EXPECT_DOUBLE_EQ(jsonDouble(value["value_at_sale"]), 100.0 / 6 * 10 + 100 * 3 + 100 * 0.75);
    EXPECT_DOUBLE_EQ(jsonDouble(value["value_at_cost"]), 100 * 1.5 + 100 * 2 + 100 * 0.5);
}

// A sale draft's payment method follows what is paid: an unpaid rest is credit («آجل»), as the
// till stores it; paid in full keeps the method given, else cash. After an update too. A purchase
// draft keeps its method whatever is paid.
TEST_F(UnitPricesTest, ASaleDraftsPaymentMethodFollowsWhatIsPaid) {
    const struct {
        const char* what;
        std::function<std::string(UnitPricesTest&)> make;
        const char* method;
    } cases[] = {
        {"nothing paid by a customer", [](auto& t) { return t.draft("create_sale_draft", sale(item(kPieceTea, 2))); },
         "آجل"},
        {"part paid, a method given",
         [](auto& t) {
             return t.draft("create_sale_draft", sale(item(kPieceTea, 2), {{"paid", 5}, {"payment_method", "بطاقة"}}));
         },
         "آجل"},
        {"guard: paid in full", [](auto& t) { return t.draft("create_sale_draft", sale(item(kPieceTea, 2), {{"paid", 6}})); },
         "نقدي"},
        {"guard: paid in full by the method given",
         [](auto& t) {
             return t.draft("create_sale_draft", sale(item(kPieceTea, 2), {{"paid", 6}, {"payment_method", "بطاقة"}}));
         },
         "بطاقة"},
        {"paid in full, then a line added",
         [](auto& t) {
             const std::string id = t.draft("create_sale_draft", sale(item(kPieceTea, 2), {{"paid", 6}}));
             t.data("update_sale_draft", {{"draft_id", id}, {"items", {item(kJuice, 1)}}});
             return id;
         },
         "آجل"},
        {"nothing paid, then paid in full",
         [](auto& t) {
             const std::string id = t.draft("create_sale_draft", sale(item(kPieceTea, 2)));
             t.data("update_sale_draft", {{"draft_id", id}, {"paid", 6}});
             return id;
         },
         "نقدي"},
        {"the chat sells to a customer, paid 0", [](auto& t) { return t.said({"بيع سامر ١ كرتون شاي مدفوع ٠"}); }, "آجل"},
        {"guard: a purchase paid nothing", [](auto& t) { return t.draft("create_purchase_draft", purchase(item(kJuice, 1))); },
         "نقدي"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = c.make(*this);
        if (id.empty()) {
            ADD_FAILURE() << "no draft";
            continue;
        }
        EXPECT_EQ(value("SELECT json_extract(payload_json, '$.payment_method') FROM assistant_drafts WHERE id = ?", {id}),
                  Json(c.method));
        const Json result = data("confirm_sale", {{"draft_id", id}});
        const char* table = value("SELECT type FROM assistant_drafts WHERE id = ?", {id}) == "sale" ? "sales" : "purchases";
        EXPECT_EQ(value(std::string("SELECT payment_method FROM ") + table + " WHERE id = ?", {result["id"]}), Json(c.method));
    }
}

}  // namespace
}  // namespace tpos::test
