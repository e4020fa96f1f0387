// The dictated intake page offscreen, with a scripted recogniser and a scripted preparation; the
// drafts are stored and confirmed by the real tool set, and the database is read afterwards.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <deque>
#include <functional>

#include "account/account_state.h"
#include "account/auth_service.h"
#include "agent/assistant_orchestrator.h"
#include "business/catalogue_rows.h"
#include "catalogue/product_onboarding_page.h"
#include "common/async.h"
#include "database/app_database.h"
#include "support/fake_speech_recognizer.h"
#include "support/temp_app_database.h"
#include "support/temp_db.h"
#include "tools/mcp_tools.h"
#include "ui/form_parts.h"
#include "ui/keyboard_commands.h"
#include "ui/navigation.h"

using namespace tpos;
using namespace tpos::test;

namespace {

// Polls the condition while this thread keeps delivering events, because clicks and coroutines in
// the page only move on when the event loop runs. The condition is tested before any event is
// processed, so one that already holds returns at once. After ten seconds it returns false instead
// of hanging, which is why callers wrap it in ASSERT_TRUE.
bool waitUntil(const std::function<bool()>& condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > 10000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Under a real display with TPOS_SCREENSHOTS set, saves the screen there as a PNG.
void screenshot(const QString& name) {
    if (!qEnvironmentVariableIsSet("TPOS_SCREENSHOTS")) return;
    // Several rounds of events let pending layout and painting finish before the screen is
    // grabbed.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QGuiApplication::primaryScreen()->grabWindow(0).save(qEnvironmentVariable("TPOS_SCREENSHOTS") + "/" + name);
}

// Each test gets a temporary database, a signed-in owner and a page whose outside calls go through
// `assistant`. Only the preparation and the recogniser are scripted; drafts and confirmations
// reach the real tools unless a test replaces those functions.
class OnboardingTest : public ::testing::Test {
protected:
    // Ids of the two teas saved in SetUp, used as candidates for the ambiguous name and to read
    // their stock afterwards.
    long long red = 0, green = 0;

    void SetUp() override {
        owner.isOwner = true;
        // The service is handed the address of a fixture member, so TearDown has to withdraw it
        // before the fixture is destroyed.
        AuthService::instance().adopt(&owner);
        wait(AppDatabase::instance().run([this](Db& db) {
            // Products already in the table are switched off first, leaving the two teas as the
            // active ones. Both start at a stock of 5, the baseline for the later checks.
            db.exec("UPDATE products SET active = 0");
            red = saveProduct(db, {.product = Json{{"name", "شاي أحمر"}, {"quantity", 5.0}}});
            green = saveProduct(db, {.product = Json{{"name", "شاي أخضر"}, {"quantity", 5.0}}});
        }));
        tools = std::make_shared<TolvaneMcpTools>();
        orchestrator = std::make_shared<AssistantOrchestrator>(tools, AssistantTurn());
        // Records the text it was given and answers with the next queued result. Calling front()
        // on an empty deque is undefined, so a test must queue one result for each analysis it
        // triggers.
        assistant.prepare = [this](std::string text) -> QCoro::Task<AssistantRunResult> {
            prepared.push_back(text);
            AssistantRunResult next = results.front();
            results.pop_front();
            co_return next;
        };
        assistant.createDraft = [this](Json arguments) { return tools->call("create_onboarding_draft", std::move(arguments)); };
        // The orchestrator was built on the same tool set that stores the drafts, so an id
        // returned by `createDraft` can be confirmed here.
        assistant.confirm = [this](std::string id) {
            return orchestrator->confirm(std::move(id), AssistantModule::productOnboarding);
        };
    }
    void TearDown() override {
        // The page goes first, while the account, recogniser and assistant it was built with still
        // exist.
        navigator.reset();
        wait(AppDatabase::instance().run([](Db&) {}));
        AuthService::instance().adopt(nullptr);
        // The keyboard scopes live in a process-wide singleton, so they are cleared to keep one
        // test's scopes out of the next.
        KeyboardCommands::instance().scopes.clear();
    }

    // Shows the page on a fresh navigator and returns it without waiting for it to close. A test
    // that replaces one of the assistant's functions does so before calling this, because the page
    // receives the assistant in its constructor.
    ProductOnboardingPage* open() {
        navigator = std::make_unique<Navigator>(new QWidget());
        Navigator::setRoot(navigator.get());
        navigator->resize(900, 900);
        navigator->show();
        auto* page = new ProductOnboardingPage(assistant, recognizer);
        // Everything the coroutine needs is passed as a parameter and copied into its frame.
        // Captures would stay in this local lambda, which is gone once open() returns while the
        // push is still suspended.
        auto push = [](Navigator* n, QWidget* p, std::optional<bool>* out) -> QCoro::Task<void> {
            *out = co_await n->push(p);
        };
        startDetached(push(navigator.get(), page, &result));
        return page;
    }
    // Builds a successful preparation. Its draft id is not stored by the fixture, so a
    // confirmation that changes the database must use the id of a draft created from the cards.
    static AssistantRunResult prepared_(Json lines, Json category = nullptr) {
        return AssistantRunResult{.ok = true,
                                  .draftId = std::string("first-draft"),
                                  .preview = Json{{"category", category}, {"lines", std::move(lines)}}};
    }
    double stock(long long id) {
        return wait(AppDatabase::instance().run([id](Db& db) {
            return jsonDouble(db.value("SELECT quantity FROM products WHERE id = ?", {id}));
        }));
    }
    // Counts rows whether active or not, so 0 shows the product was never entered and 1 also rules
    // out a duplicate.
    long long named(const std::string& name) {
        return wait(AppDatabase::instance().run([name](Db& db) {
            return jsonInt(db.value("SELECT COUNT(*) FROM products WHERE name = ?", {name}));
        }));
    }
    // Returns the cards currently shown. Deferred deletions are flushed explicitly because a plain
    // processEvents() call may leave them pending, and a removed card would still be found. Fetch
    // the list again after each change instead of keeping old pointers.
    std::vector<LineCard*> cards(ProductOnboardingPage* page) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        std::vector<LineCard*> shown;
        for (LineCard* card : page->findChildren<LineCard*>()) {
            // isHidden() is true only for a widget hidden itself, so a card merely scrolled out of
            // view still counts.
            if (!card->isHidden()) shown.push_back(card);
        }
        return shown;
    }

    AccountState owner;
    TempAppDatabase database;
    FakeSpeechRecognizer recognizer;
    std::shared_ptr<TolvaneMcpTools> tools;
    std::shared_ptr<AssistantOrchestrator> orchestrator;
    OnboardingAssistant assistant;
    std::deque<AssistantRunResult> results;
    std::vector<std::string> prepared;
    std::unique_ptr<Navigator> navigator;
    // Stays empty while the page is open and receives the value it was closed with.
    std::optional<bool> result;
};

TEST(OnboardingQuantity, IsReadAsAPlainDecimal) {
    // Surrounding spaces are dropped and the Arabic comma serves as the decimal point, so " 2،5 "
    // gives 2.5.
    EXPECT_EQ(ProductOnboardingPage::readQuantity(QStringLiteral(" 2،5 ")), 2.5);
    EXPECT_EQ(ProductOnboardingPage::readQuantity(QStringLiteral("3")), 3.0);
    // Negative, non-numeric and empty input all give no value, which keeps them distinct from a
    // quantity of zero.
    EXPECT_FALSE(ProductOnboardingPage::readQuantity(QStringLiteral("-1")));
    EXPECT_FALSE(ProductOnboardingPage::readQuantity(QStringLiteral("كيلو")));
    EXPECT_FALSE(ProductOnboardingPage::readQuantity(QString()));
}

TEST_F(OnboardingTest, DictationsJoinAndAMissingMicrophoneIsSaid) {
    ProductOnboardingPage* page = open();
    wait(page->toggleListening());
    ASSERT_TRUE(page->listening());
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("statusText"))->text().contains(QStringLiteral("ar_LB")));
    // An interim result appears in the field, but the final one below replaces it instead of being
    // appended, and also ends listening.
    recognizer.hear(QStringLiteral("سكر"), false);
    EXPECT_EQ(page->textField()->toPlainText(), QStringLiteral("سكر"));
    recognizer.hear(QStringLiteral(" سكر كيلو "), true);
    EXPECT_FALSE(page->listening());
    EXPECT_EQ(page->dictationPrefix(), QStringLiteral("سكر كيلو"));
    page->textField()->setPlainText(QStringLiteral("سكر كيلو، ملح"));  // typed between dictations
    wait(page->toggleListening());
    recognizer.hear(QStringLiteral("شاي علبتين"), true);
    // The second dictation starts from the edited field, not from the first dictation's text, so
    // the typed word survives and the new phrase follows after an Arabic comma.
    EXPECT_EQ(page->textField()->toPlainText(), QStringLiteral("سكر كيلو، ملح، شاي علبتين"));

    recognizer.available = false;
    wait(page->toggleListening());
    EXPECT_EQ(page->errorMessage, QStringLiteral("الميكروفون غير متاح على هذا الجهاز."));
    EXPECT_FALSE(page->listening());
}

