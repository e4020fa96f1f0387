// The chat assistant's local rules against the real tool set on a small shop, each sentence with
// the tool calls it made and the reply it gave; then the rules' edges over scripted tool answers.
#include <gtest/gtest.h>

#include <deque>

#include "account/account_state.h"
#include "account/auth_service.h"
#include "assistant/local_assistant.h"
#include "chat_fixture.h"
#include "database/app_database.h"
#include "support/temp_app_database.h"
#include "support/temp_db.h"

namespace tpos::test {
namespace {

using Calls = std::vector<std::pair<std::string, Json>>;

// Expected and recorded calls are compared as text, one call to a line, so a missing, extra or
// reordered call shows in the difference. Both overloads must write a call the same way, or equal
// calls would not compare equal.
std::string show(const std::vector<RecordedCall>& calls) {
    std::string out;
    for (const RecordedCall& c : calls) out += c.name + " " + jsonText(c.arguments) + "\n";
    return out;
}

std::string show(const Calls& calls) {
    std::string out;
    for (const auto& [name, arguments] : calls) out += name + " " + jsonText(arguments) + "\n";
    return out;
}

Json period(const char* from, const char* to) { return Json{{"from", from}, {"to", to}}; }
Json withLimit(Json p, int limit) {
    p["limit"] = limit;
    return p;
}
// Name searches ask for at most 8 rows. A sentence no other rule takes is also tried as a product
// name, which is why whole questions such as «قديش معي» appear as a query before the reply that
// nothing was understood.
Json query(const char* text) { return Json{{"query", text}, {"limit", 8}}; }
// The cart plan a sale paid in full asks for its lines' prices.
Json priced(Json lines) { return Json{{"mode", "sale"}, {"lines", std::move(lines)}}; }
// The name is the product's stored one, not the user's spelling: «قهوه» is priced as «قهوة». The
// unit is there only when the sentence named one, so «بيع 2 كيلو سكر» sends كيلوغرام and «بيعلي 2
// سكر» sends none.
Json pricedLine(const char* name, long long product, const char* unit = nullptr) {
    Json line = Json{{"name", name}, {"product_id", product}};
    if (unit) line["unit"] = unit;
    return line;
}

// Runs the local rules on the real tools. The clock is a member so that it stands before SetUp
// seeds the shop, whose expense takes its date from it. The provider is declared last and so is
// destroyed first, before the recorder that its tool callback reports to.
class LocalAssistantTest : public ::testing::Test {
protected:
    void SetUp() override {
        AccountState owner;
        owner.isOwner = true;
        owner.memberName = "المالك";
        // The figures are open to the owner; an account without that flag is refused the profit
        // question, as a later test shows.
        AuthService::instance().adopt(&owner);
        auto seed = [](Db& db) {
            seedChatShop(db);
            return 0;
        };
        wait(AppDatabase::instance().run(std::move(seed)));
        provider = std::make_unique<LocalArabicAssistantProvider>(recorder.call());
    }
    // The account lives in a process-wide service, so it is cleared here or the next test would
    // begin as this one's user.
    void TearDown() override { AuthService::instance().adopt(nullptr); }

    AssistantReply say(const QString& text) { return wait(provider->send(text)); }
    Json value(const std::string& sql) {
        auto job = [sql](Db& db) { return db.value(sql); };
        return wait(AppDatabase::instance().run(std::move(job)));
    }

