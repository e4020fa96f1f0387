// The model tool loop over the real client, the platform relay on 127.0.0.1 and the scripted
// model, with the real tool set on a small shop.
#include <gtest/gtest.h>

#include <chrono>

#include "assistant_fixture.h"
#include "assistant/assistant_sheet.h"
#include "support/temp_db.h"

namespace tpos::test {
namespace {

using platform::ScriptedModelBackend;
using Model = ScriptedModelBackend;

// Returns the keys in iteration order. The comparisons below expect "mode" before "messages",
// which is not alphabetical, so they hold only while Json iterates in insertion order; a sorting
// Json type would break them.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

std::vector<std::string> toolNames(const Json& tools) {
    std::vector<std::string> names;
    for (const Json& tool : tools) names.push_back(tool["name"]);
    return names;
}

class OrchestratorTest : public AssistantPlatformTest {
protected:
    // gtest calls this before each OrchestratorTest body. The last two tests use
    // AssistantPlatformTest directly because they also check the state in which the assistant is
    // still switched off.
    void SetUp() override { enableAssistant(); }
};

// The scripted model names the product in words, and plan_cart_lines turns them into a product id,
// kTea here. A successful plan ends the run, so one queued answer is enough and no second request
// goes out.
TEST_F(OrchestratorTest, SalesPlanEndsAfterOneTurnWithThePlanAsPreview) {
    model->queueContent(Json::array({Model::toolUse(
        "t1", "plan_cart_lines",
        Json{{"mode", "sale"}, {"party_name", "أبو علي"}, {"lines", Json::array({Json{{"name", "شاي اخضر"}, {"quantity", 2}}})}})}));
    const AssistantRunResult result = run(AssistantModule::sales, "علبتين شاي لأبو علي");
    ASSERT_TRUE(result.ok) << result.message.value_or("");
    EXPECT_FALSE(result.draftId);
    ASSERT_TRUE(result.preview);
    EXPECT_EQ((*result.preview)["party_name"], "أبو علي");
    EXPECT_EQ((*result.preview)["lines"][0]["product_id"], kTea);

    const std::vector<Json> sent = modelRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(keysOf(sent[0]), (std::vector<std::string>{"mode", "system", "messages", "tools"}));
    EXPECT_EQ(sent[0]["mode"], "tool_loop");
    EXPECT_EQ(sent[0]["system"], systemPrompt(AssistantModule::sales));
    EXPECT_EQ(sent[0]["messages"],
              Json::array({Json{{"role", "user"},
                                {"content", Json::array({Json{{"type", "text"}, {"text", "علبتين شاي لأبو علي"}}})}}}));
    // create_sale_draft is absent from the sales list, and ToolsOutsideTheModuleAreNotRun relies
    // on that.
    EXPECT_EQ(toolNames(sent[0]["tools"]),
              (std::vector<std::string>{"search_products", "get_stock", "search_customers", "get_customer_balance",
                                        "get_product_candidates", "plan_cart_lines", "get_packaging_rules"}));
    EXPECT_EQ(keysOf(sent[0]["tools"][0]), (std::vector<std::string>{"name", "description", "input_schema"}));
}

// The same question is run twice. Text with no tool call before it is taken as a question back to
// the user: not ok, needs_clarification, the model's words as the message. Once a tool has been
// read in the run, the text counts as the answer.
TEST_F(OrchestratorTest, ReportsAnswerOnlyAfterReadingATool) {
    model->queueContent(Json::array({Model::text("بعت كثيرًا")}));
    AssistantRunResult guessed = run(AssistantModule::reports, "قديش بعت اليوم؟");
    EXPECT_FALSE(guessed.ok);
    EXPECT_EQ(guessed.code, "needs_clarification");
    EXPECT_EQ(guessed.message, "بعت كثيرًا");

    model->queueContent(Json::array({Model::text("أقرأ"), Model::toolUse("s1", "get_sales_summary")}));
    model->queueContent(Json::array({Model::text("  مبيعات اليوم 0 $  ")}));
    const AssistantRunResult read = run(AssistantModule::reports, "قديش بعت اليوم؟");
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.message, "مبيعات اليوم 0 $");
    const Json second = modelRequests().back()["messages"];
    // User text, assistant turn, tool results. The guessed run above left nothing behind, or the
    // count would be higher: a run starts its own conversation.
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[1], (Json{{"role", "assistant"},
                               {"content", Json::array({Model::text("أقرأ"), Model::toolUse("s1", "get_sales_summary")})}}));
    const Json result = second[2]["content"][0];
    EXPECT_EQ(keysOf(result), (std::vector<std::string>{"type", "tool_use_id", "content"}));  // no is_error when ok
    EXPECT_EQ(result["tool_use_id"], "s1");
    // The tool result travels as JSON text inside a string, so it has to be parsed before its
    // fields can be read.
    EXPECT_EQ(Json::parse(result["content"].get<std::string>())["ok"], true);
}

