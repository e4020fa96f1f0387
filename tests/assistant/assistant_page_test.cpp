// The chat page driven by keyboard and mouse offscreen, signed in on the platform server with its
// scripted model, over the real tool set on a small shop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolButton>

#include "account/auth_service.h"
#include "account/session_store.h"
#include "assistant/assistant_page.h"
#include "assistant_fixture.h"
#include "chat_fixture.h"
#include "common/async.h"
#include "database/app_database.h"
#include "support/fake_speech_recognizer.h"
#include "support/temp_db.h"
#include "ui/form_parts.h"
#include "support/widget_driver.h"
#include "ui/scan_guard.h"
#include "ui/sheet_dialog.h"
#include "ui/scan_guard.h"
#include "support/widget_driver.h"
#include "support/fake_scanner_feedback.h"
#include "ui/theme.h"

namespace tpos::test {
namespace {

// Clicks the box of a check box, on whichever side the writing direction puts it.
void clickBox(QCheckBox* box) {
    QStyleOptionButton option;
    option.initFrom(box);
    QTest::mouseClick(box, Qt::LeftButton, {}, box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).center());
}

class AssistantPageTest : public AssistantPlatformTest {
protected:
    AssistantPageTest() {
        auto seed = [](Db& db) {
            seedChatShop(db);
            return 0;
        };
        wait(AppDatabase::instance().run(std::move(seed)));
        auto recognizer = std::make_unique<FakeSpeechRecognizer>();
        speech = recognizer.get();
        SpeechRecognizer::install(std::move(recognizer));
        theme::apply(*qApp);
        window.resize(1000, 760);
        window.setLayoutDirection(Qt::RightToLeft);
        page = new AssistantPage(*account, *api, &window);
        page->resize(window.size());
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The settings are read when the page opens.
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->model()->remoteSettings.has_value(); }));
    }
    ~AssistantPageTest() override {
        delete page;  // it cancels the recogniser, which goes next
        SpeechRecognizer::install(nullptr);
    }

    ChatModel& chat() { return *page->model(); }
    // Types the text key by key into the request field (QTest's own typing knows only ASCII).
    void type(const QString& text) {
        page->input()->setFocus();
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(page->input(), &press);
            QApplication::sendEvent(page->input(), &release);
        }
    }
    void request(const QString& text) {
        type(text);
        QTest::keyClick(page->input(), Qt::Key_Return);
    }
    bool idle() {
        return QTest::qWaitFor([&] {
            if (chat().busy) return false;
            for (const AssistantMessage& m : chat().messages)
                if (m.busy) return false;
            return true;
        });
    }
    template <class T>
    T* in(QWidget* parent, const char* name) {
        return parent->findChild<T*>(QString::fromLatin1(name));
    }
    ChatBubble* bubble(size_t index) { return page->bubbles().at(index); }
    QString textOf(size_t index) { return in<PlainTextView>(bubble(index), "bubbleText")->text(); }
    void screenshot(const QString& name) {
        if (!qEnvironmentVariableIsSet("TPOS_SCREENSHOTS")) return;
        QTest::qWait(400);
        window.grab().save(qEnvironmentVariable("TPOS_SCREENSHOTS") + "/" + name);
    }

    QWidget window;
    AssistantPage* page = nullptr;
    FakeSpeechRecognizer* speech = nullptr;
};

// A fast typist's keys land in the request as typed (typistGaps: about 115 ms, about one in seven
// 20-44 ms, now and then two of those in a row), with the window's scan guard on.
TEST_F(AssistantPageTest, AFastTypistsKeysLandInTheRequestAsTyped) {
    FakeScannerFeedback feedback;
    ScanGuard::instance().feedback = &feedback;
    ScanGuard::instance().install();
    wait(AppDatabase::instance().run([](Db&) {}));  // the guard's settings are read
    QApplication::setActiveWindow(&window);
    page->input()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == page->input(); }));
    WindowKeys keys(&window);
    const size_t messages = chat().messages.size();
    keys.typeAsAFastTypist(page->input());
    EXPECT_TRUE(feedback.calls.empty());
    EXPECT_EQ(chat().messages.size(), messages);  // nothing sent
    ScanGuard::instance().resetForTesting();
}