    TempAppDatabase database;
    StillClock clock;
    ToolRecorder recorder;
    std::unique_ptr<LocalArabicAssistantProvider> provider;
};

// These hold only while the clock stands at its start. The seeded expense is dated exactly kNow
// and is still counted in a period that ends there, so the end of a period is inclusive.
const char* kToday = "2026-03-14T00:00:00.000";
const char* kNow = "2026-03-14T09:00:00.000";
const char* kMonthStart = "2026-03-01T00:00:00.000";

// The rows share one provider and must stay in order. «بيع منه 3» needs سكر as the last product,
// the first «الغاء» cancels draft5 made just before it, and «زيد 2 رز», «واصل 20» and «قديش بقي»
// work on the draft held at that point. A new row that makes a draft shifts the later labels, and
// with them the checks after the loop.
TEST_F(LocalAssistantTest, TheExampleSentencesInOneConversation) {
    // The quantity is the real number 2.0, as the rules send it; the lists are compared as text,
    // where 2 and 2.0 differ.
    const Json sale1 = Json{{"product_id", kChatSugar}, {"quantity", 2.0}};
    // A sale without a paid amount counts as paid in full, so the rules first ask the cart plan
    // for prices: 2 x 4 + 3 x 8 = 32. One that names the amount, as «واصل 5», skips the plan. A
    // bare «سامي» means the customer for a balance, while in payments the verb decides: «دفعت
    // لسامي» goes to the supplier, «قبضت من سامي» to the customer. «بيع 2 سكر و 3 رز» first tries
    // «2 سكر و» as a customer's name and goes on when none is found.
    const struct {
        const char* say;
        Calls calls;
        std::string message;
        bool failed = false;
        bool executed = false;
        // Left out, the reply must carry no data at all, so the refused change of draft9 and the
        // executed confirmation both have to come without a draft.
        std::optional<std::string> draft = std::nullopt;  // the draft the reply shows
    } rows[] = {
        {"؟", {}, "اكتب طلبك أولًا.", true},
        {"أكّد", {}, "لا توجد مسودة معلقة لتأكيدها.", true},
        {"قديش ربحت اليوم؟", {{"get_profit_summary", period(kToday, kNow)}},
         "الربح للفترة المطلوبة: 4.50\nالمبيعات: 20.00 • الكلفة: 12.50 • المصروف: 3.00"},
        {"كم ربحت الشهر الماضي", {{"get_profit_summary", period("2026-02-01T00:00:00.000", "2026-02-28T00:00:00.000")}},
         "الربح للفترة المطلوبة: 0.00\nالمبيعات: 0.00 • الكلفة: 0.00 • المصروف: 0.00"},
        {"اكتر الاصناف 5", {{"get_sales_summary", withLimit(period(kMonthStart, kNow), 5)}},
         "الأصناف الأكثر مبيعًا:\n• سكر: 5.0"},
        {"مين اكتر زباين عليهم اكتر من 100", {{"get_top_debtors", Json{{"minimum", 100.0}, {"limit", 20}}}},
         "أعلى أرصدة العملاء:\n• ليلى: 150.0"},
        {"قديش معي", {{"search_products", query("قديش معي")}},
         "لم أفهم الطلب بدقة. يمكنك السؤال عن المخزون أو الحسابات أو إنشاء مسودة بيع أو شراء.", true},
        {"رصيد المورد سامي", {{"search_suppliers", query("سامي")}, {"get_supplier_balance", Json{{"supplier_id", 1}}}},
         "رصيد المورد سامي: 300.00"},
        {"رصيد سامي", {{"search_customers", query("سامي")}, {"get_customer_balance", Json{{"customer_id", 1}}}},
         "رصيد سامي: 40.00"},
        {"قديش بقي عندي من السكر", {{"search_products", query("السكر")}, {"get_stock", Json{{"product_id", kChatSugar}}}},
         "المتوفر من سكر: 95.0 كيلوغرام"},
        {"بيع 2 سكر و 3 رز",
         {{"search_customers", query("2 سكر و")},
          {"search_products", query("سكر")},
          {"search_products", query("رز")},
          {"plan_cart_lines", priced({pricedLine("سكر", kChatSugar), pricedLine("رز", kChatRice)})},
          {"create_sale_draft",
           Json{{"items", Json::array({sale1, Json{{"product_id", kChatRice}, {"quantity", 3.0}}})}, {"paid", 32.0}}}},
         "حضّرت مسودة البيع. راجع التفاصيل ثم أكّد التنفيذ.", false, false, "draft1"},
        {"بيعلي 2 سكر",
         {{"search_products", query("سكر")},
          {"plan_cart_lines", priced({pricedLine("سكر", kChatSugar)})},
          {"create_sale_draft", Json{{"items", Json::array({sale1})}, {"paid", 8.0}}}},
         "حضّرت مسودة البيع. راجع التفاصيل ثم أكّد التنفيذ.", false, false, "draft2"},
        {"بيع سامي 2 علبه شاي واصل 5",
         {{"search_customers", query("سامي")},
          {"search_products", query("شاي")},
          {"create_sale_draft",
           Json{{"items", Json::array({Json{{"product_id", kChatTea}, {"quantity", 2.0}, {"unit", "علبة"}}})},
                {"customer_id", 1},
                {"paid", 5.0}}}},
         "حضّرت مسودة البيع. راجع التفاصيل ثم أكّد التنفيذ.", false, false, "draft3"},
        {"بيع 2 كيلو سكر",
         {{"search_products", query("سكر")},
          {"plan_cart_lines", priced({pricedLine("سكر", kChatSugar, "كيلوغرام")})},
          {"create_sale_draft",
           Json{{"items", Json::array({Json{{"product_id", kChatSugar}, {"quantity", 2.0}, {"unit", "كيلوغرام"}}})},
                {"paid", 8.0}}}},
         "حضّرت مسودة البيع. راجع التفاصيل ثم أكّد التنفيذ.", false, false, "draft4"},
        {"بيع منه 3",
         {{"search_products", query("سكر")},
          {"plan_cart_lines", priced({pricedLine("سكر", kChatSugar)})},
          {"create_sale_draft",
           Json{{"items", Json::array({Json{{"product_id", kChatSugar}, {"quantity", 3.0}}})}, {"paid", 12.0}}}},
         "حضّرت مسودة البيع. راجع التفاصيل ثم أكّد التنفيذ.", false, false, "draft5"},
        {"الغاء", {{"cancel_draft", Json{{"draft_id", "draft5"}}}}, "ألغيت المسودة ولم يتغير المخزون أو الصندوق."},
        {"اشتريت من سامي 10 سكر دفعت 20",
         {{"search_suppliers", query("سامي")},
          {"search_products", query("سكر")},
          {"create_purchase_draft",
           Json{{"supplier_id", 1}, {"items", Json::array({Json{{"product_id", kChatSugar}, {"quantity", 10.0}}})}, {"paid", 20.0}}}},
         "حضّرت مسودة الشراء للمراجعة قبل الحفظ.", false, false, "draft6"},
        {"دفعت لسامي 50",
         {{"search_suppliers", query("سامي")}, {"record_supplier_payment", Json{{"supplier_id", 1}, {"amount", 50.0}}}},
         "حضّرت دفعة المورد للمراجعة.", false, false, "draft7"},
        {"قبضت من سامي 50",
         {{"search_customers", query("سامي")}, {"record_customer_payment", Json{{"customer_id", 1}, {"amount", 50.0}}}},
         "حضّرت دفعة العميل للمراجعة.", false, false, "draft8"},
        {"سامي دفعلي 50",
         {{"search_customers", query("سامي")}, {"record_customer_payment", Json{{"customer_id", 1}, {"amount", 50.0}}}},
         "حضّرت دفعة العميل للمراجعة.", false, false, "draft9"},
        // A payment draft takes no items.
        {"زيد 2 رز",
         {{"search_products", query("رز")},
          {"update_sale_draft",
           Json{{"draft_id", "draft9"}, {"items", Json::array({Json{{"product_id", kChatRice}, {"quantity", 2.0}}})}}}},
         "هذه المسودة لا تقبل التعديل", true},
        {"بيع سامي 2 علبه شاي واصل 5",
         {{"search_customers", query("سامي")},
          {"search_products", query("شاي")},
          {"create_sale_draft",
           Json{{"items", Json::array({Json{{"product_id", kChatTea}, {"quantity", 2.0}, {"unit", "علبة"}}})},
                {"customer_id", 1},
                {"paid", 5.0}}}},
         "حضّرت مسودة البيع. راجع التفاصيل ثم أكّد التنفيذ.", false, false, "draft10"},
        {"زيد 2 رز",
         {{"search_products", query("رز")},
          {"update_sale_draft",
           Json{{"draft_id", "draft10"}, {"items", Json::array({Json{{"product_id", kChatRice}, {"quantity", 2.0}}})}}}},
         "تم تحديث نفس المسودة. راجعها ثم أكّد التنفيذ.", false, false, "draft10"},
        {"واصل 20", {{"update_sale_draft", Json{{"draft_id", "draft10"}, {"paid", 20.0}}}},
         "تم تحديث نفس المسودة. راجعها ثم أكّد التنفيذ.", false, false, "draft10"},
        {"قديش بقي", {}, "الباقي في المسودة: 2.00", false, false, "draft10"},
        {"اكد", {{"confirm_sale", Json{{"draft_id", "draft10"}}}}, "تم التنفيذ مرة واحدة بنجاح. المرجع: ", false, true},
        {"اكد", {}, "لا توجد مسودة معلقة لتأكيدها.", true},
        {"الغاء", {}, "لا توجد مسودة معلقة لإلغائها.", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.say);
        const AssistantReply reply = say(QString::fromUtf8(row.say));
        // Emptying the recorder each time keeps a row's list to its own calls. It also means that
        // a row expecting none, such as «قديش بقي», proves the answer came from the held draft.
        EXPECT_EQ(show(recorder.take()), show(row.calls));
        std::string message = reply.message.toStdString();
        if (row.executed) {
            // The reference is the new invoice's number.
            const Json number = value("SELECT invoice_no FROM sales ORDER BY id DESC LIMIT 1");
            EXPECT_EQ(message, row.message + jsonString(number));
        } else {
            EXPECT_EQ(message, row.message);
        }
        EXPECT_EQ(reply.failed, row.failed);
        EXPECT_EQ(reply.executed, row.executed);
        EXPECT_EQ(reply.data.has_value(), row.draft.has_value());
        // EXPECT does not stop the test, so the draft is read only when both sides have one.
        if (reply.data && row.draft) {
            EXPECT_EQ(recorder.labelled((*reply.data)["draft_id"]), *row.draft);
        }
    }

    // The confirmed sale is in the books once, under the draft's request id.
    const std::string id = recorder.draftId("draft10");
    EXPECT_EQ(value("SELECT COUNT(*) FROM sales"), 2);
    EXPECT_EQ(value("SELECT COUNT(*) FROM assistant_operations WHERE request_id = 'assistant:" + id + "'"), 1);
    // Two شاي at 3 and two رز at 8 make 22. The paid 20 is the later «واصل 20», not the 5 given at
    // the start, and the rest of 2 is what «قديش بقي» answered.
    EXPECT_EQ(value("SELECT total || ' ' || paid || ' ' || customer_id FROM sales WHERE id = (SELECT entity_id FROM "
                    "assistant_operations WHERE request_id = 'assistant:" + id + "')"),
              "22.0 20.0 1");
    // Only the fifth draft was cancelled and only the tenth confirmed: taking up a new draft
    // leaves the earlier ones pending. The rowid settles the order, because a standing clock can
    // give several drafts the same created_at.
    EXPECT_EQ(value("SELECT group_concat(status, ',') FROM (SELECT status FROM assistant_drafts ORDER BY created_at, rowid)"),
              "pending,pending,pending,pending,cancelled,pending,pending,pending,pending,confirmed");
}


// The conversation forgets 20 minutes after its last touch; only a stock answer, a remembered
// draft and clearing a draft touch it.
TEST_F(LocalAssistantTest, ContextStaysFreshAfterAStockAnswerAndExpiresAtTwentyMinutes) {
    using namespace std::chrono;
    say(QStringLiteral("قديش بقي عندي من السكر"));
    recorder.take();
    // One second inside the limit. The reply is a stock answer and so starts the 20 minutes anew;
    // the remembered product also saves the search, leaving get_stock alone.
    clock.advance(minutes(19) + seconds(59));
    EXPECT_EQ(say(QStringLiteral("قديش الكميه")).message, QStringLiteral("المتوفر من سكر: 95.0 كيلوغرام"));
    EXPECT_EQ(show(recorder.take()), show(Calls{{"get_stock", Json{{"product_id", kChatSugar}}}}));
    // Exactly 20 minutes is already too late, so the limit itself is not included. With no product
    // remembered, the whole sentence goes out as a product search and fails.
    clock.advance(minutes(20));
    const AssistantReply forgotten = say(QStringLiteral("قديش الكميه"));
    EXPECT_TRUE(forgotten.failed);
    EXPECT_EQ(show(recorder.take()), show(Calls{{"search_products", query("قديش الكميه")}}));
    EXPECT_FALSE(provider->context().lastProduct);

    // A question about the figures does not keep a draft fresh.
    EXPECT_TRUE(say(QStringLiteral("بيعلي 2 سكر")).data);
    // The two steps of 10 minutes add up to the limit, with the profit question between them. Had
    // that question renewed the conversation, the draft would be only 10 minutes old at «اكد» and
    // would be posted.
    clock.advance(minutes(10));
    EXPECT_FALSE(say(QStringLiteral("الربح")).failed);
    EXPECT_EQ(provider->context().draftId, recorder.draftId("draft1"));
    clock.advance(minutes(10));
    EXPECT_EQ(say(QStringLiteral("اكد")).message, QStringLiteral("لا توجد مسودة معلقة لتأكيدها."));
    // Forgetting the reference leaves the draft itself pending.
    EXPECT_EQ(value("SELECT status FROM assistant_drafts"), "pending");
    EXPECT_EQ(value("SELECT COUNT(*) FROM sales"), 1);
}

// Each sentence in a new conversation unless it says it follows the one before.
TEST_F(LocalAssistantTest, RulesAndTheirOrder) {
    // Two products share the word «صابون», for the rows where a name has several matches. They
    // also count in the stock value: 95 x 2.5 + 40 x 5 + 4 x 2 + 2 x 10 x 2 = 485.50 at cost, and
    // 95 x 4 + 40 x 8 + 4 x 3 + 2 x 10 x 3 = 772 at sale price.
    auto seed = [](Db& db) {
        db.exec("INSERT INTO products (id, name, sale_price, cost_price, quantity, unit, active, created_at) VALUES "
                "(30, 'صابون غار', 3, 2, 10, 'قطعة', 1, '2026-01-01'), (31, 'صابون زيتون', 3, 2, 10, 'قطعة', 1, '2026-01-01')");
        return 0;
    };
    wait(AppDatabase::instance().run(std::move(seed)));
    // A purchase that names no amount is drafted with 0 paid, where such a sale counts as paid in
    // full. The second row using this names no supplier and relies on the one remembered from the
    // row before.
    const Json purchaseOfRice = Json{{"supplier_id", 1},
                                     {"items", Json::array({Json{{"product_id", kChatRice}, {"quantity", 5.0}}})},
                                     {"paid", 0.0}};
    // The cash is 250 + 20 - 3 = 267, and the net position 267 + 485.50 + (40 + 150) - 300 =
    // 642.50. An unclear name is not a failure: the reply lists the choices and no draft is made.
    // A missing quantity, supplier or «منه» product fails before any tool is called, so nothing is
    // drafted from half a sentence. Products without sales lead the slow list, with 0.0.
    const struct {
        const char* say;
        Calls calls;
        std::string message;
        bool failed = false;
        bool followsPrevious = false;
    } rows[] = {
        // A word spelt with a final "ه" matches its "ة" spelling too.
        {"قيمه المخزون", {{"get_inventory_value", Json::object()}}, "قيمة المخزون بسعر الشراء: 485.50\nوبسعر البيع: 772.00"},
        {"قيمة المخزون", {{"get_inventory_value", Json::object()}}, "قيمة المخزون بسعر الشراء: 485.50\nوبسعر البيع: 772.00"},
        {"قديش معي بالصندوق؟", {{"get_cashbox_balance", Json::object()}}, "رصيد الصندوق الحالي: 267.00"},
        {"اكتر الاصناف", {{"get_sales_summary", withLimit(period(kMonthStart, kNow), 10)}}, "الأصناف الأكثر مبيعًا:\n• سكر: 5.0"},
        {"الربح", {{"get_profit_summary", period(kMonthStart, kNow)}},
         "الربح للفترة المطلوبة: 4.50\nالمبيعات: 20.00 • الكلفة: 12.50 • المصروف: 3.00"},
        {"مين اكتر زباين عليهم مصاري؟", {{"get_top_debtors", Json{{"minimum", 0.0}, {"limit", 20}}}},
         "أعلى أرصدة العملاء:\n• ليلى: 150.0\n• سامي: 40.0"},
        {"شو المنتجات يلي قربت تخلص؟", {{"get_low_stock", Json{{"limit", 30}}}}, "الأصناف عند حد المخزون المنخفض:\n• شاي: 4.0"},
        {"الاصناف البطيئه", {{"get_slow_products", withLimit(period(kMonthStart, kNow), 20)}},
         "الأصناف الأبطأ حركة:\n• رز: 0.0\n• شاي: 0.0\n• صابون زيتون: 0.0\n• صابون غار: 0.0\n• سكر: 5.0"},
        {"قديش علينا للموردين", {{"get_financial_position", Json::object()}}, "إجمالي المستحق للموردين: 300.00"},
        {"صافي المركز", {{"get_financial_position", Json::object()}},
         "صافي المركز المالي: 642.50\nالنقد: 267.00 • المخزون: 485.50 • لنا: 190.00 • علينا: 300.00"},
        // Confirm words are whole sentences.
        {"اكد الفاتورة", {{"search_products", query("اكد الفاتورة")}},
         "لم أفهم الطلب بدقة. يمكنك السؤال عن المخزون أو الحسابات أو إنشاء مسودة بيع أو شراء.", true},
        {"في شاي", {{"search_products", query("شاي")}, {"get_stock", Json{{"product_id", kChatTea}}}},
         "المتوفر من شاي: 4.0 علبة"},
        {"صابون", {{"search_products", query("صابون")}}, "وجدت هذه المنتجات:\n• صابون زيتون\n• صابون غار\nاكتب طلبك مع اسم أدق."},
        // Several products of the name: no draft, the choices instead.
        {"بيع 2 صابون", {{"search_products", query("صابون")}},
         "وجدت أكثر من احتمال ولم أختر عشوائيًا:\n• صابون زيتون\n• صابون غار\nاكتب الاسم بشكل أدق."},
        {"بيع منه 3", {}, "لا يوجد منتج حديث يمكن أن تعود عليه كلمة «منه».", true},
        {"بيع سكر", {}, "لم أجد كمية وصنفًا واضحين.", true},
        {"اشتري 10 سكر", {}, "حدد اسم المورد في فاتورة الشراء.", true},
        // A lone "دخل" opens a purchase; the supplier is remembered for the next one.
        {"دخل سامي 5 رز",
         {{"search_suppliers", query("سامي")}, {"search_products", query("رز")}, {"create_purchase_draft", purchaseOfRice}},
         "حضّرت مسودة الشراء للمراجعة قبل الحفظ."},
        {"اشتري 5 رز", {{"search_products", query("رز")}, {"create_purchase_draft", purchaseOfRice}},
         "حضّرت مسودة الشراء للمراجعة قبل الحفظ.", false, true},
        // A purchase with a paid amount while a purchase draft is held is a new purchase.
        {"اشتري 5 رز دفعت 10",
         {{"search_products", query("رز")},
          {"create_purchase_draft",
           Json{{"supplier_id", 1}, {"items", Json::array({Json{{"product_id", kChatRice}, {"quantity", 5.0}}})}, {"paid", 10.0}}}},
         "حضّرت مسودة الشراء للمراجعة قبل الحفظ.", false, true},
        {"سجل 50 دفعه للمورد سامي",
         {{"search_suppliers", query("سامي")}, {"record_supplier_payment", Json{{"supplier_id", 1}, {"amount", 50.0}}}},
         "حضّرت دفعة المورد للمراجعة."},
        {"سجل دفعه من سامي 50",
         {{"search_customers", query("سامي")}, {"record_customer_payment", Json{{"customer_id", 1}, {"amount", 50.0}}}},
         "حضّرت دفعة العميل للمراجعة."},
        // The name is searched in its normalised spelling.
        {"سجل دفعة 30 من ليلى",
         {{"search_customers", query("ليلي")}, {"record_customer_payment", Json{{"customer_id", 2}, {"amount", 30.0}}}},
         "حضّرت دفعة العميل للمراجعة."},
        // The amount must end the sentence.
        {"دفعت 50 دولار لسامي", {{"search_products", query("دفعت 50 دولار لسامي")}},
         "لم أفهم الطلب بدقة. يمكنك السؤال عن المخزون أو الحسابات أو إنشاء مسودة بيع أو شراء.", true},
        {"ادفع للمورد سامي 20 دولار",
         {{"search_suppliers", query("سامي")}, {"record_supplier_payment", Json{{"supplier_id", 1}, {"amount", 20.0}}}},
         "حضّرت دفعة المورد للمراجعة."},
        {"رصيد المورد نبيل", {{"search_suppliers", query("نبيل")}}, "لم أجد سجلًا مطابقًا. تحقق من الاسم.", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.say);
        // The recorder stays while the provider is new, so only the conversation starts afresh;
        // the database and its drafts carry over from row to row. No row confirms a draft, which
        // keeps the shop's figures fixed.
        if (!row.followsPrevious) provider = std::make_unique<LocalArabicAssistantProvider>(recorder.call());
        const AssistantReply reply = say(QString::fromUtf8(row.say));
        EXPECT_EQ(show(recorder.take()), show(row.calls));
        EXPECT_EQ(reply.message.toStdString(), row.message);
        EXPECT_EQ(reply.failed, row.failed);
    }
}

// A follow-up with lines and a paid amount applies both in one update; lines added to a sale paid
// in full keep it paid in full, while a sale that leaves a rest keeps its paid amount.
TEST_F(LocalAssistantTest, FollowUpsAddLinesAndThePaidAmountTogether) {
    const Json rice = Json{{"product_id", kChatRice}, {"quantity", 2.0}};
    // The first sale is held at 8, paid in full; two رز at 8 add 16, so the paid amount has to
    // follow to 24, and the plan supplies the price. With «واصل 24» the amount is given and no
    // price is asked. The sale to سامي leaves 8 - 5 = 3 owing, so a line added alone sends no paid
    // amount and the 5 stays.
    const struct {
        const char* start;  // makes the held draft
        const char* followUp;
        const char* tool;
        Json changes;  // the update's arguments after the draft id
        bool priced = false;  // the added lines' prices are asked of the cart plan
    } cases[] = {
        {"بيع 2 سكر", "زيد 2 رز", "update_sale_draft", Json{{"items", {rice}}, {"paid", 24.0}}, true},
        {"بيع 2 سكر", "زيد 2 رز واصل 24", "update_sale_draft", Json{{"items", {rice}}, {"paid", 24.0}}},
        {"بيع سامي 2 سكر واصل 5", "زيد 2 رز", "update_sale_draft", Json{{"items", {rice}}}},
        {"بيع سامي 2 سكر واصل 5", "زيد 2 رز وواصل 10", "update_sale_draft", Json{{"items", {rice}}, {"paid", 10.0}}},
        {"بيع سامي 2 سكر واصل 5", "اضف 2 رز و دفعت 10", "update_sale_draft", Json{{"items", {rice}}, {"paid", 10.0}}},
        {"اشتريت من سامي 10 سكر", "زيد 2 رز دفعت 30", "update_purchase_draft",
         Json{{"items", {Json{{"product_id", kChatRice}, {"quantity", 2.0}}}}, {"paid", 30.0}}},
    };
    // The recorder outlives the providers and each start sentence makes one draft, so the number
    // of the case is the number of its draft.
    int drafts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " / " + c.followUp);
        provider = std::make_unique<LocalArabicAssistantProvider>(recorder.call());
        ASSERT_TRUE(say(QString::fromUtf8(c.start)).data);
        recorder.take();
        const std::string draft = "draft" + std::to_string(++drafts);
        Json update = Json{{"draft_id", draft}};
        // The changes go into the same object as the draft id, since lines and paid amount have to
        // arrive in one update. Sent apart, the draft would for a moment hold the new total with
        // the old amount.
        for (auto it = c.changes.begin(); it != c.changes.end(); ++it) update[it.key()] = it.value();
        const AssistantReply reply = say(QString::fromUtf8(c.followUp));
        Calls calls{{"search_products", query("رز")}};
        if (c.priced) calls.push_back({"plan_cart_lines", priced({pricedLine("رز", kChatRice)})});
        calls.push_back({c.tool, update});
        EXPECT_EQ(show(recorder.take()), show(calls));
        EXPECT_EQ(reply.message.toStdString(), "تم تحديث نفس المسودة. راجعها ثم أكّد التنفيذ.");
        EXPECT_FALSE(reply.failed);
        ASSERT_TRUE(reply.data);
        // The same label shows that the held draft was changed, not replaced by a second one.
        EXPECT_EQ(recorder.labelled((*reply.data)["draft_id"]), draft);
    }
}