// A call to a tool the module does not offer is answered with an error result instead of being
// run, and the loop carries on. That is why a second answer is queued: the model gets the refusal
// and replies with text.
TEST_F(OrchestratorTest, ToolsOutsideTheModuleAreNotRun) {
    model->queueContent(Json::array({Model::toolUse(
        "x1", "create_sale_draft", Json{{"items", Json::array({Json{{"product_id", kTea}, {"quantity", 1}}})}})}));
    model->queueContent(Json::array({Model::text("ما الذي تريده؟")}));
    const AssistantRunResult result = run(AssistantModule::sales, "بيع شاي");
    EXPECT_EQ(result.code, "needs_clarification");
    EXPECT_EQ(value("SELECT COUNT(*) FROM assistant_drafts"), 0);
    const Json results = modelRequests()[1]["messages"][2]["content"];
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["is_error"], true);
    EXPECT_EQ(Json::parse(results[0]["content"].get<std::string>()),
              (Json{{"ok", false},
                    {"tool", "create_sale_draft"},
                    {"error", Json{{"code", "tool_not_available"}, {"message", "هذه الأداة غير متاحة في هذا القسم"}}}}));
}

TEST_F(OrchestratorTest, TwelveTurnsAtMost) {
    // Thirteen answers for a limit of twelve: one stays in the queue, so a loop that ran a turn
    // too many would show up as 13 requests. get_product_candidates does not end a run, so the
    // limit is what stops it.
    for (int i = 0; i < 13; ++i) {
        model->queueContent(Json::array({Model::toolUse("c" + std::to_string(i), "get_product_candidates",
                                                        Json{{"name", "شاي"}})}));
    }
    const AssistantRunResult result = run(AssistantModule::sales, "شاي");
    EXPECT_EQ(result.code, "max_rounds");
    EXPECT_EQ(result.message, "تعذّر تحضير المسودة. جرّب إملاء عدد أقل من الأصناف دفعة واحدة.");
    EXPECT_EQ(model->requests.size(), 12u);
}

TEST_F(OrchestratorTest, ToolsAfterTheDraftToolStillRun) {
    // A draft tool that fails does not end the run; the next turn's draft with a later tool does.
    model->queueContent(Json::array({Model::toolUse("e0", "create_expense_draft", Json{{"expenses", Json::array()}})}));
    // The empty list queued before this gives invalid_arguments and the loop goes on to this turn.
    // Here the draft succeeds with get_stock after it in the same answer, and the run ends without
    // a third request.
    model->queueContent(Json::array(
        {Model::toolUse("e1", "create_expense_draft",
                        Json{{"expenses", Json::array({Json{{"category", "بنزين"}, {"amount", 20}}})}}),
         Model::toolUse("e2", "get_stock", Json{{"product_id", kTea}})}));
    const AssistantRunResult result = run(AssistantModule::expenses, "دفعت عشرين بنزين");
    ASSERT_TRUE(result.ok);
    ASSERT_TRUE(result.draftId);
    EXPECT_EQ((*result.preview)["sum"], 20.0);
    EXPECT_EQ(model->requests.size(), 2u);
    const Json firstResult = modelRequests()[1]["messages"][2]["content"][0];
    EXPECT_EQ(firstResult["is_error"], true);
    EXPECT_EQ(Json::parse(firstResult["content"].get<std::string>())["error"]["code"], "invalid_arguments");

    // The same with sales: plan first, get_stock second, one turn.
    model->queueContent(Json::array(
        {Model::toolUse("p1", "plan_cart_lines", Json{{"mode", "sale"}, {"lines", Json::array({Json{{"name", "سكر"}}})}}),
         Model::toolUse("p2", "get_stock", Json{{"product_id", kSugar}})}));
    EXPECT_TRUE(run(AssistantModule::sales, "سكر").ok);
    // The count spans both runs: two requests for expenses plus one for sales.
    EXPECT_EQ(model->requests.size(), 3u);
}

