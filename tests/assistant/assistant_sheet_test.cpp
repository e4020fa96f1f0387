// The assistant sheet driven by keyboard and mouse offscreen, over a scripted model turn and the
// real tool set on a fresh shop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <deque>

#include "account/account_state.h"
#include "account/auth_service.h"
#include "assistant/assistant_sheet.h"
#include "common/async.h"
#include "database/app_database.h"
#include "support/fake_speech_recognizer.h"
#include "support/temp_app_database.h"
#include "support/temp_db.h"
#include "system/image_picker.h"
#include "tools/mcp_tools.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos::test {
namespace {

// Builds one tool call as it stands in the content array of a model reply. The tests queue such
// arrays in turns, and the id only has to be there, since no test reads it back.
Json toolUse(const std::string& id, const std::string& name, Json input) {
    return Json{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", std::move(input)}};
}
// A reply of text blocks alone calls no tool. The reports sheet shows it as the answer, while the
// sales sheet shows it in its error banner and stays open.
Json textBlock(const std::string& text) { return Json{{"type", "text"}, {"text", text}}; }

// A picker that answers the path the test chose.
class ChosenPicker : public ImagePicker {
public:
    explicit ChosenPicker(QString path) : path_(std::move(path)) {}
    // Opens no file dialog and ignores the parent widget; the path is ready at once, so attaching
    // needs no input from the test.
    QCoro::Task<std::optional<QString>> pickPath(QWidget*) override {
        std::optional<QString> path = path_;
        co_return path;
    }

private:
    QString path_;
};

// Runs the real sheet, tools and database with only the model, the recogniser and, where
// installed, the picker replaced. A test starts the sheet's coroutine detached, gets the sheet
// from openSheet, queues replies in turns, acts on the widgets, then waits for the coroutine to
// fill its result.
class AssistantSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        AccountState owner;
        owner.isOwner = true;
        owner.memberName = "المالك";
        AuthService::instance().adopt(&owner);
        auto recognizer = std::make_unique<FakeSpeechRecognizer>();
        // The raw pointer is taken before ownership moves to the recogniser slot. It serves the
        // tests until TearDown empties that slot and must not be used after that.
        speech = recognizer.get();
        SpeechRecognizer::install(std::move(recognizer));
        theme::apply(*qApp);  // as the application looks
        window.resize(1100, 760);
        window.setLayoutDirection(Qt::RightToLeft);
        // The sheet is opened with this child widget as its context, while openSheet searches for
        // the dialog from the window above it.
        page = new QWidget(&window);
        page->resize(window.size());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // The recogniser, the picker and the signed-in account are shared by the whole process, so
    // each is put back to null here; otherwise the next test would start with this one's.
    void TearDown() override {
        SpeechRecognizer::install(nullptr);
        ImagePicker::install(nullptr);
        AuthService::instance().adopt(nullptr);
    }

    // The open sheet, with its orchestrator answering from the queued turns.
    AssistantSheet* openSheet() {
        SheetDialog* dialog = nullptr;
        // The sheet is opened by a detached coroutine, so the dialog may not exist yet or may
        // still be hidden. Polling runs the event loop until it is both there and visible.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            dialog = window.findChild<SheetDialog*>();
            return dialog != nullptr && dialog->isVisible();
        }));
        // The expectation above records a failure but does not stop the function, so null is
        // returned and callers assert on it before touching the sheet.
        if (dialog == nullptr) return nullptr;
        auto* sheet = dialog->findChild<AssistantSheet*>();
        // Stands in for the model: one call takes one reply from the front of turns. The request
        // is recorded before the queue is checked, so a call too many still shows up in requests,
        // and it then fails with an exception instead of waiting.
        auto turn = [this](AssistantTurnRequest request) -> QCoro::Task<AssistantModelTurn> {
            requests.push_back(request);
            if (turns.empty()) throw std::runtime_error("no turn queued");
            Json reply = Json{{"content", turns.front()}};
            turns.pop_front();
            co_return AssistantModelTurn::fromJson(reply);
        };
        // This has to happen before the first press of the prepare button, so that no request goes
        // out through another orchestrator. The tools are the real ones and work on the test
        // database.
        sheet->model()->setOrchestrator(std::make_shared<AssistantOrchestrator>(std::make_shared<TolvaneMcpTools>(), turn));
        return sheet;
    }
    template <class T>
    T* child(AssistantSheet* sheet, const char* name) {
        return sheet->findChild<T*>(QString::fromLatin1(name));
    }
    // Types the text key by key (QTest's own typing knows only ASCII).
    void type(AssistantSheet* sheet, const QString& text) {
        sheet->input()->setFocus();
        for (const QChar c : text) {
            // The key code is 0 because Arabic letters have no use for one here; the editor
            // inserts the event's text.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(sheet->input(), &press);
            QApplication::sendEvent(sheet->input(), &release);
        }
    }
    void press(AssistantSheet* sheet, const char* name) { QTest::mouseClick(child<QPushButton>(sheet, name), Qt::LeftButton); }
    // Returns true at once if the model is not busy, so it only means something after the action
    // that starts the work. It gives false when the wait times out.
    bool idle(AssistantSheet* sheet) {
        return QTest::qWaitFor([&] { return !sheet->model()->busy; });
    }
    Json value(const std::string& sql) {
        // The job holds its own copy of the SQL text, so it does not depend on the caller's string
        // while it waits to run.
        auto job = [sql](Db& db) { return db.value(sql); };
        return wait(AppDatabase::instance().run(std::move(job)));
    }
    void screenshot(const QString& name) {
        // Pictures are taken only when the variable names a folder, so a normal run skips the
        // delay as well.
        if (!qEnvironmentVariableIsSet("TPOS_SCREENSHOTS")) return;
        QTest::qWait(300);
        // Window id 0 grabs the whole screen, not just the test window.
        window.screen()->grabWindow(0).save(qEnvironmentVariable("TPOS_SCREENSHOTS") + "/" + name);
    }

    // Declared first, so it is built before the widgets and destroyed after them; the sheet never
    // outlives its database.
    TempAppDatabase database;
    QWidget window;
    QWidget* page = nullptr;
    FakeSpeechRecognizer* speech = nullptr;
    // One element is the content array of one whole reply, so an answer that first calls a tool
    // needs two elements.
    std::deque<Json> turns;
    std::vector<AssistantTurnRequest> requests;
};

