/*
 * Sends one sentence to the remote interpreter and turns each outcome into a reply. A refusal
 * becomes a fixed text chosen by its code, another error becomes a connection message, and a
 * clarifying question is shown as it came. Otherwise the rewritten command goes through the local
 * provider shared with the chat, so the reply and any draft belong to the same conversation.
 */
#include "assistant/cloud_assistant.h"

#include <optional>

#include "account/account_errors.h"
#include "agent/assistant_api.h"

namespace tpos {

CloudRemoteAssistantProvider::CloudRemoteAssistantProvider(std::shared_ptr<LocalArabicAssistantProvider> local)
    : CloudRemoteAssistantProvider(std::move(local), AssistantApi::instance()) {}

CloudRemoteAssistantProvider::CloudRemoteAssistantProvider(std::shared_ptr<LocalArabicAssistantProvider> local,
                                                           AssistantApi& api)
    : local_(std::move(local)), api_(api) {}

QString CloudRemoteAssistantProvider::refusalText(const std::string& code) {
    if (code == "REMOTE_ASSISTANT_DISABLED") return QStringLiteral("المساعد السحابي غير مفعّل لحسابك.");
    if (code == "REMOTE_ASSISTANT_NOT_CONFIGURED") return QStringLiteral("المساعد السحابي غير متاح حاليًا.");
    if (code == "USAGE_LIMIT_REACHED") return QStringLiteral("وصلت إلى الحد الشهري لاستخدام المساعد السحابي.");
    if (code == "NOT_LINKED") return QStringLiteral("سجّل دخولك إلى حسابك أولًا من الإعدادات.");
    // A code outside the list still gets a readable text, and the code itself is not shown.
    return QStringLiteral("تعذر تنفيذ الطلب عبر المساعد السحابي.");
}

QCoro::Task<AssistantReply> CloudRemoteAssistantProvider::send(QString text) {
    // Held for the whole request, so a page closed meanwhile leaves the rules something to run on.
    const std::shared_ptr<LocalArabicAssistantProvider> local = local_;
    // Exactly one of the two is set after the try block, so result may be dereferenced once
    // failure is ruled out.
    std::optional<AssistantRemoteResult> result;
    std::optional<QString> failure;
    try {
        result = co_await api_.interpret(text.toStdString());
    } catch (const AccountException& e) {
        failure = refusalText(e.error());
    } catch (...) {
        failure = QStringLiteral("تعذر الوصول إلى المساعد السحابي، تحقق من الإنترنت.");
    }
    if (failure) co_return AssistantReply::failure(*failure);
    // The question wins over a command when both arrive, so nothing runs before the user has
    // answered.
    if (result->clarification && !result->clarification->empty())
        co_return AssistantReply::answer(QString::fromStdString(*result->clarification));
    if (!result->command || result->command->empty())
        co_return AssistantReply::failure(QStringLiteral("تعذر على المساعد السحابي فهم الطلب أيضًا."));
    AssistantReply reply = co_await local->send(QString::fromStdString(*result->command), RequestOrigin::cloud);
    // The prefix goes on failed replies too.
    reply.message = QStringLiteral("عبر المساعد السحابي: ") + reply.message;
    co_return reply;
}

}  // namespace tpos