TEST_F(AssistantPageTest, ATypedSaleShowsItsDraftAndConfirmingPostsItOnce) {
    EXPECT_EQ(in<QLabel>(page, "modeLabel")->text(), QStringLiteral("محلي • دون إنترنت"));
    ASSERT_EQ(page->bubbles().size(), 1u);
    EXPECT_EQ(textOf(0), QString::fromUtf8(kChatGreeting));

    // Spaces only: nothing is sent.
    request(QStringLiteral("   "));
    EXPECT_EQ(chat().messages.size(), 1u);

    // A chip asks its question.
    QList<QPushButton*> chips = page->findChildren<QPushButton*>(QStringLiteral("suggestionChip"));
    ASSERT_EQ(chips.size(), 5);
    QTest::mouseClick(chips[0], Qt::LeftButton);
    ASSERT_TRUE(idle());
    ASSERT_EQ(page->bubbles().size(), 3u);
    EXPECT_EQ(textOf(1), QStringLiteral("قديش ربحت اليوم؟"));
    EXPECT_EQ(textOf(2), QStringLiteral("الربح للفترة المطلوبة: 4.50\nالمبيعات: 20.00 • الكلفة: 12.50 • المصروف: 3.00"));

    type(QStringLiteral("بيع سامي 2 سكر واصل 5"));
    QTest::keyClick(page->input(), Qt::Key_Return);
    EXPECT_TRUE(page->input()->text().isEmpty());  // cleared as soon as it is sent
    ASSERT_TRUE(idle());
    ASSERT_EQ(page->bubbles().size(), 5u);
    ChatBubble* draft = bubble(4);
    EXPECT_EQ(textOf(4), QStringLiteral("حضّرت مسودة البيع. راجع التفاصيل ثم أكّد التنفيذ."));
    EXPECT_EQ(in<PlainTextView>(draft, "previewText")->text(),
              QStringLiteral("الحساب: سامي\n• سكر: 2.0 كيلوغرام × 4.0\n  المخزون: 95.0 ← 93.0\nالإجمالي: 8.0\n"
                             "المدفوع: 5.0 • الباقي: 3.0"));
    auto* confirm = in<QPushButton>(draft, "confirmDraftButton");
    EXPECT_EQ(confirm->text(), QStringLiteral("تأكيد التنفيذ"));
    EXPECT_TRUE(confirm->isEnabled());
    EXPECT_FALSE(in<QPushButton>(draft, "cloudRetryButton")->isVisible());
    EXPECT_LE(draft->width(), 620);
    screenshot("chat-page.png");

    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(idle());
    ASSERT_EQ(page->bubbles().size(), 6u);
    const std::string draftId = jsonString((*chat().messages[4].data)["draft_id"]);
    const Json number = value("SELECT s.invoice_no FROM assistant_operations o JOIN sales s ON s.id = o.entity_id "
                              "WHERE o.request_id = 'assistant:" + draftId + "'");
    EXPECT_EQ(textOf(5), QStringLiteral("تم تنفيذ العملية وتسجيلها مرة واحدة بنجاح.\nالمرجع: ") +
                             QString::fromStdString(jsonString(number)));
    EXPECT_EQ(confirm->text(), QStringLiteral("انتهت المسودة"));
    EXPECT_FALSE(confirm->isEnabled());
    EXPECT_FALSE(in<QPushButton>(draft, "cancelDraftButton")->isEnabled());
    EXPECT_EQ(value("SELECT COUNT(*) FROM sales"), 2);
    EXPECT_EQ(value("SELECT total || ' ' || paid || ' ' || customer_id FROM sales ORDER BY id DESC LIMIT 1"), "8.0 5.0 1");
    // The conversation no longer holds the draft.
    EXPECT_FALSE(chat().provider()->context().draftId);
    screenshot("chat-page-confirmed.png");
}

