// The shop profile page offscreen, signed in on the platform server: the description saved through
// the platform, the question after a failed load, dictation and the taught names.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <optional>

#include "assistant/shop_profile_page.h"
#include "assistant_fixture.h"
#include "common/async.h"
#include "database/app_database.h"
#include "language/store_memory.h"
#include "support/fake_speech_recognizer.h"
#include "support/temp_db.h"
#include "ui/form_parts.h"
#include "ui/navigation.h"
#include "ui/theme.h"

namespace tpos::test {
namespace {

const QByteArray kSettingsPath = "/api/v2/assistant/settings";

// Each test gets a shown window with a Navigator set up over home. open() pushes the page, and
// result stays empty until the page closes, so has_value() tells a test whether it is still open.
class ShopProfilePageTest : public AssistantPlatformTest {
protected:
    ShopProfilePageTest() {
        auto recognizer = std::make_unique<FakeSpeechRecognizer>();
        // The raw pointer is taken before the move hands the recogniser over. The tests use it to
        // play the speech side until the destructor installs nullptr.
        speech = recognizer.get();
        SpeechRecognizer::install(std::move(recognizer));
        theme::apply(*qApp);
        home = new QWidget();
        navigator = new Navigator(home, &window);
        window.resize(900, 800);
        navigator->resize(window.size());
        window.setLayoutDirection(Qt::RightToLeft);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    ~ShopProfilePageTest() override {
        delete navigator;  // the page cancels the recogniser, which goes next
        SpeechRecognizer::install(nullptr);
    }

    // Pushes the page and waits until it has loaded.
    ShopProfilePage* open() {
        page = new ShopProfilePage(*api);
        // push() finishes when the page closes, so it runs detached and open() can return first.
        // The lambda captures nothing: its parameters are kept in the coroutine frame, while
        // captures would go with the temporary lambda before the coroutine resumes. out refers to
        // the member result, which outlives open().
        startDetached([](Navigator* on, QWidget* shown, std::optional<bool>& out) -> QCoro::Task<void> {
            out = co_await on->push(shown);
        }(navigator, page, result));
        // loading also ends after a failed load, so open() serves that case too.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page->model()->loading; }));
        return page;
    }
    // Appends to what the field holds by sending key presses with key code 0 and the character as
    // their text, so Arabic letters need no key of their own. sendEvent delivers at once, so the
    // field is up to date on return.
    void type(const QString& text) {
        page->field()->setFocus();
        page->field()->moveCursor(QTextCursor::End);
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(page->field(), &press);
        }
    }
    // Looks a widget up by object name. It gives null when nothing matches and the tests
    // dereference it unchecked, so renaming a widget in the page means changing the name here as
    // well.
    template <class T>
    T* in(const char* name) {
        return page->findChild<T*>(QString::fromLatin1(name));
    }
    QStringList names() {
        QStringList out;
        for (QLabel* label : page->findChildren<QLabel*>(QStringLiteral("taughtNameTitle"))) out << label->text();
        return out;
    }
    // Counts writes; other requests to the same path, such as the page's load, are left out. A
    // test's own setup may write there too, so compare with an earlier count rather than with
    // zero.
    int patches() {
        int count = 0;
        for (const auto& r : platform->requestsTo(kSettingsPath)) count += r.method == "PATCH" ? 1 : 0;
        return count;
    }

