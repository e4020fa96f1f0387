// The chat's cloud fallback over real HTTP to the platform, whose scripted model rewrites the
// sentence; the local rules then run the command on the shop.
#include <gtest/gtest.h>

#include "assistant/cloud_assistant.h"
#include "assistant_fixture.h"
#include "chat_fixture.h"
#include "database/app_database.h"
#include "support/temp_db.h"
#include "tools/mcp_tools.h"

namespace tpos::test {
namespace {

// The cloud provider gets the same local provider the tests can also address directly, so a draft
// prepared through one is held in the conversation of the other. The platform and its scripted
// model come from the base fixture.
class CloudAssistantTest : public AssistantPlatformTest {
protected:
    CloudAssistantTest() {
        auto seed = [](Db& db) {
            seedChatShop(db);
            return 0;
        };
        wait(AppDatabase::instance().run(std::move(seed)));
        local = std::make_shared<LocalArabicAssistantProvider>(std::make_shared<TolvaneMcpTools>());
        cloud = std::make_unique<CloudRemoteAssistantProvider>(local, *api);
    }
    AssistantReply ask(const char* text) { return wait(cloud->send(QString::fromUtf8(text))); }

    std::shared_ptr<LocalArabicAssistantProvider> local;
    std::unique_ptr<CloudRemoteAssistantProvider> cloud;
};

const char* kReview = "عبر المساعد السحابي: راجع المسودة ثم اضغط «تأكيد التنفيذ» أو «إلغاء».";

TEST_F(CloudAssistantTest, TheRewrittenCommandRunsThroughTheLocalRulesButPostsNothing) {
    // Without this the platform refuses the request, as the first step of the next test shows.
    enableAssistant();
    // A clarification wins over a command, and nothing runs.
    model->queueInterpretation("بيع 2 سكر", "أي سكر تقصد؟");
    AssistantReply reply = ask("بعلي كيلوين سكر");
    EXPECT_EQ(reply.message, QStringLiteral("أي سكر تقصد؟"));
    EXPECT_FALSE(reply.failed);
    EXPECT_FALSE(reply.data);
    // The request body is the sentence alone; nothing from the shop is added to it.
    EXPECT_EQ(model->requests.back().body, (Json{{"text", "بعلي كيلوين سكر"}}));
    EXPECT_EQ(value("SELECT COUNT(*) FROM assistant_drafts"), 0);

    model->queueInterpretation("بيع 2 سكر", "");
    reply = ask("بعلي كيلوين سكر");
    EXPECT_EQ(reply.message, QStringLiteral("عبر المساعد السحابي: حضّرت مسودة البيع. راجع التفاصيل ثم أكّد التنفيذ."));
    EXPECT_FALSE(reply.failed);
    ASSERT_TRUE(reply.data);
    // Kept whole, with its total of 2 x 4 = 8, to compare with what later replies show.
    const Json draft = *reply.data;
    EXPECT_EQ(draft["type"], "sale");
    EXPECT_EQ(draft["preview"]["total"], 8.0);

    // A confirm or cancel word from the platform shows the held draft again and changes nothing.
    for (const char* command : {"اكد", "الغاء"}) {
        // If the platform's word counted as the user's, a misread sentence could post or drop a
        // sale. So the reply must carry the same draft and be neither failed nor executed.
        model->queueInterpretation(command, nullptr);
        reply = ask("خلص تمام");
        EXPECT_EQ(reply.message, QString::fromUtf8(kReview)) << command;
        EXPECT_EQ(reply.data, draft) << command;
        EXPECT_FALSE(reply.failed);
        EXPECT_FALSE(reply.executed);
    }
    EXPECT_EQ(value("SELECT status FROM assistant_drafts"), "pending");
    EXPECT_EQ(value("SELECT COUNT(*) FROM sales"), 1);

    // The user's own word posts it.
    EXPECT_TRUE(wait(local->send(QStringLiteral("اكد"))).executed);
    EXPECT_EQ(value("SELECT COUNT(*) FROM sales"), 2);
    // With the draft posted, nothing is held, so the same word now gets the local rules' own
    // refusal behind the cloud prefix instead of the review text.
    model->queueInterpretation("اكد", nullptr);
    reply = ask("اكد");
    EXPECT_EQ(reply.message, QStringLiteral("عبر المساعد السحابي: لا توجد مسودة معلقة لتأكيدها."));
    EXPECT_TRUE(reply.failed);

    model->queueInterpretation("", "");
    reply = ask("؟؟");
    EXPECT_EQ(reply.message, QStringLiteral("تعذر على المساعد السحابي فهم الطلب أيضًا."));
    EXPECT_TRUE(reply.failed);
    model->queueInterpretation(nullptr, nullptr);
    EXPECT_EQ(ask("؟؟").message, QStringLiteral("تعذر على المساعد السحابي فهم الطلب أيضًا."));
    // Here the platform does answer with a command, but one the local rules cannot read: their
    // message comes through with the prefix, unlike after the null answer above.
    model->queueInterpretation("كلام بلا معنى", nullptr);
    reply = ask("كلام");
    EXPECT_EQ(reply.message, QStringLiteral("عبر المساعد السحابي: لم أفهم الطلب بدقة. يمكنك السؤال عن المخزون أو الحسابات "
                                            "أو إنشاء مسودة بيع أو شراء."));
    EXPECT_TRUE(reply.failed);
}

TEST_F(CloudAssistantTest, RefusalsAndALostConnection) {
    // Checks what the refusals share, a failed reply without a draft, and hands back the text in
    // which they differ.
    auto failure = [&](const char* text) {
        const AssistantReply reply = ask(text);
        EXPECT_TRUE(reply.failed);
        EXPECT_FALSE(reply.data);
        return reply.message.toStdString();
    };
    EXPECT_EQ(failure("كم الربح"), "المساعد السحابي غير مفعّل لحسابك.");
    enableAssistant();
    // A limit of 0 is used up at once; 500 then lets the next requests through to the scripted
    // model.
    platform->options().assistantMonthlyLimit = 0;
    EXPECT_EQ(failure("كم الربح"), "وصلت إلى الحد الشهري لاستخدام المساعد السحابي.");
    platform->options().assistantMonthlyLimit = 500;
    model->queueError("NOT_LINKED");
    EXPECT_EQ(failure("كم الربح"), "سجّل دخولك إلى حسابك أولًا من الإعدادات.");
    model->queueError();
    EXPECT_EQ(failure("كم الربح"), "تعذر تنفيذ الطلب عبر المساعد السحابي.");
    // This step and the next are not undone, so they come after the ones that need the model's
    // answer.
    platform->setModelBackend(nullptr);
    EXPECT_EQ(failure("كم الربح"), "المساعد السحابي غير متاح حاليًا.");
    platform->stopListening();
    EXPECT_EQ(failure("كم الربح"), "تعذر الوصول إلى المساعد السحابي، تحقق من الإنترنت.");
}

}  // namespace
}  // namespace tpos::test