// The message bar lies over the bottom of the window for its 4 s, yet a click there reaches what
// lies under it: the request field takes the focus from the draft's confirm button, so the Space
// typed next goes into the field and confirms nothing.
TEST_F(AssistantPageTest, AClickUnderTheMessageBarReachesTheRequestField) {
    const Json salesBefore = value("SELECT COUNT(*) FROM sales");
    request(QStringLiteral("بيع سامي 2 سكر واصل 5"));
    ASSERT_TRUE(idle());
    auto* confirm = in<QPushButton>(page->bubbles().back(), "confirmDraftButton");
    ASSERT_NE(confirm, nullptr);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    confirm->setFocus();
    showNotice(page, ScanGuard::refusalText());
    auto* bar = window.findChild<QLabel*>(QStringLiteral("messageBar"));
    ASSERT_TRUE(bar != nullptr && bar->isVisible());
    const QRect barAt(bar->mapTo(&window, QPoint()), bar->size());
    const QRect fieldAt(page->input()->mapTo(&window, QPoint()), page->input()->size());
    const QRect both = barAt.intersected(fieldAt);
    ASSERT_FALSE(both.isEmpty());  // the bar lies over the field
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, both.center());
    EXPECT_TRUE(page->input()->hasFocus());
    WindowKeys(&window).type(QStringLiteral(" "));
    test::screenshot(QStringLiteral("chat-clicked-under-message.png"));
    EXPECT_EQ(page->input()->text(), QStringLiteral(" "));
    EXPECT_TRUE(confirm->isEnabled());
    EXPECT_EQ(value("SELECT COUNT(*) FROM sales"), salesBefore);
    EXPECT_EQ(visibleMessage(page), ScanGuard::refusalText());  // still shown, for its time
}