// A product name the search's similarity misses is asked of the tools' resolver (which reads the
// article and a final "ه" as the tools do); what the resolver cannot choose stays a choice or a miss.
TEST_F(LocalAssistantTest, NamesTheSimilarityMissesAreAskedOfTheResolver) {
    // These names differ from the sentences in spelling: «الشاي الأخضر» has the article on both
    // words, and «قهوه» ends in "ه" where the product has "ة".
    auto seed = [](Db& db) {
        db.exec("UPDATE products SET name = 'شاي اخضر' WHERE id = 22");
        db.exec("INSERT INTO products (id, name, sale_price, cost_price, quantity, unit, active, created_at) VALUES "
                "(40, 'قهوة', 5, 3, 7, 'علبة', 1, '2026-01-01')");
        return 0;
    };
    wait(AppDatabase::instance().run(std::move(seed)));
    // The resolver is asked only after the search. A certain match is then read with get_product,
    // whose stored name goes into the price request, and 2 x 5 = 10 is paid. «الشاي» gives «شاي
    // اخضر» only as a possibility, so even a single candidate is offered and not taken; «عسل»
    // gives none and fails. The query already has «أ» written as «ا».
    const struct {
        const char* say;
        Calls calls;
        std::string message;
        bool failed = false;
    } rows[] = {
        {"كم بقي عندي من الشاي الأخضر",
         {{"search_products", query("الشاي الاخضر")},
          {"get_product_candidates", Json{{"name", "الشاي الاخضر"}}},
          {"get_product", Json{{"product_id", kChatTea}}},
          {"get_stock", Json{{"product_id", kChatTea}}}},
         "المتوفر من شاي اخضر: 4.0 علبة"},
        {"بيع 2 قهوه",
         {{"search_products", query("قهوه")},
          {"get_product_candidates", Json{{"name", "قهوه"}}},
          {"get_product", Json{{"product_id", 40}}},
          {"plan_cart_lines", priced({pricedLine("قهوة", 40)})},
          {"create_sale_draft", Json{{"items", Json::array({Json{{"product_id", 40}, {"quantity", 2.0}}})}, {"paid", 10.0}}}},
         "حضّرت مسودة البيع. راجع التفاصيل ثم أكّد التنفيذ."},
        {"في الشاي",
         {{"search_products", query("الشاي")}, {"get_product_candidates", Json{{"name", "الشاي"}}}},
         "وجدت أكثر من احتمال ولم أختر عشوائيًا:\n• شاي اخضر\nاكتب الاسم بشكل أدق."},
        {"في عسل", {{"search_products", query("عسل")}, {"get_product_candidates", Json{{"name", "عسل"}}}},
         "لم أجد سجلًا مطابقًا. تحقق من الاسم.", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.say);
        provider = std::make_unique<LocalArabicAssistantProvider>(recorder.call());
        const AssistantReply reply = say(QString::fromUtf8(row.say));
        EXPECT_EQ(show(recorder.take()), show(row.calls));
        EXPECT_EQ(reply.message.toStdString(), row.message);
        EXPECT_EQ(reply.failed, row.failed);
    }
}