    QWidget window;
    QWidget* home = nullptr;
    Navigator* navigator = nullptr;
    ShopProfilePage* page = nullptr;
    std::optional<bool> result;
    FakeSpeechRecognizer* speech = nullptr;
};

TEST_F(ShopProfilePageTest, SavesTheTrimmedDescriptionThroughThePlatformAndCloses) {
    wait(api->setShopProfile("عندي محل دخان"));
    open();
    EXPECT_EQ(page->field()->toPlainText(), QStringLiteral("عندي محل دخان"));
    EXPECT_FALSE(in<QLabel>("errorText")->isVisible());
    // The 13 includes both spaces: 4 + 1 + 3 + 1 + 4.
    EXPECT_EQ(in<QLabel>("characterCounter")->text(), QStringLiteral("13/4000"));
    EXPECT_EQ(in<QLabel>("namesNote")->text(),
              QStringLiteral("لم تعلّم المساعد أي تسمية بعد. حين تختار الصنف الصحيح أثناء الإملاء، يسألك إن كنت تريد حفظ التسمية."));
    if (qEnvironmentVariableIsSet("TPOS_SCREENSHOTS")) {
        QTest::qWait(300);
        window.grab().save(qEnvironmentVariable("TPOS_SCREENSHOTS") + "/shop-profile-empty.png");
    }

    type(QStringLiteral("، والكروز فيه ١٠ علب.  "));
    QTest::mouseClick(in<QPushButton>("saveButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    // The page has closed by now, so the message is looked for on home, the widget beneath it.
    EXPECT_EQ(visibleMessage(home), QStringLiteral("حُفظ وصف المحل"));
    EXPECT_EQ(wait(api->settings()).shopProfile, "عندي محل دخان، والكروز فيه ١٠ علب.");
}

TEST_F(ShopProfilePageTest, AfterAFailedLoadSavingAsksBeforeReplacingTheStoredDescription) {
    wait(api->setShopProfile("وصف قديم"));
    // Scripted after the description is stored, so the 503 hits the page's own load. The server
    // still has the old text while the field is empty, which is why saving has to ask.
    platform->scriptNext(kSettingsPath, platform::ScriptedAnswer{503, R"({"error":"UNAVAILABLE"})"});
    open();
    EXPECT_EQ(in<QLabel>("errorText")->text(), QStringLiteral("تعذّر تحميل الوصف. تحقق من الإنترنت."));
    EXPECT_TRUE(page->field()->toPlainText().isEmpty());
    const int before = patches();

    // Clicks save, waits for the question and presses the named button. If no dialog appears, it
    // returns after the failed expectation instead of dereferencing null.
    auto answer = [&](const char* button) {
        QTest::mouseClick(in<QPushButton>("saveButton"), Qt::LeftButton);
        QDialog* question = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            question = window.findChild<QDialog*>(QStringLiteral("confirm"));
            return question != nullptr && question->isVisible();
        }));
        if (question == nullptr) return;
        EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("confirmMessage"))->text(),
                  QStringLiteral("سيُستبدل الوصف المحفوظ على الخادم. متابعة؟"));
        QTest::mouseClick(question->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
    };
    answer("cancelButton");
    // The first dialog must be gone before the next answer(), which could otherwise find it in
    // place of the new one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.findChild<QDialog*>(QStringLiteral("confirm")) == nullptr; }));
    EXPECT_FALSE(page->model()->saving);
    EXPECT_EQ(patches(), before);
    EXPECT_EQ(wait(api->settings()).shopProfile, "وصف قديم");

