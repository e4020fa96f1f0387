// Cart plans, the draft builders and the draft store: confirmed exactly once, under the owner's
// rule, with each batch line posted once.
#include "tools_fixture.h"

#include <QSemaphore>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "business/business_service.h"
#include "common/async.h"
#include "database/app_database.h"
#include "support/database_gate.h"
#include "support/temp_db.h"

namespace tpos::test {
namespace {

using DraftsTest = ToolsTest;

// Drives the assistant's draft tools through their JSON calls and checks both the answers and the
// rows they leave in the database. Creating or updating a draft stores a payload and returns a
// preview; confirming it posts the sale, purchase, payment, expenses or intake and stores the
// result, which a repeated confirmation returns again. Expected numbers rest on the fixture's
// stock and prices, such as tea at 50 pieces and a cashbox of 250. The race tests queue several
// calls behind a blocked database, so the order in which they were started decides the outcome.
Json line(const char* name, Json extra = Json::object()) {
    Json out = Json::object({{"name", name}});
    // The extra keys are written after the name, in their own order, so an extra "name" would
    // replace the one given.
    for (auto it = extra.begin(); it != extra.end(); ++it) out[it.key()] = it.value();
    return out;
}

// Seven entries go in and five come out: the blank name and the plain string are dropped without
// an error. For the tea, the quantity text beats the number, so 2 boxes are planned and the 9 is
// ignored. The sugar text names only a unit, so its quantity of 2 comes from the number.
TEST_F(DraftsTest, CartPlanLines) {
    const Json plan = data("plan_cart_lines",
                           {{"mode", "sale"},
                            {"price_mode", "wholesale"},
                            {"party_name", "  سامر "},
                            {"lines",
                             {line("شاي اخضر", {{"quantity_text", "تنين علبة"}, {"quantity", 9}}),
                              line("سكر", {{"quantity_text", "كيس"}, {"quantity", 2}, {"unit", "كيس"}}),
                              line("شاي", {{"product_id", 99}}),
                              line("زيت زيتون"),
                              line("  "),
                              "not a line",
                              line("سكر", {{"unit", "كرتونة"}, {"price", 7}})}}});
    // Comparing the dumped text pins the order of the keys and the form of the numbers (2.0, not
    // 2) as well as the values. Keys that do not apply are left out: product 99, taken by its id,
    // has no unit or price, and the sugar in an unknown unit has no base quantity or conversion
    // but lists the units that would work. Its price of 7 is kept and marked as the user's.
    EXPECT_EQ(plan.dump(),
              R"({"mode":"sale","party_name":"سامر","price_mode":"wholesale","lines":[)"
              // the spoken quantity and unit; a wholesale price of 0 falls back to the sale price
              R"({"name":"شاي اخضر","spoken_name":"شاي اخضر","status":"matched","product_id":10,"quantity":2.0,)"
              R"("base_quantity":12.0,"conversion":"2 علبة × 6 = 12 قطعة","unit":"علبة","price":3.0,"price_from_user":false},)"
              // a sale in the sale unit takes the sale factor, not the purchase unit's of the same name
              R"({"name":"سكر","spoken_name":"سكر","status":"matched","product_id":11,"quantity":2.0,"base_quantity":10.0,)"
              R"("conversion":"2 كيس × 5 = 10 كيلو","unit":"كيس","price":1.5,"price_from_user":false},)"
              R"({"name":"شاي","spoken_name":"شاي","status":"matched","product_id":99,"quantity":1.0,"price_from_user":false},)"
              R"({"name":"زيت زيتون","spoken_name":"زيت زيتون","status":"new","quantity":1.0,"price_from_user":false},)"
              R"({"name":"سكر","spoken_name":"سكر","status":"matched","product_id":11,"quantity":1.0,"unit":"كرتونة",)"
              R"("unknown_unit":"كرتونة","known_units":["كيلو","كيس"],"price":7.0,"price_from_user":true}],)"
              R"("matched":4,"new":1,"ambiguous":0})");

    // Without a price mode the plan answers retail. A purchase line is priced at cost for the unit
    // named: a carton of 12 pieces at 2 each gives 24.
    const Json purchase = data("plan_cart_lines", {{"mode", "purchase"}, {"lines", {line("شاي اخضر", {{"unit", "كرتونة"}})}}});
    EXPECT_EQ(purchase["price_mode"], "retail");
    EXPECT_EQ(purchase["lines"][0]["price"], 24.0);
    EXPECT_EQ(purchase["lines"][0]["base_quantity"], 12.0);
    // The same unit name has a different size on each side: a bag of sugar bought holds 25 kilos,
    // while a bag sold in the first plan holds 5.
    const Json sugar = data("plan_cart_lines", {{"mode", "purchase"}, {"lines", {line("سكر", {{"unit", "كيس"}})}}});
    EXPECT_EQ(sugar["lines"][0]["base_quantity"], 25.0);

    // A second tea makes the bare word fit two products. The line then lists both as candidates
    // and carries no price, because a price would mean that one of them had been chosen.
    script("INSERT INTO products (id, name, sale_price, quantity, active, created_at) VALUES (14, 'شاي احمر', 4, 1, 1, 'x')");
    const Json ambiguous = data("plan_cart_lines", {{"mode", "sale"}, {"lines", {line("شاي")}}});
    EXPECT_EQ(ambiguous["ambiguous"], 1);
    EXPECT_EQ(ambiguous["lines"][0]["candidates"].size(), 2u);
    EXPECT_FALSE(ambiguous["lines"][0].contains("price"));

    // One bad line refuses the whole plan, even beside a good one, as the second sugar line with
    // quantity 0 shows. The message quotes the name with its spaces as sent, so the expected text
    // has them too. Blank names are skipped only while another line remains: a plan made of
    // nothing else is an error. A blank barcode is refused, not treated as absent.
    const std::pair<Json, std::string> refusals[] = {
        {{{"mode", "sale"}, {"lines", Json::array()}},
         "invalid_arguments: الحقل lines مطلوب ويجب أن يحتوي بندًا واحدًا على الأقل"},
        {{{"lines", {line("سكر")}}}, "invalid_arguments: الحقل mode مطلوب"},
        {{{"mode", "sale"}, {"lines", {line("سكر"), line(" سكر ", {{"quantity", 0}})}}},
         "invalid_arguments: كمية غير منطقية للصنف \" سكر \". أعد قولها."},
        {{{"mode", "sale"}, {"lines", {line("سكر", {{"quantity", 1000001}})}}},
         "invalid_arguments: كمية غير منطقية للصنف \"سكر\". أعد قولها."},
        {{{"mode", "sale"}, {"lines", {line("سكر", {{"price", -1}})}}}, "invalid_arguments: سعر غير منطقي للصنف \"سكر\"."},
        {{{"mode", "sale"}, {"lines", {line("سكر", {{"barcode", " "}})}}}, "invalid_arguments: الحقل barcode مطلوب"},
        {{{"mode", "sale"}, {"lines", {line("")}}}, "invalid_arguments: لم يُفهم أي بند من الطلب"},
    };
    for (const auto& [args, expected] : refusals) EXPECT_EQ(error("plan_cart_lines", args), expected) << args.dump();
}

// A dual said as the quantity reads against the ladder of the line's product; the line is priced
// for that unit (a carton holds two boxes).
TEST_F(DraftsTest, CartPlanReadsADualOfTheProductsUnit) {
    // The tea text is a single word meaning two cartons. It gives quantity 2 and unit carton, so 2
    // × 12 = 24 pieces, and again the 9 is ignored. The carton's price is two boxes at 3, which is
    // 6. The sugar line has no quantity number at all, so its 2 can come only from the dual.
    const Json plan = data("plan_cart_lines", {{"mode", "sale"},
                                               {"lines",
                                                {line("شاي اخضر", {{"quantity_text", "كرتونتين"}, {"quantity", 9}}),
                                                 line("سكر", {{"quantity_text", "كيسين"}})}}});
    EXPECT_EQ(plan["lines"].dump(),
              R"([{"name":"شاي اخضر","spoken_name":"شاي اخضر","status":"matched","product_id":10,"quantity":2.0,)"
              R"("base_quantity":24.0,"conversion":"2 كرتونة × 12 = 24 قطعة","unit":"كرتونة","price":6.0,"price_from_user":false},)"
              R"({"name":"سكر","spoken_name":"سكر","status":"matched","product_id":11,"quantity":2.0,"base_quantity":10.0,)"
              R"("conversion":"2 كيس × 5 = 10 كيلو","unit":"كيس","price":2.0,"price_from_user":false}])");
}

TEST_F(DraftsTest, ProductCandidates) {
    // The query is trimmed in the answer but otherwise shown as typed. The match ignores the
    // article and the hamza form, so this spelling still counts as an exact name with score 1.0.
    EXPECT_EQ(data("get_product_candidates", {{"name", " الشاي الأخضر "}}).dump(),
              R"({"query":"الشاي الأخضر","confidence":"high","resolved":{"product_id":10,"name":"شاي اخضر","score":1.0,)"
              R"("basis":"exactName","barcode":"555","category":"مشروبات","unit":"قطعة"},"candidates":[{"product_id":10,)"
              R"("name":"شاي اخضر","score":1.0,"basis":"exactName","barcode":"555","category":"مشروبات","unit":"قطعة"}]})");
    // The alias is stored without the hamza and asked for with it, so the lookup has to normalize
    // the query before comparing. The basis tells the caller that an alias matched and not the
    // product's own name.
    script("INSERT INTO product_aliases (product_id, alias, normalized_alias, created_at) VALUES (11, 'ابيض', 'ابيض', 'x')");
    EXPECT_EQ(data("get_product_candidates", {{"name", "أبيض"}})["resolved"]["basis"], "confirmedAlias");
    // The barcode settles the product even though the name given with it resembles nothing in the
    // catalogue.
    EXPECT_EQ(data("get_product_candidates", {{"name", "x"}, {"barcode", "555"}})["resolved"]["product_id"], 10);
}

TEST_F(DraftsTest, SaleDraftPricesUnitsAndCustomer) {
    // A wholesale draft takes the wholesale price as it stands, even 0.
    const Json wholesale = data("create_sale_draft", {{"items", {{{"product_id", kTea}, {"quantity", 2}}}},
                                                      {"paid", 0},
                                                      {"price_mode", "wholesale"}});
    // This differs from the cart plan, where a wholesale price of 0 gives way to the sale price. A
    // draft would post the 0.
    EXPECT_EQ(wholesale["preview"]["items"][0]["price"], 0.0);
    EXPECT_EQ(wholesale["preview"]["total"], 0.0);

    // One bag of sugar sold is 5 kilos, although the purchase bag of the same name holds 25.
    const Json bag = data("create_sale_draft", {{"items", {{{"product_id", kSugar}, {"quantity", 1}, {"unit", "كيس"}}}},
                                                {"paid", 2}});
    EXPECT_EQ(bag["preview"]["items"][0].dump(),
              R"({"product_id":11,"product_name":"سكر","quantity":1.0,"unit":"كيس","conversion_factor":5.0,"price":2.0,)"
              R"("stock_before":100.0,"stock_after":95.0})");
    // The preview only forecasts the stock; the confirmation is what takes the 5 kilos from 100
    // and leaves 95.
    data("confirm_sale", {{"draft_id", bag["draft_id"]}});
    EXPECT_EQ(value("SELECT quantity FROM products WHERE id = 11"), 95.0);

    // An unknown unit stops the draft, whereas the cart plan only marks the line. The details name
    // the units the product does have, so the caller can ask again. The whole answer is read here
    // because the short error text does not include them.
    const Json unknown = call("create_sale_draft",
                              {{"items", {{{"product_id", kTea}, {"quantity", 1}, {"unit", " كيلو "}}}}, {"paid", 3}});
    EXPECT_EQ(unknown["error"].dump(),
              R"({"code":"unknown_unit","message":"الوحدة \" كيلو \" غير مهيأة لهذا المنتج",)"
              R"("details":{"base_unit":"قطعة","configured_unit":"علبة"}})");