TEST_F(LocalAssistantTest, ToolFailuresAndUnexpectedFailuresBecomeFailedReplies) {
    // Replaces the owner adopted in SetUp with an account not marked as one. The refusal comes
    // back as the reply's text, not as an exception.
    AccountState employee;
    employee.memberName = "الموظف";
    AuthService::instance().adopt(&employee);
    const AssistantReply refused = say(QStringLiteral("الربح"));
    EXPECT_TRUE(refused.failed);
    EXPECT_EQ(refused.message, QStringLiteral("لا يملك المستخدم الحالي صلاحية هذه العملية"));

    // The co_return after the throw is never reached but makes the lambda a coroutine. Without it
    // the exception would leave the call itself and would not travel in the task.
    LocalArabicAssistantProvider broken([](std::string, Json) -> QCoro::Task<Json> {
        throw std::runtime_error("boom");
        co_return Json();
    });
    const AssistantReply reply = wait(broken.send(QStringLiteral("الربح")));
    EXPECT_TRUE(reply.failed);
    EXPECT_EQ(reply.message, QStringLiteral("تعذر تنفيذ الطلب بأمان: boom"));
}

// Search answers the test scripts, for the choice of one row.
TEST(LocalAssistantRules, ResolveTakesOnlyAClearWinner) {
    // One row is taken at 0.70 and not at 0.60, so a lone weak match is still put to the user.
    // With two rows the lead counts as well: 0.90 against 0.80 is enough, 0.90 against 0.85 is
    // not, though the first score alone would pass. No rows at all is the failed case.
    const struct {
        std::vector<double> scores;
        std::string message;
        bool failed = false;
    } cases[] = {
        {{0.70}, "رصيد سامي: 40.00"},
        {{0.60}, "وجدت أكثر من احتمال ولم أختر عشوائيًا:\n• سامي\nاكتب الاسم بشكل أدق."},
        {{0.90, 0.85}, "وجدت أكثر من احتمال ولم أختر عشوائيًا:\n• سامي\n• سامر\nاكتب الاسم بشكل أدق."},
        {{0.90, 0.80}, "رصيد سامي: 40.00"},
        {{0.84}, "رصيد سامي: 40.00"},
        {{}, "لم أجد سجلًا مطابقًا. تحقق من الاسم.", true},
    };
    for (const auto& c : cases) {
        Json found = Json::array();
        const char* names[] = {"سامي", "سامر"};
        for (size_t i = 0; i < c.scores.size(); ++i)
            found.push_back(Json{{"id", i + 1}, {"name", names[i]}, {"match_confidence", c.scores[i]}});
        // Whatever is asked after the search gets the same row with a balance of 40. The calls are
        // not recorded here, so the message alone tells whether the first row was taken.
        auto tools = [found](std::string name, Json) -> QCoro::Task<Json> {
            if (name == "search_customers") co_return Json{{"ok", true}, {"tool", name}, {"data", found}};
            co_return Json{{"ok", true}, {"tool", name}, {"data", Json{{"id", 1}, {"name", "سامي"}, {"balance", 40}}}};
        };
        LocalArabicAssistantProvider provider(tools);
        const AssistantReply reply = wait(provider.send(QStringLiteral("رصيد سامي")));
        EXPECT_EQ(reply.message.toStdString(), c.message) << c.scores.size();
        EXPECT_EQ(reply.failed, c.failed);
    }
}