    type(QStringLiteral("محل معلبات"));
    answer("continueButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    EXPECT_EQ(patches(), before + 1);
    EXPECT_EQ(wait(api->settings()).shopProfile, "محل معلبات");
}

TEST_F(ShopProfilePageTest, SavingFailuresStayOnThePage) {
    open();
    // Lowered once the page has loaded. The typed text has 8 characters, 3 + 1 + 4, so the
    // platform refuses it and its error code appears in the message.
    platform->options().limits.maxShopProfileChars = 3;
    type(QStringLiteral("وصف طويل"));
    QTest::mouseClick(in<QPushButton>("saveButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->model()->saving && page->model()->error; }));
    EXPECT_EQ(in<QLabel>("errorText")->text(), QStringLiteral("تعذّر الحفظ (SHOP_PROFILE_TOO_LONG)."));
    platform->stopListening();
    QTest::mouseClick(in<QPushButton>("saveButton"), Qt::LeftButton);
    // The error from the first save may still be set, so the condition used above could hold at
    // once. Waiting for the new text shows that the second save has failed too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return in<QLabel>("errorText")->text() == QStringLiteral("تعذّر الاتصال بالخادم."); }));
    EXPECT_EQ(page->field()->toPlainText(), QStringLiteral("وصف طويل"));
    EXPECT_FALSE(result.has_value());
}

TEST_F(ShopProfilePageTest, DictationAppendsAfterTheTextAndHoldsTheSaveButton) {
    wait(api->setShopProfile("عندي محل دخان"));
    open();
    QTest::mouseClick(in<QToolButton>("micButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return speech->listening; }));
    // Saving is blocked while listening, so a half-heard phrase cannot be stored.
    EXPECT_FALSE(in<QPushButton>("saveButton")->isEnabled());
    EXPECT_EQ(in<QToolButton>("micButton")->toolTip(), QStringLiteral("إيقاف"));
    EXPECT_EQ(speech->lastListen->pauseFor, std::chrono::seconds(10));
    EXPECT_EQ(speech->lastListen->listenFor, std::chrono::seconds(180));
    EXPECT_FALSE(speech->lastListen->cancelOnError);
    speech->hear(QStringLiteral("الكروز فيه"), false);
    EXPECT_EQ(page->field()->toPlainText(), QStringLiteral("عندي محل دخان الكروز فيه"));
    // The final result replaces the interim one instead of being added after it; its outer blanks
    // are dropped and one space joins it to the loaded text. It also ends the dictation, which the
    // enabled save button shows.
    speech->hear(QStringLiteral(" الكروز فيه عشر علب "), true);
    EXPECT_EQ(page->field()->toPlainText(), QStringLiteral("عندي محل دخان الكروز فيه عشر علب"));
    EXPECT_TRUE(in<QPushButton>("saveButton")->isEnabled());
    EXPECT_EQ(in<QToolButton>("micButton")->toolTip(), QStringLiteral("أملِ الوصف"));

    // Set before the second click, so that this attempt finds English as the single language on
    // offer and reports that Arabic is missing.
    speech->offered = {{"en_US", "English"}};
    QTest::mouseClick(in<QToolButton>("micButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return in<QLabel>("errorText")->isVisible(); }));
    EXPECT_TRUE(in<QLabel>("errorText")->text().startsWith(QStringLiteral("جهازك لا يملك العربية للإملاء.")));
}

TEST_F(ShopProfilePageTest, ForgettingATaughtNameAsksNothing) {
    auto seed = [](Db& db) {
        db.script("INSERT INTO products (id, name, sale_price, cost_price, quantity, unit, active, created_at) VALUES "
                  "(40, 'دخان مالبورو', 5, 4, 10, 'علبة', 0, '2026-01-01');"
                  // A name taught for a product whose row is gone.
                  "PRAGMA foreign_keys = OFF;"
                  "INSERT INTO product_aliases (product_id, alias, normalized_alias, times_used, sync_uuid, created_at, updated_at) "
                  "VALUES (99, 'سيدر', 'سيدر', 1, 'u-99', '2026-01-01', '2026-01-01');"
                  "PRAGMA foreign_keys = ON;");
        return 0;
    };
    wait(AppDatabase::instance().run(std::move(seed)));
    StoreMemory memory(AppDatabase::instance());
    // The names are stored before open(), since the list is read as soon as the page has loaded.
    // With the seeded one they make three.
    wait(memory.rememberAlias("مالبورو", 40));
    wait(memory.rememberAlias("ابيض", kSugar));
    open();
    const QStringList shown = names();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_TRUE(shown.contains(QStringLiteral("«ابيض» = سكر")));
    EXPECT_TRUE(shown.contains(QStringLiteral("«مالبورو» = دخان مالبورو")));
    EXPECT_TRUE(shown.contains(QStringLiteral("«سيدر» = صنف محذوف")));
    // The archived product and the missing one are marked.
    EXPECT_EQ(page->findChildren<QLabel*>(QStringLiteral("taughtNameWarning")).size(), 2);
    EXPECT_EQ(in<QLabel>("namesNote")->text(), QStringLiteral("هذه التسميات يستعملها المساعد في محلك وحده. احذف أي تسمية لم تعد صحيحة."));
    if (qEnvironmentVariableIsSet("TPOS_SCREENSHOTS")) {
        // This text is put in for the picture alone and is not saved.
        page->field()->setPlainText(QStringLiteral("عندي محل دخان. وحدة الجرد عندي الكروز، والكروز فيه ١٠ علب."));
        QTest::qWait(300);
        window.grab().save(qEnvironmentVariable("TPOS_SCREENSHOTS") + "/shop-profile.png");
    }

    QWidget* line = nullptr;
    // Three rows have a button named forgetButton, so the row is picked by its title; a search
    // over the whole page would return just one of them, perhaps the wrong one.
    for (QWidget* row : page->findChildren<QWidget*>(QStringLiteral("taughtName")))
        if (row->findChild<QLabel*>(QStringLiteral("taughtNameTitle"))->text() == QStringLiteral("«ابيض» = سكر")) line = row;
    ASSERT_NE(line, nullptr);
    QTest::mouseClick(line->findChild<QToolButton*>(QStringLiteral("forgetButton")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return names().size() == 2; }));
    EXPECT_FALSE(names().contains(QStringLiteral("«ابيض» = سكر")));
    EXPECT_EQ(window.findChild<QDialog*>(QStringLiteral("confirm")), nullptr);
    // The stored names are checked too, as a row vanishing from the page does not prove that the
    // name was forgotten.
    for (const Row& alias : wait(memory.aliases())) EXPECT_NE(alias["alias"], "ابيض");
    EXPECT_EQ(wait(memory.aliases()).size(), 2u);
}

}  // namespace
}  // namespace tpos::test
