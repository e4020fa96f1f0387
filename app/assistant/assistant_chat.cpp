/*
 * Holds the state behind the assistant's chat page: the list of bubbles, the input text, the busy
 * flag and dictation. A request goes from send to the local provider, and a failed one can be
 * repeated through the cloud provider; each answer enters the list through add. Bubbles that carry
 * a draft id can be confirmed or cancelled, both by way of settleDraft, which calls a tool and
 * then closes the bubbles of that draft. Coroutines hold a QPointer to the model and test it after
 * an await before touching members, because the page may close meanwhile.
 */
#include "assistant/assistant_chat.h"

#include <QPointer>
#include <QStringList>

#include <chrono>

#include "account/account_service.h"
#include "common/async.h"
#include "tools/mcp_tools.h"

namespace tpos {
namespace {

// The reference points into the object, or to one shared static null when the key is missing, so
// nested lookups can be chained without checks.
const Json& member(const Json& object, const char* key) {
    static const Json none;
    if (!object.is_object()) return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// A member that is there but null counts as absent.
bool present(const Json& object, const char* key) { return !member(object, key).is_null(); }

QString plain(const Json& value) { return LocalArabicAssistantProvider::plain(value); }

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// The message must have data, since the optional is dereferenced unchecked; settleDraft tests that
// first.
Json draftArguments(const AssistantMessage& message) {
    Json arguments = Json::object();
    arguments["draft_id"] = member(*message.data, "draft_id");
    return arguments;
}

}  // namespace

// Writes only the parts the draft has, one per line, and takes the figures as given instead of
// calculating them. A value that is no object is shown as its JSON.
QString draftPreviewText(const Json& value) {
    if (!value.is_object()) return QString::fromStdString(jsonText(value));
    QStringList lines;
    // The first of the three keys that is present wins and ends the search, even when it is no
    // object and so adds no line.
    for (const char* key : {"customer", "supplier", "party"}) {
        if (!present(value, key)) continue;
        const Json& party = member(value, key);
        if (party.is_object()) lines << text("الحساب: ") + plain(member(party, "name"));
        break;
    }
    if (member(value, "items").is_array()) {
        for (const Json& item : member(value, "items")) {
            // Items without a price of their own show their cost price instead.
            const Json& price = present(item, "price") ? member(item, "price") : member(item, "cost_price");
            lines << text("• ") + plain(member(item, "product_name")) + text(": ") + plain(member(item, "quantity")) +
                         u' ' + plain(member(item, "unit")) + text(" × ") + plain(price);
            lines << text("  المخزون: ") + plain(member(item, "stock_before")) + text(" ← ") +
                         plain(member(item, "stock_after"));
        }
    }
    if (present(value, "total")) lines << text("الإجمالي: ") + plain(member(value, "total"));
    if (present(value, "paid"))
        lines << text("المدفوع: ") + plain(member(value, "paid")) + text(" • الباقي: ") + plain(member(value, "remaining"));
    if (present(value, "amount")) lines << text("المبلغ: ") + plain(member(value, "amount"));
    // The "before" member alone decides whether the line appears; the same goes for the cashbox
    // below.
    if (present(value, "balance_before"))
        lines << text("الرصيد: ") + plain(member(value, "balance_before")) + text(" ← ") + plain(member(value, "balance_after"));
    if (present(value, "cashbox_before"))
        lines << text("الصندوق: ") + plain(member(value, "cashbox_before")) + text(" ← ") + plain(member(value, "cashbox_after"));
    return lines.join(u'\n');
}

ChatModel::ChatModel(AccountService& accountService, AssistantApi& assistantApi, SpeechRecognizer& recognizer,
                     QObject* parent)
    : QObject(parent),
      tools(std::make_shared<TolvaneMcpTools>()),
      account(accountService),
      api(assistantApi),
      recognizer_(recognizer) {
    // The input text lives in a shared string owned by both closures, so reading and writing reach
    // the same text for as long as either exists.
    auto held = std::make_shared<QString>();
    input = DictationField{[held] { return *held; }, [held](const QString& t) { *held = t; }};
    AssistantMessage greeting;
    greeting.text = text(kChatGreeting);
    messages.push_back(std::move(greeting));
}

// A destructor cannot await, so the cancel runs detached. It works on the recognizer, not on this
// model, and the recognizer therefore has to outlive the model.
ChatModel::~ChatModel() { startDetached(recognizer_.cancel()); }

// Made on first use and then kept, so the provider's context lasts from one request to the next.
// It shares the model's tool set, the same one settleDraft calls.
std::shared_ptr<LocalArabicAssistantProvider> ChatModel::provider() {
    if (!provider_) provider_ = std::make_shared<LocalArabicAssistantProvider>(tools);
    return provider_;
}

// Wraps the same local provider instead of a second one, so local and cloud requests work over one
// provider.
std::shared_ptr<CloudRemoteAssistantProvider> ChatModel::remoteProvider() {
    if (!remoteProvider_) remoteProvider_ = std::make_shared<CloudRemoteAssistantProvider>(provider(), api);
    return remoteProvider_;
}

QString ChatModel::modeLabel() const {
    return cloudEnabled() ? text("محلي + سحابي") : text("محلي • دون إنترنت");
}

bool ChatModel::signedIn() const { return account.signedIn(); }

void ChatModel::add(AssistantMessage message) {
    // An older bubble of the draft shows what it was before; confirming there would post what it
    // is now.
    const Json draft = message.data ? member(*message.data, "draft_id") : Json();
    // Without this test a null id would equal the missing id of every older bubble with data and
    // mark them all superseded. With a real id, a draft shown in the second bubble and again in a
    // fifth leaves only the fifth open to confirm.
    if (!draft.is_null()) {
        for (AssistantMessage& older : messages) {
            if (older.data && member(*older.data, "draft_id") == draft) older.superseded = true;
        }
    }
    // Appended after the marking, so the new bubble does not supersede itself.
    messages.push_back(std::move(message));
    Q_EMIT changed();
    Q_EMIT scrollToEnd();
}

// Does nothing when signed out, and a failure leaves the earlier settings untouched.
QCoro::Task<void> ChatModel::loadRemoteSettings() {
    if (!signedIn()) co_return;
    QPointer<ChatModel> self(this);
    std::optional<AssistantSettings> loaded;
    try {
        loaded = co_await api.settings();
    } catch (...) {
        co_return;  // the page stays in local mode
    }
    if (!self) co_return;
    remoteSettings = loaded;
    Q_EMIT changed();
}

// Reads the settings back after the change, so the page shows what the service reports and not
// what was asked for. A failure is passed on to the caller and remoteSettings keeps its old value.
QCoro::Task<void> ChatModel::setRemoteEnabled(bool enabled) {
    QPointer<ChatModel> self(this);
    // Taken as a local reference because the second call comes after an await, when the model and
    // its members may already be gone.
    AssistantApi& client = api;
    co_await client.setEnabled(enabled);
    const AssistantSettings settings = co_await client.settings();
    if (!self) co_return;
    remoteSettings = settings;
    Q_EMIT changed();
}

QCoro::Task<void> ChatModel::send() {
    const QString request = input.text().trimmed();
    // Blank text or a request still running ends here with the input left as it is.
    if (request.isEmpty() || busy) co_return;
    QPointer<ChatModel> self(this);
    input.setText(QString());
    busy = true;
    AssistantMessage mine;
    mine.fromUser = true;
    mine.text = request;
    add(std::move(mine));
    // Holding the provider here keeps it alive through the await even if the model is destroyed.
    const std::shared_ptr<LocalArabicAssistantProvider> runner = provider();
    const AssistantReply reply = co_await runner->send(request);
    if (!self) co_return;
    AssistantMessage answer;
    answer.text = reply.message;
    answer.data = reply.data;
    answer.failed = reply.failed;
    // Only a failed local answer keeps the request, and sendViaCloud refuses any bubble without
    // it.
    if (reply.failed) answer.retryText = request;
    // Cleared before add, whose changed signal then makes the page redraw as idle.
    busy = false;
    // The draft may have been settled by the request itself, for instance by typed words, so its
    // earlier bubbles are closed before the answer is appended.
    if (reply.settled) settled(Json(*reply.settled));
    add(std::move(answer));
}

QCoro::Task<void> ChatModel::sendSuggestion(QString suggestion) {
    // Tested before the input is set, so a suggestion tapped during a run does not overwrite what
    // the user is typing.
    if (busy) co_return;
    input.setText(suggestion);
    co_await send();
}

QCoro::Task<void> ChatModel::sendViaCloud(size_t index) {
    if (index >= messages.size() || !messages[index].retryText || busy) co_return;
    QPointer<ChatModel> self(this);
    // Copied out because the list can grow during the await and move its bubbles.
    const QString request = *messages[index].retryText;
    busy = true;
    // No user bubble is added, since the request is already in the list, so the busy state has to
    // be announced here. The answer gets no retryText, so a failed cloud answer cannot be sent
    // again from its own bubble.
    Q_EMIT changed();
    const std::shared_ptr<CloudRemoteAssistantProvider> runner = remoteProvider();
    const AssistantReply reply = co_await runner->send(request);
    if (!self) co_return;
    AssistantMessage answer;
    answer.text = reply.message;
    answer.data = reply.data;
    answer.failed = reply.failed;
    busy = false;
    if (reply.settled) settled(Json(*reply.settled));
    add(std::move(answer));
}

// Shared path of confirm and cancelDraft: the tool gets only the draft id, and describe words the
// outcome. A bubble that is busy, done or superseded is refused, so a second tap cannot run the
// tool again. The tool name is a bare pointer kept across an await, so it must be a literal or
// live as long.
QCoro::Task<void> ChatModel::settleDraft(size_t index, const char* tool,
                                         std::function<void(const Json& envelope, AssistantMessage& outcome)> describe) {
    if (index >= messages.size() || !messages[index].data || messages[index].busy || messages[index].done ||
        messages[index].superseded)
        co_return;
    QPointer<ChatModel> self(this);
    messages[index].busy = true;
    Q_EMIT changed();
    const std::shared_ptr<TolvaneMcpTools> runner = tools;
    Json arguments = draftArguments(messages[index]);
    const Json envelope = co_await runner->call(tool, std::move(arguments));
    if (!self) co_return;
    // The bubble is looked up by index again because add may have reallocated the list during the
    // await.
    messages[index].busy = false;
    AssistantMessage outcome;
    // Only ok being exactly true counts as success. Otherwise the bubble is neither busy nor
    // marked done, so the user can try again.
    if (member(envelope, "ok") == Json(true)) {
        // The provider forgets the draft, so that later requests do not refer to one that is
        // closed.
        provider()->context().clearDraft();
        settled(member(*messages[index].data, "draft_id"));
    } else {
        outcome.failed = true;
    }
    // Runs after failed is set, because both describers choose their text by it.
    describe(envelope, outcome);
    add(std::move(outcome));
}

void ChatModel::settled(const Json& draft) {
    // Every bubble that shows the draft ends with it: posted or cancelled once, it acts no more.
    for (AssistantMessage& shown : messages) {
        // Ids are compared as text. A null draft matches nothing, which protects bubbles whose
        // data holds no draft id.
        if (shown.data && !draft.is_null() && jsonString(member(*shown.data, "draft_id")) == jsonString(draft)) {
            shown.done = true;
        }
    }
}

QCoro::Task<void> ChatModel::confirm(size_t index) {
    // Any draft, whatever its type, is confirmed by its id through this one tool.
    return settleDraft(index, "confirm_sale", [](const Json& envelope, AssistantMessage& outcome) {
        if (!outcome.failed) {
            outcome.text = text("تم تنفيذ العملية وتسجيلها مرة واحدة بنجاح.") + u'\n' + text("المرجع: ") +
                           LocalArabicAssistantProvider::draftReference(member(envelope, "data"));
        } else {
            // The tool's own error message is preferred; the fixed text is used only when the
            // envelope has none.
            const Json& message = member(member(envelope, "error"), "message");
            outcome.text = message.is_null() ? text("تعذر تنفيذ العملية بأمان") : plain(message);
        }
    });
}

QCoro::Task<void> ChatModel::cancelDraft(size_t index) {
    return settleDraft(index, "cancel_draft", [](const Json&, AssistantMessage& outcome) {
        outcome.text = outcome.failed ? text("تعذر إلغاء المسودة.") : text("ألغيت المسودة ولم تُسجّل أي حركة مالية.");
    });
}

// One button for both directions: while listening it stops, otherwise it sets up the recognizer,
// looks for an Arabic locale and starts. Each failed step leaves its reason in voiceStatus and
// ends without listening.
QCoro::Task<void> ChatModel::toggleListening() {
    QPointer<ChatModel> self(this);
    SpeechRecognizer& recognizer = recognizer_;
    if (listening) {
        co_await recognizer.stop();
        if (!self) co_return;
        listening = false;
        Q_EMIT changed();
        co_return;
    }
    // Opens a new dictation, which may send once again.
    autoSent = false;
    // The handlers can be called after the page is gone, so they capture the guarded pointer and
    // not this. Any status other than "listening" ends the listening state and clears the notice.
    SpeechStatusHandler onStatus = [self](const QString& status) {
        if (!self) return;
        self->listening = status == QLatin1String("listening");
        self->voiceStatus = self->listening ? text("أستمع...") : QString();
        Q_EMIT self->changed();
    };
    SpeechErrorHandler onError = [self](const SpeechError& error) {
        if (!self) return;
        self->listening = false;
        self->voiceStatus = error.permanent ? text("الميكروفون غير متاح. يمكنك متابعة الكتابة.")
                                            : text("تعذر سماع الأمر، حاول مجددًا.");
        Q_EMIT self->changed();
    };
    const bool available = co_await recognizer.initialize(std::move(onStatus), std::move(onError));
    if (!self) co_return;
    if (!available) {
        voiceStatus = text("التعرف الصوتي غير متاح على هذا الجهاز. الكتابة ما زالت تعمل.");
        Q_EMIT changed();
        co_return;
    }
    const std::vector<SpeechLocale> locales = co_await recognizer.locales();
    if (!self) co_return;
    const std::optional<QString> locale = pickArabicLocale(locales);
    if (!locale) {
        voiceStatus = text("جهازك لا يملك العربية للإملاء. ثبّتها من إعدادات Google ← الصوت ← اللغات، أو اكتب الطلب بدل إملائه.");
        Q_EMIT changed();
        co_return;
    }
    // Set before listen is awaited, so the page shows the state at once; the status and error
    // handlers correct it afterwards.
    listening = true;
    voiceStatus = text("أستمع...");
    Q_EMIT changed();
    SpeechListenOptions options;
    options.localeId = *locale;
    options.partialResults = true;
    options.listenMode = SpeechListenMode::Confirmation;
    options.cancelOnError = true;
    options.pauseFor = std::chrono::seconds(4);
    options.listenFor = std::chrono::seconds(30);
    SpeechResultHandler onResult = [self](const SpeechResult& result) {
        if (self) self->onResult(result);
    };
    co_await recognizer.listen(std::move(options), std::move(onResult));
}

// Each partial result replaces the whole input. Partials "a" and "a b" followed by a final "a b"
// update the field three times and send once.
void ChatModel::onResult(const SpeechResult& result) {
    input.setText(result.recognizedWords);
    voiceStatus = result.finalResult ? text("معالجة...") : text("أستمع...");
    // A further final result in the same dictation still updates the text but is held back by
    // autoSent, and an empty one is never sent.
    const bool sendNow = result.finalResult && !result.recognizedWords.trimmed().isEmpty() && !autoSent;
    if (sendNow) {
        autoSent = true;
        listening = false;
    }
    Q_EMIT changed();
    // The dictated text goes out without a tap, once per dictation.
    if (sendNow) startDetached(send());
}

}  // namespace tpos
