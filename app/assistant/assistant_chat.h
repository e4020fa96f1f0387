#pragma once
// What the chat page decides, without its widgets: the messages, the running request, dictation,
// the cloud assistant's settings, and the confirm and cancel buttons of draft bubbles. The page
// draws it; tests drive it directly.
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "agent/assistant_api.h"
#include "agent/assistant_input.h"
#include "assistant/cloud_assistant.h"
#include "assistant/local_assistant.h"
#include "common/json.h"

namespace tpos {

class AccountService;
class TolvaneMcpTools;

// One chat bubble.
struct AssistantMessage {
    bool fromUser = false;
    QString text;
    std::optional<Json> data;          // the draft of a draft reply
    bool failed = false;
    std::optional<QString> retryText;  // the request of a failed local reply, for the cloud retry
    bool busy = false;                 // its confirm or cancel call is running
    bool done = false;                 // its draft was confirmed or cancelled, here or by a typed word
    bool superseded = false;           // a newer bubble shows the same draft: only that one acts on it
};

// The preview of a draft as lines of text: the party, two lines per item, the totals, the amount,
// the balance and the cash box, each only when its source is there.
QString draftPreviewText(const Json& value);

inline constexpr const char* kChatGreeting =
    "مرحبًا. أستطيع قراءة المخزون والحسابات والخزينة، وتحضير عمليات البيع والشراء والدفعات للمراجعة قبل تنفيذها.";

class ChatModel : public QObject {
    Q_OBJECT
public:
    ChatModel(AccountService& account, AssistantApi& api, SpeechRecognizer& recognizer = SpeechRecognizer::instance(),
              QObject* parent = nullptr);
    // Cancels the recogniser; replies that arrive later are dropped.
    ~ChatModel() override;

    std::vector<AssistantMessage> messages;
    bool busy = false;
    bool listening = false;
    QString voiceStatus;
    bool autoSent = false;
    std::optional<AssistantSettings> remoteSettings;
    // The request field, which send reads and empties and dictation writes.
    DictationField input;

    std::shared_ptr<TolvaneMcpTools> tools;
    std::shared_ptr<LocalArabicAssistantProvider> provider();
    std::shared_ptr<CloudRemoteAssistantProvider> remoteProvider();
    // Before the first request: a provider over another tool call (tests record the calls).
    void setProvider(std::shared_ptr<LocalArabicAssistantProvider> provider) { provider_ = std::move(provider); }

    bool cloudEnabled() const { return remoteSettings && remoteSettings->enabled; }
    // The cloud retry under this message.
    bool offersCloudRetry(const AssistantMessage& message) const { return message.retryText && cloudEnabled(); }
    QString modeLabel() const;
    bool signedIn() const;

    // Reads the settings while an account is signed in; a failure leaves them as they were.
    QCoro::Task<void> loadRemoteSettings();
    // Switches the cloud assistant and reads the settings again; throws on failure.
    QCoro::Task<void> setRemoteEnabled(bool enabled);

    QCoro::Task<void> send();
    QCoro::Task<void> sendSuggestion(QString text);
    QCoro::Task<void> sendViaCloud(size_t index);
    QCoro::Task<void> confirm(size_t index);
    QCoro::Task<void> cancelDraft(size_t index);
    QCoro::Task<void> toggleListening();

    AccountService& account;
    AssistantApi& api;

Q_SIGNALS:
    void changed();
    // A message was added: the list goes to its end.
    void scrollToEnd();

private:
    void add(AssistantMessage message);
    // Calls the confirm or cancel tool on the draft of one bubble; the envelope goes to the
    // caller's outcome, which answers in a new message.
    QCoro::Task<void> settleDraft(size_t index, const char* tool,
                                  std::function<void(const Json& envelope, AssistantMessage& outcome)> describe);
    void onResult(const SpeechResult& result);
    // The draft was confirmed or cancelled: every bubble of it is done.
    void settled(const Json& draft);

    SpeechRecognizer& recognizer_;
    std::shared_ptr<LocalArabicAssistantProvider> provider_;
    std::shared_ptr<CloudRemoteAssistantProvider> remoteProvider_;
};

}  // namespace tpos
