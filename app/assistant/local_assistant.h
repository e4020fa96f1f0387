#pragma once
// The chat page's assistant that needs no network: fixed Arabic word and pattern rules that answer
// from the shop's books through the tool set, and prepare sales, purchases and payments as drafts
// that wait for the user's confirmation. A short conversation context lets a follow-up sentence
// refer to the last product, the last supplier and the draft under discussion.
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/json.h"
#include "common/time_text.h"

namespace tpos {

class TolvaneMcpTools;

struct AssistantReply {
    QString message;
    std::optional<Json> data;  // the draft a draft tool answered, on replies that show one
    bool failed = false;
    bool executed = false;  // a draft confirmed by a typed word
    std::optional<std::string> settled;  // the draft a typed word confirmed or cancelled

    static AssistantReply answer(QString message, std::optional<Json> data = std::nullopt);
    static AssistantReply failure(QString message);
};

// What the conversation remembers. It forgets everything 20 minutes after its last touch.
class AssistantConversationContext {
public:
    AssistantConversationContext();

    std::optional<Json> lastProduct;   // a row of search_products
    std::optional<Json> lastSupplier;  // a row of search_suppliers
    std::optional<std::string> draftId;
    std::optional<std::string> draftType;  // sale, purchase, customer_payment, supplier_payment
    std::optional<Json> draftData;         // the draft tool's data
    TimePoint touchedAt;

    void touch();
    // Forgets the draft under discussion (it stays pending in the draft store), then touches.
    void clearDraft();
    bool isFresh() const;
    void expireIfNeeded();
};

// One tool call answering the tool set's envelope; the provider reaches the tools only here.
using AssistantToolCall = std::function<QCoro::Task<Json>(std::string name, Json arguments)>;

// Who wrote the sentence. A sentence rewritten by the cloud assistant never posts or cancels a
// draft: posting waits for the user's own button or typed word.
enum class RequestOrigin { user, cloud };

class LocalArabicAssistantProvider {
public:
    explicit LocalArabicAssistantProvider(std::shared_ptr<TolvaneMcpTools> tools);
    explicit LocalArabicAssistantProvider(AssistantToolCall call);

    // Never fails: every failure becomes a failed reply. The caller keeps the provider alive
    // until the reply is there.
    QCoro::Task<AssistantReply> send(QString text, RequestOrigin origin = RequestOrigin::user);
    AssistantConversationContext& context() { return context_; }

    // The helpers of the rules; texts are already normalised. A word spelt with a final "ه"
    // also matches its "ة" spelling.
    static bool has(const QString& text, const QStringList& words);
    static bool is(const QString& text, const QStringList& words);
    // "," reads as the decimal point.
    static std::optional<double> firstNumber(const QString& text);
    static double number(const QString& digits);
    // Two decimals, "." as the decimal point, no grouping; a missing value gives 0.00.
    static QString money(const Json& value);
    // A value as the answers print it: integers without decimals, reals keep ".0", text as it is.
    static QString plain(const Json& value);
    static QString rows(const Json& list, const char* key);
    static QString choices(const Json& list);
    static QString cleanName(const QString& text);
    static AssistantReply error(const Json& envelope);
    // The reference of a posted draft: the first of invoice_no, reference and id that is there.
    static QString draftReference(const Json& result);
    static std::optional<QString> stockName(const QString& text);
    // {from, to}: today so far, last month (to 00:00 of its last day), else this month so far.
    static Json periodArguments(const QString& text);

private:
    struct Resolution {
        std::optional<Json> row;
        std::optional<AssistantReply> reply;
    };
    struct ParsedItems {
        Json items = Json::array();
        std::optional<AssistantReply> reply;
        std::vector<std::string> names;  // the chosen products' names, one per item
    };
    struct Amount {
        double value = 0;
        std::optional<AssistantReply> reply;  // the failure instead
    };
    using Answer = std::function<QString(const Json& data)>;

    QCoro::Task<Json> call(std::string name, Json arguments);
    QCoro::Task<AssistantReply> route(QString text, RequestOrigin origin);
    QCoro::Task<AssistantReply> read(std::string tool, Json arguments, Answer answer);
    QCoro::Task<Resolution> resolve(std::string tool, QString name);
    QCoro::Task<Resolution> resolveAsTheTools(QString name);
    static AssistantReply choicesReply(const Json& rows);
    QCoro::Task<AssistantReply> balanceOrStock(QString text);
    AssistantReply heldDraftAgain() const;

    QCoro::Task<AssistantReply> cancelDraft();
    QCoro::Task<AssistantReply> confirmDraft();
    QCoro::Task<std::optional<AssistantReply>> continueDraft(QString text);
    QCoro::Task<AssistantReply> updateActive(Json changes);
    QCoro::Task<std::optional<AssistantReply>> payment(QString text);
    QCoro::Task<AssistantReply> purchase(QString text);
    QCoro::Task<AssistantReply> sale(QString text);
    QCoro::Task<ParsedItems> parseItems(QString text, bool purchase);
    QCoro::Task<Amount> saleAmount(ParsedItems parsed);
    AssistantReply rememberDraft(const Json& result, const QString& message);

    AssistantToolCall call_;
    AssistantConversationContext context_;
};

// A regular expression with ECMAScript's meaning in QRegularExpression: "$" only at the very
// end, "." never a line terminator, "\s" ECMAScript's white space.
QRegularExpression ecmaRegex(const QString& pattern);

}  // namespace tpos