TEST_F(AssistantSheetTest, ExpensesPreviewConfirmedPostsTheReadyLines) {
    // Stays empty while the sheet is open. A value, true or false, means the coroutine has
    // finished, which is what the tests wait for.
    std::optional<bool> result;
    // The context and the result are parameters, not captures. Parameters are kept in the
    // coroutine's frame, while captures would die with the temporary lambda at the end of this
    // statement, before the sheet closes.
    startDetached([](QWidget* context, std::optional<bool>& out) -> QCoro::Task<void> {
        out = co_await showAssistantSheet(context, AssistantModule::expenses);
    }(page, result));
    AssistantSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("تسجيل مصروف بالصوت"));
    EXPECT_EQ(child<QLabel>(sheet, "hint")->text(), QStringLiteral("«دفعت عشرين بنزين وعشرة إنترنت»"));
    EXPECT_EQ(child<QPushButton>(sheet, "prepareButton")->text(), QStringLiteral("حضّر"));
    EXPECT_EQ(child<QWidget>(sheet, "imageAttachment"), nullptr);
    // Here the button exists but is hidden until there is a draft to confirm; the reports sheet
    // has no such button at all.
    EXPECT_FALSE(child<QPushButton>(sheet, "confirmButton")->isVisible());
    // The sheet takes 85 % of the window's height.
    const auto* dialog = window.findChild<SheetDialog*>();
    EXPECT_NEAR(dialog->panel()->height(), window.height() * 0.85, 2);

    // Nothing typed: refused without a request.
    press(sheet, "prepareButton");
    ASSERT_TRUE(idle(sheet));
    EXPECT_EQ(sheet->findChild<Banner*>("errorBanner")->text(), QStringLiteral("أملِ الأصناف أو اكتبها أولًا."));
    EXPECT_TRUE(requests.empty());

    // The third expense has no amount on purpose. It should come back as a card that needs the
    // user, without holding up the two complete ones.
    turns.push_back(Json::array({toolUse("e1", "create_expense_draft",
                                         Json{{"expenses", Json::array({Json{{"category", "بنزين"}, {"amount", 20}},
                                                                        Json{{"category", "إنترنت"}, {"amount", 10}},
                                                                        Json{{"category", "توصيل"}}})}})}));
    type(sheet, QStringLiteral("دفعت عشرين بنزين وعشرة إنترنت وتوصيل"));
    press(sheet, "prepareButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->findChild<PreviewBody*>() != nullptr; }));
    EXPECT_EQ(requests.at(0).messages[0]["content"][0]["text"], "دفعت عشرين بنزين وعشرة إنترنت وتوصيل");
    EXPECT_EQ(sheet->findChild<Banner*>("errorBanner"), nullptr);

    const QList<RowCard*> cards = sheet->findChildren<RowCard*>();
    ASSERT_EQ(cards.size(), 3);
    EXPECT_FALSE(cards[0]->needsUser());
    EXPECT_TRUE(cards[0]->texts().contains(money(20)));
    EXPECT_TRUE(cards[2]->needsUser());
    EXPECT_TRUE(cards[2]->styleSheet().contains("2px solid #ea880c"));
    EXPECT_TRUE(cards[2]->texts().contains(QStringLiteral("لم يُذكر المبلغ.")));
    auto* total = sheet->findChild<TotalLine*>();
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(total->findChild<QLabel*>("totalLabel")->text(), QStringLiteral("الإجمالي"));
    // Only the ready lines count: 20 + 10 = 30, and the line without an amount adds nothing.
    EXPECT_EQ(total->findChild<QLabel*>("totalAmount")->text(), money(30));
    auto* confirmButton = child<QPushButton>(sheet, "confirmButton");
    EXPECT_EQ(confirmButton->text(), QStringLiteral("تأكيد 2 من 3"));
    EXPECT_TRUE(confirmButton->isEnabled());
    EXPECT_TRUE(child<QLabel>(sheet, "reviewNote")->isVisible());
    screenshot("expenses-sheet.png");

    QTest::mouseClick(confirmButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }));
    // Confirming counts as done even though one line was left out; the message then tells the user
    // that 1 item remains.
    EXPECT_TRUE(*result);
    EXPECT_EQ(visibleMessage(page), QStringLiteral("تم التنفيذ، و1 بند بحاجة لمراجعتك."));
    // Two rows, not three: the incomplete line is not written as an expense, and the cash entries
    // below match the same two amounts.
    EXPECT_EQ(value("SELECT group_concat(category || ':' || amount, ',') FROM expenses"), "بنزين:20.0,إنترنت:10.0");
    EXPECT_EQ(value("SELECT group_concat(type || ':' || amount, ',') FROM cash_entries"), "صرف:20.0,صرف:10.0");
    // The draft is closed as a whole, including the line that was not posted.
    EXPECT_EQ(value("SELECT status FROM assistant_drafts"), "confirmed");
}