TEST_F(OnboardingTest, TheCardsAreWhatGetsEntered) {
    results.push_back(prepared_(
        Json::parse(R"([{"name":"زعتر بري","quantity":3.0,"unit":"كيس","status":"new","needs_user":false},)"
                    R"({"name":"شاي","quantity":2.0,"status":"ambiguous","needs_user":true,"candidates":[)"
                    R"({"product_id":)" + std::to_string(red) + R"(,"name":"شاي أحمر"},{"product_id":)" +
                    std::to_string(green) + R"(,"name":"شاي أخضر"}]},)"
                    R"({"name":"ملح خشن","quantity":1.0,"status":"new","needs_user":false}])"),
        "البهارات"));
    ProductOnboardingPage* page = open();
    page->textField()->setPlainText(QStringLiteral("قسم البهارات ..."));
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("prepareButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return cards(page).size() == 3; }));
    EXPECT_EQ(prepared, std::vector<std::string>{"قسم البهارات ..."});
    // The two new products are ready; the ambiguous one waits for a choice.
    EXPECT_EQ(page->readyCount(), 2);
    auto* heading = page->findChild<QLabel*>(QStringLiteral("linesHeading"));
    EXPECT_TRUE(heading->text().contains(QStringLiteral("قسم البهارات — 3 صنفًا")));
    EXPECT_TRUE(heading->text().contains(QStringLiteral("يحتاج مراجعتك: 1")));

    // A quantity with the Arabic comma; a blank one is missing.
    QLineEdit* quantity = cards(page)[0]->quantityField();
    EXPECT_EQ(quantity->text(), "3.0");
    quantity->selectAll();
    QTest::keyClick(quantity, Qt::Key_Backspace);
    // Blanking the quantity takes the first card out of the ready count, from 2 to 1.
    EXPECT_EQ(page->readyCount(), 1);
    EXPECT_FALSE(cards(page)[0]->findChild<QLabel*>(QStringLiteral("quantityMissing"))->isHidden());
    // The characters go in as key events carrying text, since QTest's key helpers take a key code
    // or a Latin character and cannot type the Arabic comma.
    for (const QChar c : QStringLiteral("2،5")) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(quantity, &key);
    }
    EXPECT_EQ(page->lines[0]["quantity"], Json(2.5));
    EXPECT_EQ(page->readyCount(), 2);

    // The ambiguous name settled, with an offer to remember it; the last card removed.
    QTest::mouseClick(cards(page)[1]->findChild<QPushButton*>(QStringLiteral("candidate-%1").arg(red)), Qt::LeftButton);
    EXPECT_EQ(page->readyCount(), 3);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("learnText"))->text(),
              QStringLiteral("أسجّل أن «شاي» تعني «شاي أحمر» في محلك؟"));
    QTest::mouseClick(cards(page)[2]->findChild<QToolButton*>(QStringLiteral("removeCard")), Qt::LeftButton);
    ASSERT_EQ(cards(page).size(), 2u);
    screenshot(QStringLiteral("intake-cards.png"));
    auto* confirm = page->findChild<QPushButton*>(QStringLiteral("confirmButton"));
    EXPECT_EQ(confirm->text(), QStringLiteral("تأكيد وإدخال 2 صنفًا"));

    QTest::mouseClick(confirm, Qt::LeftButton);
    // Confirming runs asynchronously after the click, so the test waits until the lines are
    // cleared and the page is no longer busy before reading the database.
    ASSERT_TRUE(waitUntil([&] { return page->lines.empty() && !page->busy; }));
    EXPECT_FALSE(page->errorMessage) << page->errorMessage->toStdString();
    EXPECT_EQ(named("زعتر بري"), 1);
    EXPECT_EQ(named("ملح خشن"), 0);
    // The stored quantity is the 2.5 typed into the card, not the 3.0 from the preparation.
    EXPECT_EQ(wait(AppDatabase::instance().run([](Db& db) {
                  return jsonDouble(db.value("SELECT quantity FROM products WHERE name = 'زعتر بري'"));
              })),
              2.5);
    // The chosen tea is restocked by the line's quantity, 5 + 2 = 7, and the candidate not chosen
    // keeps its 5.
    EXPECT_EQ(stock(red), 7.0);
    EXPECT_EQ(stock(green), 5.0);
    EXPECT_EQ(page->sessionCount, 2);
    EXPECT_EQ(visibleMessage(page), QStringLiteral("أُضيف 2 صنفًا. أملِ القسم التالي."));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("sessionBanner"))->text(), QStringLiteral("أُدخل 2 صنفًا في هذه الجلسة."));
    EXPECT_EQ(page->textField()->toPlainText(), "");
}