TEST_F(OrchestratorTest, NothingIsSentForEmptyInputOrAPhotoWhereNoneIsTaken) {
    AssistantImage photo{"AAAA", "image/png", "/tmp/a.png", 3};
    // The photo check wins over the one for empty text: reports gets an empty string with a photo
    // and still answers image_not_supported. Sales has blanks and no photo, which counts as empty
    // input.
    const struct {
        AssistantModule module;
        std::string text;
        std::vector<AssistantImage> images;
        std::string code;
    } cases[] = {
        {AssistantModule::sales, "   ", {}, "empty_input"},
        {AssistantModule::expenses, "بنزين", {photo}, "image_not_supported"},
        {AssistantModule::reports, "", {photo}, "image_not_supported"},
        {AssistantModule::productOnboarding, "x", {photo}, "image_not_supported"},
    };
    for (const auto& c : cases) {
        const AssistantRunResult result = run(c.module, c.text, {c.images});
        EXPECT_EQ(result.code, c.code) << toString(c.module);
    }
    EXPECT_TRUE(model->requests.empty());

    model->queueContent(Json::array({Model::text("")}));
    // Purchases takes photos, so blank text is accepted when one is attached. The model's empty
    // reply cannot serve as a message, hence the fixed sentence expected below.
    const AssistantRunResult result = run(AssistantModule::purchases, " ", {{photo}});
    EXPECT_EQ(result.code, "needs_clarification");
    EXPECT_EQ(result.message, "لم أفهم الطلب. أعد المحاولة بجُمل أقصر.");
    // Index 0 is this run's request because the four refused cases above sent nothing.
    const Json sent = modelRequests()[0];
    // imageGuidance is dereferenced unchecked, so it must have a value for purchases. The photo
    // extends the system prompt, and in the message the image block comes before a fixed text that
    // replaces the blank input.
    EXPECT_EQ(sent["system"], systemPrompt(AssistantModule::purchases) + *imageGuidance(AssistantModule::purchases));
    EXPECT_EQ(sent["messages"][0]["content"],
              Json::array({Json{{"type", "image"}, {"source", Json{{"type", "base64"}, {"media_type", "image/png"}, {"data", "AAAA"}}}},
                           Json{{"type", "text"}, {"text", "اقرأ الصورة المرفقة."}}}));
}

// The refusal for sales carries no "tool" key, as no confirming tool is involved. Expenses reaches
// confirm_expense, which then fails on "d1", an id that no draft here has.
TEST_F(OrchestratorTest, ConfirmGoesThroughTheModulesTool) {
    auto runner = orchestrator();
    const Json refused = wait(runner->confirm("d1", AssistantModule::sales));
    EXPECT_EQ(refused, (Json{{"ok", false},
                             {"error", Json{{"code", "not_confirmable"}, {"message", "قسم التقارير للقراءة فقط ولا ينتج مسودات"}}}}));
    const Json unknown = wait(runner->confirm("d1", AssistantModule::expenses));
    EXPECT_EQ(unknown["ok"], false);
    EXPECT_EQ(unknown["tool"], "confirm_expense");
}

