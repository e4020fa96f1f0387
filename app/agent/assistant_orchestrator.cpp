/*
 * Runs a conversation between the model and the shop's tools until it yields a draft or an answer.
 * run puts the photos and the text into a first user message, then repeats a cycle: send the whole
 * history, carry out the tools the reply asks for, append their results. The cycle ends when the
 * module's draft tool succeeds, when a reply asks for no tool, when a model turn fails, or at the
 * round limit. The module selects the prompt, the permitted tools, the draft tool and whether
 * photos are accepted. A draft is carried out separately through confirm, which the model cannot
 * reach.
 */
#include "agent/assistant_orchestrator.h"

#include <algorithm>
#include <exception>
#include <iterator>

#include "account/account_errors.h"
#include "common/text.h"
#include "tools/mcp_tools.h"

namespace tpos {
namespace {

// The system prompts, one text a line, joined by line feeds.
constexpr const char* kPromptProductOnboarding[] = {
    "أنت مساعد إدخال بضاعة في نظام كاشير لبناني. المستخدم صاحب محل يملي عليك بضاعته بلهجته أثناء الجرد.",
    "",
    "مهمتك: تحويل كلامه إلى مسودة إدخال، عبر استدعاء الأدوات المتاحة لك.",
    "",
    "اتبع هذا الترتيب:",
    "1. لكل صنف سمعته، استدعِ get_product_candidates لتعرف إن كان موجودًا في المحل.",
    "2. إن احتجت معرفة وحدة منتج أو معامل تحويله، استدعِ get_packaging_rules. لا تفترض أي تحويل من عندك.",
    "3. بعد أن تفحص كل الأصناف، استدعِ create_onboarding_draft مرة واحدة بكل الأصناف.",
    "",
    "قواعد ملزمة:",
    "- لا تخترع رقمًا أبدًا. إن لم يذكر المستخدم كمية أو سعرًا، اترك الحقل فارغًا.",
    "- لا تخمّن أي منتج. إن أعادت get_product_candidates حالة ambiguous، مرّر الاسم كما هو ودع المستخدم يختار.",
    "- التحويل بين الوحدات لا يُفترض: ما لم يكن معامل التحويل معروفًا لهذا المنتج تحديدًا، مرّر الكمية والوحدة كما نُطقتا.",
    "- حافظ على الأوصاف المميزة في الاسم (وسط، كبير، احمر، على خل) لأنها تفرّق بين أصناف مختلفة الأسعار.",
    "- إن ذكر المستخدم اسم قسم (مثل \"قسم المعلبات\")، مرّره في الحقل category.",
    "- لا تنفّذ شيئًا ولا تؤكّد شيئًا: المالك هو من يراجع المسودة ويؤكدها في التطبيق.",
    "",
    "أجب دائمًا باستدعاء أدوات، لا بشرح نصي.",
};
// The tool name here must stay the one draftTool returns for purchases, since only that tool's
// success ends the run with a draft. The mode value is what separates this prompt's call from the
// sales one, which uses the same tool.
constexpr const char* kPromptPurchases[] = {
    "أنت مساعد مشتريات في نظام كاشير لبناني. المستخدم يصف بضاعة استلمها من مورّد، وأنت تملأ له سلة الشراء.",
    "",
    "مهمتك: استدعاء plan_cart_lines مرة واحدة بكل البنود، مع mode = \"purchase\".",
    "",
    "البنود تذهب مباشرة إلى السلة أمام صاحب المحل، وهو يصحّح الكمية والسعر والمورّد ويحفظ الفاتورة بنفسه. لذلك:",
    "- لا تسأل عن تفاصيل يستطيع تصحيحها في السلة. أدخل ما فهمته ودعه يراجع.",
    "- الصنف غير الموجود في المحل ليس خطأ: مرّره باسمه كما نُطق، والتطبيق يعرف كيف يضيفه كما يفعل يدويًا.",
    "- إن ذكر المستخدم اسم مورّد مرّره في party_name كما قاله.",
    "- لا تخترع سعرًا. إن لم يذكر سعرًا اترك price فارغًا ليأخذه التطبيق من بطاقة الصنف.",
    "- إن ذكر وحدة (صندوق، كروز، باكيت) مرّرها في unit كما نُطقت. التطبيق يتولّى التحويل.",
    "- إن قال الكمية بالكلمات («تنين ونص»، «خمسة وعشرين»، «نص كرتونة») مرّرها كما نُطقت في quantity_text، والتطبيق يحوّلها بنفسه.",
    "- لا تستدعِ أدوات كثيرة قبل الإدخال. استعمل get_product_candidates فقط إذا كان الاسم ملتبسًا فعلًا.",
    "",
    "أجب باستدعاء الأداة، لا بشرح.",
};
// Shares the cart tool with purchases but asks for mode "sale". The price is to stay empty unless
// the user states one, so that the application takes it from the product card.
constexpr const char* kPromptSales[] = {
    "أنت مساعد مبيعات في نظام كاشير لبناني. المستخدم يقول ما يريد بيعه، وأنت تملأ له سلة البيع.",
    "",
    "مهمتك: استدعاء plan_cart_lines مرة واحدة بكل البنود، مع mode = \"sale\".",
    "",
    "البنود تذهب مباشرة إلى السلة أمام الكاشير، وهو يصحّح الكمية والسعر والعميل ويحفظ الفاتورة بنفسه. لذلك:",
    "- لا تسأل عن تفاصيل يستطيع تصحيحها في السلة. أدخل ما فهمته ودعه يراجع.",
    "- الصنف غير الموجود في المحل ليس خطأ: مرّره باسمه كما نُطق، والتطبيق يعرف كيف يضيفه كما يفعل يدويًا.",
    "- إن ذكر عميلًا مرّر اسمه في party_name كما قاله.",
    "- لا تخترع سعرًا أبدًا. اترك price فارغًا ليأخذه التطبيق من بطاقة الصنف، إلا إذا ذكر المستخدم سعرًا صراحةً.",
    "- إن قال \"جملة\" اجعل price_mode = \"wholesale\".",
    "- إن ذكر وحدة تغليف مرّرها في unit كما نُطقت.",
    "- إن قال الكمية بالكلمات مرّرها كما نُطقت في quantity_text، والتطبيق يحوّلها.",
    "- لا تستدعِ أدوات كثيرة قبل الإدخال. استعمل get_product_candidates فقط إذا كان الاسم ملتبسًا فعلًا.",
    "",
    "أجب باستدعاء الأداة، لا بشرح.",
};
// All expenses are asked for in one call because the run ends with the reply in which the draft
// tool first succeeds; an expense left for a later round would be lost.
constexpr const char* kPromptExpenses[] = {
    "أنت مساعد مصروفات في نظام كاشير لبناني. المستخدم يذكر مصروفًا أو أكثر بجملة واحدة.",
    "",
    "مهمتك: استخراج كل مصروف على حدة واستدعاء create_expense_draft مرة واحدة بكلها.",
    "",
    "لكل مصروف استخرج: المبلغ، وفئة مناسبة بالعربية (بنزين، إنترنت، توصيل، كهرباء، إيجار، رواتب...)، والتاريخ إن ذُكر، ووصفًا قصيرًا.",
    "",
    "قواعد ملزمة:",
    "- لا تخترع مبلغًا. إن لم يُذكر، اترك amount فارغًا.",
    "- إن لم يُذكر تاريخ فاليوم هو المقصود، اترك date فارغًا.",
    "- \"دفعت عشرين بنزين وعشرة إنترنت\" = مصروفان منفصلان لا واحد.",
    "",
    "أجب باستدعاء الأداة.",
};
// This module has no draft, so its result is the model's text. run accepts that text only after at
// least one tool call, which matches the rule here that figures come from tools.
constexpr const char* kPromptReports[] = {
    "أنت مساعد تقارير في نظام كاشير لبناني. المستخدم يسأل عن أرقام متجره.",
    "",
    "استدعِ الأدوات المتاحة لتقرأ الأرقام الحقيقية من التطبيق، ثم أجب بالعربية بجملة قصيرة تتضمن الرقم والفترة الزمنية.",
    "",
    "قواعد ملزمة:",
    "- لا تحسب أي رقم بنفسك ولا تقدّره. كل رقم يجب أن يأتي من أداة.",
    "- إن رفضت أداة الطلب لنقص صلاحية، أخبر المستخدم أن هذه البيانات غير متاحة له، ولا تحاول الوصول إليها بطريقة أخرى.",
    "- إن لم تتوفر أداة تعطي ما سُئلت عنه، قل ذلك صراحة بدل أن تخترع تعريفًا جديدًا.",
    "- اذكر الفترة دائمًا (اليوم، أمس، من كذا إلى كذا) حتى لا يُساء فهم الرقم.",
    "",
    "أنت للقراءة فقط: لا تملك أي أداة تُعدّل بيانات.",
};
// The empty first line makes the joined text begin with a line feed, which starts the add-on on
// its own line when run appends it to the prompt. The tools it names must also be in the module's
// allowed list.
constexpr const char* kPhotoAddOnPurchases[] = {
    "",
    "مع هذا الطلب صورة فاتورة من المورّد.",
    "",
    "اقرأ من الصورة: اسم المورّد، رقم الفاتورة وتاريخها إن ظهرا، وكل سطر بضاعة باسمه وكميته ووحدته وسعره.",
    "",
    "قواعد إضافية للصورة:",
    "- ما لا تستطيع قراءته بوضوح لا تخمّنه. اذكر أنك لم تقرأه ومرّر ما قرأته فقط.",
    "- أسماء المورّد مكتوبة على الفاتورة بصيغة المورّد لا بصيغة المحل: استدعِ search_suppliers للمطابقة، ولا تنشئ اسمًا جديدًا من عندك.",
    "- أسماء الأصناف على الفاتورة تختلف عن أسمائها في المحل. مرّرها كما هي إلى get_product_candidates ودع التطبيق يقرر التطابق.",
    "- الأرقام تُنقل كما هي مكتوبة. إن لم يتطابق مجموع السطور مع الإجمالي المطبوع، مرّر الاثنين ولا تُصلح الفرق.",
};
// Appended to the sales prompt only when a photo is attached. It has the model describe what it
// sees and leaves the choice of product and the price to the application.
constexpr const char* kPhotoAddOnSales[] = {
    "",
    "مع هذا الطلب صورة لصنف يريد الزبون شراءه.",
    "",
    "صف ما تراه بالعربية (الاسم التجاري إن ظهر، النوع، الحجم، اللون) واستدعِ get_product_candidates بهذا الوصف.",
    "",
    "قواعد إضافية للصورة:",
    "- الصورة لا تحدّد الصنف. القرار للتطبيق: إن أعادت الأداة نتيجة غامضة أو لم تجد شيئًا، اسأل المستخدم ولا تختر.",
    "- لا تقرأ سعرًا من الصورة أبدًا. الأسعار من التطبيق فقط.",
    "- إن كانت الصورة غير واضحة، قل ذلك صراحة واطلب اسم الصنف بدل أن تخمّن.",
};

// N is deduced from the array, so a prompt can gain or lose lines without a count to update. Line
// feeds go only between lines: "a", "", "b" gives "a", a blank line and "b", with none at the end.
template <size_t N>
std::string joinedLines(const char* const (&lines)[N]) {
    std::string text;
    for (size_t i = 0; i < N; ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

// Rounds 0 to 11 call the model, so a run makes at most 12 model turns; the check at the top of
// the loop refuses the thirteenth.
constexpr int kMaxRounds = 12;

constexpr const char* kEmptyInput = "أملِ الأصناف أو اكتبها أولًا.";
constexpr const char* kImageNotSupported = "لا يمكن إرفاق صورة في هذا القسم.";
constexpr const char* kMaxRoundsMessage = "تعذّر تحضير المسودة. جرّب إملاء عدد أقل من الأصناف دفعة واحدة.";
constexpr const char* kNotUnderstood = "لم أفهم الطلب. أعد المحاولة بجُمل أقصر.";
constexpr const char* kTimeout = "المساعد استغرق وقتًا أطول من المسموح. جرّب جملة أقصر أو صورة أوضح.";
constexpr const char* kOffline = "لا يوجد اتصال بالإنترنت. الإدخال اليدوي يعمل كالمعتاد.";
// Ends in a colon and a space because failure appends the exception's own text.
constexpr const char* kFailed = "تعذّر تنفيذ الطلب: ";
// Stands in for the user's words when a photo comes without text.
constexpr const char* kPhotoOnly = "اقرأ الصورة المرفقة.";

// Sets the code and the message only; the other members, ok among them, keep their defaults.
AssistantRunResult refused(const std::string& code, const std::string& message) {
    AssistantRunResult r;
    r.code = code;
    r.message = message;
    return r;
}

}  // namespace

std::string toString(AssistantModule module) {
    switch (module) {
        case AssistantModule::productOnboarding: return "AssistantModule.productOnboarding";
        case AssistantModule::purchases: return "AssistantModule.purchases";
        case AssistantModule::sales: return "AssistantModule.sales";
        case AssistantModule::expenses: return "AssistantModule.expenses";
        case AssistantModule::reports: return "AssistantModule.reports";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new module is not handled.
    return {};
}

// None means that the module produces no draft; run then takes a text answer as the possible
// success. A module with a draft tool never succeeds by text alone.
std::optional<std::string> draftTool(AssistantModule module) {
    switch (module) {
        case AssistantModule::productOnboarding: return "create_onboarding_draft";
        case AssistantModule::purchases:
        case AssistantModule::sales: return "plan_cart_lines";
        case AssistantModule::expenses: return "create_expense_draft";
        case AssistantModule::reports: return std::nullopt;
    }
    return std::nullopt;
}

// Serves two purposes in run: the text is added to the prompt, and none means that the module
// refuses photos. Giving another module a guidance text therefore also opens it to images.
std::optional<std::string> imageGuidance(AssistantModule module) {
    if (module == AssistantModule::purchases) return joinedLines(kPhotoAddOnPurchases);
    if (module == AssistantModule::sales) return joinedLines(kPhotoAddOnSales);
    return std::nullopt;
}

std::string systemPrompt(AssistantModule module) {
    switch (module) {
        case AssistantModule::productOnboarding: return joinedLines(kPromptProductOnboarding);
        case AssistantModule::purchases: return joinedLines(kPromptPurchases);
        case AssistantModule::sales: return joinedLines(kPromptSales);
        case AssistantModule::expenses: return joinedLines(kPromptExpenses);
        case AssistantModule::reports: return joinedLines(kPromptReports);
    }
    return {};
}

// Used twice, to choose which tools are offered and to check each call the model makes. The
// confirm tools appear in none of these lists, so the model cannot confirm its own draft. The
// vectors are static, so the returned reference stays valid while run is suspended.
const std::vector<std::string>& allowedTools(AssistantModule module) {
    static const std::vector<std::string> onboarding{"search_products", "get_product_candidates",
                                                     "get_packaging_rules", "create_onboarding_draft"};
    static const std::vector<std::string> purchases{"search_products",        "search_suppliers",
                                                    "get_supplier_balance",   "get_product_candidates",
                                                    "plan_cart_lines",        "get_packaging_rules"};
    static const std::vector<std::string> sales{"search_products",        "get_stock",       "search_customers",
                                                "get_customer_balance",   "get_product_candidates",
                                                "plan_cart_lines",        "get_packaging_rules"};
    static const std::vector<std::string> expenses{"create_expense_draft"};
    static const std::vector<std::string> reports{
        "search_products",      "get_product",           "get_stock",          "get_customer_balance",
        "get_supplier_balance", "get_cashbox_balance",   "get_inventory_value", "get_financial_position",
        "get_sales_summary",    "get_purchase_summary",  "get_profit_summary", "get_low_stock",
        "get_top_debtors",      "get_slow_products"};
    switch (module) {
        case AssistantModule::productOnboarding: return onboarding;
        case AssistantModule::purchases: return purchases;
        case AssistantModule::sales: return sales;
        case AssistantModule::expenses: return expenses;
        case AssistantModule::reports: return reports;
    }
    return reports;
}

AssistantOrchestrator::AssistantOrchestrator()
    : AssistantOrchestrator(std::make_shared<TolvaneMcpTools>(), [](AssistantTurnRequest request) {
          // The API singleton is looked up at each model turn, so constructing an orchestrator
          // does not create it.
          return AssistantApi::instance().turn(std::move(request));
      }) {}

// Takes the tool set and the model turn from outside, so run can work with substitutes for both.
AssistantOrchestrator::AssistantOrchestrator(std::shared_ptr<TolvaneMcpTools> toolSet, AssistantTurn modelTurn)
    : tools(std::move(toolSet)), turn(std::move(modelTurn)) {}

Json AssistantOrchestrator::toolsFor(AssistantModule module) const {
    const std::vector<std::string>& allowed = allowedTools(module);
    Json list = Json::array();
    for (const McpToolDefinition& definition : tools->definitions()) {
        // The offer follows the order of the definitions, not of the allowed list. An allowed name
        // that has no definition is simply not offered.
        if (std::find(allowed.begin(), allowed.end(), definition.name) == allowed.end()) continue;
        list.push_back(Json{{"name", definition.name},
                            {"description", definition.description},
                            {"input_schema", definition.inputSchema}});
    }
    return list;
}

// Maps platform codes to texts the user can act on. A code not listed here is shown in parentheses
// inside a general message, so it can still be reported.
std::string AssistantOrchestrator::friendlyError(const std::string& code) {
    if (code == "REMOTE_ASSISTANT_DISABLED") return "شغّل المساعد السحابي من شاشة المساعد أولًا.";
    if (code == "REMOTE_ASSISTANT_NOT_CONFIGURED") return "خدمة المساعد غير مكتملة الإعداد. تواصل مع الدعم.";
    if (code == "USAGE_LIMIT_REACHED") return "بلغت الحد الشهري للمساعد.";
    if (code == "UNAUTHORIZED" || code == "NOT_LINKED") return "سجّل الدخول إلى حسابك (رقم الهاتف) من «حسابي» أولًا.";
    if (code == "REMOTE_ASSISTANT_UPSTREAM_ERROR") return "خدمة الذكاء ردّت بخطأ. حاول بعد قليل.";
    return "تعذّر تنفيذ الطلب (" + code + ").";
}

AssistantRunResult AssistantOrchestrator::failure(std::exception_ptr error) {
    try {
        // Rethrowing the stored exception lets the handlers sort it by type. A platform error
        // keeps its own code in the result, while the others are reduced to timeout, offline or
        // failed.
        std::rethrow_exception(error);
    } catch (const AccountException& e) {
        return refused(e.error(), friendlyError(e.error()));
    } catch (const std::exception& e) {
        switch (accountFailureKind(e)) {
            case AccountFailureKind::TimeOut: return refused("timeout", kTimeout);
            case AccountFailureKind::NoConnection: return refused("offline", kOffline);
            default: return refused("failed", kFailed + std::string(e.what()));
        }
    } catch (...) {
        return refused("failed", kFailed + std::string("unknown error"));
    }
}

QCoro::Task<AssistantRunResult> AssistantOrchestrator::run(AssistantModule module, std::string text,
                                                           AssistantRunOptions options) {
    // The options are a by-value parameter and so live in the coroutine's frame, which keeps this
    // reference valid across the suspensions below.
    const std::vector<AssistantImage>& images = options.images;
    const std::string trimmed = trimmedText(text);
    // Text of spaces alone counts as empty, but a photo is enough by itself.
    if (trimmed.empty() && images.empty()) co_return refused("empty_input", kEmptyInput);
    const std::optional<std::string> guidance = imageGuidance(module);
    if (!images.empty() && !guidance) co_return refused("image_not_supported", kImageNotSupported);

    Json blocks = Json::array();
    for (const AssistantImage& image : images) {
        blocks.push_back(Json{{"type", "image"},
                              {"source", Json{{"type", "base64"},
                                              {"media_type", image.mediaType.toStdString()},
                                              {"data", image.data.toStdString()}}}});
    }
    // Trimming only decides whether there is text; the user's words are sent as typed. Two spaces
    // and one photo give an image block followed by the kPhotoOnly sentence.
    blocks.push_back(Json{{"type", "text"}, {"text", trimmed.empty() ? std::string(kPhotoOnly) : text}});
    Json messages = Json::array({Json{{"role", "user"}, {"content", std::move(blocks)}}});

    // The guidance is dereferenced only when there are images, and the check above has already
    // returned for images without guidance.
    const std::string prompt = systemPrompt(module) + (images.empty() ? std::string() : *guidance);
    const Json offered = toolsFor(module);
    const std::vector<std::string>& allowed = allowedTools(module);
    const std::optional<std::string> draft = draftTool(module);
    int toolUses = 0;

    for (int round = 0;; ++round) {
        if (round >= kMaxRounds) co_return refused("max_rounds", kMaxRoundsMessage);
        AssistantModelTurn reply;
        std::exception_ptr error;
        try {
            // The request gets copies, because it is moved into the turn while the next round
            // needs prompt, history and tools again. The history grows by two messages a round: 1,
            // then 3, then 5.
            AssistantTurnRequest request{prompt, messages, offered};
            reply = co_await turn(std::move(request));
        } catch (...) {
            // The exception is only stored here and is turned into a result after the handler has
            // ended.
            error = std::current_exception();
        }
        if (error) co_return failure(error);
        if (reply.toolUses.empty()) {
            const std::string answer = trimmedText(reply.text);
            // Text is a success only for a module without a draft tool, and only after a tool was
            // called. A report answered in round 0 comes back as needs_clarification with the
            // model's words as the message.
            if (!draft && !answer.empty() && toolUses > 0) {
                AssistantRunResult ok;
                ok.ok = true;
                ok.message = answer;
                co_return ok;
            }
            co_return refused("needs_clarification", answer.empty() ? std::string(kNotUnderstood) : answer);
        }

        // The blocks go back as they were received, so the tool_use ids in them match the
        // tool_use_id of the results that follow.
        messages.push_back(Json{{"role", "assistant"}, {"content", Json(reply.content)}});
        Json results = Json::array();
        bool done = false;
        AssistantRunResult outcome;
        for (const AssistantToolUse& use : reply.toolUses) {
            // Counts refused and failed calls too, so a report that explains that a tool denied
            // the data still ends as an answer.
            ++toolUses;
            Json envelope;
            // Checked again although only allowed tools were offered, since the model can name
            // another one. The refusal is returned as an ordinary result, so the conversation can
            // go on.
            if (std::find(allowed.begin(), allowed.end(), use.name) != allowed.end()) {
                envelope = co_await tools->call(use.name, use.input);
            } else {
                envelope = Json{{"ok", false},
                                {"tool", use.name},
                                {"error", Json{{"code", "tool_not_available"},
                                               {"message", "هذه الأداة غير متاحة في هذا القسم"}}}};
            }
            const bool ok = envelope.value("ok", Json()) == Json(true);
            // A draft tool that fails does not end the run: its error goes to the model, which can
            // correct the call in the next round.
            if (ok && draft && use.name == *draft) {
                const Json data = envelope.value("data", Json::object());
                const Json id = data.is_object() ? data.value("draft_id", Json()) : Json();
                const Json preview = data.is_object() ? data.value("preview", Json()) : Json();
                outcome.ok = true;
                // A draft_id that is missing or not text leaves the result without an id, though
                // the run still counts as successful.
                outcome.draftId = id.is_string() ? std::optional<std::string>(id.get<std::string>()) : std::nullopt;
                // When data holds no preview object, the whole data is given as the preview.
                outcome.preview = preview.is_object() ? preview : data;
                // Only a flag is set here, so the remaining calls of the same reply are still
                // carried out; a second successful draft among them replaces this outcome.
                done = true;
            }
            // The envelope is sent as JSON text inside the block, and the id ties it to the call
            // it answers.
            Json block = Json{{"type", "tool_result"}, {"tool_use_id", use.id}, {"content", jsonText(envelope)}};
            if (!ok) block["is_error"] = true;
            results.push_back(std::move(block));
        }
        // Returns before the results are appended, so the model is not asked to comment on a
        // finished draft.
        if (done) co_return outcome;
        // Tool results travel in a user message, which keeps the roles alternating after the
        // assistant message added above.
        messages.push_back(Json{{"role", "user"}, {"content", std::move(results)}});
    }
}

QCoro::Task<Json> AssistantOrchestrator::confirm(std::string draftId, AssistantModule module) {
    std::string tool;
    // Just these two modules have a confirm tool. For the others the name stays empty and the call
    // ends with not_confirmable, without touching the tools.
    if (module == AssistantModule::productOnboarding) tool = "confirm_onboarding";
    if (module == AssistantModule::expenses) tool = "confirm_expense";
    if (tool.empty()) {
        co_return Json{{"ok", false},
                       {"error", Json{{"code", "not_confirmable"},
                                      {"message", "قسم التقارير للقراءة فقط ولا ينتج مسودات"}}}};
    }
    Json input{{"draft_id", std::move(draftId)}};
    // Goes straight to the tool set, past allowedTools, since the caller and not the model asks
    // for it. The tool's envelope is returned unchanged.
    co_return co_await tools->call(tool, std::move(input));
}

}  // namespace tpos