TEST(LocalAssistantRules, Helpers) {
    using L = LocalArabicAssistantProvider;
    // Two decimals, rounded and without grouping: -3.456 becomes -3.46, and a null amount reads as
    // zero.
    EXPECT_EQ(L::money(Json(-3.456)), QStringLiteral("-3.46"));
    EXPECT_EQ(L::money(Json(1234567.5)), QStringLiteral("1234567.50"));
    EXPECT_EQ(L::money(Json()), QStringLiteral("0.00"));
    // A real number keeps its decimal point and an integer gets none, which is why stock replies
    // say 95.0 and not 95.
    EXPECT_EQ(L::plain(Json(12.0)), QStringLiteral("12.0"));
    EXPECT_EQ(L::plain(Json(12)), QStringLiteral("12"));
    EXPECT_EQ(L::rows(Json::array(), "x"), QStringLiteral("لا توجد نتائج."));
    EXPECT_EQ(L::rows(Json::array({Json{{"product_name", "سكر"}, {"q", 2.5}}}), "q"), QStringLiteral("• سكر: 2.5"));
    // The comma is read as a decimal point, and the 3 further on is left alone; without digits
    // there is no value, not zero.
    EXPECT_EQ(L::firstNumber(QStringLiteral("اكتر 2,5 و 3")), 2.5);
    EXPECT_FALSE(L::firstNumber(QStringLiteral("بلا رقم")));
    // Words that are not part of the name go from both ends, here the kind of record in front and
    // the currency behind.
    EXPECT_EQ(L::cleanName(QStringLiteral("المنتج سكر دولار")), QStringLiteral("سكر"));

    // Having no name is a result of its own: «قديش بقي» names no product, so in a conversation it
    // can ask for the rest of the held draft. «فيه سكر» does not count as the stock question that
    // «في» opens.
    const struct {
        const char* text;
        std::optional<QString> name;
    } stock[] = {
        {"قديش بقي عندي من السكر", QStringLiteral("السكر")},
        {"قديش بقي", std::nullopt},
        {"كم عندي صنف رز", QStringLiteral("رز")},
        {"مخزون شاي", QStringLiteral("شاي")},
        {"فيه سكر", std::nullopt},
    };
    for (const auto& c : stock) EXPECT_EQ(L::stockName(QString::fromUtf8(c.text)), c.name) << c.text;

    StillClock clock;  // 2026-03-14 09:00
    EXPECT_EQ(L::periodArguments(QStringLiteral("الشهر الماضي")),
              period("2026-02-01T00:00:00.000", "2026-02-28T00:00:00.000"));
    // Going back 14 days reaches 28 February, 28 more 31 January and 28 more 3 January. From there
    // the month before lies in the previous year, so the year has to step back too.
    clock.advance(std::chrono::hours(24 * -70));  // 2026-01-03
    EXPECT_EQ(L::periodArguments(QStringLiteral("الشهر الماضي")),
              period("2025-12-01T00:00:00.000", "2025-12-31T00:00:00.000"));
    EXPECT_EQ(L::periodArguments(QStringLiteral("هذا الشهر")), period("2026-01-01T00:00:00.000", "2026-01-03T09:00:00.000"));
}