// Each failure of the platform reaches the sheet as its Arabic message.
TEST_F(AssistantPlatformTest, RefusalsTimeOutsAndLostConnectionsReachTheSheet) {
    // A new SheetModel per call keeps an earlier error out of the next check. A failed run must
    // also leave the sheet idle, with busy off and no status text. If there is no error the result
    // is an empty string, which matches none of the expected messages.
    auto prepare = [&](AssistantModule module) {
        SheetModel sheet(module);
        sheet.setOrchestrator(orchestrator());
        wait(sheet.prepare(QStringLiteral("قديش بعت اليوم؟")));
        EXPECT_FALSE(sheet.busy);
        EXPECT_TRUE(sheet.status.isEmpty());
        return sheet.errorMessage.value_or(QString()).toStdString();
    };
    // Off at first.
    EXPECT_EQ(prepare(AssistantModule::reports), "شغّل المساعد السحابي من شاشة المساعد أولًا.");
    enableAssistant();
    model->queueError();
    EXPECT_EQ(prepare(AssistantModule::reports), "خدمة الذكاء ردّت بخطأ. حاول بعد قليل.");
    // A limit of 0 is reached before the first use. It goes back to 500 afterwards so that the
    // next failure comes from the missing backend and not from the limit.
    platform->options().assistantMonthlyLimit = 0;
    EXPECT_EQ(prepare(AssistantModule::expenses), "بلغت الحد الشهري للمساعد.");
    platform->options().assistantMonthlyLimit = 500;
    platform->setModelBackend(nullptr);
    EXPECT_EQ(prepare(AssistantModule::reports), "خدمة المساعد غير مكتملة الإعداد. تواصل مع الدعم.");

    auto backend = std::make_unique<ScriptedModelBackend>();
    // The answer is held back for 30 seconds while the client waits 300 milliseconds, so the
    // timeout comes first. It has to be queued before the move below hands the backend to the
    // platform.
    backend->queueContent(Json::array({Model::text("متأخر")}), std::chrono::seconds(30));
    platform->setModelBackend(std::move(backend));
    api->modelTimeout = std::chrono::milliseconds(300);
    const AssistantRunResult late = run(AssistantModule::reports, "x");
    EXPECT_EQ(late.code, "timeout");
    EXPECT_EQ(late.message, "المساعد استغرق وقتًا أطول من المسموح. جرّب جملة أقصر أو صورة أوضح.");

    // This comes last because the platform cannot be reached afterwards.
    platform->stopListening();
    const AssistantRunResult lost = run(AssistantModule::reports, "x");
    EXPECT_EQ(lost.code, "offline");
    EXPECT_EQ(lost.message, "لا يوجد اتصال بالإنترنت. الإدخال اليدوي يعمل كالمعتاد.");
}

TEST_F(AssistantPlatformTest, SettingsAndInterpretationThroughTheClient) {
    AssistantSettings settings = wait(api->settings());
    EXPECT_FALSE(settings.enabled);
    EXPECT_TRUE(settings.configured);
    EXPECT_EQ(settings.monthlyLimit, 500);
    wait(api->setShopProfile("دكان سامي، دخان ومعلبات"));
    enableAssistant();
    settings = wait(api->settings());
    EXPECT_TRUE(settings.enabled);
    EXPECT_EQ(settings.shopProfile, "دكان سامي، دخان ومعلبات");

    model->queueInterpretation("كم الربح اليوم", nullptr);
    const AssistantRemoteResult result = wait(api->interpret("شو ربحت اليوم"));
    EXPECT_EQ(result.command, "كم الربح اليوم");
    EXPECT_FALSE(result.clarification);
    EXPECT_EQ(model->requests.back().body, (Json{{"text", "شو ربحت اليوم"}}));
    // One interpretation counts as one use; reading and changing the settings before it added
    // nothing.
    EXPECT_EQ(wait(api->settings()).usedThisPeriod, 1);
}

}  // namespace
}  // namespace tpos::test