// A cash sale grown by a typed follow-up stays paid in full, and the typed confirmation posts what
// the last draft bubble shows.
TEST_F(AssistantPageTest, ATypedFollowUpGrowsTheCashSaleItShows) {
    request(QStringLiteral("بيع 2 سكر"));
    ASSERT_TRUE(idle());
    request(QStringLiteral("زيد 2 رز"));
    ASSERT_TRUE(idle());
    ASSERT_EQ(page->bubbles().size(), 5u);
    ASSERT_EQ(textOf(4), QStringLiteral("تم تحديث نفس المسودة. راجعها ثم أكّد التنفيذ."));
    const QString preview = in<PlainTextView>(bubble(4), "previewText")->text();
    EXPECT_TRUE(preview.endsWith(QStringLiteral("الإجمالي: 24.0\nالمدفوع: 24.0 • الباقي: 0.0"))) << preview.toStdString();
    screenshot("chat-follow-up.png");

    request(QStringLiteral("اكد"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(value("SELECT total || ' ' || paid || ' ' || COALESCE(customer_id, '-') || ' ' || "
                    "(SELECT COUNT(*) FROM sale_items WHERE sale_id = sales.id) FROM sales ORDER BY id DESC LIMIT 1"),
              "24.0 24.0 - 2");
}

// Once a later sentence has updated a draft, only the bubble that shows it now confirms or cancels
// it: the older bubble's buttons keep their labels and no longer act, by keys or otherwise.
TEST_F(AssistantPageTest, OnlyTheNewestBubbleOfAnUpdatedDraftActsOnIt) {
    const Json salesBefore = value("SELECT COUNT(*) FROM sales");
    request(QStringLiteral("بيع 2 سكر"));
    ASSERT_TRUE(idle());
    request(QStringLiteral("زيد 2 رز"));
    ASSERT_TRUE(idle());
    ASSERT_EQ(page->bubbles().size(), 5u);
    auto* olderConfirm = in<QPushButton>(bubble(2), "confirmDraftButton");
    auto* olderCancel = in<QPushButton>(bubble(2), "cancelDraftButton");
    auto* newerConfirm = in<QPushButton>(bubble(4), "confirmDraftButton");
    ASSERT_TRUE(olderConfirm && olderCancel && newerConfirm);
    ASSERT_TRUE(QTest::qWaitFor([&] { return newerConfirm->isVisible(); }));  // a new bubble shows after a turn
    EXPECT_EQ(olderConfirm->text(), QStringLiteral("تأكيد التنفيذ"));
    EXPECT_EQ(olderCancel->text(), QStringLiteral("إلغاء"));
    EXPECT_FALSE(olderConfirm->isEnabled());
    EXPECT_FALSE(olderCancel->isEnabled());
    EXPECT_TRUE(newerConfirm->isEnabled());
    screenshot("chat-superseded-draft.png");

    QTest::keyClick(olderConfirm, Qt::Key_Space);
    QTest::keyClick(olderCancel, Qt::Key_Space);
    startDetached(chat().cancelDraft(2));  // the page's own call refuses the older bubble too
    ASSERT_TRUE(idle());
    EXPECT_EQ(chat().messages.size(), 5u);
    EXPECT_EQ(value("SELECT COUNT(*) FROM sales"), salesBefore);

    // Tab from the request field passes over the older buttons to the newest confirm (the window's
    // own focus, which moves whether or not the window is active).
    page->input()->setFocus();
    for (int i = 0; i < 12 && window.focusWidget()->objectName() != QStringLiteral("confirmDraftButton"); ++i)
        QTest::keyClick(window.focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(window.focusWidget(), newerConfirm) << window.focusWidget()->objectName().toStdString();
    QTest::keyClick(newerConfirm, Qt::Key_Space);
    ASSERT_TRUE(idle());
    EXPECT_EQ(value("SELECT COUNT(*) FROM sales"), jsonInt(salesBefore) + 1);
    EXPECT_EQ(value("SELECT total || ' ' || paid || ' ' || COALESCE(customer_id, '-') || ' ' || "
                    "(SELECT GROUP_CONCAT(line) FROM (SELECT product_id || 'x' || quantity AS line FROM sale_items "
                    "WHERE sale_id = sales.id ORDER BY id)) "
                    "FROM sales ORDER BY id DESC LIMIT 1"),
              "24.0 24.0 - " + std::to_string(kChatSugar) + "x2.0," + std::to_string(kChatRice) + "x2.0");
    EXPECT_EQ(newerConfirm->text(), QStringLiteral("انتهت المسودة"));
    EXPECT_FALSE(olderConfirm->isEnabled());
}

// A draft settled by a typed word ends every bubble that shows it: their buttons read
// "انتهت المسودة" and act no more, so nothing is posted, and no success is said, again.
TEST_F(AssistantPageTest, ADraftSettledByATypedWordEndsItsBubbles) {
    const long long salesBefore = jsonInt(value("SELECT COUNT(*) FROM sales"));
    struct Case {
        const char* word;
        long long posted;  // sales posted by the cases so far
    };
    for (const Case& c : {Case{"اكد", 1}, Case{"الغاء", 1}}) {
        SCOPED_TRACE(c.word);
        const size_t first = page->bubbles().size();
        request(QStringLiteral("بيع 2 سكر"));
        ASSERT_TRUE(idle());
        request(QStringLiteral("زيد 2 رز"));  // the same draft, shown again below
        ASSERT_TRUE(idle());
        request(QString::fromUtf8(c.word));
        ASSERT_TRUE(idle());
        ASSERT_EQ(page->bubbles().size(), first + 6);
        const size_t messages = chat().messages.size();
        for (const size_t shown : {first + 1, first + 3}) {
            auto* confirm = in<QPushButton>(bubble(shown), "confirmDraftButton");
            ASSERT_NE(confirm, nullptr);
            EXPECT_EQ(confirm->text(), QStringLiteral("انتهت المسودة"));
            EXPECT_FALSE(confirm->isEnabled());
            EXPECT_FALSE(in<QPushButton>(bubble(shown), "cancelDraftButton")->isEnabled());
            startDetached(chat().confirm(shown));  // the page's own call does nothing either
            startDetached(chat().cancelDraft(shown));
        }
        ASSERT_TRUE(idle());
        EXPECT_EQ(chat().messages.size(), messages);
        EXPECT_EQ(value("SELECT COUNT(*) FROM sales"), salesBefore + c.posted);
    }
}

TEST_F(AssistantPageTest, TheCloudRetryFollowsTheSwitchAndIsNeverOfferedTwice) {
    request(QStringLiteral("قديش معي"));
    ASSERT_TRUE(idle());
    ASSERT_EQ(page->bubbles().size(), 3u);
    EXPECT_TRUE(chat().messages[2].failed);
    EXPECT_EQ(chat().messages[2].retryText, QStringLiteral("قديش معي"));
    auto* retry = in<QPushButton>(bubble(2), "cloudRetryButton");
    EXPECT_FALSE(retry->isVisible());

    // The sheet switches the cloud assistant on; the earlier failed reply now offers the retry.
    QTest::mouseClick(in<QToolButton>(page, "cloudButton"), Qt::LeftButton);
    RemoteAssistantSheet* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = window.findChild<RemoteAssistantSheet*>()) && sheet->isVisible(); }));
    EXPECT_EQ(in<QLabel>(sheet, "cloudUsage")->text(), QStringLiteral("الاستخدام هذا الشهر: 0 من 500"));
    auto* toggle = in<QCheckBox>(sheet, "cloudSwitch");
    EXPECT_FALSE(toggle->isChecked());
    clickBox(toggle);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat().cloudEnabled() && !sheet->busy; }));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(in<QLabel>(page, "modeLabel")->text(), QStringLiteral("محلي + سحابي"));
    QTest::keyClick(window.findChild<SheetDialog*>(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.findChild<SheetDialog*>() == nullptr; }));
    EXPECT_TRUE(retry->isVisible());

    model->queueInterpretation("قديش معي بالصندوق", nullptr);
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(idle());
    ASSERT_EQ(page->bubbles().size(), 4u);  // no user message for a retry
    EXPECT_EQ(textOf(3), QStringLiteral("عبر المساعد السحابي: رصيد الصندوق الحالي: 267.00"));
    EXPECT_EQ(model->requests.back().body, (Json{{"text", "قديش معي"}}));

    // A failed cloud reply is not offered again.
    model->queueInterpretation("", "");
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(idle());
    ASSERT_EQ(page->bubbles().size(), 5u);
    EXPECT_TRUE(chat().messages[4].failed);
    EXPECT_FALSE(chat().messages[4].retryText);
    EXPECT_FALSE(in<QPushButton>(bubble(4), "cloudRetryButton")->isVisible());
}