TEST_F(OnboardingTest, AConfirmationReportsWhatNeedsReviewAndLeavingReloads) {
    results.push_back(prepared_(Json::parse(R"([{"name":"أ","quantity":1.0,"status":"new","needs_user":false}])")));
    // A fixed reply gives counts that are easy to tell apart: 3 created and 2 restocked make the 5
    // reported as added, while the 1 skipped is reported separately and left out of the session
    // count.
    assistant.confirm = [](std::string) -> QCoro::Task<Json> {
        co_return Json{{"ok", true},
                       {"tool", "confirm_onboarding"},
                       {"data", {{"created_count", 3}, {"restocked_count", 2}, {"skipped_count", 1}}}};
    };
    ProductOnboardingPage* page = open();
    wait(page->analyse());
    wait(page->confirm());
    EXPECT_EQ(visibleMessage(page), QStringLiteral("أُضيف 5 صنفًا، و1 بحاجة إلى مراجعتك."));
    EXPECT_EQ(page->sessionCount, 5);
    QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("backButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    // Leaving after products were entered closes the page with true, the signal for the caller to
    // reload.
    EXPECT_TRUE(*result);
}

TEST_F(OnboardingTest, AFailedRebuildConfirmsNothing) {
    results.push_back(prepared_(Json::parse(R"([{"name":"ب","quantity":1.0,"status":"new","needs_user":false}])")));
    int confirmations = 0;
    // Confirming first builds a new draft from the cards; here that step is refused, so the
    // counter in `confirm` must stay at 0.
    assistant.createDraft = [](Json) -> QCoro::Task<Json> {
        co_return Json{{"ok", false}, {"tool", "create_onboarding_draft"}, {"error", {{"code", "forbidden"}, {"message", "لا تملك الصلاحية"}}}};
    };
    assistant.confirm = [&confirmations](std::string) -> QCoro::Task<Json> {
        ++confirmations;
        co_return Json::object();
    };
    ProductOnboardingPage* page = open();
    wait(page->analyse());
    wait(page->confirm());
    EXPECT_EQ(page->errorMessage, QStringLiteral("لا تملك الصلاحية"));
    EXPECT_EQ(confirmations, 0);
    // The cards survive the failure and the page is released from its busy state, so the user can
    // try again without dictating anew.
    EXPECT_EQ(page->lines.size(), 1u);
    EXPECT_FALSE(page->busy);
}

TEST_F(OnboardingTest, TheShopButtonOpensTheShopProfileAndItsBackButtonReturns) {
    ProductOnboardingPage* page = open();
    QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("shopProfileButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return navigator->top()->objectName() == QStringLiteral("shopProfilePage"); }));
    QWidget* profile = navigator->top();
    auto* back = profile->findChild<QToolButton*>(QStringLiteral("backButton"));
    ASSERT_NE(back, nullptr);
    QTest::mouseClick(back, Qt::LeftButton);
    // Comparing pointers shows that the same page comes back, not a new one.
    ASSERT_TRUE(waitUntil([&] { return navigator->top() == page; }));
    // Closing the profile ends only its own push; the onboarding page is still open, so its result
    // remains empty.
    EXPECT_FALSE(result.has_value());
}

}  // namespace
