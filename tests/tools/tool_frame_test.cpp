// The catalogue, the envelope, the argument readers and the right checks.
#include "tools_fixture.h"

namespace tpos::test {
namespace {

using FrameTest = ToolsTest;

// Pins names, order and number of the tools together. Adding, removing or moving a tool means
// changing this list and both counts of 38 in this test.
TEST_F(FrameTest, CatalogueHasTheToolsInOrder) {
    const auto list = tools().definitions();
    // One joined string lets a single comparison catch a missing, extra or misplaced name; each
    // name is followed by a space, the last included.
    std::string names;
    for (const auto& d : list) names += d.name + " ";
    EXPECT_EQ(names,
              "search_products get_product get_stock get_product_movements search_customers get_customer_balance "
              "get_customer_statement search_suppliers get_supplier_balance get_supplier_statement get_cashbox_balance "
              "get_inventory_value get_financial_position get_sales_invoice get_purchase_invoice search_sales_invoices "
              "search_purchase_invoices get_sales_summary get_purchase_summary get_profit_summary get_low_stock "
              "get_top_debtors get_reorder_suggestions get_slow_products create_sale_draft confirm_sale "
              "create_purchase_draft confirm_purchase update_sale_draft update_purchase_draft cancel_draft "
              "record_customer_payment record_supplier_payment create_expense_draft get_product_candidates "
              "plan_cart_lines get_packaging_rules create_onboarding_draft ");
    EXPECT_EQ(list.size(), 38u);

    // Answers a null Json for a name not in the catalogue. The lookups below then compare unequal
    // and fail plainly, and the two is_null checks rely on it.
    const auto find = [&list](const std::string& name) {
        for (const auto& d : list)
            if (d.name == name) return d.toJson();
        return Json();
    };
    // A tool without arguments still has a closed schema: properties is empty, additional ones are
    // refused, and there is no "required" key. Comparing the dump pins the order of the keys as
    // well.
    EXPECT_EQ(find("get_cashbox_balance").dump(),
              R"({"name":"get_cashbox_balance","description":"رصيد الصندوق الحالي","inputSchema":{"type":"object","additionalProperties":false,"properties":{}}})");
    EXPECT_EQ(find("get_product")["inputSchema"].dump(),
              R"({"type":"object","additionalProperties":false,"properties":{"product_id":{"type":"integer"}},"required":["product_id"]})");
    // These five must share one schema, so a change to the period fields reaches them together.
    for (const char* period : {"get_sales_summary", "get_purchase_summary", "get_profit_summary",
                               "get_reorder_suggestions", "get_slow_products"})
        EXPECT_EQ(find(period)["inputSchema"], TolvaneMcpTools::periodSchema()) << period;
    // Nothing is required: a call may leave out both dates and the limit. PeriodBounds and Readers
    // show the defaults.
    EXPECT_EQ(TolvaneMcpTools::periodSchema().dump(),
              R"({"type":"object","additionalProperties":false,"properties":{"from":{"type":"string"},"to":{"type":"string"},"limit":{"type":"integer"}}})");
    // A cart line needs no more than a name.
    EXPECT_EQ(find("plan_cart_lines")["inputSchema"]["properties"]["lines"]["items"]["required"], Json({"name"}));
    EXPECT_EQ(find("plan_cart_lines")["inputSchema"]["properties"]["mode"].dump(),
              R"({"type":"string","enum":["sale","purchase"]})");
    // The description is compared word for word because it carries rules for the caller: nothing
    // is executed, an empty date means today, and an amount nobody stated must not be invented.
    EXPECT_EQ(find("create_expense_draft")["description"],
              "يحضّر مسودة مصروف أو أكثر من جملة واحدة. لا ينفّذ شيئًا. اترك التاريخ فارغًا ليعني اليوم، ولا تخترع "
              "مبلغًا لم يُذكر.");
    // Expenses and onboarding have a tool that drafts, but the catalogue offers none that
    // confirms.
    EXPECT_TRUE(find("confirm_expense").is_null());
    EXPECT_TRUE(find("confirm_onboarding").is_null());

    auto first = tools().definitions();
    first.pop_back();
    EXPECT_EQ(tools().definitions().size(), 38u);  // a fresh list on every read
}

TEST_F(FrameTest, EnvelopeOfEachKind) {
    // An unknown name is answered inside the envelope like other refusals, with the asked name
    // echoed in "tool".
    EXPECT_EQ(call("no_such_tool").dump(),
              R"({"ok":false,"tool":"no_such_tool","error":{"code":"unknown_tool","message":"الأداة المطلوبة غير موجودة"}})");
    // Stock is told in the base unit: 50 pieces, not boxes or cartons.
    EXPECT_EQ(call("get_stock", {{"product_id", kTea}}).dump(),
              R"({"ok":true,"tool":"get_stock","data":{"product_id":10,"name":"شاي اخضر","quantity":50.0,"base_unit":"قطعة"}})");
    // Text is not converted, even when it spells a valid product id.
    EXPECT_EQ(call("get_stock", {{"product_id", "10"}}).dump(),
              R"({"ok":false,"tool":"get_stock","error":{"code":"invalid_arguments","message":"الحقل product_id مطلوب ويجب أن يكون رقمًا صحيحًا"}})");
    EXPECT_EQ(error("get_stock", {{"product_id", kArchived}}), "not_found: المنتج غير موجود");

    // A business rule of the posting arrives with its own message and no details.
    const Json draft = data("create_sale_draft", {{"items", {{{"product_id", kTea}, {"quantity", 1}}}}, {"paid", 3}});
    // The product is archived between draft and confirmation, which shows that the posting checks
    // it again and does not rely on the draft.
    script("UPDATE products SET active = 0 WHERE id = 10");
    const Json refused = call("confirm_sale", {{"draft_id", draft["draft_id"]}});
    EXPECT_EQ(refused["error"].dump(),
              R"({"code":"business_rule","message":"أحد المنتجات غير موجود أو غير فعال"})");

    // Anything else is a safe failure with the error's text as details.
    const Json failed = call("search_products", {{"limit", "ten"}});
    EXPECT_EQ(failed["error"]["code"], "operation_failed");
    EXPECT_EQ(failed["error"]["message"], "تعذر إتمام العملية بأمان");
    // Checks the kind and not the words, since this text comes from the underlying error.
    EXPECT_TRUE(failed["error"]["details"].is_string());
}

TEST_F(FrameTest, Readers) {
    // A null limit in a row stands for a field left out, which yields the default of 20.
    struct Case {
        Json limit;
        int expected;
    };
    // Limits are held within 1 to 500 and fractions are dropped: 0 and -5 become 1, 501 becomes
    // 500 and 7.9 becomes 7.
    const Case limits[] = {{0, 1}, {-5, 1}, {501, 500}, {10000, 500}, {7.9, 7}, {nullptr, 20}, {12.0, 12}};
    for (const Case& c : limits) {
        Json args = Json::object();
        if (!c.limit.is_null()) args["limit"] = c.limit;
        EXPECT_EQ(TolvaneMcpTools::limit(args), c.expected) << c.limit.dump();
    }
    EXPECT_EQ(TolvaneMcpTools::integer({{"id", 2.9}}, "id"), 2);
    // Fractions are cut toward zero; rounding down would give -3.
    EXPECT_EQ(TolvaneMcpTools::integer({{"id", -2.9}}, "id"), -2);
    EXPECT_EQ(TolvaneMcpTools::string({{"q", "  شاي "}}, "q"), "شاي");
    // With the third argument true the field is optional, and a missing field and an explicit null
    // both read as nullopt.
    EXPECT_EQ(TolvaneMcpTools::string(Json::object(), "q", true), std::nullopt);
    EXPECT_EQ(TolvaneMcpTools::string({{"q", nullptr}}, "q", true), std::nullopt);
    EXPECT_EQ(TolvaneMcpTools::number({{"n", 3}}, "n"), 3.0);

    // Refusals reach the envelope with the reader's message.
    const std::pair<Json, std::string> refusals[] = {
        {{{"query", "   "}}, "invalid_arguments: الحقل query مطلوب"},
        {{{"query", 5}}, "invalid_arguments: الحقل query مطلوب"},
    };
    // A query may be left out, as the last check here shows, but one that is given must be text
    // with something in it. Blank text does not mean "list everything".
    for (const auto& [args, expected] : refusals) EXPECT_EQ(error("search_products", args), expected) << args.dump();
    EXPECT_EQ(error("get_product", {{"product_id", "12"}}),
              "invalid_arguments: الحقل product_id مطلوب ويجب أن يكون رقمًا صحيحًا");
    // 10.0 has no fraction and passes as an integer, while the text "12" is refused.
    EXPECT_EQ(data("get_product", {{"product_id", 10.0}})["id"], 10);
    EXPECT_EQ(error("record_customer_payment", {{"customer_id", 1}, {"amount", "5"}}),
              "invalid_arguments: الحقل amount رقم غير صالح");
    EXPECT_EQ(data("search_products").size(), 2u);  // no query: every product
}

TEST_F(FrameTest, PeriodBounds) {
    struct Case {
        Json from;
        Json to;
        const char* bounds;
    };
    // Without dates the period runs from the first of the month to the end of today, 14 March by
    // the fixture's clock. Given dates lose their time of day and widen to whole days: 18:30
    // becomes 00:00 at the start, and the end runs to 23:59:59.999. Text that is no date, or an
    // impossible one like 2026-13-40, falls back to the default of its own side.
    const Case cases[] = {
        {nullptr, nullptr, "2026-03-01T00:00:00.000 2026-03-14T23:59:59.999"},
        {"2025-02-10T18:30:00", "2025-02-11", "2025-02-10T00:00:00.000 2025-02-11T23:59:59.999"},
        {"yesterday", "2026-13-40", "2026-03-01T00:00:00.000 2026-03-14T23:59:59.999"},
        {"2026-03-20", "2026-03-02", "2026-03-20T00:00:00.000 2026-03-02T23:59:59.999"},  // never reordered
        {"2026-03-05 10:00:00", nullptr, "2026-03-05T00:00:00.000 2026-03-14T23:59:59.999"},
    };
    for (const Case& c : cases) {
        // Null means the field is not sent at all, so each bound can be defaulted separately.
        Json args = Json::object();
        if (!c.from.is_null()) args["from"] = c.from;
        if (!c.to.is_null()) args["to"] = c.to;
        const auto [from, to] = TolvaneMcpTools::period(args);
        EXPECT_EQ(from + " " + to, c.bounds) << args.dump();
    }
}

TEST_F(FrameTest, RightsAreCheckedFirstAndAtEveryCall) {
    signInEmployee();
    // The refusal comes before the missing argument is noticed.
    EXPECT_EQ(error("get_customer_balance"), "permission_denied: لا يملك المستخدم الحالي صلاحية هذه العملية");
    // The employee does hold the right to this tool, so the call gets as far as the missing
    // argument.
    EXPECT_EQ(error("get_product_movements"), "invalid_arguments: الحقل product_id مطلوب ويجب أن يكون رقمًا صحيحًا");
    signInOwner();
    // The same empty call as the employee's: with the right granted, the argument is what stops
    // it.
    EXPECT_EQ(error("get_customer_balance"), "invalid_arguments: الحقل customer_id مطلوب ويجب أن يكون رقمًا صحيحًا");
    EXPECT_EQ(data("get_customer_balance", {{"customer_id", 2}}).dump(), R"({"id":2,"name":"ليلى","balance":120.0})");

    signOut();
    // Called without arguments on purpose: the missing right must be reported before any missing
    // field. get_product_movements, open to the employee above, is refused here too.
    for (const char* tool : {"get_customer_balance", "get_cashbox_balance", "get_product_movements",
                             "create_purchase_draft", "create_expense_draft", "get_packaging_rules",
                             "create_onboarding_draft", "get_slow_products"})
        EXPECT_EQ(error(tool), "permission_denied: لا يملك المستخدم الحالي صلاحية هذه العملية") << tool;
    // These answer with another code: what they ask for first is a signed-in user.
    for (const char* tool : {"plan_cart_lines", "create_sale_draft"})
        EXPECT_EQ(error(tool), "authentication_required: يجب تسجيل الدخول قبل تنفيذ عملية مالية") << tool;
    // The draft id is made up, yet the answer is about the sign-in and not about an unknown draft.
    EXPECT_EQ(error("confirm_sale", {{"draft_id", "x"}}), "authentication_required: يجب تسجيل الدخول قبل تنفيذ عملية مالية");
    EXPECT_EQ(error("record_supplier_payment", {{"confirm", true}, {"draft_id", "x"}}),
              "authentication_required: يجب تسجيل الدخول قبل تنفيذ عملية مالية");
    // Tools without a check still answer, without costs.
    const Json product = data("get_product", {{"product_id", kTea}});
    // With nobody signed in the answer hides costs just as it does for an employee.
    EXPECT_FALSE(product.contains("cost_price"));
    EXPECT_FALSE(product.contains("image_path"));
}

}  // namespace
}  // namespace tpos::test
