// The chat assistant's draft rules: sale, purchase and payment sentences become drafts through
// the draft tools, later sentences continue the draft under discussion, and a single word
// confirms or cancels it. Nothing is posted before the user confirms.
#include "assistant/local_assistant.h"

#include <algorithm>
#include <cmath>

#include "common/money.h"

namespace tpos {
namespace {

// Absent keys and non-objects give one shared null, so lookups can be chained without checks at
// each step. Otherwise the reference points into the object passed in, which must outlive it.
const Json& member(const Json& object, const char* key) {
    static const Json none;
    if (!object.is_object()) return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// An envelope that is not an object, or has no "ok" key, counts as a failure.
bool succeeded(const Json& envelope) { return member(envelope, "ok") == Json(true); }

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// Patterns are written with NUM where a number of the sentence stands.
QRegularExpression pattern(const char* utf8) {
    QString source = text(utf8);
    // The inner group does not capture, so a pattern that wants the number writes (NUM) and its
    // group numbers stay as written. "12,5" and "12.5" each match as one number; digits are 0 to
    // 9.
    source.replace(QStringLiteral("NUM"), QStringLiteral("[0-9]+(?:[.,][0-9]+)?"));
    return ecmaRegex(source);
}

// The text after the longest of the words that begins it, without the spaces that follow. A
// word marked whole (ending in a space) is taken only as a word of its own.
QString withoutCommandWord(const QString& t, QStringList words) {
    // Longest first, or "اشتري" would be cut from "اشتريت" and leave a stray "ت" in front of the
    // rest. The list is taken by value because it is sorted here.
    std::stable_sort(words.begin(), words.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& word : words) {
        const bool whole = word.endsWith(u' ');
        const QString bare = whole ? word.chopped(1) : word;
        if (!t.startsWith(bare)) continue;
        // "دخل " is compared without its space, so it also matches when the sentence ends there,
        // while a longer word that merely begins with it is passed over.
        if (whole && t.size() > bare.size() && t[bare.size()] != u' ') continue;
        qsizetype at = bare.size();
        while (at < t.size() && t[at].isSpace()) ++at;
        return t.mid(at);
    }
    // A sentence without a command word comes back unchanged, so callers parse it the same way.
    return t;
}

// Null becomes an empty optional, which is how the context tells that no draft is held;
// confirmDraft and cancelDraft test for exactly that.
std::optional<std::string> textOf(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return jsonString(value);
}

}  // namespace

QString LocalArabicAssistantProvider::draftReference(const Json& result) {
    // The first key that is not null wins, so an invoice number is shown before a reference, and
    // the bare id is the last resort. With none of them the text is empty.
    for (const char* key : {"invoice_no", "reference", "id"}) {
        const Json& value = member(result, key);
        if (!value.is_null()) return plain(value);
    }
    return {};
}

// Every tool result that creates or changes a draft passes through here. A failed result returns
// its error before the context is touched, so the draft held earlier stays under discussion. On
// success the id, type and data are replaced together, and the next sentence continues this draft.
AssistantReply LocalArabicAssistantProvider::rememberDraft(const Json& result, const QString& message) {
    if (!succeeded(result)) return error(result);
    const Json data = member(result, "data").is_object() ? member(result, "data") : Json::object();
    context_.draftId = textOf(member(data, "draft_id"));
    context_.draftType = textOf(member(data, "type"));
    context_.draftData = data;
    context_.touch();
    return AssistantReply::answer(message, data);
}

QCoro::Task<AssistantReply> LocalArabicAssistantProvider::cancelDraft() {
    if (!context_.draftId) co_return AssistantReply::failure(text("لا توجد مسودة معلقة لإلغائها."));
    Json arguments = Json::object();
    arguments["draft_id"] = *context_.draftId;
    const Json result = co_await call("cancel_draft", std::move(arguments));
    // A refused cancellation leaves the draft in the context, so the user can still confirm it or
    // try again.
    if (!succeeded(result)) co_return error(result);
    AssistantReply reply = AssistantReply::answer(text("ألغيت المسودة ولم يتغير المخزون أو الصندوق."));
    // The id is copied into the reply before clearDraft, because afterwards the context no longer
    // holds it. Unlike confirmDraft, executed is not set here.
    reply.settled = context_.draftId;
    context_.clearDraft();
    co_return reply;
}

QCoro::Task<AssistantReply> LocalArabicAssistantProvider::confirmDraft() {
    if (!context_.draftId) co_return AssistantReply::failure(text("لا توجد مسودة معلقة لتأكيدها."));
    Json arguments = Json::object();
    arguments["draft_id"] = *context_.draftId;
    // Type "purchase" picks confirm_purchase; anything else, an absent type included, goes to
    // confirm_sale.
    const std::string tool = context_.draftType == std::optional<std::string>("purchase") ? "confirm_purchase" : "confirm_sale";
    const Json result = co_await call(tool, std::move(arguments));
    // The draft is cleared after a successful confirmation and not before, so an error leaves it
    // available for another attempt.
    if (!succeeded(result)) co_return error(result);
    AssistantReply reply = AssistantReply::answer(text("تم التنفيذ مرة واحدة بنجاح. المرجع: ") + draftReference(member(result, "data")));
    reply.executed = true;
    reply.settled = context_.draftId;
    context_.clearDraft();
    co_return reply;
}

// Reads the sentence as a question about the held draft, as added lines, as a paid amount, or as
// lines and amount together. An empty result means it fits none of these and no tool that changes
// the draft was called. The text is taken by value because it must survive the suspensions.
QCoro::Task<std::optional<AssistantReply>> LocalArabicAssistantProvider::continueDraft(QString t) {
    static const QRegularExpression paidAgain = pattern("(?:واصل|دفعت|مدفوع)(?:\\s+(?:منها|منه))?\\s+(NUM)");
    static const QRegularExpression more = pattern("^(?:و?زيد(?:\\s+عليها)?|اضف|و\\s*اضف)\\s+(.+)$");
    static const QRegularExpression trailingAnd = pattern("(?:^|\\s+)و$");
    // The remaining amount is answered from the preview kept with the draft, without a tool call.
    if (has(t, {text("قديش بقي"), text("كم بقي")}) && context_.draftData) {
        const Json& remaining = member(member(*context_.draftData, "preview"), "remaining");
        co_return AssistantReply::answer(text("الباقي في المسودة: ") + money(remaining), context_.draftData);
    }
    const QRegularExpressionMatch paid = paidAgain.match(t);
    Json changes = Json::object();
    std::optional<ParsedItems> added;
    if (const QRegularExpressionMatch m = more.match(t); m.hasMatch()) {
        // The lines are what the sentence says around its paid amount ("و" before it included).
        QString lines = m.captured(1);
        if (paid.hasMatch()) {
            // The match positions count from the start of the whole sentence, so the start of the
            // captured part is subtracted. In "زيد 2 كولا واصل 50" the paid phrase starts at 11
            // and the lines at 4, so the cut is at 7 and "2 كولا" remains.
            const qsizetype at = paid.capturedStart() - m.capturedStart(1);
            QString before = lines.left(at);
            // Drops a "و" written directly onto the paid word, as in "2 كولا وواصل 50". The
            // character before it must be a space, or a product name that ends in "و" would lose
            // its last letter. A "و" standing apart from the paid word is removed by trailingAnd
            // on the next line.
            if (before.endsWith(u'و') && (before.size() == 1 || before[before.size() - 2].isSpace())) before.chop(1);
            before = before.trimmed().remove(trailingAnd).trimmed();
            // What follows the amount is joined back on, so items named after it are added too.
            lines = (before + u' ' + lines.mid(at + paid.capturedLength())).trimmed();
        }
        // When the sentence adds nothing but an amount, no lines remain; parsing them would answer
        // that no item was found.
        if (!lines.isEmpty()) {
            ParsedItems parsed = co_await parseItems(lines, context_.draftType == std::optional<std::string>("purchase"));
            // An item that cannot be settled ends the turn before updateActive, so the draft is
            // not half changed.
            if (parsed.reply) co_return parsed.reply;
            changes["items"] = parsed.items;
            added = std::move(parsed);
        }
    }
    // An amount the user states takes precedence over the one worked out below.
    if (paid.hasMatch()) {
        changes["paid"] = number(paid.captured(1));
    } else if (added && context_.draftType == std::optional<std::string>("sale")) {
        // A sale paid in full stays paid in full: the builder would otherwise keep the old paid
        // amount against the larger total and ask for a customer.
        const Json held = context_.draftData.value_or(Json());
        // These references point into the local copy, not the context, so total can still be read
        // after the wait for saleAmount.
        const Json& preview = member(held, "preview");
        const Json& total = member(preview, "total");
        const Json& stored = member(preview, "paid");
        // The small tolerance absorbs floating-point error. A draft with total 100 and paid 60
        // fails the test, so its paid amount is not sent.
        if (total.is_number() && stored.is_number() && std::fabs(stored.get<double>() - total.get<double>()) <= 0.000001) {
            const Amount addedAmount = co_await saleAmount(std::move(*added));
            if (addedAmount.reply) co_return addedAmount.reply;
            // With total and paid both 100 and added lines worth 20, paid becomes 120.
            changes["paid"] = roundMoney(total.get<double>() + addedAmount.value);
        }
    }
    if (changes.empty()) co_return std::nullopt;
    co_return co_await updateActive(std::move(changes));
}

// Sends the changed fields with the id of the held draft. Fields that are not in changes are left
// out of the call, and rememberDraft then replaces the held data with the tool's answer.
QCoro::Task<AssistantReply> LocalArabicAssistantProvider::updateActive(Json changes) {
    const std::string tool =
        context_.draftType == std::optional<std::string>("purchase") ? "update_purchase_draft" : "update_sale_draft";
    Json arguments = Json::object();
    arguments["draft_id"] = context_.draftId.value_or("");
    for (auto it = changes.begin(); it != changes.end(); ++it) arguments[it.key()] = it.value();
    const Json result = co_await call(tool, std::move(arguments));
    co_return rememberDraft(result, text("تم تحديث نفس المسودة. راجعها ثم أكّد التنفيذ."));
}

// Turns a payment sentence into a payment draft, trying the supplier forms before the customer
// forms. An empty result means no form fits. Once a form fits, its outcome is final: a name that
// cannot be resolved returns that reply and the remaining forms are not tried.
QCoro::Task<std::optional<AssistantReply>> LocalArabicAssistantProvider::payment(QString t) {
    static const QRegularExpression dollar = pattern("\\s+دولار$");
    static const QRegularExpression customerFirst = pattern("^سجل\\s+دفع[هة]\\s+من\\s");
    static const QRegularExpression supplierPatterns[] = {
        pattern("^(?:دفعت|ادفع|سجل)\\s+(?:للمورد\\s+)?(.+?)\\s+(?:دفع[هة]\\s+)?(NUM)$"),
        pattern("^سجل\\s+(NUM)\\s+دفع[هة]\\s+(?:للمورد\\s+)?(.+)$"),
    };
    static const QRegularExpression customerPatterns[] = {
        pattern("^(?:قبضت من|سجل دفع[هة] من|سجل دفع[هة])?\\s*(.+?)\\s+(?:دفعلي|دفع|دفع[هة])\\s+(NUM)$"),
        pattern("^قبضت\\s+من\\s+(.+?)\\s+(NUM)$"),
        pattern("^سجل\\s+دفع[هة]\\s+(NUM)\\s+من\\s+(.+)$"),
        // A payment received "from" someone is the customer's, whatever the first pattern takes.
        pattern("^سجل\\s+دفع[هة]\\s+من\\s+(.+?)\\s+(NUM)$"),
    };
    static const QRegularExpression leadingLam = pattern("^ل");
    QString p = t;
    // The forms that end in an amount are anchored to the end of the text, so "50 دولار" would not
    // fit them until the currency word is gone.
    p.replace(dollar, QString());

    // Name and amount in either order: a first group that begins with a digit is the amount.
    auto nameAndAmount = [](const QRegularExpressionMatch& m) {
        // "سجل 50 دفعه لاحمد" captures "50" first, so the second group is the name; "دفعت لاحمد
        // 50" captures the name first.
        const bool amountFirst = !m.captured(1).isEmpty() && m.captured(1)[0].isDigit();
        return std::pair<QString, double>(amountFirst ? m.captured(2) : m.captured(1),
                                          number(amountFirst ? m.captured(1) : m.captured(2)));
    };

    // "سجل دفعه من احمد 50" also fits the first supplier form, with "دفعه من احمد" as the name, so
    // sentences of this kind skip the supplier forms.
    if (!customerFirst.match(p).hasMatch()) {
        for (const QRegularExpression& supplierPattern : supplierPatterns) {
            const QRegularExpressionMatch m = supplierPattern.match(p);
            if (!m.hasMatch()) continue;
            auto [name, amount] = nameAndAmount(m);
            // The preposition is written onto the name: "لاحمد" is searched as "احمد".
            name.replace(leadingLam, QString());
            const Resolution chosen = co_await resolve("search_suppliers", name);
            if (chosen.reply) co_return chosen.reply;
            // Remembered for purchase(), which falls back on this supplier when its sentence names
            // none.
            context_.lastSupplier = chosen.row;
            Json arguments = Json::object();
            arguments["supplier_id"] = member(*chosen.row, "id");
            arguments["amount"] = amount;
            const Json result = co_await call("record_supplier_payment", std::move(arguments));
            co_return rememberDraft(result, text("حضّرت دفعة المورد للمراجعة."));
        }
    }
    // "سجل دفعه 50 من احمد" fits no supplier form, since it neither ends in a number nor has one
    // right after "سجل". It is taken by the third form here, amount first.
    for (const QRegularExpression& customerPattern : customerPatterns) {
        const QRegularExpressionMatch m = customerPattern.match(p);
        if (!m.hasMatch()) continue;
        const auto [name, amount] = nameAndAmount(m);
        const Resolution chosen = co_await resolve("search_customers", name);
        if (chosen.reply) co_return chosen.reply;
        Json arguments = Json::object();
        arguments["customer_id"] = member(*chosen.row, "id");
        arguments["amount"] = amount;
        const Json result = co_await call("record_customer_payment", std::move(arguments));
        co_return rememberDraft(result, text("حضّرت دفعة العميل للمراجعة."));
    }
    co_return std::nullopt;
}

// Takes the sentence apart in a fixed order: command word, supplier, paid phrase, then items. Each
// step removes its part from rest, and parseItems must get what is left.
QCoro::Task<AssistantReply> LocalArabicAssistantProvider::purchase(QString t) {
    static const QRegularExpression from = pattern("^من\\s+");
    static const QRegularExpression partyFirst = pattern("^(.+?)\\s+(?=NUM\\s+)");
    static const QRegularExpression paidPattern = pattern("\\s+و?(?:واصل|دفعت|مدفوع)(?:\\s+منها)?\\s+(NUM)");
    // A lone "دخل" is a command word too; "دخل فاتوره" is taken whole before it.
    QString rest = withoutCommandWord(t, {text("اشتري"), text("اشتريت"), text("دخل فاتوره"), text("دخل فاتورة"),
                                          text("اعمل فاتوره شراء"), text("اعمل فاتورة شراء"), text("دخل ")});
    rest.replace(from, QString());

    std::optional<Json> supplier = context_.lastSupplier;
    // The lookahead leaves the number in place: "احمد 5 كولا" gives the supplier "احمد" and the
    // rest "5 كولا". Without a match the last supplier used is kept.
    if (const QRegularExpressionMatch m = partyFirst.match(rest); m.hasMatch()) {
        const Resolution chosen = co_await resolve("search_suppliers", m.captured(1));
        if (chosen.reply) co_return *chosen.reply;
        supplier = chosen.row;
        context_.lastSupplier = chosen.row;
        rest = rest.mid(m.capturedEnd()).trimmed();
    }
    if (!supplier) co_return AssistantReply::failure(text("حدد اسم المورد في فاتورة الشراء."));

    // With no paid phrase a purchase goes in with nothing paid, whereas sale() then assumes
    // payment in full.
    double paid = 0;
    if (const QRegularExpressionMatch m = paidPattern.match(rest); m.hasMatch()) {
        paid = number(m.captured(1));
        // Must happen before parseItems, whose last item name runs to the end of the text: "5 كولا
        // واصل 50" would otherwise search for a product called "كولا واصل 50".
        rest = rest.left(m.capturedStart()).trimmed();
    }
    ParsedItems parsed = co_await parseItems(rest, true);
    if (parsed.reply) co_return *parsed.reply;
    Json arguments = Json::object();
    arguments["supplier_id"] = member(*supplier, "id");
    arguments["items"] = std::move(parsed.items);
    arguments["paid"] = paid;
    const Json result = co_await call("create_purchase_draft", std::move(arguments));
    co_return rememberDraft(result, text("حضّرت مسودة الشراء للمراجعة قبل الحفظ."));
}

// Builds a sale draft from the sentence. Unlike a purchase it needs no party, and a missing paid
// amount is worked out from the lines by saleAmount.
QCoro::Task<AssistantReply> LocalArabicAssistantProvider::sale(QString t) {
    static const QRegularExpression itSelf = pattern("^(?:منه|منها)\\s+(NUM)$");
    static const QRegularExpression paidPattern = pattern("\\s+و?(?:واصل|مدفوع|دفع)\\s+(NUM)");
    static const QRegularExpression partyFirst = pattern("^(.+?)\\s+(?=NUM\\s+)");
    QString rest = withoutCommandWord(t, {text("بيع"), text("بيعلي"), text("طلع"), text("اعمل فاتوره"), text("اعمل فاتورة")});

    if (const QRegularExpressionMatch m = itSelf.match(rest); m.hasMatch()) {
        if (!context_.lastProduct)
            co_return AssistantReply::failure(text("لا يوجد منتج حديث يمكن أن تعود عليه كلمة «منه»."));
        // Rewrites the pronoun as an ordinary item, quantity first: "منه 3" becomes "3" and the
        // name of the last product, which the steps below read like any other line.
        rest = m.captured(1) + u' ' + plain(member(*context_.lastProduct, "name"));
    }
    // Empty means the user said nothing about payment. A stated zero, as in "مدفوع 0", is kept and
    // is not replaced by the full amount.
    std::optional<double> paid;
    if (const QRegularExpressionMatch m = paidPattern.match(rest); m.hasMatch()) {
        paid = number(m.captured(1));
        rest = rest.left(m.capturedStart()).trimmed();
    }
    // A name before the first number is tried as the customer; one that is not found is left out.
    std::optional<Json> customer;
    if (const QRegularExpressionMatch m = partyFirst.match(rest); m.hasMatch()) {
        const Resolution chosen = co_await resolve("search_customers", m.captured(1));
        // The reply of a failed search is ignored on purpose. In "5 كولا و 3 بيبسي" the text
        // before the second number also looks like a name, so it has to stay in rest for
        // parseItems. A real but unknown name does no harm there, because parsing starts at the
        // first number.
        if (chosen.row) {
            customer = chosen.row;
            rest = rest.mid(m.capturedEnd()).trimmed();
        }
    }
    ParsedItems parsed = co_await parseItems(rest, false);
    if (parsed.reply) co_return *parsed.reply;
    if (!paid) {
        // Passes a copy, since the items are still needed for the draft arguments below.
        const Amount full = co_await saleAmount(parsed);
        if (full.reply) co_return *full.reply;
        paid = full.value;
    }
    Json arguments = Json::object();
    arguments["items"] = std::move(parsed.items);
    if (customer) arguments["customer_id"] = member(*customer, "id");
    arguments["paid"] = *paid;
    const Json result = co_await call("create_sale_draft", std::move(arguments));
    co_return rememberDraft(result, text("حضّرت مسودة البيع. راجع التفاصيل ثم أكّد التنفيذ."));
}

// Gives either the lines with their product names or a reply that ends the turn; callers check
// reply first. It also updates the last product in the context.
QCoro::Task<LocalArabicAssistantProvider::ParsedItems> LocalArabicAssistantProvider::parseItems(QString t, bool purchase) {
    // A name runs up to a "و" that is followed by another quantity, or to the end. "2 كولا و 3
    // بيبسي" gives two items, while a "و" without a number after it stays part of the name.
    static const QRegularExpression itemPattern = pattern("(NUM)\\s+(.+?)(?=\\s+و\\s*NUM\\s+|$)");
    static const QRegularExpression unitFirst =
        pattern("^(قطعه|قطعة|علبه|علبة|كرتون|صندوق|باكيت|كيلو|كيلوغرام|لتر)\\s+(.+)$");
    std::vector<QRegularExpressionMatch> matches;
    for (auto it = itemPattern.globalMatch(t); it.hasNext();) matches.push_back(it.next());
    if (matches.empty()) co_return ParsedItems{Json::array(), AssistantReply::failure(text("لم أجد كمية وصنفًا واضحين."))};

    Json items = Json::array();
    std::vector<std::string> names;
    for (const QRegularExpressionMatch& m : matches) {
        const double quantity = number(m.captured(1));
        QString name = cleanName(m.captured(2));
        std::optional<QString> unit;
        // A unit is recognised when a name follows it: "5 علبه مالبورو" gives the unit "علبة" and
        // the name "مالبورو". A unit word standing alone is searched as a product.
        if (const QRegularExpressionMatch u = unitFirst.match(name); u.hasMatch()) {
            QString word = u.captured(1);
            // Variant spellings are brought to one form, so the tools receive the same unit
            // whichever way it was typed.
            if (word == text("قطعه")) word = text("قطعة");
            if (word == text("علبه")) word = text("علبة");
            if (word == text("كيلو")) word = text("كيلوغرام");
            unit = word;
            name = u.captured(2);
        }
        const Resolution chosen = co_await resolve("search_products", name);
        // One unresolved product drops the lines already read, so a draft is not made from part of
        // a sentence.
        if (chosen.reply) co_return ParsedItems{Json::array(), chosen.reply};
        // After several items the last one stays, and that is the product "منه" refers to in the
        // next sale.
        context_.lastProduct = chosen.row;
        // No price: the draft prices the line for its unit, as it prices a line of the model's.
        Json line = Json::object();
        line["product_id"] = member(*chosen.row, "id");
        line["quantity"] = quantity;
        if (unit) line["unit"] = unit->toStdString();
        items.push_back(std::move(line));
        // Kept in step with items by index; saleAmount pairs the two lists that way.
        names.push_back(plain(member(*chosen.row, "name")).toStdString());
    }
    co_return ParsedItems{std::move(items), std::nullopt, std::move(names)};
}

// What sale lines come to, paid in full: each line at the price the sale draft will give it, which
// the cart plan gives for the line's unit.
QCoro::Task<LocalArabicAssistantProvider::Amount> LocalArabicAssistantProvider::saleAmount(ParsedItems parsed) {
    Json lines = Json::array();
    for (size_t i = 0; i < parsed.items.size(); ++i) {
        const Json& item = parsed.items[i];
        Json line = Json::object();
        // The product id stands in when the name is missing or empty.
        line["name"] = i < parsed.names.size() && !parsed.names[i].empty() ? parsed.names[i]
                                                                           : plain(member(item, "product_id")).toStdString();
        line["product_id"] = member(item, "product_id");
        if (!member(item, "unit").is_null()) line["unit"] = member(item, "unit");
        lines.push_back(std::move(line));
    }
    Json arguments = Json::object();
    arguments["mode"] = "sale";
    arguments["lines"] = std::move(lines);
    const Json result = co_await call("plan_cart_lines", std::move(arguments));
    // The zero here is not a total. Callers look at reply before they use value.
    if (!succeeded(result)) co_return Amount{0, error(result)};
    const Json& planned = member(member(result, "data"), "lines");
    double sum = 0;
    for (size_t i = 0; i < parsed.items.size(); ++i) {
        // Planned lines are matched to the items by position. A line that is missing or has no
        // numeric price adds nothing to the sum.
        const Json price = planned.is_array() && i < planned.size() ? member(planned[i], "price") : Json();
        sum += lineAmount(jsonDouble(member(parsed.items[i], "quantity")), price.is_number() ? price.get<double>() : 0);
    }
    co_return Amount{roundMoney(sum), std::nullopt};
}

}  // namespace tpos
