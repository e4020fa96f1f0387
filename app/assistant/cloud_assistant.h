#pragma once
// The chat's cloud fallback: a sentence the local rules could not read goes to the platform, whose
// language model only rewrites it into a command for the same local rules, or asks the user a
// clarifying question. The platform sees the sentence and nothing of the shop's data.
#include <QString>

#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "assistant/local_assistant.h"

namespace tpos {

class AssistantApi;

class CloudRemoteAssistantProvider {
public:
    // Shares the local provider, and so the conversation, with the chat page.
    explicit CloudRemoteAssistantProvider(std::shared_ptr<LocalArabicAssistantProvider> local);
    CloudRemoteAssistantProvider(std::shared_ptr<LocalArabicAssistantProvider> local, AssistantApi& api);

    // Never fails: every failure becomes a failed reply. The rewritten command runs through the
    // local rules as a cloud sentence, which prepares and changes drafts but never posts or
    // cancels one.
    QCoro::Task<AssistantReply> send(QString text);

    // The Arabic text of a platform refusal with this code.
    static QString refusalText(const std::string& code);

private:
    std::shared_ptr<LocalArabicAssistantProvider> local_;
    AssistantApi& api_;
};

}  // namespace tpos