// The patterns keep ECMAScript's meaning: "$" only at the very end, "." no line terminator,
// "\s" ECMAScript's white space.
TEST(LocalAssistantRules, PatternsHaveEcmaScriptMeaning) {
    // Qt's expressions are Perl-compatible and differ here: by default their "$" also matches
    // before a final line feed, "." takes U+2028, and "\s" does not match U+00A0. U+FEFF is white
    // space for ECMAScript though Unicode does not class it so. Inside brackets "." and "$" are
    // plain characters and must stay so, while "\s" there still needs the wider meaning.
    const struct {
        const char* pattern;
        QString text;
        bool matches;
    } cases[] = {
        {"^سكر$", QStringLiteral("سكر"), true},
        {"^سكر$", QStringLiteral("سكر\n"), false},
        {"^س.ر$", QString::fromUtf8("س\u2028ر"), false},
        {"^س.ر$", QStringLiteral("سكر"), true},
        {"^a\\sb$", QString::fromUtf8("a\u00A0b"), true},
        {"^a\\sb$", QString::fromUtf8("a\uFEFFb"), true},
        {"^a[\\s]b$", QString::fromUtf8("a\u3000b"), true},
        {"^a\\Sb$", QStringLiteral("a b"), false},
        {"^[.,]$", QStringLiteral(","), true},
        {"^[$]$", QStringLiteral("$"), true},
    };
    for (const auto& c : cases) EXPECT_EQ(ecmaRegex(QString::fromUtf8(c.pattern)).match(c.text).hasMatch(), c.matches) << c.pattern;
}

}  // namespace
}  // namespace tpos::test