    const Json items = {{{"product_id", kTea}, {"quantity", 10}}};  // 30
    // Ten boxes at 3 cost 30, so paying 20 leaves 10 owed, and a debt needs a customer account to
    // stand on.
    EXPECT_EQ(error("create_sale_draft", {{"items", items}, {"paid", 20}}),
              "customer_required: يجب اختيار عميل للبيع الآجل أو الجزئي");
    // Paid in full, the same items need no customer. The payload then holds the cash customer's
    // name, which the confirmation can post as it is.
    const Json cash = data("create_sale_draft", {{"items", items}, {"paid", 30}});
    EXPECT_EQ(cash["preview"]["remaining"], 0.0);
    EXPECT_EQ(value("SELECT json_extract(payload_json, '$.customer_name') FROM assistant_drafts WHERE id = ?",
                    {cash["draft_id"]}),
              "عميل نقدي");
    EXPECT_EQ(data("create_sale_draft", {{"items", items}, {"paid", 20}, {"customer_id", 2}})["preview"]["customer"].dump(),
              R"({"id":2,"name":"ليلى","balance":120.0})");
    EXPECT_EQ(error("create_sale_draft", {{"items", items}, {"paid", 20}, {"customer_id", 9}}),
              "not_found: الحساب غير موجود");

    // Each case is a whole items list. An archived product is answered like one that does not
    // exist, and a quantity sent as the string "1" is refused, not converted.
    const std::pair<Json, std::string> refusals[] = {
        {Json::array(), "invalid_arguments: items يجب أن تحتوي على صنف واحد على الأقل"},
        {{5}, "invalid_arguments: بند بيع غير صالح"},
        {{{{"quantity", 1}}}, "invalid_arguments: الحقل product_id مطلوب ويجب أن يكون رقمًا صحيحًا"},
        {{{{"product_id", kArchived}, {"quantity", 1}}}, "not_found: المنتج غير موجود"},
        {{{{"product_id", kTea}, {"quantity", "1"}}}, "invalid_arguments: الحقل quantity رقم غير صالح"},
        {{{{"product_id", kTea}, {"quantity", 0}}}, "invalid_arguments: الكمية يجب أن تكون أكبر من صفر"},
    };
    for (const auto& [list, expected] : refusals)
        EXPECT_EQ(error("create_sale_draft", {{"items", list}, {"paid", 0}}), expected) << list.dump();