TEST_F(AssistantPageTest, AFinalDictationIsSentOnce) {
    QTest::mouseClick(in<QToolButton>(page, "micButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return speech->listening; }));
    EXPECT_TRUE(chat().listening);
    EXPECT_EQ(in<QLabel>(page, "voiceStatus")->text(), QStringLiteral("أستمع..."));
    EXPECT_EQ(in<QToolButton>(page, "micButton")->toolTip(), QStringLiteral("إيقاف الاستماع"));
    ASSERT_TRUE(speech->lastListen);
    EXPECT_EQ(speech->lastListen->localeId, QStringLiteral("ar_LB"));
    EXPECT_EQ(speech->lastListen->pauseFor, std::chrono::seconds(4));
    EXPECT_EQ(speech->lastListen->listenFor, std::chrono::seconds(30));
    EXPECT_TRUE(speech->lastListen->cancelOnError);
    EXPECT_TRUE(speech->lastListen->partialResults);

    speech->hear(QStringLiteral("قديش"), false);
    EXPECT_EQ(page->input()->text(), QStringLiteral("قديش"));
    speech->hear(QStringLiteral("قديش ربحت اليوم"), true);
    ASSERT_TRUE(idle());
    ASSERT_EQ(chat().messages.size(), 3u);
    EXPECT_EQ(chat().messages[1].text, QStringLiteral("قديش ربحت اليوم"));
    EXPECT_FALSE(chat().listening);
    // A later final result of the same dictation only fills the field.
    speech->hear(QStringLiteral("قديش ربحت امبارح"), true);
    ASSERT_TRUE(idle());
    EXPECT_EQ(chat().messages.size(), 3u);
    EXPECT_EQ(page->input()->text(), QStringLiteral("قديش ربحت امبارح"));

    speech->available = false;
    QTest::mouseClick(in<QToolButton>(page, "micButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chat().voiceStatus.startsWith(QStringLiteral("معالجة")); }));
    EXPECT_EQ(in<QLabel>(page, "voiceStatus")->text(), QStringLiteral("التعرف الصوتي غير متاح على هذا الجهاز. الكتابة ما زالت تعمل."));
}

TEST_F(AssistantPageTest, WithoutAnAccountTheCloudSheetOnlyAsksToSignIn) {
    AccountService signedOut(std::make_unique<MemorySessionStore>(), AuthService::instance());
    auto* other = new AssistantPage(signedOut, *api, &window);
    other->resize(window.size());
    other->show();
    QTest::mouseClick(in<QToolButton>(other, "cloudButton"), Qt::LeftButton);
    EXPECT_EQ(visibleMessage(other), QStringLiteral("سجّل دخولك إلى حسابك أولًا من الإعدادات."));
    EXPECT_EQ(window.findChild<SheetDialog*>(), nullptr);
    delete other;
}

TEST(RemoteAssistantSheetTest, TheSwitchGoesBackWhenChangingFails) {
    QWidget window;
    AssistantSettings configured;
    configured.configured = true;
    configured.monthlyLimit = 50;
    configured.usedThisPeriod = 7;
    int calls = 0;
    auto* sheet = new RemoteAssistantSheet(configured, [&calls](bool) -> QCoro::Task<void> {
        ++calls;
        throw std::runtime_error("refused");
        co_return;
    }, &window);
    window.setLayoutDirection(Qt::RightToLeft);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* toggle = sheet->findChild<QCheckBox*>(QStringLiteral("cloudSwitch"));
    clickBox(toggle);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->busy; }));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("cloudUsage"))->text(), QStringLiteral("الاستخدام هذا الشهر: 7 من 50"));

    RemoteAssistantSheet missing(AssistantSettings{}, [](bool) -> QCoro::Task<void> { co_return; });
    EXPECT_EQ(missing.findChild<QCheckBox*>(), nullptr);
    EXPECT_EQ(missing.findChild<QLabel*>(QStringLiteral("cloudMissing"))->text(), QStringLiteral("غير متاح حاليًا."));
}

