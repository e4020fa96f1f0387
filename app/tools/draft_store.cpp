// Dispatch of the tools, and the drafts: saved, rebuilt with more items, cancelled, and
// confirmed exactly once.
#include <cmath>

#include "account/auth_service.h"
#include "business/business_service.h"
#include "common/errors.h"
#include "common/time_text.h"
#include "database/app_database.h"
#include "tools/tool_work.h"

namespace tpos {
namespace {

using tools::fail;
using tools::DraftContent;

// Tools whose whole work is one synchronous read or plan after a right check.
using SyncTool = Json (*)(Db&, const Json&, const ToolUser&);
// Says what dispatch asks before it queues the tool's job. With none it asks nothing, with
// signedIn it calls requireSignedIn, and with permission it calls require with the row's
// permission name.
enum class Check { none, signedIn, permission };
// The permission field is read only when check is permission, which is why the other rows can hold
// nullptr there. A new row with Check::permission must name one.
struct ReadTool {
    const char* name;
    Check check;
    const char* permission;
    SyncTool run;
};

// The table holds plain function pointers of one signature, so these small functions fix the party
// or summary kind that the shared tool takes as an extra argument.
Json searchCustomers(Db& db, const Json& a, const ToolUser&) { return tools::searchParties(db, tools::Party::customers, a); }
Json searchSuppliers(Db& db, const Json& a, const ToolUser&) { return tools::searchParties(db, tools::Party::suppliers, a); }
Json customerBalance(Db& db, const Json& a, const ToolUser&) { return tools::partyBalance(db, tools::Party::customers, a); }
Json supplierBalance(Db& db, const Json& a, const ToolUser&) { return tools::partyBalance(db, tools::Party::suppliers, a); }
Json customerStatement(Db& db, const Json& a, const ToolUser&) { return tools::partyStatement(db, tools::Party::customers, a); }
Json supplierStatement(Db& db, const Json& a, const ToolUser&) { return tools::partyStatement(db, tools::Party::suppliers, a); }
Json salesSummary(Db& db, const Json& a, const ToolUser&) { return tools::summary(db, tools::Summary::sales, a); }
Json purchaseSummary(Db& db, const Json& a, const ToolUser&) { return tools::summary(db, tools::Summary::purchases, a); }
Json profitSummary(Db& db, const Json& a, const ToolUser&) { return tools::summary(db, tools::Summary::profit, a); }

// Dispatch compares names from the top and runs the first match, and it does so before it looks at
// the draft tools. A row given the name of a draft tool would therefore hide that tool.
constexpr ReadTool kReadTools[] = {
    {"search_products", Check::none, nullptr, tools::searchProducts},
    {"get_product", Check::none, nullptr, tools::getProduct},
    {"get_stock", Check::none, nullptr, tools::getStock},
    {"get_product_movements", Check::permission, "inventory", tools::productMovements},
    {"search_customers", Check::none, nullptr, searchCustomers},
    {"get_customer_balance", Check::permission, "report_debts", customerBalance},
    {"get_customer_statement", Check::permission, "report_debts", customerStatement},
    {"search_suppliers", Check::none, nullptr, searchSuppliers},
    {"get_supplier_balance", Check::permission, "report_debts", supplierBalance},
    {"get_supplier_statement", Check::permission, "report_debts", supplierStatement},
    {"get_cashbox_balance", Check::permission, "treasury", tools::cashboxBalance},
    {"get_inventory_value", Check::permission, "report_inventory", tools::inventoryValue},
    {"get_financial_position", Check::permission, "view_profit", tools::financialPosition},
    {"get_sales_invoice", Check::permission, "report_sales", tools::salesInvoice},
    {"get_purchase_invoice", Check::permission, "inventory", tools::purchaseInvoice},
    {"search_sales_invoices", Check::permission, "report_sales", tools::searchSales},
    {"search_purchase_invoices", Check::permission, "inventory", tools::searchPurchases},
    {"get_sales_summary", Check::permission, "report_sales", salesSummary},
    {"get_purchase_summary", Check::permission, "inventory", purchaseSummary},
    {"get_profit_summary", Check::permission, "report_profit", profitSummary},
    {"get_low_stock", Check::permission, "report_inventory", tools::lowStock},
    {"get_top_debtors", Check::permission, "report_debts", tools::topDebtors},
    {"get_product_candidates", Check::permission, "inventory", tools::productCandidates},
    {"plan_cart_lines", Check::signedIn, nullptr, tools::planCartLines},
    {"get_packaging_rules", Check::permission, "inventory", tools::packagingRules},
    {"get_reorder_suggestions", Check::permission, "report_inventory", tools::reorderSuggestions},
    {"get_slow_products", Check::permission, "report_sales", tools::slowProducts},
};

// Used for the JSON kept as text in the draft's columns. A stored value that is an array, a number
// or null throws here, so callers can look up keys without checking the kind again.
Json parseObject(const Json& text, const char* what) {
    Json value = Json::parse(jsonString(text));
    if (!value.is_object()) throw std::runtime_error(std::string(what) + " is not an object");
    return value;
}

// A draft of another user may be touched only by the owner of the shop.
void ownerCheck(const Json& draftUserId, const ToolUser& user) {
    // A draft stored without a user belongs to nobody, so the remaining tests are skipped and it
    // is open to whoever got this far.
    if (draftUserId.is_null()) return;
    // The number test comes first so that jsonInt is never asked to convert some other kind of
    // value.
    if (user && draftUserId.is_number() && jsonInt(draftUserId) == user->id) return;
    if (user && user->role == "admin") return;
    fail("permission_denied", "هذه المسودة تخص مستخدمًا آخر");
}

// Runs in whatever transaction the caller has open. That is why the posting functions call it
// again after opening theirs and do not reuse a row read earlier.
std::optional<Row> draftRow(Db& db, const std::string& id) {
    return db.row("SELECT * FROM assistant_drafts WHERE id = ?", {id});
}

const char* kNotConfirmable = "هذه المسودة لم تعد قابلة للتأكيد";

// An absent key and a null both give nullopt, so the caller's value_or supplies its default. An
// empty string that is present counts as a value and keeps the default out.
std::optional<std::string> textOr(const Json& payload, const char* key) {
    const auto it = payload.find(key);
    if (it == payload.end() || it->is_null()) return std::nullopt;
    return jsonString(*it);
}

// Returns copies, so callers may change the items without touching the payload. A missing or
// non-array list throws, while an empty array passes through as an empty vector.
std::vector<Json> payloadItems(const Json& payload) {
    const auto it = payload.find("items");
    if (it == payload.end() || !it->is_array()) throw std::runtime_error("the draft has no items");
    return std::vector<Json>(it->begin(), it->end());
}

// Posts a sale, purchase or payment draft and marks it confirmed in one transaction that first
// reads the row again and posts what that read holds: a cancel or another confirmation that
// landed meanwhile wins, and an update that landed meanwhile is what is posted.
Json postDraft(Db& db, const std::string& id, const ToolUser& user) {
    Transaction tx(db);
    const auto row = draftRow(db, id);
    if (!row) fail("not_found", "المسودة غير موجودة");
    const std::string status = jsonString(row->at("status"));
    // A repeated confirmation gets the stored answer of the first one and posts nothing, so a
    // client that lost the reply can ask again.
    if (status == "confirmed") return parseObject(row->at("result_json"), "result_json");
    if (status != "pending") fail("draft_not_pending", kNotConfirmable);
    const std::string type = jsonString(row->at("type"));
    const Json payload = parseObject(row->at("payload_json"), "payload_json");

    // Built from the draft's id alone, so every attempt at one draft carries the same operation
    // id. Draft 42, for example, gives "assistant:42".
    const OptionalText requestId = "assistant:" + id;
    const OptionalText source = std::string("AI/MCP");
    const OptionalId userId = tools::userIdOf(user);
    Json result;
    if (type == "sale") {
        SaveSaleArgs a;
        // A sale may have no customer id, and then the field of the arguments is left as it was
        // constructed. The other three types pass their id through requiredId in every case.
        if (payload.contains("customer_id") && !payload["customer_id"].is_null())
            a.customerId = requiredId(payload["customer_id"], "customer_id");
        a.customerName = textOr(payload, "customer_name").value_or("عميل نقدي");
        for (Json item : payloadItems(payload)) {
            // The draft keeps the amount under quantity. The copy handed to saveSale carries the
            // same value under cart_quantity as well, and quantity itself stays in place.
            item["cart_quantity"] = item.value("quantity", Json());
            a.items.push_back(std::move(item));
        }
        a.paid = jsonDouble(payload.value("paid", Json()));
        a.paymentMethod = textOr(payload, "payment_method").value_or("نقدي");
        a.priceMode = textOr(payload, "price_mode").value_or("retail");
        a.userId = userId;
        a.note = textOr(payload, "note");
        a.operationId = requestId;
        a.auditSource = source;
        result = saveSale(db, a);
    } else if (type == "purchase") {
        CreatePurchaseArgs a;
        a.items = payloadItems(payload);
        a.supplierId = requiredId(payload.value("supplier_id", Json()), "supplier_id");
        a.userId = userId;
        a.paid = jsonDouble(payload.value("paid", Json()));
        a.paymentMethod = textOr(payload, "payment_method").value_or("نقدي");
        a.note = textOr(payload, "note");
        a.operationId = requestId;
        a.auditSource = source;
        result = createPurchase(db, a);
    } else if (type == "customer_payment") {
        CustomerPaymentArgs a;
        a.customerId = requiredId(payload.value("customer_id", Json()), "customer_id");
        a.userId = userId;
        a.amount = jsonDouble(payload.value("amount", Json()));
        a.note = textOr(payload, "note");
        a.operationId = requestId;
        a.auditSource = source;
        result = customerPayment(db, a);
    } else {
        // This branch takes every type not named above. It relies on confirmDraft, which lets only
        // the four single-posting types reach this function, so what remains is supplier_payment.
        SupplierPaymentArgs a;
        a.supplierId = requiredId(payload.value("supplier_id", Json()), "supplier_id");
        a.userId = userId;
        a.amount = jsonDouble(payload.value("amount", Json()));
        a.note = textOr(payload, "note");
        a.operationId = requestId;
        a.auditSource = source;
        result = supplierPayment(db, a);
    }
    // Both keys are added before the result is stored, so a later confirmation that reads
    // result_json returns the same answer as this one.
    result["draft_id"] = id;
    result["status"] = "confirmed";
    const std::string time = localTimeText(now());
    // The WHERE needs no status test because the status was read as pending inside this same
    // transaction. The commit comes after both the posting and this mark, so neither is committed
    // without the other.
    db.exec("UPDATE assistant_drafts SET status = 'confirmed', confirmed_at = ?, updated_at = ?, result_json = ? "
            "WHERE id = ?",
            {time, time, jsonText(result), id});
    tx.commit();
    return result;
}

// One line of an expense batch or an intake: what its posting did.
struct LineOutcome {
    // The default, passed, means there is nothing to report: the line was posted earlier, is no
    // longer there, or the draft is already confirmed. An empty return therefore means passed, and
    // its entry stays null.
    enum Kind { passed, posted, skipped } kind = passed;
    Json entry;
};

// Reads the draft's row inside the line's transaction. A cancelled draft stops the batch; a draft
// that another confirmation finished leaves nothing to do.
std::optional<Json> batchPayload(Db& db, const std::string& id) {
    const auto row = draftRow(db, id);
    if (!row) fail("not_found", "المسودة غير موجودة");
    const std::string status = jsonString(row->at("status"));
    // Confirmed and cancelled are told apart on purpose: the first returns nullopt and the loop
    // runs on quietly, the second throws and ends the whole batch.
    if (status == "confirmed") return std::nullopt;
    if (status != "pending") fail("draft_not_pending", kNotConfirmable);
    return parseObject(row->at("payload_json"), "payload_json");
}

// Writes the payload only and leaves status and preview as they are. The line functions call it
// inside their own transaction, so a line's mark is committed together with what the line posted.
void storePayload(Db& db, const std::string& id, const Json& payload) {
    db.exec("UPDATE assistant_drafts SET payload_json = ?, updated_at = ? WHERE id = ?",
            {jsonText(payload), localTimeText(now()), id});
}

// Reads the payload afresh for each line, so marks written for earlier lines are kept when it is
// stored again. If the third line throws, the first two stay posted and marked, the draft stays
// pending, and the next confirmation passes over them.
LineOutcome commitExpenseLine(Db& db, const std::string& id, size_t index, const ToolUser& user) {
    Transaction tx(db);
    auto payload = batchPayload(db, id);
    if (!payload) return {};
    // These are references into the payload, so marking the line below changes the very object
    // that is stored. If the key is absent, the lookup adds a null, which the array test then
    // rejects.
    Json& lines = (*payload)["expenses"];
    if (!lines.is_array() || index >= lines.size()) return {};
    Json& line = lines[index];
    if (line.value("committed", Json()) == Json(true)) return {};
    // The value call returns a copy that this reference keeps alive to the end of the function, so
    // adding the mark to the line later does not disturb it.
    const Json& amount = line.value("amount", Json()) ;
    // Written as a negated comparison so that NaN is refused along with zero and negative amounts.
    // The line is reported but not marked, and the batch can still be confirmed after it.
    if (!amount.is_number() || !(amount.get<double>() > 0))
        return {LineOutcome::skipped, Json::object({{"category", line.value("category", Json())}, {"reason", "no_amount"}})};
    AddExpenseArgs a;
    a.amount = amount.get<double>();
    a.category = line.contains("category") && !line["category"].is_null() ? jsonString(line["category"]) : "مصروف عام";
    // A line without a date takes the day of the confirmation, not the day the draft was made.
    a.date = line.contains("date") && !line["date"].is_null() ? jsonString(line["date"]) : tools::todayText();
    a.note = textOr(line, "note");
    a.userId = tools::userIdOf(user);
    addExpense(db, a);
    line["committed"] = true;
    storePayload(db, id, *payload);
    tx.commit();
    return {LineOutcome::posted, Json::object({{"category", line.value("category", Json())}, {"amount", amount}})};
}

// Sets created only on the paths that post the line, true for a new product and false for added
// stock. The caller reads it only when the outcome is posted.
LineOutcome commitIntakeLine(Db& db, const std::string& id, size_t index, const ToolUser& user, bool& created) {
    Transaction tx(db);
    auto payload = batchPayload(db, id);
    if (!payload) return {};
    Json& lines = (*payload)["lines"];
    if (!lines.is_array() || index >= lines.size()) return {};
    Json& line = lines[index];
    const Json name = line.value("name", Json());
    // The id of the saved product doubles as the mark that this line is done, so a repeated run
    // does not add its stock twice.
    if (!line.value("committed_product_id", Json()).is_null()) return {};
    const Json status = line.value("status", Json());
    // Such a line still awaits a choice by the user, so nothing is saved for it. The reason given
    // is the line's own status, which is null when it has none.
    if (line.value("needs_user", Json()) == Json(true) || status == Json("ambiguous"))
        return {LineOutcome::skipped, Json::object({{"name", name}, {"reason", status}})};
    std::optional<double> quantity;
    // The base quantity wins when both are present: a line with base_quantity 24 and quantity 2
    // adds 24. Only a line with neither number is skipped, so a zero goes on.
    if (line.value("base_quantity", Json()).is_number()) quantity = line["base_quantity"].get<double>();
    else if (line.value("quantity", Json()).is_number()) quantity = line["quantity"].get<double>();
    if (!quantity) return {LineOutcome::skipped, Json::object({{"name", name}, {"reason", "no_quantity"}})};

    // A missing, null or textual price becomes 0 for a new product. The type is tested through
    // value first, so the lookup by key runs only when the key exists.
    const auto orNumber = [&line](const char* key) {
        return line.value(key, Json()).is_number() ? line[key] : Json(0);
    };
    SaveProductArgs a;
    a.userId = tools::userIdOf(user);
    Json entry = Json::object();
    // Without a product id the line makes a new product from its own fields. With one it only adds
    // stock, and the line's name, category and prices are not applied to the existing product.
    if (line.value("product_id", Json()).is_null()) {
        a.product = Json::object();
        a.product["name"] = name;
        a.product["category"] = line.value("category", Json()).is_null() ? Json("عام") : line["category"];
        a.product["quantity"] = *quantity;
        a.product["sale_price"] = orNumber("sale_price");
        a.product["cost_price"] = orNumber("cost_price");
        // The unit key is left out altogether when the line has no usable text for it, so
        // saveProduct is not handed an empty unit.
        if (line.value("unit", Json()).is_string() && !line["unit"].get<std::string>().empty())
            a.product["unit"] = line["unit"];
        const long long productId = saveProduct(db, a);
        line["committed_product_id"] = productId;
        entry = Json::object({{"product_id", productId}, {"name", name}, {"quantity", *quantity}});
        created = true;
    } else {
        const long long productId = requiredId(line["product_id"], "product_id");
        // Read and saved in this one transaction, so a sale in between is not lost from the stock.
        const auto row = db.row("SELECT * FROM products WHERE id = ?", {productId});
        if (!row) return {LineOutcome::skipped, Json::object({{"name", name}, {"reason", "product_missing"}})};
        // The whole stored record goes back to saveProduct with only the quantity changed, and the
        // id travels in productId instead. Stock of 10 and a line of 24 saves 34.
        a.product = withoutKeys(*row, {"id"});
        a.product["quantity"] = jsonDouble(row->at("quantity")) + *quantity;
        a.productId = productId;
        saveProduct(db, a);
        line["committed_product_id"] = productId;
        entry = Json::object({{"product_id", productId}, {"name", name}, {"added", *quantity}});
        created = false;
    }
    storePayload(db, id, *payload);
    tx.commit();
    return {LineOutcome::posted, entry};
}

// A missing or non-array list counts as zero lines, so the batch loops simply do not run.
size_t batchSize(const Json& payload, const char* key) {
    const auto it = payload.find(key);
    return it != payload.end() && it->is_array() ? it->size() : 0;
}

// Posts every line of an expense batch not posted yet, each in its own transaction.
Json commitExpenseLines(Db& db, const std::string& draftId, const ToolUser& user) {
    Json recorded = Json::array();
    Json skipped = Json::array();
    // This read serves only to count the lines and to stop early on a missing or cancelled draft.
    // Each line reads the row again for itself, and an already confirmed draft gives a count of
    // zero.
    const auto first = batchPayload(db, draftId);
    const size_t count = first ? batchSize(*first, "expenses") : 0;
    for (size_t i = 0; i < count; ++i) {
        const LineOutcome outcome = commitExpenseLine(db, draftId, i, user);
        if (outcome.kind == LineOutcome::posted) recorded.push_back(outcome.entry);
        if (outcome.kind == LineOutcome::skipped) skipped.push_back(outcome.entry);
    }
    Json out = Json::object();
    out["recorded"] = recorded;
    out["skipped"] = skipped;
    // The counts cover this run only, since passed lines enter neither list. With five lines, two
    // of them posted earlier and one without an amount, this gives 2 recorded and 1 skipped.
    out["recorded_count"] = recorded.size();
    out["skipped_count"] = skipped.size();
    return out;
}

// Posts every line of a product intake not posted yet, each in its own transaction.
Json commitIntakeLines(Db& db, const std::string& draftId, const ToolUser& user) {
    Json created = Json::array();
    Json restocked = Json::array();
    Json skipped = Json::array();
    const auto first = batchPayload(db, draftId);
    const size_t count = first ? batchSize(*first, "lines") : 0;
    for (size_t i = 0; i < count; ++i) {
        // Reset for each line, so the flag of one line cannot send the next one's entry to the
        // wrong list.
        bool isNew = false;
        const LineOutcome outcome = commitIntakeLine(db, draftId, i, user, isNew);
        if (outcome.kind == LineOutcome::posted) (isNew ? created : restocked).push_back(outcome.entry);
        if (outcome.kind == LineOutcome::skipped) skipped.push_back(outcome.entry);
    }
    Json out = Json::object();
    out["created"] = created;
    out["restocked"] = restocked;
    out["skipped"] = skipped;
    out["created_count"] = created.size();
    out["restocked_count"] = restocked.size();
    out["skipped_count"] = skipped.size();
    return out;
}

// Marks a batch confirmed with its result. The first confirmation to finish stores its result; one
// that ends after it answers that.
Json finishBatch(Db& db, const std::string& draftId, const Json& result) {
    Transaction tx(db);
    const std::string time = localTimeText(now());
    // The number of changed rows decides who finished first. Zero means the row was already
    // confirmed, and the stored result then replaces the one passed in.
    const int changed = db.exec(
        "UPDATE assistant_drafts SET status = 'confirmed', confirmed_at = ?, updated_at = ?, result_json = ? "
        "WHERE id = ? AND status <> 'confirmed'",
        {time, time, jsonText(result), draftId});
    Json answer = result;
    if (changed == 0) {
        const auto stored = draftRow(db, draftId);
        if (stored) answer = parseObject(stored->at("result_json"), "result_json");
    }
    tx.commit();
    return answer;
}

}  // namespace

// For jobs whose result is the tool's Json answer. Jobs that return a row or a count of changed
// rows call database.run directly.
template <class F>
QCoro::Task<Json> TolvaneMcpTools::onDatabase(F job) {
    co_return co_await database.run(std::move(job));
}

// The name and arguments are taken by value because the coroutine may be suspended while a job
// runs, and references to the caller's objects might not last that long.
QCoro::Task<Json> TolvaneMcpTools::dispatch(std::string name, Json arguments) {
    for (const ReadTool& tool : kReadTools) {
        if (name != tool.name) continue;
        // Rights are checked here, before the job is queued, because the job receives only the
        // database, the arguments and the user, and calls none of this object's methods.
        if (tool.check == Check::permission) require(tool.permission);
        if (tool.check == Check::signedIn) requireSignedIn();
        const ToolUser user = auth.currentUser();
        const SyncTool run = tool.run;
        auto job = [run, arguments, user](Db& db) { return run(db, arguments, user); };
        co_return co_await onDatabase(std::move(job));
    }
    const ToolUser user = auth.currentUser();
    if (name == "create_sale_draft" || name == "create_purchase_draft" || name == "create_expense_draft" ||
        name == "create_onboarding_draft") {
        // The type chosen here is stored with the draft. It picks the builder now, and at
        // confirmation it decides both the permission asked for and the way the draft is posted.
        std::string type;
        if (name == "create_sale_draft") {
            requireSignedIn();
            type = "sale";
        } else if (name == "create_purchase_draft") {
            require("inventory");
            type = "purchase";
        } else if (name == "create_expense_draft") {
            require("treasury");
            type = "expense_batch";
        } else {
            require("edit_product");
            type = "product_onboarding";
        }
        // Captures everything by value, since the job runs later on the database. Building and
        // saving are one job, so a builder that throws leaves no draft behind.
        auto job = [type, arguments, user](Db& db) {
            DraftContent content = type == "sale"       ? tools::saleDraft(db, arguments, user)
                                   : type == "purchase" ? tools::purchaseDraft(db, arguments)
                                   : type == "expense_batch" ? tools::expenseDraft(arguments)
                                                             : tools::onboardingDraft(db, arguments);
            return tools::saveDraft(db, type, content, user);
        };
        co_return co_await onDatabase(std::move(job));
    }
    // The four names share one path. The confirmation follows the type stored in the draft, not
    // the name of the tool that was called.
    if (name == "confirm_sale" || name == "confirm_purchase" || name == "confirm_expense" ||
        name == "confirm_onboarding")
        co_return co_await confirmDraft(string(arguments, "draft_id").value());
    if (name == "update_sale_draft") co_return co_await updateDraft("sale", std::move(arguments));
    if (name == "update_purchase_draft") co_return co_await updateDraft("purchase", std::move(arguments));
    if (name == "cancel_draft") co_return co_await cancelDraft(std::move(arguments));
    if (name == "record_customer_payment" || name == "record_supplier_payment") {
        // One tool serves both steps: without confirm it saves a payment draft, and with confirm
        // set to the boolean true it posts the draft named by draft_id. The number 1 or the text
        // "true" does not match and makes a new draft. The confirming path skips the check below
        // because confirmDraft asks for the same permission.
        if (arguments.is_object() && arguments.value("confirm", Json()) == Json(true))
            co_return co_await confirmDraft(string(arguments, "draft_id").value());
        require("treasury");
        const std::string type = name == "record_customer_payment" ? "customer_payment" : "supplier_payment";
        auto job = [type, arguments, user](Db& db) {
            return tools::saveDraft(db, type, tools::paymentDraft(db, type, arguments), user);
        };
        co_return co_await onDatabase(std::move(job));
    }
    throw McpToolException("unknown_tool", "الأداة المطلوبة غير موجودة");
}

// Works in two jobs. The first read serves the checks of type, owner and permission, which need
// this object, and the second does the change and tests the status again.
QCoro::Task<Json> TolvaneMcpTools::updateDraft(std::string type, Json arguments) {
    const std::string id = string(arguments, "draft_id").value();
    auto read = [id](Db& db) { return draftRow(db, id); };
    const std::optional<Row> row = co_await database.run(std::move(read));
    if (!row) fail("not_found", "المسودة غير موجودة");
    // The type must match the tool, because it selects the fields kept and the builder used below.
    if (jsonString(row->at("type")) != type || jsonString(row->at("status")) != "pending")
        fail("draft_not_pending", "هذه المسودة لا تقبل التعديل");
    const ToolUser user = auth.currentUser();
    ownerCheck(row->at("user_id"), user);
    if (type == "purchase") require("inventory");

    // The draft is read again in the transaction that writes it, so what it gains is added to what
    // it holds then: a confirmation or another update that landed meanwhile is not undone. The
    // builder checks everything again; nothing changes when it fails.
    auto job = [id, type, arguments, user](Db& db) {
        Transaction tx(db);
        const auto current = draftRow(db, id);
        if (!current || jsonString(current->at("status")) != "pending")
            fail("draft_not_pending", "هذه المسودة لا تقبل التعديل");
        // The stored items, reduced to what the builder reads, then the new ones; the new paid. Each
        // stored line keeps the factor it was made with: a unit named like the base unit (a pack of
        // 6 whose unit field reads «قطعة») would read back as one piece.
        Json rebuilt = parseObject(current->at("payload_json"), "payload_json");
        const char* keys[] = {"product_id", "quantity", "unit", "price", "cost_price", "sale_price", "wholesale_price"};
        Json items = Json::array();
        // Matched to the items by position: stored items come first, in order, each with one
        // factor, and new ones follow without any. Two stored items and one new give three items
        // and two factors, so the order must not change.
        std::vector<Json> keptFactors;
        for (const Json& stored : payloadItems(rebuilt)) {
            Json item = Json::object();
            for (const char* key : keys) {
                // A sale line keeps product_id, quantity, unit and price. A purchase line keeps
                // the first three with cost_price, sale_price and wholesale_price. A key the
                // stored line lacks is passed on as null.
                const bool forType = type == "sale" ? std::string(key) != "cost_price" && std::string(key) != "sale_price" &&
                                                          std::string(key) != "wholesale_price"
                                                    : std::string(key) != "price";
                if (forType) item[key] = stored.value(key, Json());
            }
            items.push_back(std::move(item));
            keptFactors.push_back(stored.value("conversion_factor", Json()));
        }
        // New items are only appended; none replaces or removes a stored one, even for the same
        // product.
        if (arguments.contains("items") && arguments["items"].is_array())
            for (const Json& item : arguments["items"]) items.push_back(item);
        rebuilt["items"] = std::move(items);
        // Only a number replaces the stored amount. It is the new total paid, not an addition: 50
        // stored and 80 sent gives 80.
        if (arguments.contains("paid") && arguments["paid"].is_number()) rebuilt["paid"] = arguments["paid"];

        const DraftContent content = type == "sale" ? tools::saleDraft(db, rebuilt, user, keptFactors)
                                                    : tools::purchaseDraft(db, rebuilt, keptFactors);
        // Payload and preview come from the same build and are written together, so what the user
        // is shown matches what a confirmation would post.
        db.exec("UPDATE assistant_drafts SET payload_json = ?, preview_json = ?, updated_at = ? WHERE id = ?",
                {jsonText(content.payload), jsonText(content.preview), localTimeText(now()), id});
        tx.commit();
        return tools::draftAnswer(id, type, content.preview);
    };
    co_return co_await onDatabase(std::move(job));
}

QCoro::Task<Json> TolvaneMcpTools::cancelDraft(Json arguments) {
    const std::string id = string(arguments, "draft_id").value();
    auto read = [id](Db& db) { return db.row("SELECT user_id, status FROM assistant_drafts WHERE id = ?", {id}); };
    const std::optional<Row> row = co_await database.run(std::move(read));
    if (row && jsonString(row->at("status")) == "pending") {
        // Ownership is tested only for a pending draft. Every other case falls through to the one
        // refusal at the end, which does not say whether the draft exists.
        ownerCheck(row->at("user_id"), auth.currentUser());
        auto cancel = [id](Db& db) {
            // The status is tested again in the update itself because a confirmation may land
            // between the two jobs. One changed row means this call cancelled the draft; zero
            // leads to the refusal below.
            return db.exec("UPDATE assistant_drafts SET status = 'cancelled', updated_at = ? "
                           "WHERE id = ? AND status = 'pending'",
                           {localTimeText(now()), id});
        };
        if (co_await database.run(std::move(cancel)) == 1)
            co_return Json::object({{"draft_id", id}, {"status", "cancelled"}});
    }
    fail("draft_not_pending", "المسودة غير موجودة أو لم تعد معلقة");
}

// Reads the draft once to check the user and choose how to post. The posting job reads it again,
// so this row is not what gets posted.
QCoro::Task<Json> TolvaneMcpTools::confirmDraft(std::string draftId) {
    requireSignedIn();
    const ToolUser user = auth.currentUser();
    auto read = [draftId](Db& db) { return draftRow(db, draftId); };
    const std::optional<Row> row = co_await database.run(std::move(read));
    if (!row) fail("not_found", "المسودة غير موجودة");
    ownerCheck(row->at("user_id"), user);
    const std::string status = jsonString(row->at("status"));
    if (status == "confirmed") co_return parseObject(row->at("result_json"), "result_json");
    if (status != "pending") fail("draft_not_pending", kNotConfirmable);
    const std::string type = jsonString(row->at("type"));

    if (type == "sale" || type == "purchase" || type == "customer_payment" || type == "supplier_payment") {
        // The permission follows the draft's type and is asked again at confirmation, whatever was
        // checked when the draft was made.
        if (type == "purchase") require("inventory");
        if (type == "customer_payment" || type == "supplier_payment") require("treasury");
        auto post = [draftId, user](Db& db) { return postDraft(db, draftId, user); };
        co_return co_await onDatabase(std::move(post));
    }
    const bool expenses = type == "expense_batch";
    // Refuses an unknown type before anything is queued, since the job below treats whatever is
    // not an expense batch as a product intake.
    if (!expenses && type != "product_onboarding") fail("invalid_draft", "نوع المسودة غير مدعوم");
    require(expenses ? "treasury" : "edit_product");
    // The lines and the draft's mark are one job: a cancel reaches the draft before the batch
    // starts, which then posts nothing, or after it is confirmed, and is refused; never between,
    // where it would be told it cancelled what the batch goes on to confirm.
    auto post = [draftId, user, expenses](Db& db) {
        Json result = expenses ? commitExpenseLines(db, draftId, user) : commitIntakeLines(db, draftId, user);
        result["draft_id"] = draftId;
        result["status"] = "confirmed";
        // Marking the draft is a transaction of its own after the lines. If it fails, the draft
        // stays pending with its lines marked, and the next confirmation passes over those and
        // completes the mark.
        return finishBatch(db, draftId, result);
    };
    co_return co_await onDatabase(std::move(post));
}

}  // namespace tpos
