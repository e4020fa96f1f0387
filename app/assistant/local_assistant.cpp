// The rules of the chat assistant: the order a sentence is tried in, the questions about the
// shop's figures with their tools and answers, and the choice of one product, customer or
// supplier for a spoken name. The draft rules are in local_drafts.cpp.
#include "assistant/local_assistant.h"

#include <QDate>

#include <chrono>
#include <cmath>
#include <exception>

#include "database/order_clock.h"
#include "language/arabic_text.h"
#include "tools/mcp_tools.h"

namespace tpos {
namespace {

// Returns a reference into the object, or to one shared null when the object is no object or lacks
// the key. Lookups can therefore be chained without checks: the message of a missing error is
// simply null. The object must outlive the reference, so callers keep the envelope in a local
// variable.
const Json& member(const Json& object, const char* key) {
    static const Json none;
    if (!object.is_object()) return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// A missing "ok", or one that is not the boolean true, counts as a failure.
bool succeeded(const Json& envelope) { return member(envelope, "ok") == Json(true); }

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// The word as the rules compare it, and, when one of its words ends in "ه", the spelling with "ة".
QStringList spellings(const QString& word) {
    const QString normal = ArabicText::normalize(word);
    QStringList parts = normal.split(u' ');
    // Final letters change in all words at once: "قيمه المخزون" also gives "قيمة المخزون", while a
    // phrase with two such words gets no mixed spelling.
    bool changed = false;
    for (QString& part : parts) {
        if (part.endsWith(u'ه')) {
            part.back() = u'ة';
            changed = true;
        }
    }
    QStringList out{normal};
    if (changed) out << parts.join(u' ');
    return out;
}

const QStringList kCancelWords{text("الغاء"), text("الغي")};
const QStringList kConfirmWords{text("احفظها"), text("اكد"), text("تاكيد"), text("نفذ")};

// ASCII digits with at most one fraction part and no sign, so "-5" is read as 5.
const QString kNumber = QStringLiteral("[0-9]+(?:[.,][0-9]+)?");

// The period map with "limit" added.
Json withLimit(Json period, int limit) {
    // The period came by value, so the caller's map stays without the limit.
    period["limit"] = limit;
    return period;
}

// A question of the intent table: its words, the tool with its arguments and the answer.
struct Intent {
    QStringList words;
    const char* tool;
    // Plain function pointers, so the lambdas of the table cannot capture anything; whatever they
    // need comes in as a parameter.
    Json (*arguments)(const Json& period, const QString& text);
    QString (*answer)(const Json& data);
    // Empty when the first set is enough. The cashbox question fills it: "كم معي" without a word
    // for the till is not that question and goes on to the later rules.
    QStringList alsoOneOf{};  // a second set of words the text must have too
};

using L = LocalArabicAssistantProvider;

// The order of the entries matters, because route() takes the first one that matches. A sentence
// with both "الربح" and "قيمه المخزون" gets the profit answer. An entry whose figures have no
// period ignores the one it is given.
const std::vector<Intent>& intents() {
    static const std::vector<Intent> table{
        {{text("قديش ربحت"), text("كم ربحت"), text("الربح")}, "get_profit_summary",
         [](const Json& period, const QString&) { return period; },
         [](const Json& d) -> QString {
             return text("الربح للفترة المطلوبة: ") + L::money(member(d, "profit")) + u'\n' + text("المبيعات: ") +
                    L::money(member(d, "sales")) + text(" • الكلفة: ") + L::money(member(d, "cost")) +
                    text(" • المصروف: ") + L::money(member(d, "expenses"));
         }},
        {{text("اكتر الاصناف"), text("اكثر الاصناف"), text("اكتر شي عم ينباع"), text("الاكثر مبيعا")},
         "get_sales_summary",
         [](const Json& period, const QString& t) {
             const std::optional<double> n = L::firstNumber(t);
             // "اكثر الاصناف 5" asks for 5 rows, 3.7 is cut to 3, and a sentence without a number
             // gets 10.
             return withLimit(period, n ? static_cast<int>(std::trunc(*n)) : 10);
         },
         [](const Json& d) -> QString { return text("الأصناف الأكثر مبيعًا:") + u'\n' + L::rows(member(d, "top_products"), "quantity"); }},
        {{text("شو لازم اطلب"), text("ماذا اطلب"), text("طلب بضاعه")}, "get_reorder_suggestions",
         [](const Json& period, const QString&) { return withLimit(period, 30); },
         [](const Json& d) -> QString {
             return text("اقتراح الطلب بحسب حد المخزون والمبيعات:") + u'\n' + L::rows(d, "suggested_quantity");
         }},
        {{text("الاصناف البطيئه"), text("بطيء الحركه"), text("بطيئة الحركة")}, "get_slow_products",
         [](const Json& period, const QString&) { return withLimit(period, 20); },
         [](const Json& d) -> QString { return text("الأصناف الأبطأ حركة:") + u'\n' + L::rows(d, "sold"); }},
        {{text("قربت تخلص"), text("مخزونها قليل"), text("ناقصه")}, "get_low_stock",
         [](const Json&, const QString&) { return Json{{"limit", 30}}; },
         [](const Json& d) -> QString { return text("الأصناف عند حد المخزون المنخفض:") + u'\n' + L::rows(d, "quantity"); }},
        {{text("اكتر زباين عليهم"), text("اكثر زباين عليهم"), text("العملاء اللي عليهم")}, "get_top_debtors",
         [](const Json&, const QString& t) {
             // A number counts as a threshold only after "more than": "اكثر زباين عليهم اكثر من
             // 100" gives a minimum of 100. Without those words a number in the sentence is
             // ignored and the minimum is 0.
             const bool above = L::has(t, {text("اكتر من"), text("اكثر من")});
             Json arguments = Json::object();
             arguments["minimum"] = above ? L::firstNumber(t).value_or(0) : 0.0;
             arguments["limit"] = 20;
             return arguments;
         },
         [](const Json& d) -> QString { return text("أعلى أرصدة العملاء:") + u'\n' + L::rows(d, "balance"); }},
        {{text("قديش علينا للموردين"), text("كم علينا للموردين")}, "get_financial_position",
         [](const Json&, const QString&) { return Json::object(); },
         [](const Json& d) -> QString { return text("إجمالي المستحق للموردين: ") + L::money(member(d, "payables")); }},
        {{text("كم معي"), text("قديش معي")}, "get_cashbox_balance",
         [](const Json&, const QString&) { return Json::object(); },
         [](const Json& d) -> QString { return text("رصيد الصندوق الحالي: ") + L::money(member(d, "balance")); },
         {text("خزينه"), text("خزنه"), text("صندوق")}},
        {{text("قيمه المخزون")}, "get_inventory_value",
         [](const Json&, const QString&) { return Json::object(); },
         [](const Json& d) -> QString {
             return text("قيمة المخزون بسعر الشراء: ") + L::money(member(d, "value_at_cost")) + u'\n' +
                    text("وبسعر البيع: ") + L::money(member(d, "value_at_sale"));
         }},
        {{text("المركز المالي"), text("صافي المركز")}, "get_financial_position",
         [](const Json&, const QString&) { return Json::object(); },
         [](const Json& d) -> QString {
             return text("صافي المركز المالي: ") + L::money(member(d, "netAssets")) + u'\n' + text("النقد: ") +
                    L::money(member(d, "cash")) + text(" • المخزون: ") + L::money(member(d, "inventory")) +
                    text(" • لنا: ") + L::money(member(d, "receivables")) + text(" • علينا: ") +
                    L::money(member(d, "payables"));
         }},
    };
    return table;
}

}  // namespace

// ---- replies and the context ----

AssistantReply AssistantReply::answer(QString message, std::optional<Json> data) {
    return AssistantReply{std::move(message), std::move(data), false, false};
}

// The empty second value means that a failure carries no draft data.
AssistantReply AssistantReply::failure(QString message) { return AssistantReply{std::move(message), {}, true, false}; }

AssistantConversationContext::AssistantConversationContext() : touchedAt(now()) {}

void AssistantConversationContext::touch() { touchedAt = now(); }

// The three draft fields are dropped together, since route() takes a set draftId as the sign that
// a draft is held and heldDraftAgain() then shows draftData.
void AssistantConversationContext::clearDraft() {
    draftId.reset();
    draftType.reset();
    draftData.reset();
    touch();
}

// The limit is strict: a context touched exactly 20 minutes ago is already stale.
bool AssistantConversationContext::isFresh() const { return now() - touchedAt < std::chrono::minutes(20); }

// The check has to come before the clearing, because clearDraft() touches the context. An expired
// context therefore ends up empty and fresh, and the sentence being handled starts a new 20
// minutes.
void AssistantConversationContext::expireIfNeeded() {
    if (isFresh()) return;
    lastProduct.reset();
    lastSupplier.reset();
    clearDraft();
}

// ---- the regular expressions ----

QRegularExpression ecmaRegex(const QString& pattern) {
    // ECMAScript's white space, which is also what ArabicText treats as white space.
    const QString space = QStringLiteral(
        "\\x{09}-\\x{0d}\\x{20}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}\\x{feff}");
    // The pattern is rewritten in one pass from left to right. Only the constructs whose meaning
    // differs are replaced; the rest is copied.
    QString out;
    // Inside a character class "$" and "." are ordinary characters, so they must be copied there
    // and not rewritten.
    bool inClass = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        // An escape is consumed as a pair. Otherwise the second character of "\$" or "\]" would be
        // taken for an anchor or for the end of a class.
        if (c == u'\\' && i + 1 < pattern.size()) {
            const QChar escaped = pattern[++i];
            if (escaped == u's') {
                // Within a class only the bare ranges may be inserted, as a second pair of
                // brackets would change the class. Outside, the ranges need brackets of their own.
                out += inClass ? space : u'[' + space + u']';
            } else if (escaped == u'S' && !inClass) {
                out += QStringLiteral("[^") + space + u']';
            } else {
                out += c;
                out += escaped;
            }
            continue;
        }
        if (inClass) {
            if (c == u']') inClass = false;
            out += c;
        } else if (c == u'[') {
            inClass = true;
            out += c;
            // A "]" right after "[" or "[^" is a literal inside the class.
            if (i + 1 < pattern.size() && pattern[i + 1] == u'^') out += pattern[++i];
            if (i + 1 < pattern.size() && pattern[i + 1] == u']') out += pattern[++i];
        } else if (c == u'$') {
            // In PCRE a plain "$" also matches before a final line feed, while "\z" matches at the
            // very end alone.
            out += QStringLiteral("\\z");
        } else if (c == u'.') {
            // PCRE's dot excludes only the line feed by default; ECMAScript also excludes the
            // carriage return and the two Unicode separators.
            out += QStringLiteral("[^\\n\\r\\x{2028}\\x{2029}]");
        } else {
            out += c;
        }
    }
    QRegularExpression regex(out);
    // Checked in debug builds only. In a release build a malformed pattern would simply match
    // nothing, so a new rule should be run once in a debug build.
    Q_ASSERT_X(regex.isValid(), "ecmaRegex", qPrintable(regex.errorString()));
    return regex;
}

// ---- helpers ----

bool LocalArabicAssistantProvider::has(const QString& text, const QStringList& words) {
    // Matches anywhere in the text, even inside a longer word, so short entries in a word list
    // catch more sentences than they seem to. "كم معي" is found in "كم معي بالصندوق".
    for (const QString& word : words)
        for (const QString& spelling : spellings(word))
            if (text.contains(spelling)) return true;
    return false;
}

// The whole text must equal one of the words. "الغاء" cancels, whereas a longer sentence that
// merely contains it does not.
bool LocalArabicAssistantProvider::is(const QString& text, const QStringList& words) {
    for (const QString& word : words)
        if (spellings(word).contains(text)) return true;
    return false;
}

double LocalArabicAssistantProvider::number(const QString& digits) {
    QString point = digits;
    point.replace(u',', u'.');
    return point.toDouble();
}

std::optional<double> LocalArabicAssistantProvider::firstNumber(const QString& text) {
    static const QRegularExpression numberPattern = ecmaRegex(kNumber);
    // The leftmost number wins; later ones in the sentence are not looked at.
    const QRegularExpressionMatch match = numberPattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    return number(match.captured(0));
}

QString LocalArabicAssistantProvider::money(const Json& value) {
    // A number held as a JSON string is not converted and also prints as 0.00.
    return QString::number(value.is_number() ? value.get<double>() : 0.0, 'f', 2);
}

QString LocalArabicAssistantProvider::plain(const Json& value) {
    // Null prints as nothing, so a row without the requested key ends after its colon.
    if (value.is_null()) return {};
    return QString::fromStdString(value.is_string() ? value.get<std::string>() : jsonText(value));
}

QString LocalArabicAssistantProvider::rows(const Json& list, const char* key) {
    // Anything but a filled array gives the "no results" line, so the heading an answer puts above
    // it does not stand alone.
    if (!list.is_array() || list.empty()) return text("لا توجد نتائج.");
    QStringList lines;
    for (const Json& row : list) {
        // Rows may carry their name under either key; "name" is preferred and "product_name" fills
        // in when it is missing or null.
        const Json& name = member(row, "name").is_null() ? member(row, "product_name") : member(row, "name");
        lines << text("• ") + plain(name) + text(": ") + plain(member(row, key));
    }
    return lines.join(u'\n');
}

QString LocalArabicAssistantProvider::choices(const Json& list) {
    QStringList lines;
    // Rows here are read by "name" alone, and a value that is no array gives an empty text.
    if (list.is_array())
        for (const Json& row : list) lines << text("• ") + plain(member(row, "name"));
    return lines.join(u'\n');
}

QString LocalArabicAssistantProvider::cleanName(const QString& name) {
    // White space must follow the word, so a name that merely begins with these letters is kept
    // whole. One word is removed per call: "صنف سكر" becomes "سكر", but "من صنف سكر" becomes "صنف
    // سكر".
    static const QRegularExpression leading = ecmaRegex(text("^(?:من|المنتج|صنف)\\s+"));
    static const QRegularExpression dollar = ecmaRegex(text("\\s+دولار$"));
    QString out = name;
    out.replace(leading, QString());
    out.replace(dollar, QString());
    return out.trimmed();
}

AssistantReply LocalArabicAssistantProvider::error(const Json& envelope) {
    // Null at either level falls through to the general text, so a malformed envelope still yields
    // a readable failure.
    const Json& message = member(member(envelope, "error"), "message");
    return AssistantReply::failure(message.is_null() ? text("تعذر تنفيذ الطلب") : plain(message));
}

std::optional<QString> LocalArabicAssistantProvider::stockName(const QString& t) {
    static const QStringList prefixes = [] {
        QStringList out;
        // A longer phrase must stand before its own beginning, as the first match is used. With
        // "قديش بقي" first, "قديش بقي عندي سكر" would search for "عندي سكر".
        for (const char* p : {"قديش بقي عندي", "قديش بقي", "قدي عندي", "قديش عندي", "كم بقي عندي", "كم بقي",
                              "كم عندي", "شو موجود", "في", "مخزون"})
            out << ArabicText::normalize(text(p));
        return out;
    }();
    for (const QString& prefix : prefixes) {
        // The space after the prefix keeps "في" from matching a product such as "فيتامين".
        if (t == prefix || !t.startsWith(prefix + u' ')) continue;
        QString rest = t.mid(prefix.size()).trimmed();
        // Removing "من" here leaves cleanName() free to strip one more word: "كم بقي من صنف سكر"
        // ends as "سكر".
        if (rest.startsWith(text("من "))) rest = rest.mid(3);
        return cleanName(rest);
    }
    return std::nullopt;
}

Json LocalArabicAssistantProvider::periodArguments(const QString& t) {
    // The clock is read once, so the day taken from the first ten characters and the end of the
    // period belong to the same moment, even around midnight.
    const std::string nowText = localTimeText(documentNow());
    const QDate today = QDate::fromString(QString::fromStdString(nowText.substr(0, 10)), Qt::ISODate);
    const QDate monthStart(today.year(), today.month(), 1);
    auto midnight = [](const QDate& day) { return day.toString(Qt::ISODate).toStdString() + "T00:00:00.000"; };
    Json period = Json::object();
    // Today is tested first and wins when a sentence names both periods. A sentence that names
    // neither gets the current month.
    if (has(t, {text("اليوم")})) {
        period["from"] = midnight(today);
        period["to"] = nowText;
    } else if (has(t, {text("الشهر الماضي")})) {
        // Counting from the first of the month avoids days that the shorter month lacks, and in
        // January it gives 1 December of the year before.
        period["from"] = midnight(monthStart.addMonths(-1));
        period["to"] = midnight(monthStart.addDays(-1));
    } else {
        period["from"] = midnight(monthStart);
        period["to"] = nowText;
    }
    return period;
}

// ---- the provider ----

LocalArabicAssistantProvider::LocalArabicAssistantProvider(std::shared_ptr<TolvaneMcpTools> tools)
    : call_([tools](std::string name, Json arguments) { return tools->call(std::move(name), std::move(arguments)); }) {}

// Takes any callable that answers with an envelope, so the rules can run without the real tool
// set. The other constructor wraps that set in a lambda which shares its ownership.
LocalArabicAssistantProvider::LocalArabicAssistantProvider(AssistantToolCall call) : call_(std::move(call)) {}

QCoro::Task<Json> LocalArabicAssistantProvider::call(std::string name, Json arguments) {
    co_return co_await call_(std::move(name), std::move(arguments));
}

QCoro::Task<AssistantReply> LocalArabicAssistantProvider::send(QString request, RequestOrigin origin) {
    // Runs before any rule looks at the context, so a sentence typed after a long pause cannot
    // change or confirm a forgotten draft.
    context_.expireIfNeeded();
    // The rules from here on work on this text, not on the request as typed.
    const QString t = ArabicText::replaceNumberWords(request);
    if (t.isEmpty()) co_return AssistantReply::failure(text("اكتب طلبك أولًا."));
    QString unexpected;
    try {
        // The task must be awaited inside the try block: an exception from a rule or a tool
        // surfaces at the co_await and would otherwise escape to the caller.
        co_return co_await route(t, origin);
    } catch (const std::exception& e) {
        unexpected = QString::fromUtf8(e.what());
    } catch (...) {
        unexpected = QStringLiteral("unknown error");
    }
    co_return AssistantReply::failure(text("تعذر تنفيذ الطلب بأمان: ") + unexpected);
}

// Shows the held draft again with its data and leaves the context as it was.
AssistantReply LocalArabicAssistantProvider::heldDraftAgain() const {
    return AssistantReply::answer(text("راجع المسودة ثم اضغط «تأكيد التنفيذ» أو «إلغاء»."), context_.draftData);
}

QCoro::Task<AssistantReply> LocalArabicAssistantProvider::route(QString t, RequestOrigin origin) {
    const bool cancelWord = is(t, kCancelWords);
    const bool confirmWord = !cancelWord && is(t, kConfirmWords);
    // Stops a cloud sentence before it reaches cancelDraft() or confirmDraft() while a draft is
    // held. The user's own word passes.
    if ((cancelWord || confirmWord) && origin == RequestOrigin::cloud && context_.draftId) co_return heldDraftAgain();
    if (cancelWord) co_return co_await cancelDraft();
    if (confirmWord) co_return co_await confirmDraft();
    static const QRegularExpression purchaseStart = ecmaRegex(text("^(?:اشتري|اشتريت|دخل|اعمل فاتور[هة] شراء)"));
    // The word must end here, so longer words that start with the same letters are no sale. The
    // invoice phrase also fits "اعمل فاتوره شراء", so such a sentence sets both flags.
    static const QRegularExpression saleStart = ecmaRegex(text("^(?:بيع|بيعلي|طلع|اعمل فاتور[هة])(?:\\s|$)"));
    const bool purchaseRequest = purchaseStart.match(t).hasMatch();
    const bool saleRequest = saleStart.match(t).hasMatch();
    // A sentence that opens a new sale or purchase is never a follow-up of the held draft, even
    // when it names a paid amount.
    if (context_.draftId && !purchaseRequest && !saleRequest) {
        // An empty result means the sentence was no follow-up, and it then goes through the
        // remaining rules like any other.
        std::optional<AssistantReply> followUp = co_await continueDraft(t);
        if (followUp) co_return *followUp;
    }

    const Json period = periodArguments(t);
    for (const Intent& intent : intents()) {
        if (!has(t, intent.words)) continue;
        // The second set narrows the entry; when it is missing from the text, later entries still
        // get their turn.
        if (!intent.alsoOneOf.isEmpty() && !has(t, intent.alsoOneOf)) continue;
        Json arguments = intent.arguments(period, t);
        Answer answer = intent.answer;
        co_return co_await read(intent.tool, std::move(arguments), std::move(answer));
    }

    // Payments are tried before the invoices, even for a sentence that opens like a sale. An empty
    // result hands the sentence on.
    std::optional<AssistantReply> paid = co_await payment(t);
    if (paid) co_return *paid;
    // Purchase has to be asked before sale, because a purchase invoice sentence sets both flags
    // and would otherwise become a sale.
    if (purchaseRequest) co_return co_await purchase(t);
    if (saleRequest) co_return co_await sale(t);
    co_return co_await balanceOrStock(t);
}

// The parameters are taken by value so that they live in the coroutine while the tool call is
// awaited; the answer function is needed after it.
QCoro::Task<AssistantReply> LocalArabicAssistantProvider::read(std::string tool, Json arguments, Answer answer) {
    const Json envelope = co_await call(std::move(tool), std::move(arguments));
    // The answer functions therefore see the data of successful calls alone, though single fields
    // may still be missing and print as 0.00 or as nothing.
    if (!succeeded(envelope)) co_return error(envelope);
    co_return AssistantReply::answer(answer(member(envelope, "data")));
}

// Sets exactly one side of the result: the chosen row, or the reply to show instead. Callers must
// test reply before they dereference row.
QCoro::Task<LocalArabicAssistantProvider::Resolution> LocalArabicAssistantProvider::resolve(std::string tool, QString name) {
    Json arguments = Json::object();
    arguments["query"] = cleanName(name).toStdString();
    arguments["limit"] = 8;
    // Has to be read before the next statement moves the tool name away.
    const bool products = tool == "search_products";
    const Json envelope = co_await call(std::move(tool), std::move(arguments));
    if (!succeeded(envelope)) co_return Resolution{{}, error(envelope)};
    const Json& found = member(envelope, "data");
    if (!found.is_array() || found.empty()) {
        // A second resolver exists for products alone; an unknown customer or supplier fails right
        // away.
        if (products) co_return co_await resolveAsTheTools(cleanName(name));
        co_return Resolution{{}, AssistantReply::failure(text("لم أجد سجلًا مطابقًا. تحقق من الاسم."))};
    }
    auto confidence = [](const Json& row) {
        const Json& score = member(row, "match_confidence");
        // A row without a score counts as 0, so even a single unscored hit is listed and not
        // chosen.
        return score.is_number() ? score.get<double>() : 0.0;
    };
    // Relies on the tool listing its best match first; the rows are not sorted here.
    const double top = confidence(found[0]);
    const double second = found.size() >= 2 ? confidence(found[1]) : 0.0;
    const bool single = found.size() == 1;
    // A good score is not enough when the runner-up is close: 0.90 against 0.80 is taken, 0.90
    // against 0.85 is put to the user.
    if (top >= 0.84 && (single || top - second >= 0.08)) co_return Resolution{found[0], {}};
    // A lone hit has no rival, so a lower score will do: 0.70 is taken, 0.60 is still shown as a
    // choice.
    if (single && top >= 0.65) co_return Resolution{found[0], {}};
    co_return Resolution{{}, choicesReply(found)};
}

AssistantReply LocalArabicAssistantProvider::choicesReply(const Json& rows) {
    // An answer and not a failure: the request was understood and only the name is left open.
    return AssistantReply::answer(text("وجدت أكثر من احتمال ولم أختر عشوائيًا:") + u'\n' + choices(rows) + u'\n' +
                                  text("اكتب الاسم بشكل أدق."));
}

// The tools' own resolver reads a name as the cart plans do (the article, a final "ه" for "ة"), so
// a product the tools find is found here too. A resolver the user may not ask answers nothing new.
QCoro::Task<LocalArabicAssistantProvider::Resolution> LocalArabicAssistantProvider::resolveAsTheTools(QString name) {
    const Resolution missed{{}, AssistantReply::failure(text("لم أجد سجلًا مطابقًا. تحقق من الاسم."))};
    Json arguments = Json::object();
    arguments["name"] = name.toStdString();
    const Json envelope = co_await call("get_product_candidates", std::move(arguments));
    if (!succeeded(envelope)) co_return missed;
    const Json& answer = member(envelope, "data");
    const Json& candidates = member(answer, "candidates");
    // The resolver's answer is used for its product_id alone; the full row is fetched because
    // callers go on to read the product's other fields, such as "id".
    if (member(answer, "confidence") == Json("high")) {
        Json product = Json::object();
        product["product_id"] = member(member(answer, "resolved"), "product_id");
        const Json row = co_await call("get_product", std::move(product));
        // Here the tool's own message is shown, unlike above, because the product is already known
        // and "not found" would mislead.
        if (!succeeded(row)) co_return Resolution{{}, error(row)};
        co_return Resolution{member(row, "data"), {}};
    }
    // Below high confidence nothing is chosen, so even a single candidate is offered as a list.
    if (!candidates.is_array() || candidates.empty()) co_return missed;
    co_return Resolution{{}, choicesReply(candidates)};
}

QCoro::Task<AssistantReply> LocalArabicAssistantProvider::balanceOrStock(QString t) {
    // Must be tried before the customer pattern, which also fits "حساب المورد احمد" and would look
    // for a customer named "المورد احمد".
    static const QRegularExpression supplierBalance = ecmaRegex(text("^(?:قديش|كم)?\\s*(?:حساب|رصيد)\\s+المورد\\s+(.+)$"));
    static const QRegularExpression customerBalance = ecmaRegex(text("^(?:قديش|كم)?\\s*(?:حساب|رصيد)\\s+(.+)$"));
    if (const QRegularExpressionMatch m = supplierBalance.match(t); m.hasMatch()) {
        const Resolution chosen = co_await resolve("search_suppliers", m.captured(1));
        // A set reply means there is no row, so the dereference below depends on this return.
        if (chosen.reply) co_return *chosen.reply;
        context_.lastSupplier = chosen.row;
        Json arguments = Json::object();
        arguments["supplier_id"] = member(*chosen.row, "id");
        Answer answer = [](const Json& d) -> QString {
            return text("رصيد المورد ") + plain(member(d, "name")) + text(": ") + money(member(d, "balance"));
        };
        co_return co_await read("get_supplier_balance", std::move(arguments), std::move(answer));
    }
    if (const QRegularExpressionMatch m = customerBalance.match(t); m.hasMatch()) {
        const Resolution chosen = co_await resolve("search_customers", m.captured(1));
        if (chosen.reply) co_return *chosen.reply;
        Json arguments = Json::object();
        arguments["customer_id"] = member(*chosen.row, "id");
        Answer answer = [](const Json& d) -> QString {
            return text("رصيد ") + plain(member(d, "name")) + text(": ") + money(member(d, "balance"));
        };
        co_return co_await read("get_customer_balance", std::move(arguments), std::move(answer));
    }

    const std::optional<QString> name = stockName(t);
    // Without a product name the sentence makes sense only as a question about the quantity of the
    // last product. Anything else falls to a search with the whole sentence.
    if (!name && !(has(t, {text("قديش الكميه")}) && context_.lastProduct)) {
        Json arguments = Json::object();
        arguments["query"] = cleanName(t).toStdString();
        arguments["limit"] = 8;
        const Json envelope = co_await call("search_products", std::move(arguments));
        const Json& found = member(envelope, "data");
        // Hits from a whole sentence are too vague to act on, so they are listed even when there
        // is just one, and lastProduct stays unchanged.
        if (succeeded(envelope) && found.is_array() && !found.empty())
            co_return AssistantReply::answer(text("وجدت هذه المنتجات:") + u'\n' + choices(found) + u'\n' +
                                             text("اكتب طلبك مع اسم أدق."));
        co_return AssistantReply::failure(
            text("لم أفهم الطلب بدقة. يمكنك السؤال عن المخزون أو الحسابات أو إنشاء مسودة بيع أو شراء."));
    }
    Json product;
    if (name) {
        const Resolution chosen = co_await resolve("search_products", *name);
        if (chosen.reply) co_return *chosen.reply;
        product = *chosen.row;
    } else {
        product = *context_.lastProduct;
    }
    // Remembered before the stock is read, so a follow-up can refer to the product even if that
    // call fails.
    context_.lastProduct = product;
    // Restarts the 20 minutes, which also prolongs the life of a draft held in the same context.
    context_.touch();
    Json arguments = Json::object();
    arguments["product_id"] = member(product, "id");
    Answer answer = [](const Json& d) -> QString {
        return text("المتوفر من ") + plain(member(d, "name")) + text(": ") + plain(member(d, "quantity")) + u' ' +
               plain(member(d, "base_unit"));
    };
    co_return co_await read("get_stock", std::move(arguments), std::move(answer));
}

}  // namespace tpos