TEST_F(AssistantSheetTest, SalesClosesWithItsPlan) {
    // Two levels with separate meanings: the outer one is set once the sheet has closed, the inner
    // one holds a plan only if the sheet produced one.
    std::optional<std::optional<AssistantCartPlan>> result;
    startDetached([](QWidget* context, auto& out) -> QCoro::Task<void> {
        out = co_await showAssistantCartSheet(context, AssistantModule::sales);
    }(page, result));
    AssistantSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(child<QPushButton>(sheet, "attachButton")->text(), QStringLiteral("أرفق صورة الصنف"));
    // A single reply is enough. The sheet closes with the plan as soon as this tool call is
    // handled, with no confirm press, and a second model call would fail because nothing more is
    // queued.
    turns.push_back(Json::array({toolUse("p1", "plan_cart_lines",
                                         Json{{"mode", "sale"}, {"party_name", "أبو علي"}, {"price_mode", "wholesale"},
                                              {"lines", Json::array({Json{{"name", "كيس شيبس"}, {"quantity", 2}}})}})}));
    type(sheet, QStringLiteral("كيسين شيبس لأبو علي جملة"));
    press(sheet, "prepareButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }));
    ASSERT_TRUE(*result);
    const AssistantCartPlan& plan = **result;
    EXPECT_EQ(plan.partyName, "أبو علي");
    EXPECT_TRUE(plan.wholesale);
    ASSERT_EQ(plan.lines.size(), 1u);
    EXPECT_EQ(plan.lines[0].spokenName, "كيس شيبس");
    EXPECT_EQ(plan.lines[0].quantity, 2);
}

TEST_F(AssistantSheetTest, ReportsShowTheAnswer) {
    std::optional<bool> result;
    startDetached([](QWidget* context, std::optional<bool>& out) -> QCoro::Task<void> {
        out = co_await showAssistantSheet(context, AssistantModule::reports);
    }(page, result));
    AssistantSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(child<QPushButton>(sheet, "prepareButton")->text(), QStringLiteral("اسأل"));
    EXPECT_EQ(child<QPushButton>(sheet, "confirmButton"), nullptr);
    // The first reply asks for the summary tool, which runs on the empty shop; the second is the
    // text shown as the answer.
    turns.push_back(Json::array({toolUse("s1", "get_sales_summary", Json::object())}));
    turns.push_back(Json::array({textBlock("<b>مبيعات</b> اليوم 0 $")}));
    type(sheet, QStringLiteral("قديش بعت اليوم؟"));
    press(sheet, "prepareButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->findChild<Banner*>("answerBanner") != nullptr; }));
    auto* answer = sheet->findChild<Banner*>("answerBanner");
    EXPECT_EQ(answer->text(), QStringLiteral("<b>مبيعات</b> اليوم 0 $"));
    // The tags in the reply must appear as typed. Without the plain text format a QLabel could
    // detect them as rich text and render what the model wrote.
    EXPECT_EQ(answer->findChild<QLabel*>()->textFormat(), Qt::PlainText);
    EXPECT_EQ(child<QLabel>(sheet, "answerNote")->text(), QStringLiteral("الأرقام مقروءة من بياناتك مباشرة."));

    QTest::mouseClick(child<QToolButton>(sheet, "closeButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }));
    // A report posts nothing, so closing it gives false even after an answer was shown.
    EXPECT_FALSE(*result);
}

TEST_F(AssistantSheetTest, ClosingBeforeConfirmingGivesNothing) {
    std::optional<std::optional<AssistantCartPlan>> plan;
    startDetached([](QWidget* context, auto& out) -> QCoro::Task<void> {
        out = co_await showAssistantCartSheet(context, AssistantModule::purchases);
    }(page, plan));
    AssistantSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    // The key goes to the text field, not the dialog, so this also checks that the editor does not
    // swallow Escape.
    QTest::keyClick(sheet->input(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return plan.has_value(); }));
    EXPECT_FALSE(*plan);
}

TEST_F(AssistantSheetTest, DictationWithAPhotoKeepsPrepareAndPhotoDisabledUntilTheFinalResult) {
    TempFolder folder;
    const QString path = QString::fromStdString(folder.file("رف الشيبس.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The 8-byte PNG signature and 3000 filler bytes make 3008 bytes, shown below as 3 kilobytes.
    // The length is given explicitly for the signature, and the picture itself is never decodable.
    file.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(3000, 'x'));
    file.close();
    ImagePicker::install(std::make_unique<ChosenPicker>(path));

    std::optional<std::optional<AssistantCartPlan>> plan;
    startDetached([](QWidget* context, auto& out) -> QCoro::Task<void> {
        out = co_await showAssistantCartSheet(context, AssistantModule::sales);
    }(page, plan));
    AssistantSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    press(sheet, "attachButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->model()->image.has_value(); }));
    EXPECT_EQ(child<QLabel>(sheet, "attachedName")->text(), QStringLiteral("رف الشيبس.png — 3 كيلوبايت"));
    EXPECT_FALSE(child<QPushButton>(sheet, "attachButton")->isVisible());

    // Text typed before dictation must survive it: the final result is joined to it with an Arabic
    // comma instead of replacing it.
    type(sheet, QStringLiteral("بدي"));
    auto* dictate = child<QToolButton>(sheet, "dictateButton");
    EXPECT_EQ(dictate->toolTip(), QStringLiteral("إملاء"));
    QTest::mouseClick(dictate, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return speech->listening; }));
    EXPECT_EQ(dictate->toolTip(), QStringLiteral("إيقاف"));
    EXPECT_EQ(child<QLabel>(sheet, "statusText")->text(),
              QStringLiteral("أستمع بالعربية (ar_LB)… اضغط إيقاف عند الانتهاء."));
    // While listening, neither sending nor changing the photo is possible, so a request cannot
    // leave with half a sentence. The final result below enables both again.
    EXPECT_FALSE(child<QPushButton>(sheet, "prepareButton")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(sheet, "changeButton")->isEnabled());
    speech->hear(QStringLiteral("هيدا الصنف"), true);
    EXPECT_EQ(sheet->input()->toPlainText(), QStringLiteral("بدي، هيدا الصنف"));
    EXPECT_TRUE(child<QPushButton>(sheet, "prepareButton")->isEnabled());
    EXPECT_TRUE(child<QPushButton>(sheet, "changeButton")->isEnabled());
    EXPECT_TRUE(child<QLabel>(sheet, "statusText")->text().isEmpty());

    // The photo goes with the request, under the sales photo add-on.
    turns.push_back(Json::array({textBlock("الصورة غير واضحة، ما اسم الصنف؟")}));
    press(sheet, "prepareButton");
    ASSERT_TRUE(idle(sheet));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->findChild<Banner*>("errorBanner") != nullptr; }));
    // A text reply in a cart sheet is a question back to the user. No plan is made, and the sheet
    // stays open with the photo still attached.
    EXPECT_EQ(sheet->findChild<Banner*>("errorBanner")->text(), QStringLiteral("الصورة غير واضحة، ما اسم الصنف؟"));
    ASSERT_EQ(requests.size(), 1u);
    // The photo guidance is optional per module and is dereferenced here, so sales must have one.
    // It is appended to the normal prompt, not put in its place.
    EXPECT_EQ(requests[0].systemPrompt, systemPrompt(AssistantModule::sales) + *imageGuidance(AssistantModule::sales));
    // With a photo the image is the first content block; in the expenses test, which has none, the
    // first block is the typed text.
    EXPECT_EQ(requests[0].messages[0]["content"][0]["source"]["media_type"], "image/png");

    QTest::mouseClick(child<QToolButton>(sheet, "removeImageButton"), Qt::LeftButton);
    EXPECT_FALSE(sheet->model()->image);
    EXPECT_TRUE(child<QPushButton>(sheet, "attachButton")->isVisible());
    QTest::mouseClick(child<QToolButton>(sheet, "closeButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return plan.has_value(); }));
    EXPECT_FALSE(*plan);
    // Carries out pending deleteLater calls now, so a closed sheet still waiting for deletion is
    // gone before the cancel count is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(speech->cancels, 1);  // dictation is cancelled with the sheet
}

}  // namespace
}  // namespace tpos::test