TEST(ChatPreviewTest, DraftPreviews) {
    const struct {
        Json preview;
        const char* text;
    } cases[] = {
        {Json{{"supplier", Json{{"name", "سامي"}}},
              {"items", Json::array({Json{{"product_name", "رز"}, {"quantity", 5.0}, {"unit", "كيس"}, {"cost_price", 5.0},
                                          {"stock_before", 40.0}, {"stock_after", 45.0}}})},
              {"total", 25.0}, {"paid", 0.0}, {"remaining", 25.0}, {"cashbox_before", 267.0}, {"cashbox_after", 267.0}},
         "الحساب: سامي\n• رز: 5.0 كيس × 5.0\n  المخزون: 40.0 ← 45.0\nالإجمالي: 25.0\nالمدفوع: 0.0 • الباقي: 25.0\n"
         "الصندوق: 267.0 ← 267.0"},
        {Json{{"customer", nullptr}, {"party", Json{{"name", "ليلى"}}}, {"amount", 30.0}, {"balance_before", 150.0},
              {"balance_after", 120.0}},
         "الحساب: ليلى\nالمبلغ: 30.0\nالرصيد: 150.0 ← 120.0"},
        {Json("نص"), "\"نص\""},
        {Json::object(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(draftPreviewText(c.preview).toStdString(), c.text);
}

// Each answer, draft buttons and all, ends up wholly in view however late its bubble is laid out.
TEST_F(AssistantPageTest, TheListFollowsItsNewestBubble) {
    auto* list = page->findChild<QScrollArea*>(QStringLiteral("messageList"));
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < 4; ++i) {
        request(QStringLiteral("بيع سامي 2 سكر واصل 5"));
        ASSERT_TRUE(idle());
        ChatBubble* newest = page->bubbles().back();
        EXPECT_TRUE(QTest::qWaitFor([&] {
            const QRect shown(newest->mapTo(list->viewport(), QPoint(0, 0)), newest->size());
            return list->viewport()->rect().contains(shown);
        })) << "after request " << i;
    }
    EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
}

}  // namespace
}  // namespace tpos::test