    // A changed price needs change_price, which the employee holds; the default price does not.
    signInEmployee();
    // The box normally sells at 3, so 2.5 is a changed price. The paid amount equals the new
    // total, which keeps the customer rule out of this check.
    EXPECT_EQ(data("create_sale_draft", {{"items", {{{"product_id", kTea}, {"quantity", 1}, {"price", 2.5}}}},
                                         {"paid", 2.5}})["preview"]["total"],
              2.5);
    script("DELETE FROM assistant_drafts");
    EXPECT_EQ(value("SELECT COUNT(*) FROM assistant_drafts"), 0);
}

TEST_F(DraftsTest, PurchaseAndPaymentPreviews) {
    // Two cartons of 12 add 24 pieces to the 50 in stock, giving 74. They cost 2 × 24 = 48, but
    // the cashbox loses only the 4 paid: 250 − 4 = 246.
    const Json purchase = data("create_purchase_draft",
                               {{"supplier_id", 1}, {"paid", 4}, {"items", {{{"product_id", kTea}, {"quantity", 2}, {"unit", "كرتونة"}}}}});
    EXPECT_EQ(purchase["preview"]["items"][0]["cost_price"], 24.0);  // the cost is per unit bought: 12 pieces at 2
    EXPECT_EQ(purchase["preview"]["items"][0]["conversion_factor"], 12.0);
    EXPECT_EQ(purchase["preview"]["items"][0]["stock_after"], 74.0);
    EXPECT_EQ(purchase["preview"]["total"], 48.0);
    EXPECT_EQ(purchase["preview"]["cashbox_after"], 246.0);
    // With no unit named, a purchase line is counted in the purchase unit. One carton of tea costs
    // 24, so a payment of 25 exceeds the total and is refused.
    EXPECT_EQ(error("create_purchase_draft",
                    {{"supplier_id", 1}, {"paid", 25}, {"items", {{{"product_id", kTea}, {"quantity", 1}}}}}),
              "invalid_arguments: المبلغ المدفوع غير صالح");
    EXPECT_EQ(error("create_purchase_draft",
                    {{"supplier_id", 1}, {"paid", 0}, {"items", {{{"product_id", kTea}, {"quantity", 1}, {"cost_price", -1}}}}}),
              "invalid_arguments: كمية أو كلفة الشراء غير صالحة");

    // The employee may buy without seeing costs; the line still defaults to the stored cost.
    signInEmployee();
    const Json employees = data("create_purchase_draft",
                                {{"supplier_id", 1}, {"paid", 0}, {"items", {{{"product_id", kSugar}, {"quantity", 1}}}}});
    EXPECT_EQ(employees["preview"]["items"][0]["cost_price"], 25.0);  // a bag of 25 kilos at 1
    EXPECT_EQ(employees["preview"]["items"][0]["conversion_factor"], 25.0);
    signInOwner();

    // Confirm is sent as the string "true", which does not count as a confirmation: the tool
    // answers with a pending draft and its preview, and no money moves.
    const Json supplier = data("record_supplier_payment", {{"supplier_id", 1}, {"amount", 100}, {"confirm", "true"}});
    EXPECT_EQ(supplier["type"], "supplier_payment");
    EXPECT_EQ(supplier["preview"].dump(),
              R"({"party":{"id":1,"name":"النور","balance":300.0},"amount":100.0,"balance_before":300.0,)"
              R"("balance_after":200.0,"cashbox_before":250.0,"cashbox_after":150.0})");
    // 250 + 100 = 350 shows that the cashbox is still untouched by the supplier draft above.
    EXPECT_EQ(data("record_customer_payment", {{"customer_id", 1}, {"amount", 100}})["preview"]["cashbox_after"], 350.0);
    EXPECT_EQ(error("record_customer_payment", {{"customer_id", 1}, {"amount", 0}}),
              "invalid_arguments: المبلغ يجب أن يكون أكبر من صفر");

    // The same tool confirms when it gets the draft id together with a boolean true. The supplier
    // is not named again, since the draft holds the payment.
    const Json confirmed = data("record_supplier_payment", {{"draft_id", supplier["draft_id"]}, {"confirm", true}});
    EXPECT_EQ(confirmed["status"], "confirmed");
    // Only the confirmed payment counts: 250 − 100 = 150. The customer payment drafted in between
    // was not confirmed and adds nothing.
    EXPECT_EQ(data("get_cashbox_balance")["balance"], 150.0);
}

TEST_F(DraftsTest, ConfirmedExactlyOnce) {
    // No unit is named, so the line is sold in boxes: two at 3 make the 6 paid.
    const Json draft = data("create_sale_draft", {{"items", {{{"product_id", kTea}, {"quantity", 2}}}}, {"paid", 6}});
    const std::string id = draft["draft_id"];
    const Json first = data("confirm_sale", {{"draft_id", id}});
    const Json second = data("confirm_purchase", {{"draft_id", id}});  // any confirm tool: the draft's type decides
    EXPECT_EQ(first, second);
    EXPECT_EQ(first["status"], "confirmed");
    EXPECT_EQ(first["draft_id"], id);
    EXPECT_EQ(value("SELECT COUNT(*) FROM sales"), 1);
    EXPECT_EQ(value("SELECT quantity FROM products WHERE id = 10"), 38.0);  // two boxes of 6
    // The request id is built from the draft id, so the posting can be traced back to its draft.
    // One row here, with one sale above, shows that the second confirmation posted nothing.
    EXPECT_EQ(value("SELECT COUNT(*) FROM assistant_operations WHERE request_id = ?", {"assistant:" + id}), 1);
    EXPECT_EQ(value("SELECT source FROM audit_log WHERE entity_type = 'sale'"), "AI/MCP");
    EXPECT_EQ(value("SELECT status FROM assistant_drafts WHERE id = ?", {id}), "confirmed");

    // A confirmed draft is closed to cancelling and to updating, even to an update that changes
    // nothing. An unknown id gets its own code, so a caller can tell it from a closed draft.
    EXPECT_EQ(error("cancel_draft", {{"draft_id", id}}), "draft_not_pending: المسودة غير موجودة أو لم تعد معلقة");
    EXPECT_EQ(error("update_sale_draft", {{"draft_id", id}}), "draft_not_pending: هذه المسودة لا تقبل التعديل");
    EXPECT_EQ(error("confirm_sale", {{"draft_id", "nothing"}}), "not_found: المسودة غير موجودة");

    const Json cancelled = data("create_sale_draft", {{"items", {{{"product_id", kTea}, {"quantity", 1}}}}, {"paid", 3}});
    EXPECT_EQ(data("cancel_draft", {{"draft_id", cancelled["draft_id"]}}).dump(),
              R"({"draft_id":")" + jsonString(cancelled["draft_id"]) + R"(","status":"cancelled"})");
    EXPECT_EQ(error("confirm_sale", {{"draft_id", cancelled["draft_id"]}}),
              "draft_not_pending: هذه المسودة لم تعد قابلة للتأكيد");

    // A cancel and a confirmation started together both read the draft pending before either
    // writes; the one started first then writes. A cancel that lands while the confirmation waits
    // to post wins and nothing is posted; a cancel that comes after the posting is refused and the
    // sale stands once. The database is held until both are queued: a read that ended before the
    // next call started would let its call write first, whichever was started first.
    for (const bool cancelFirst : {true, false}) {
        SCOPED_TRACE(cancelFirst ? "the cancel started first" : "the confirmation started first");
        const Json raced = data("create_sale_draft", {{"items", {{{"product_id", kTea}, {"quantity", 1}}}}, {"paid", 3}});
        const Json racedId = raced["draft_id"];
        // The confirmation's round adds a sale and the cancel's round does not, so each round
        // compares against its own starting count.
        const long long salesBefore = jsonInt(value("SELECT COUNT(*) FROM sales"));
        // The optionals let either task be started first while both stay in scope for the waits
        // below. A QCoro task runs as soon as it is called, so the order of the emplace calls is
        // the order in which the reads are queued.
        std::optional<QCoro::Task<Json>> cancelling;
        std::optional<QCoro::Task<Json>> confirming;
        {
            // The gate holds the database until this block ends. The waits have to come after the
            // block, because neither call can finish while the gate is held.
            DatabaseGate held;
            if (cancelFirst) cancelling.emplace(tools().call("cancel_draft", {{"draft_id", racedId}}));
            confirming.emplace(tools().call("confirm_sale", {{"draft_id", racedId}}));
            if (!cancelFirst) cancelling.emplace(tools().call("cancel_draft", {{"draft_id", racedId}}));
        }
        Json cancelAnswer = wait(std::move(*cancelling));
        Json confirmAnswer = wait(std::move(*confirming));
        // Exactly one of the two succeeds, and the loser is told that the draft is no longer
        // pending. The order of the two waits has no influence on which one wins.
        EXPECT_EQ(cancelAnswer["ok"], cancelFirst) << cancelAnswer.dump();
        EXPECT_EQ(confirmAnswer["ok"], !cancelFirst) << confirmAnswer.dump();
        EXPECT_EQ((cancelFirst ? confirmAnswer : cancelAnswer)["error"]["code"], "draft_not_pending");
        EXPECT_EQ(jsonInt(value("SELECT COUNT(*) FROM sales")), salesBefore + (cancelFirst ? 0 : 1));
        EXPECT_EQ(value("SELECT status FROM assistant_drafts WHERE id = ?", {racedId}), cancelFirst ? "cancelled" : "confirmed");
    }
}

// Updates and a confirmation of one draft started together, in each order: the sale posted is the
// payload the confirmed row holds, an update that comes after the confirmation is refused, and two
// updates both add their lines.
TEST_F(DraftsTest, UpdatesRacingTheConfirmationNeverPostAnotherDraftThanTheConfirmedOne) {
    using Lines = std::vector<std::pair<long long, double>>;
    // Reduces a payload's items and the rows of a sale to the same product and quantity pairs, so
    // that the two can be compared despite their other fields.
    auto lines = [](const Json& list) {
        Lines out;
        for (const Json& l : list) out.emplace_back(jsonInt(l["product_id"]), jsonDouble(l["quantity"]));
        return out;
    };
    // The paid amounts follow the growing total, so each state of the draft is fully paid and
    // needs no customer. The first tea box costs 3, two bags of sugar at 2 bring it to 7, and two
    // more boxes bring it to 13.
    const Json sugar = {{"items", {{{"product_id", kSugar}, {"quantity", 2}}}}, {"paid", 7}};
    const Json tea = {{"items", {{{"product_id", kTea}, {"quantity", 2}}}}, {"paid", 13}};
    // Posted lines count the tea line the draft starts with. In the last case the second tea line
    // is not merged with the first, so tea, sugar and tea make 3. If one update overwrote the
    // other, the count would be lower.
    const struct {
        std::vector<Json> started;  // update arguments, or null for the confirmation, in the order started
        std::vector<bool> updated;  // whether each update is taken
        size_t postedLines;
    } cases[] = {
        {{sugar, nullptr}, {true}, 2},
        {{nullptr, sugar}, {false}, 1},
        {{sugar, tea, nullptr}, {true, true}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Json(c.started).dump());
        const Json draft = data("create_sale_draft", {{"items", {{{"product_id", kTea}, {"quantity", 1}}}}, {"paid", 3}});
        const std::string id = draft["draft_id"];
        // The calls queue their first reads behind a held job, so their steps alternate at the database.
        auto gate = std::make_shared<QSemaphore>();
        // The semaphore starts empty, so the job blocks the database until the release below. It
        // is passed as a parameter because a coroutine keeps its parameters in its own frame,
        // while captures would die with the temporary lambda. The shared pointer keeps the
        // semaphore alive for the detached job.
        startDetached([](std::shared_ptr<QSemaphore> held) -> QCoro::Task<void> {
            auto job = [held](Db&) { held->acquire(); };
            co_await AppDatabase::instance().run(std::move(job));
        }(gate));
        std::vector<QCoro::Task<Json>> updates;
        std::optional<QCoro::Task<Json>> confirming;
        for (const Json& arguments : c.started) {
            if (arguments.is_null()) {
                confirming.emplace(tools().call("confirm_sale", {{"draft_id", id}}));
                continue;
            }
            // The arguments are shared by the constant case table, so the draft id goes into a
            // copy.
            Json update = arguments;
            update["draft_id"] = id;
            updates.push_back(tools().call("update_sale_draft", update));
        }
        // The release has to come after the last call is queued and before the first wait:
        // earlier, the first call could run ahead alone; later, the waits would not end.
        gate->release();
        // The updates were collected without the confirmation, so this index matches the list of
        // expected outcomes and not the list of started calls.
        for (size_t i = 0; i < updates.size(); ++i) {
            const Json updated = wait(std::move(updates[i]));
            if (c.updated[i])
                EXPECT_EQ(updated["ok"], true) << updated.dump();
            else
                EXPECT_EQ(updated["error"]["message"], "هذه المسودة لا تقبل التعديل") << updated.dump();
        }
        // The confirmation succeeds in all three cases; what varies is how many updates it
        // includes.
        const Json confirmed = wait(std::move(*confirming));
        ASSERT_EQ(confirmed["ok"], true) << confirmed.dump();

        const Json row = rows("SELECT status, payload_json, result_json FROM assistant_drafts WHERE id = ?", {id})[0];
        EXPECT_EQ(row["status"], "confirmed");
        // The stored result is the very answer the caller got, which is what a repeated
        // confirmation can return.
        EXPECT_EQ(Json::parse(jsonString(row["result_json"])), confirmed["data"]);
        const Json payload = Json::parse(jsonString(row["payload_json"]));
        // The sale is found through the operation recorded for this draft, not as the latest sale,
        // so the check stays tied to the draft even though earlier rounds left sales behind.
        const Json sale = rows("SELECT id, total, paid FROM sales WHERE id = (SELECT entity_id FROM assistant_operations "
                               "WHERE request_id = ?)",
                               {"assistant:" + id})[0];
        // Sorting by id gives the lines in the order they were posted, so the comparison covers
        // the order as well as the content.
        EXPECT_EQ(lines(rows("SELECT product_id, quantity FROM sale_items WHERE sale_id = ? ORDER BY id", {sale["id"]})),
                  lines(payload["items"]));
        EXPECT_EQ(lines(payload["items"]).size(), c.postedLines);
        EXPECT_EQ(jsonDouble(sale["paid"]), jsonDouble(payload["paid"]));
        EXPECT_EQ(jsonDouble(sale["total"]), jsonDouble(confirmed["data"]["total"]));
    }
}

TEST_F(DraftsTest, OwnerRuleOfDrafts) {
    // The rule is one-sided: the employee cannot confirm, cancel or update the owner's draft, but
    // the owner may confirm the employee's. The final count of 2 sales shows that the refused
    // attempts posted nothing.
    const Json owners = data("create_sale_draft", {{"items", {{{"product_id", kTea}, {"quantity", 1}}}}, {"paid", 3}});
    signInEmployee();
    const Json employees = data("create_sale_draft", {{"items", {{{"product_id", kTea}, {"quantity", 1}}}}, {"paid", 3}});
    EXPECT_EQ(error("confirm_sale", {{"draft_id", owners["draft_id"]}}), "permission_denied: هذه المسودة تخص مستخدمًا آخر");
    EXPECT_EQ(error("cancel_draft", {{"draft_id", owners["draft_id"]}}), "permission_denied: هذه المسودة تخص مستخدمًا آخر");
    EXPECT_EQ(error("update_sale_draft", {{"draft_id", owners["draft_id"]}}),
              "permission_denied: هذه المسودة تخص مستخدمًا آخر");
    signInOwner();
    data("confirm_sale", {{"draft_id", employees["draft_id"]}});
    data("confirm_sale", {{"draft_id", owners["draft_id"]}});
    signInEmployee();
    // Even a confirmed draft of another user answers the owner rule, not its result.
    EXPECT_EQ(error("confirm_sale", {{"draft_id", owners["draft_id"]}}), "permission_denied: هذه المسودة تخص مستخدمًا آخر");
    EXPECT_EQ(value("SELECT COUNT(*) FROM sales"), 2);
}

TEST_F(DraftsTest, UpdateKeepsTheDraft) {
    const Json draft = data("create_purchase_draft",
                            {{"supplier_id", 1}, {"paid", 0}, {"note", "ن"}, {"items", {{{"product_id", kTea}, {"quantity", 1}}}}});
    const std::string id = draft["draft_id"];
    // The new item is added to the tea already there, the paid amount is replaced, and the note,
    // which is not sent, stays. The draft keeps its id and its single row.
    const Json updated = data("update_purchase_draft",
                              {{"draft_id", id}, {"paid", 4}, {"items", {{{"product_id", kSugar}, {"quantity", 2}}}}});
    EXPECT_EQ(updated["draft_id"], id);
    EXPECT_EQ(updated["status"], "pending_confirmation");
    EXPECT_EQ(updated["preview"]["items"].size(), 2u);
    EXPECT_EQ(updated["preview"]["total"], 74.0);  // a carton of 12 at 2 + 2 bags of 25 at 1
    EXPECT_EQ(value("SELECT COUNT(*) FROM assistant_drafts"), 1);
    EXPECT_EQ(value("SELECT json_extract(payload_json, '$.note') FROM assistant_drafts"), "ن");

    // The whole row is kept for comparison, because a refused update must leave no trace, not even
    // a partly merged item or a changed payment.
    const Json before = rows("SELECT * FROM assistant_drafts");
    EXPECT_EQ(error("update_purchase_draft", {{"draft_id", id}, {"items", {{{"product_id", 99}, {"quantity", 1}}}}}),
              "not_found: المنتج غير موجود");
    // 1000 is more than the draft's total of 74. An update is thus held to the same payment rule
    // as a new draft.
    EXPECT_EQ(error("update_purchase_draft", {{"draft_id", id}, {"paid", 1000}}), "invalid_arguments: المبلغ المدفوع غير صالح");
    // An update tool accepts only drafts of its own type, unlike the confirm tools, which go by
    // the type of the draft.
    EXPECT_EQ(error("update_sale_draft", {{"draft_id", id}}), "draft_not_pending: هذه المسودة لا تقبل التعديل");
    EXPECT_EQ(rows("SELECT * FROM assistant_drafts"), before);

    data("confirm_purchase", {{"draft_id", id}});
    // Two bags of 25 kilos on top of 100 make 150, so the line added by the update was posted too.
    EXPECT_EQ(value("SELECT quantity FROM products WHERE id = 11"), 150.0);
}

TEST_F(DraftsTest, ExpenseBatchPostsEachLineOnce) {
    // A blank category becomes the general one and a missing date is filled in, but a missing
    // amount cannot be guessed. That line is kept and marked for the user; it counts in the total
    // of 3 and adds nothing to the sum of 30.
    const Json draft = data("create_expense_draft",
                            {{"expenses",
                              {{{"category", "كهرباء"}, {"amount", 10}},
                               {{"category", " "}, {"amount", 20}, {"date", "2026-03-01"}, {"note", "ن"}},
                               {{"category", "ماء"}}}}});
    EXPECT_EQ(draft["preview"].dump(),
              R"({"total":3,"needs_user":1,"sum":30.0,"expenses":[)"
              R"({"category":"كهرباء","amount":10.0,"date":"2026-03-14","note":null,"needs_user":false},)"
              R"({"category":"مصروف عام","amount":20.0,"date":"2026-03-01","note":"ن","needs_user":false},)"
              R"({"category":"ماء","amount":null,"date":"2026-03-14","note":null,"needs_user":true}]})");
    // An entry that is not an object ends in a general failure here, while the sale draft answers
    // the same input with invalid_arguments.
    EXPECT_EQ(call("create_expense_draft", {{"expenses", {5}}})["error"]["code"], "operation_failed");

    // Two confirmations started together record each expense once.
    auto a = tools().call("confirm_expense", {{"draft_id", draft["draft_id"]}});
    auto b = tools().call("confirm_expense", {{"draft_id", draft["draft_id"]}});
    const Json first = wait(std::move(a));
    const Json second = wait(std::move(b));
    // Only the two lines with an amount are posted. The third is reported as skipped, with its
    // reason, and does not stop the batch.
    EXPECT_EQ(value("SELECT COUNT(*) FROM expenses"), 2);
    EXPECT_EQ(first["data"]["recorded_count"], 2);
    EXPECT_EQ(first["data"]["skipped"].dump(), R"([{"category":"ماء","reason":"no_amount"}])");
    EXPECT_EQ(second["data"], first["data"]);
    // 10 and 20 leave the cashbox once: 250 − 30 = 220. Had both confirmations posted, 190 would
    // remain.
    EXPECT_EQ(data("get_cashbox_balance")["balance"], 220.0);
}

TEST_F(DraftsTest, ExpenseBatchFailingHalfwayGoesOnFromWhereItStopped) {
    Json expenses = Json::array();
    // The amounts all differ, so the trigger can refuse one chosen line and the rows show which
    // lines were posted.
    for (int amount : {11, 22, 33, 44, 55}) expenses.push_back({{"category", "ج"}, {"amount", amount}});
    const Json draft = data("create_expense_draft", {{"expenses", expenses}});
    // The trigger fails the third insert. The first two stay in the table, so the lines are saved
    // one by one and not as a single transaction.
    script("CREATE TRIGGER refuse33 BEFORE INSERT ON expenses WHEN NEW.amount = 33 BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(call("confirm_expense", {{"draft_id", draft["draft_id"]}})["error"]["code"], "operation_failed");
    EXPECT_EQ(value("SELECT group_concat(amount) FROM expenses"), "11.0,22.0");
    // The draft has to stay pending after a failure, or the remaining lines could not be confirmed
    // later.
    EXPECT_EQ(value("SELECT status FROM assistant_drafts"), "pending");

    script("DROP TRIGGER refuse33");
    const Json second = data("confirm_expense", {{"draft_id", draft["draft_id"]}});
    // The second run skips the 11 and 22 already posted and goes on from 33. Its answer lists only
    // what this run recorded, and a further confirmation repeats that answer without posting.
    EXPECT_EQ(second["recorded"].dump(), R"([{"category":"ج","amount":33.0},{"category":"ج","amount":44.0},{"category":"ج","amount":55.0}])");
    EXPECT_EQ(value("SELECT COUNT(*) FROM expenses"), 5);
    EXPECT_EQ(data("confirm_expense", {{"draft_id", draft["draft_id"]}}), second);
}

// A cancel that reaches the database while a batch posts its lines is answered as what happened:
// the batch it came after was confirmed, so the cancel is refused and the draft stays confirmed.
// The database is held until both are queued, so the cancel's write is queued behind the posting.
TEST_F(DraftsTest, ACancelDuringABatchsPostingIsRefused) {
    script("INSERT INTO products (id, name, sale_price, quantity, active, created_at) VALUES (14, 'زعتر', 4, 1, 1, 'x')");
    // Both kinds of batch run through the same race. The intake case adds 5 to the 1 in stock, so
    // its query finds a row only at exactly 6: posting nothing leaves 1, and posting twice would
    // give 11.
    const struct {
        const char* confirm;
        const char* create;
        Json args;
        const char* posted;  // what the batch posts: one row of it
    } cases[] = {
        {"confirm_expense", "create_expense_draft",
         Json::object({{"expenses", Json::array({Json::object({{"category", "كهرباء"}, {"amount", 10}})})}}),
         "SELECT COUNT(*) FROM expenses"},
        {"confirm_onboarding", "create_onboarding_draft",
         Json::object({{"lines", Json::array({line("زعتر", {{"quantity", 5}})})}}),
         "SELECT COUNT(*) FROM products WHERE id = 14 AND quantity = 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.confirm);
        const Json draftId = data(c.create, c.args)["draft_id"];
        std::optional<QCoro::Task<Json>> confirming;
        std::optional<QCoro::Task<Json>> cancelling;
        {
            // The confirmation is queued first and the cancel second, before either can reach the
            // database. With the order swapped, the cancel could win and the test would check
            // something else.
            DatabaseGate held;
            confirming.emplace(tools().call(c.confirm, {{"draft_id", draftId}}));
            cancelling.emplace(tools().call("cancel_draft", {{"draft_id", draftId}}));
        }
        Json confirmAnswer = wait(std::move(*confirming));
        Json cancelAnswer = wait(std::move(*cancelling));
        EXPECT_EQ(confirmAnswer["ok"], true) << confirmAnswer.dump();
        EXPECT_EQ(cancelAnswer["error"]["code"], "draft_not_pending") << cancelAnswer.dump();
        EXPECT_EQ(value("SELECT status FROM assistant_drafts WHERE id = ?", {draftId}), "confirmed");
        EXPECT_EQ(value(c.posted), 1);
    }
}

TEST_F(DraftsTest, IntakeDraftAndItsCommit) {
    script("INSERT INTO products (id, name, sale_price, quantity, active, created_at) VALUES (14, 'شاي احمر', 4, 1, 1, 'x')");
    // Of the six lines the blank one is dropped, which leaves 5. Three need the user: the sugar
    // for its unknown unit, the bare tea because two products fit, and the salt because it has no
    // quantity. The oil is new but complete, so it does not.
    const Json draft = data("create_onboarding_draft",
                            {{"lines",
                              {line("شاي اخضر", {{"quantity", 2}, {"unit", "كرتونة"}}),
                               line("زيت", {{"quantity", 5}}),
                               line("سكر", {{"quantity", 3}, {"unit", "برميل"}}),
                               line("شاي", {{"quantity", 1}}),
                               line("ملح", {{"note", "خشن"}}),
                               line("  ")}}});
    const Json& lines = draft["preview"]["lines"];
    EXPECT_EQ(draft["preview"]["total"], 5);
    EXPECT_EQ(draft["preview"]["needs_user"], 3);
    EXPECT_EQ(lines[0].dump(),
              R"({"name":"شاي اخضر","quantity":2.0,"unit":"كرتونة","base_quantity":24.0,"conversion":"2 كرتونة × 12 = 24 قطعة",)"
              R"("category":null,"product_id":10,"sale_price":null,"cost_price":null,"status":"matched","needs_user":false,)"
              R"("matched_by":"exactName"})");
    EXPECT_EQ(lines[2]["unknown_unit"], "برميل");
    EXPECT_EQ(lines[2]["known_units"], Json({"كيلو", "كيس"}));
    EXPECT_EQ(lines[3]["status"], "ambiguous");
    EXPECT_EQ(lines[4]["note"], "خشن");
    EXPECT_EQ(error("create_onboarding_draft", {{"lines", {line("x", {{"product_id", kArchived}, {"quantity", 1}})}}}),
              "not_found: المنتج غير موجود");
    EXPECT_EQ(call("create_onboarding_draft", {{"lines", {line("x", {{"quantity", "2"}})}}})["error"]["code"],
              "operation_failed");

    // A sale posted while the intake is being confirmed still counts in the stock.
    auto confirming = tools().call("confirm_onboarding", {{"draft_id", draft["draft_id"]}});
    SaveSaleArgs sale;
    sale.customerName = "عميل نقدي";
    // The cart quantity is in boxes: 3 boxes of 6 take 18 pieces and cost the 9 paid.
    sale.items = {{{"product_id", kTea}, {"cart_quantity", 3}}};
    sale.paid = 9;
    wait(BusinessService::instance().saveSale(sale));
    const Json result = wait(std::move(confirming));
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(value("SELECT quantity FROM products WHERE id = 10"), 56.0);  // 50 − 3 boxes of 6 + 24
    EXPECT_EQ(result["data"]["restocked"].dump(), R"([{"product_id":10,"name":"شاي اخضر","added":24.0}])");
    EXPECT_EQ(result["data"]["created"][0]["name"], "زيت");
    // The oil is created with the 5 as its stock, the general category and a price of 0, since the
    // line named neither category nor price.
    EXPECT_EQ(value("SELECT category || ' ' || quantity || ' ' || sale_price FROM products WHERE name = 'زيت'"),
              "عام 5.0 0.0");
    // The reason given is the line's status and not what was missing. The sugar says matched
    // although its unit was unknown, and the salt says new although it lacked a quantity.
    EXPECT_EQ(result["data"]["skipped"].dump(),
              R"([{"name":"سكر","reason":"matched"},{"name":"شاي","reason":"ambiguous"},{"name":"ملح","reason":"new"}])");
}

}  // namespace
}  // namespace tpos::test
