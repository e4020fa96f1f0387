/*
 * Publishes the catalogue of tools offered to the model and wraps the outcome of a tool run in a
 * JSON envelope. The catalogue is assembled from small schema builders, while static readers pull
 * typed values out of the arguments and throw when a value is unusable. A run enters through call,
 * which awaits dispatch and turns a thrown failure into an error code and message, so readers and
 * right checks can simply throw. Rights are asked of the shared AuthService at the moment of the
 * check and are not kept here.
 */
#include "tools/mcp_tools.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <cmath>
#include <ctime>

#include "account/auth_service.h"
#include "business/business_service.h"
#include "common/errors.h"
#include "common/text.h"
#include "common/time_text.h"
#include "database/app_database.h"
#include "tools/tool_work.h"

namespace tpos {
namespace {

Json type(const char* name) { return Json::object({{"type", name}}); }
// items is the schema of one element, so a list of expenses is written arrayOf(expenseItem()).
Json arrayOf(Json items) { return Json::object({{"type", "array"}, {"items", std::move(items)}}); }
// The result keeps type string beside the allowed words: enumOf({"sale", "purchase"}) gives
// {"type": "string", "enum": ["sale", "purchase"]}.
Json enumOf(std::initializer_list<const char*> values) {
    Json list = Json::array();
    for (const char* v : values) list.push_back(v);
    return Json::object({{"type", "string"}, {"enum", std::move(list)}});
}

// Only amount is required. A date that was not mentioned has to stay absent, because the tool's
// description tells the model that an empty date means today.
Json expenseItem() {
    return TolvaneMcpTools::object(Json::object({{"category", type("string")},
                                                 {"amount", type("number")},
                                                 {"date", type("string")},
                                                 {"note", type("string")}}),
                                   {"amount"});
}

// Only name is required, so a line can be planned from a bare product name. The quantity has two
// fields, one for a number and one for text.
Json cartPlanItem() {
    return TolvaneMcpTools::object(Json::object({{"name", type("string")},
                                                 {"quantity", type("number")},
                                                 {"quantity_text", type("string")},
                                                 {"unit", type("string")},
                                                 {"price", type("number")},
                                                 {"barcode", type("string")},
                                                 {"product_id", type("integer")}}),
                                   {"name"});
}

// Everything but the name may be missing, which matches the tool's instruction to leave
// unmentioned fields empty instead of inventing values.
Json intakeItem() {
    return TolvaneMcpTools::object(Json::object({{"name", type("string")},
                                                 {"quantity", type("number")},
                                                 {"unit", type("string")},
                                                 {"product_id", type("integer")},
                                                 {"sale_price", type("number")},
                                                 {"cost_price", type("number")},
                                                 {"note", type("string")}}),
                                   {"name"});
}

// Folds three cases into nullptr: arguments that are not an object, a missing key and an explicit
// null. The readers therefore treat null as "not given". The pointer aims into arguments and is
// valid only while that object lives unchanged.
const Json* argument(const Json& arguments, const std::string& key) {
    if (!arguments.is_object()) return nullptr;
    const auto it = arguments.find(key);
    return it == arguments.end() || it->is_null() ? nullptr : &*it;
}

// The calendar day of an ISO-8601 date or date-time text; a time with a zone counts in UTC.
std::optional<QDate> isoDay(const Json& value) {
    const QString text = QString::fromStdString(trimmedText(jsonString(value)));
    if (text.isEmpty()) return std::nullopt;
    // Ten characters can only be a plain day such as 2024-03-05. It is settled here, so an
    // impossible day like 2024-02-31 gives no value and never reaches the date-time parsing below.
    if (text.size() == 10) {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        if (date.isValid()) return date;
        return std::nullopt;
    }
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) {
        // Second try for text with a space between day and time: "2024-03-05 14:20" is parsed as
        // "2024-03-05T14:20".
        QString spaced = text;
        if (spaced.size() > 10 && spaced[10] == u' ') spaced[10] = u'T';
        time = QDateTime::fromString(spaced, Qt::ISODateWithMs);
    }
    if (!time.isValid()) return std::nullopt;
    // A time without a zone parses as local time and keeps the day as written. With a zone the day
    // can shift: 2023-03-01T01:30:00+03:00 is 22:30 UTC on the day before, so the result is
    // 2023-02-28.
    if (time.timeSpec() != Qt::LocalTime) time = time.toUTC();
    return time.date();
}

// The current day in the device's local zone. std::tm counts years from 1900 and months from 0,
// hence the two additions.
QDate today() {
    const std::time_t t = std::chrono::system_clock::to_time_t(now());
    std::tm tm{};
    localtime_r(&t, &tm);
    return QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace

// The keys are the ones the Model Context Protocol uses in a tool listing, so inputSchema has to
// keep its camel case.
Json McpToolDefinition::toJson() const {
    return Json::object({{"name", name}, {"description", description}, {"inputSchema", inputSchema}});
}

// The three references bind to the shared instances, so every object of this class works on the
// same database, business rules and sign-in. Only memory is an object of its own, built over that
// same database.
TolvaneMcpTools::TolvaneMcpTools()
    : database(AppDatabase::instance()),
      business(BusinessService::instance()),
      auth(AuthService::instance()),
      memory(AppDatabase::instance()) {}

// Properties that are not an object are replaced by an empty one, so the schema stays well formed.
// The required key is left out when the list is empty. The schema only tells the model what to
// send; the readers below check the values again themselves.
Json TolvaneMcpTools::object(Json properties, const std::vector<std::string>& required) {
    Json schema = Json::object();
    schema["type"] = "object";
    schema["additionalProperties"] = false;
    schema["properties"] = properties.is_object() ? std::move(properties) : Json::object();
    if (!required.empty()) schema["required"] = required;
    return schema;
}

// No field is required because the readers supply defaults: period falls back to the current month
// up to today, and limit to 20.
Json TolvaneMcpTools::periodSchema() {
    return object(Json::object({{"from", type("string")}, {"to", type("string")}, {"limit", type("integer")}}));
}

std::vector<McpToolDefinition> TolvaneMcpTools::definitions() const {
    std::vector<McpToolDefinition> list;
    list.reserve(38);
    // Appends in call order, so the order of the lines below is the catalogue order. A new tool
    // needs a line here, and the reserved size above is only a capacity hint.
    auto add = [&list](const char* name, const char* description, Json schema) {
        list.push_back({name, description, std::move(schema)});
    };
    add("search_products", "البحث المحدود عن المنتجات", object(Json::object({{"query", type("string")}, {"limit", type("integer")}})));
    add("get_product", "تفاصيل منتج بالمعرف", object(Json::object({{"product_id", type("integer")}}), {"product_id"}));
    add("get_stock", "رصيد المخزون لمنتج", object(Json::object({{"product_id", type("integer")}}), {"product_id"}));
    add("get_product_movements", "حركات مخزون منتج", object(Json::object({{"product_id", type("integer")}, {"limit", type("integer")}}), {"product_id"}));
    add("search_customers", "البحث عن العملاء", object(Json::object({{"query", type("string")}, {"limit", type("integer")}})));
    add("get_customer_balance", "رصيد عميل", object(Json::object({{"customer_id", type("integer")}}), {"customer_id"}));
    add("get_customer_statement", "كشف حساب عميل", object(Json::object({{"customer_id", type("integer")}}), {"customer_id"}));
    add("search_suppliers", "البحث عن الموردين", object(Json::object({{"query", type("string")}, {"limit", type("integer")}})));
    add("get_supplier_balance", "رصيد مورد", object(Json::object({{"supplier_id", type("integer")}}), {"supplier_id"}));
    add("get_supplier_statement", "كشف حساب مورد", object(Json::object({{"supplier_id", type("integer")}}), {"supplier_id"}));
    add("get_cashbox_balance", "رصيد الصندوق الحالي", object());
    add("get_inventory_value", "قيمة المخزون بسعري الكلفة والبيع", object());
    add("get_financial_position", "المركز المالي المحسوب من التطبيق", object());
    add("get_sales_invoice", "فاتورة بيع مع بنودها", object(Json::object({{"invoice_id", type("integer")}}), {"invoice_id"}));
    add("get_purchase_invoice", "فاتورة شراء مع بنودها", object(Json::object({{"invoice_id", type("integer")}}), {"invoice_id"}));
    add("search_sales_invoices", "البحث عن فواتير البيع", object(Json::object({{"query", type("string")}, {"limit", type("integer")}})));
    add("search_purchase_invoices", "البحث عن فواتير الشراء", object(Json::object({{"query", type("string")}, {"limit", type("integer")}})));
    add("get_sales_summary", "ملخص المبيعات لفترة", periodSchema());
    add("get_purchase_summary", "ملخص المشتريات لفترة", periodSchema());
    add("get_profit_summary", "ملخص الربح لفترة", periodSchema());
    add("get_low_stock", "الأصناف التي بلغت حد المخزون المنخفض", object(Json::object({{"limit", type("integer")}})));
    add("get_top_debtors", "العملاء أصحاب أعلى أرصدة مدينة", object(Json::object({{"minimum", type("number")}, {"limit", type("integer")}})));
    add("get_reorder_suggestions", "اقتراح طلب أصناف منخفضة المخزون", periodSchema());
    add("get_slow_products", "الأصناف بطيئة الحركة لفترة", periodSchema());
    // items and paid must be stated, while customer_id may be left out. The purchase draft below
    // differs in that it also requires supplier_id.
    add("create_sale_draft", "تحضير مسودة بيع بلا تنفيذ", object(Json::object({{"items", type("array")}, {"customer_id", type("integer")}, {"paid", type("number")}, {"payment_method", type("string")}, {"price_mode", type("string")}, {"note", type("string")}}), {"items", "paid"}));
    add("confirm_sale", "تأكيد مسودة بيع صراحة", object(Json::object({{"draft_id", type("string")}}), {"draft_id"}));
    add("create_purchase_draft", "تحضير مسودة شراء بلا تنفيذ", object(Json::object({{"supplier_id", type("integer")}, {"items", type("array")}, {"paid", type("number")}, {"payment_method", type("string")}, {"note", type("string")}}), {"supplier_id", "items", "paid"}));
    add("confirm_purchase", "تأكيد مسودة شراء صراحة", object(Json::object({{"draft_id", type("string")}}), {"draft_id"}));
    // Only draft_id is required, so a change can carry new items, a new paid amount or both.
    add("update_sale_draft", "تعديل نفس مسودة البيع بلا تنفيذ", object(Json::object({{"draft_id", type("string")}, {"items", type("array")}, {"paid", type("number")}}), {"draft_id"}));
    add("update_purchase_draft", "تعديل نفس مسودة الشراء بلا تنفيذ", object(Json::object({{"draft_id", type("string")}, {"items", type("array")}, {"paid", type("number")}}), {"draft_id"}));
    add("cancel_draft", "إلغاء مسودة معلقة بلا أثر مالي", object(Json::object({{"draft_id", type("string")}}), {"draft_id"}));
    // One tool serves two steps, preparing a payment and confirming its draft, and the steps need
    // different fields. The schema therefore requires nothing, and the supplier payment below
    // follows the same pattern.
    add("record_customer_payment", "تحضير دفعة عميل أو تأكيد مسودتها", object(Json::object({{"customer_id", type("integer")}, {"amount", type("number")}, {"note", type("string")}, {"draft_id", type("string")}, {"confirm", type("boolean")}})));
    add("record_supplier_payment", "تحضير دفعة مورد أو تأكيد مسودتها", object(Json::object({{"supplier_id", type("integer")}, {"amount", type("number")}, {"note", type("string")}, {"draft_id", type("string")}, {"confirm", type("boolean")}})));
    add("create_expense_draft", "يحضّر مسودة مصروف أو أكثر من جملة واحدة. لا ينفّذ شيئًا. اترك التاريخ فارغًا ليعني اليوم، ولا تخترع مبلغًا لم يُذكر.", object(Json::object({{"expenses", arrayOf(expenseItem())}}), {"expenses"}));
    add("get_product_candidates", "يرجع المنتجات المرشحة لاسم منطوق مع درجة الثقة. استعمله قبل أي عملية على منتج لتعرف إن كان موجودًا أم جديدًا أم أن هناك أكثر من احتمال.", object(Json::object({{"name", type("string")}, {"barcode", type("string")}}), {"name"}));
    // mode and price_mode are closed lists here, unlike the free-text price_mode of
    // create_sale_draft, so the schema itself limits the model to these words.
    add("plan_cart_lines", "يحوّل ما قاله المستخدم إلى بنود جاهزة توضع مباشرة في سلة البيع أو الشراء. لا يكتب شيئًا في قاعدة البيانات: التطبيق يضع البنود في السلة وصاحب المحل يعدّلها ويحفظ الفاتورة بنفسه. استعمله مرة واحدة بكل البنود.", object(Json::object({{"mode", enumOf({"sale", "purchase"})}, {"price_mode", enumOf({"retail", "wholesale"})}, {"party_name", type("string")}, {"lines", arrayOf(cartPlanItem())}}), {"mode", "lines"}));
    add("get_packaging_rules", "قواعد التغليف والتحويل لمنتج: الوحدة الأساسية ووحدتا الشراء والبيع ومعاملات التحويل. لا تفترض تحويلًا غير موجود هنا.", object(Json::object({{"product_id", type("integer")}}), {"product_id"}));
    add("create_onboarding_draft", "يحضّر مسودة إدخال بضاعة: أصناف جديدة تُنشأ وأصناف موجودة تُعدَّل كميتها. لا ينفّذ شيئًا - المالك يراجع ويؤكد. اترك أي حقل لم يُذكر فارغًا.", object(Json::object({{"category", type("string")}, {"lines", arrayOf(intakeItem())}}), {"lines"}));
    return list;
}

// With optional set, a missing or null field gives nullopt. A field that is present must still be
// a string with visible text: blank text or a number is refused in both modes. Without optional a
// returned value is always set, trimmed and not empty.
std::optional<std::string> TolvaneMcpTools::string(const Json& arguments, const std::string& key, bool optional) {
    const Json* value = argument(arguments, key);
    if (value == nullptr && optional) return std::nullopt;
    if (value != nullptr && value->is_string()) {
        std::string text = trimmedText(value->get<std::string>());
        if (!text.empty()) return text;
    }
    throw InvalidArgument("الحقل " + key + " مطلوب");
}

// Only real JSON numbers pass, so the text "12" is refused. The finite check keeps infinity and
// NaN out of the amounts computed later.
double TolvaneMcpTools::number(const Json& arguments, const std::string& key) {
    const Json* value = argument(arguments, key);
    if (value != nullptr && value->is_number()) {
        const double d = value->get<double>();
        if (std::isfinite(d)) return d;
    }
    throw InvalidArgument("الحقل " + key + " رقم غير صالح");
}

// Accepts a float as well, because a model may write an id as 7.0. The fraction is cut toward
// zero, so 7.9 reads as 7.
long long TolvaneMcpTools::integer(const Json& arguments, const std::string& key) {
    const Json* value = argument(arguments, key);
    if (value != nullptr && value->is_number_integer()) return value->get<long long>();
    if (value != nullptr && value->is_number_float()) {
        const double d = value->get<double>();
        // Converting a double outside the range of long long is undefined in C++. The bound 9.2e18
        // lies just under 2^63, about 9.223e18, so the cast below it is well defined.
        if (std::isfinite(d) && std::fabs(d) < 9.2e18) return static_cast<long long>(d);
    }
    throw InvalidArgument("الحقل " + key + " مطلوب ويجب أن يكون رقمًا صحيحًا");
}

// Returns a value from 1 to 500, or 20 when none is given. A value that is not a number raises a
// runtime_error, which call answers as operation_failed, not as invalid_arguments.
int TolvaneMcpTools::limit(const Json& arguments) {
    const Json* value = argument(arguments, "limit");
    if (value == nullptr) return 20;
    if (!value->is_number()) throw std::runtime_error("limit is not a number");
    const double d = value->get<double>();
    if (std::isnan(d)) throw std::runtime_error("limit is not a number");
    const double truncated = std::trunc(d);
    // The clamp works on the double before the cast, so a huge value such as 1e300 becomes 500
    // without overflowing int. 0.9 truncates to 0 and is raised to 1.
    return truncated < 1 ? 1 : truncated > 500 ? 500 : static_cast<int>(truncated);
}

// The defaults run from the first of the current month to today: on 2024-05-17 with no arguments
// the bounds are 2024-05-01T00:00:00.000 and 2024-05-17T23:59:59.999. The order of the bounds is
// not checked, and a from after the to matches no rows.
std::pair<std::string, std::string> TolvaneMcpTools::period(const Json& arguments) {
    const QDate now = today();
    QDate from(now.year(), now.month(), 1);
    QDate to = now;
    // A bound that isoDay cannot read keeps its default instead of failing the call. The bounds
    // actually used are visible in answers that return from and to, as the summaries do.
    if (const Json* value = argument(arguments, "from"))
        if (const auto day = isoDay(*value)) from = *day;
    if (const Json* value = argument(arguments, "to"))
        if (const auto day = isoDay(*value)) to = *day;
    // Both bounds are fixed-width ISO text, so comparing them as strings also orders them by time.
    // The last millisecond lets a query use <= and still include the whole final day.
    return {from.toString(Qt::ISODate).toStdString() + "T00:00:00.000",
            to.toString(Qt::ISODate).toStdString() + "T23:59:59.999"};
}

// Throws instead of returning a flag, so a tool calls it before its work and the refusal reaches
// the caller through call's envelope. Use can where a missing right should only change the answer.
void TolvaneMcpTools::require(std::string_view permission) const {
    if (!can(permission)) throw McpToolException("permission_denied", "لا يملك المستخدم الحالي صلاحية هذه العملية");
}

bool TolvaneMcpTools::can(std::string_view permission) const { return auth.can(permission); }

// Checks only that somebody is signed in, not what they may do; rights are a separate matter for
// require.
void TolvaneMcpTools::requireSignedIn() const {
    if (!auth.currentUser())
        throw McpToolException("authentication_required", "يجب تسجيل الدخول قبل تنفيذ عملية مالية");
}

// The parameters are taken by value because the coroutine can suspend: its frame then owns the
// name and arguments, and the caller's copies may go away meanwhile.
QCoro::Task<Json> TolvaneMcpTools::call(std::string name, Json arguments) {
    Json envelope = Json::object();
    // Starts as a failure and turns true only after dispatch has delivered its data, so every path
    // through a handler leaves ok false.
    envelope["ok"] = false;
    envelope["tool"] = name;
    Json error = Json::object();
    try {
        Json data = co_await dispatch(name, std::move(arguments));
        envelope["ok"] = true;
        envelope["data"] = std::move(data);
        co_return envelope;
    } catch (const McpToolException& e) {
        // McpToolException is itself a std::runtime_error, so its handler must stay ahead of the
        // std::exception one. Placed after it, the tool's own code and details would be lost
        // behind operation_failed.
        error["code"] = e.code;
        error["message"] = e.message;
        if (!e.details.is_null()) error["details"] = e.details;
    } catch (const InvalidArgument& e) {
        error["code"] = "invalid_arguments";
        error["message"] = e.message().empty() ? std::string("بيانات غير صالحة") : e.message();
    } catch (const BadState& e) {
        // A BadState keeps its own message under business_rule, so the model can tell a refused
        // operation from malformed arguments.
        error["code"] = "business_rule";
        error["message"] = e.message();
    } catch (const std::exception& e) {
        error["code"] = "operation_failed";
        error["message"] = "تعذر إتمام العملية بأمان";
        // The message stays general for the user, while what() travels in details to show the
        // cause.
        error["details"] = e.what();
    } catch (...) {
        // Catches thrown values that are not a std::exception, so even these end in an envelope.
        error["code"] = "operation_failed";
        error["message"] = "تعذر إتمام العملية بأمان";
        error["details"] = "unknown error";
    }
    envelope["error"] = std::move(error);
    co_return envelope;
}

}  // namespace tpos
