// The store settings page driven by keys and clicks on a fixture database, checking the settings
// table and the outbox after each step.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include "account/account_state.h"
#include "account/auth_service.h"
#include "backoffice/backoffice_fixture.h"
#include "backoffice/settings_form.h"
#include "backoffice/settings_page.h"
#include "database/app_database.h"
#include "database/app_preferences.h"
#include "database/store_defaults.h"
#include "database/sync_ids.h"
#include "support/fake_scanner_feedback.h"
#include "support/temp_db.h"
#include "support/typing_clock.h"
#include "support/widget_driver.h"
#include "backoffice/report_parts.h"
#include "selling/external_scanner_pages.h"
#include "ui/form_parts.h"
#include "ui/navigation.h"
#include "ui/lock_service.h"
#include "ui/pickers.h"
#include "ui/scan_guard.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

using namespace tpos;
using namespace tpos::test;

namespace {

// The scan guard, the lock and the store defaults are single objects for the whole process, so
// their state has to be cleared between tests.
class SettingsPageTest : public BackofficeTest {
protected:
    void TearDown() override {
        ScanGuard::instance().resetForTesting();
        LockService::instance().resetForTesting();
        StoreDefaults::instance().resetForTesting();
        BackofficeTest::TearDown();
    }

    // Waits until the stored settings are in the fields and the printers have been listed at least
    // once. A test that typed earlier would compete with the loading.
    SettingsPage* open() {
        auto* page = show<SettingsPage>();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page->loading() && page->printerLoads() > 0; }));
        return page;
    }

    std::string setting(const std::string& key) {
        const Json stored = value("SELECT value FROM settings WHERE key = ?", {key});
        return stored.is_null() ? std::string("<none>") : jsonString(stored);
    }
    // Lists the keys in the order they were queued. The key is inside the payload, which is itself
    // JSON text and has to be parsed first.
    std::vector<std::string> outboxKeys() {
        std::vector<std::string> keys;
        for (const Row& row : rows("SELECT payload_json FROM sync_outbox WHERE entity_type = 'store_setting' ORDER BY id")) {
            keys.push_back(jsonString(Json::parse(jsonString(row.at("payload_json"))).at("key")));
        }
        return keys;
    }
    // The message shown now, after which the bar is taken away so the next one shows at once.
    QString message(QWidget* page) {
        QString shown;
        // The check stores the text as it tests it, so the text returned is the very one that
        // ended the wait.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !(shown = visibleMessage(page)).isEmpty(); }));
        // Only direct children of the window are searched. If the bar has already gone, deleting
        // null does nothing.
        delete page->window()->findChild<QLabel*>(QStringLiteral("messageBar"), Qt::FindDirectChildrenOnly);
        return shown;
    }
};

// A wheel turned over the currency scrolls the page, also while the list has the focus from its
// last use: the currency changes only by a click or a key (a later save would store it).
TEST_F(SettingsPageTest, TheWheelScrollsThePageOverTheCurrencyFocusedOrNot) {
    theme::apply(*qApp);
    SettingsPage* page = open();
    // Keyboard focus counts only in an active window, and the focus checks below depend on it.
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    auto* currency = page->findChild<QComboBox*>("currencyBox");
    QScrollArea* scroll = nullptr;
    // Climbs from the list to the nearest scroll area around it, which is the one a passed-on
    // wheel turn should move.
    for (QWidget* w = currency->parentWidget(); w != nullptr && scroll == nullptr; w = w->parentWidget()) {
        scroll = qobject_cast<QScrollArea*>(w);
    }
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    // A page that fits without scrolling could not show where the wheel went, so there must be
    // some way to scroll.
    ASSERT_GT(bar->maximum(), 0);
    // Strong focus takes Tab and clicks but not the wheel, so a turn over the list cannot give it
    // the focus.
    EXPECT_EQ(currency->focusPolicy(), Qt::StrongFocus);
    const int chosen = currency->currentIndex();
    ASSERT_LT(chosen + 1, currency->count());  // a notch down would choose the next one
    // Over the list as it stands after each notch: the page moves it up under the pointer.
    auto notchDown = [&] {
        // An ASSERT inside a lambda leaves only the lambda. A failure is recorded, but the test
        // goes on.
        ASSERT_TRUE(currency->isVisible());
        turnWheel(currency, currency->rect().center(), -1);
    };
    notchDown();
    EXPECT_EQ(currency->currentIndex(), chosen);
    EXPECT_GT(bar->value(), 0);
    EXPECT_FALSE(currency->hasFocus());  // the wheel gives it no focus
    // Back to the top, so there is room to scroll again now that the list has the focus.
    bar->setValue(0);
    currency->setFocus();
    // Two notches, each measured from where the last one ended, so a page that moved once and then
    // stuck would be noticed.
    for (int notch = 1; notch <= 2; ++notch) {
        const int before = bar->value();
        notchDown();
        EXPECT_EQ(currency->currentIndex(), chosen) << notch;
        EXPECT_GT(bar->value(), before) << notch;
    }
    EXPECT_TRUE(currency->hasFocus());
    screenshot(QStringLiteral("settings-after-wheel.png"));
    EXPECT_EQ(setting("currency"), "$");  // a wheel alone stores nothing
}

TEST_F(SettingsPageTest, SaveWritesEveryKeyInOrderAndQueuesTheSharedOnes) {
    SettingsPage* page = open();
    EXPECT_EQ(field(page, "businessNameField")->text(), QStringLiteral("متجري"));  // a new shop's name
    EXPECT_EQ(field(page, "tailFeedField")->text(), "40");
    EXPECT_EQ(field(page, "rateField")->text(), "89,500");
    type(field(page, "businessNameField"), QStringLiteral(" دكان الحي "));
    type(field(page, "businessPhoneField"), "70 123 456");
    type(field(page, "openingBalanceField"), QStringLiteral("١٥٠"));
    type(field(page, "footerField"), QStringLiteral("شكراً لزيارتكم"));
    // The rate is emptied on purpose: saving stores the fallback, 89500.0, and not an empty text.
    type(field(page, "rateField"), "");
    type(field(page, "lowStockField"), "3");
    auto* currency = page->findChild<QComboBox*>("currencyBox");
    currency->setFocus();
    QTest::keyClick(currency, Qt::Key_Down);  // "€ - EUR"
    // Marks where the outbox stood before the save. It counts all rows while outboxKeys() lists
    // only store settings, so the later comparison needs an outbox that held nothing else until
    // now.
    const auto before = rows("SELECT id FROM sync_outbox").size();

    clickButton(page, "saveButton");
    EXPECT_EQ(message(page), QStringLiteral("تم حفظ الإعدادات"));
    EXPECT_EQ(setting("business_name"), "دكان الحي");
    EXPECT_EQ(setting("business_phone"), "70 123 456");
    EXPECT_EQ(setting("opening_balance"), "150.0");
    EXPECT_EQ(setting("receipt_footer"), "شكراً لزيارتكم");
    // No printer was chosen, and the key is still written, with an empty text.
    EXPECT_EQ(setting("printer_address"), "");
    EXPECT_EQ(setting("currency"), "€");
    EXPECT_EQ(setting("lbp_per_usd"), "89500.0");
    EXPECT_EQ(setting("default_low_stock"), "3.0");
    EXPECT_EQ(setting("receipt_footer_enabled"), "1");
    // The preferences in memory follow the save, so the new currency applies without a restart.
    EXPECT_EQ(AppPreferences::instance().currencySymbol, "€");

    // The order in which the save writes: these keys first, then one switch for each receipt part
    // in the order of receiptParts(), and the low stock limit last. A key added to the save has to
    // be put in its place here.
    std::vector<std::string> order = {"business_name", "opening_balance", "business_phone", "business_address",
                                      "receipt_footer", "printer_address", "currency", "language", "lbp_per_usd"};
    for (const ReceiptPart& part : receiptParts()) order.push_back(receiptSwitchKey(part.key));
    order.push_back("default_low_stock");
    std::vector<std::string> shared;
    for (const std::string& key : order) {
        // Only shared keys are queued for other devices. The rest are stored locally and must be
        // absent from the outbox.
        if (isSharedSettingKey(key)) shared.push_back(key);
    }
    // Guards against a comparison of two nearly empty lists, which would pass without proving
    // much.
    ASSERT_GT(shared.size(), 20u);
    std::vector<std::string> queued = outboxKeys();
    // The erase below would run past the end of a shorter list.
    ASSERT_GE(queued.size(), before);
    queued.erase(queued.begin(), queued.begin() + static_cast<long>(before));
    EXPECT_EQ(queued, shared);
}

// The balance is checked before the first write, so the valid new name typed beside it is not
// stored either. Comparing the whole table shows that no key slipped through.
TEST_F(SettingsPageTest, AnOpeningBalanceThatIsNoNumberStopsTheSaveBeforeAnyWrite) {
    SettingsPage* page = open();
    type(field(page, "businessNameField"), QStringLiteral("دكان"));
    type(field(page, "openingBalanceField"), "abc");
    const auto before = rows("SELECT key, value FROM settings");
    clickButton(page, "saveButton");
    EXPECT_EQ(message(page), QStringLiteral("الرصيد الافتتاحي غير صالح"));
    EXPECT_EQ(rows("SELECT key, value FROM settings"), before);
}

TEST_F(SettingsPageTest, ReceiptPartsAreCountedAtOnceAndStoredOnlyOnSave) {
    SettingsPage* page = open();
    auto* button = page->findChild<QPushButton*>("receiptContentButton");
    // A shop with nothing stored shows all its parts as on. Two switched off in the sheet give 16
    // of 18.
    EXPECT_EQ(button->text(), QStringLiteral("اختر ما يظهر في الإيصال (18 من 18)"));
    click(button);
    SheetDialog* sheet = popup("receiptContentSheet");
    ASSERT_NE(sheet, nullptr);
    for (const char* part : {"part_phone", "part_footer"}) {
        auto* box = sheet->findChild<QCheckBox*>(part);
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Space);
        EXPECT_FALSE(box->isChecked());
    }
    clickButton(sheet, "doneButton");
    closed("receiptContentSheet");
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->text().contains(QStringLiteral("(16 من 18)")); }));
    // Closing the sheet updates the count on the button but leaves the settings table alone, so
    // the choice is lost unless the page is saved.
    EXPECT_EQ(setting("receipt_phone"), "<none>");
    EXPECT_EQ(setting("receipt_footer_enabled"), "<none>");

    clickButton(page, "saveButton");
    EXPECT_EQ(message(page), QStringLiteral("تم حفظ الإعدادات"));
    EXPECT_EQ(setting("receipt_phone"), "0");
    EXPECT_EQ(setting("receipt_footer_enabled"), "0");
    // The save writes all the switches, so a part that was not touched also gets its row, with
    // "1".
    EXPECT_EQ(setting("receipt_address"), "1");
}

// Unlike the other fields, these are stored without the save button, so each change is followed by
// a wait for its row.
TEST_F(SettingsPageTest, PrinterControlsAreStoredTheMomentTheyChange) {
    SettingsPage* page = open();
    auto* paper = page->findChild<SegmentedControl*>("paperWidth");
    EXPECT_EQ(paper->current(), 0);
    click(paper->button(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return setting("printer_paper_width") == "58"; }));
    // The leading space is dropped before storing.
    type(field(page, "tailFeedField"), " 25");
    ASSERT_TRUE(QTest::qWaitFor([&] { return setting("printer_tail_feed") == "25"; }));
    // An emptied field is stored as empty text. The 40 is not written to the table: it is what the
    // page shows when there is no value.
    type(field(page, "tailFeedField"), "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return setting("printer_tail_feed") == ""; }));
    auto* escpos = page->findChild<QCheckBox*>("escposSwitch");
    EXPECT_TRUE(escpos->isChecked());
    escpos->setFocus();
    QTest::keyClick(escpos, Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return setting("printer_escpos") == "0"; }));
    // No printer chosen: no test print.
    EXPECT_FALSE(page->findChild<QPushButton*>("testPrintButton")->isEnabled());
    auto* printer = page->findChild<QComboBox*>("printerBox");
    // There are printers in the list but none is selected, so the page does not quietly choose the
    // first. One press of Down then selects one and allows the test print.
    EXPECT_EQ(printer->currentIndex(), -1);
    ASSERT_GT(printer->count(), 0);
    printer->setFocus();
    QTest::keyClick(printer, Qt::Key_Down);
    EXPECT_TRUE(page->findChild<QPushButton*>("testPrintButton")->isEnabled());
    EXPECT_EQ(setting("printer_address"), "<none>");  // stored on save or before a test print
}

TEST_F(SettingsPageTest, TheLockNeedsACodeOfFourCharacters) {
    SettingsPage* page = open();
    auto* lock = page->findChild<QCheckBox*>("lockSwitch");
    lock->setFocus();
    QTest::keyClick(lock, Qt::Key_Space);
    SheetDialog* dialog = popup("lockCodeDialog");
    // Three characters are too few. The switch goes back to off by itself, and neither the code
    // nor the enabled flag is stored.
    keys(field(dialog, "codeField"), "123");
    clickButton(dialog, "confirmButton");
    closed("lockCodeDialog");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lock->isChecked(); }));
    EXPECT_EQ(setting("lock_code_hash"), "<none>");
    EXPECT_EQ(setting("lock_enabled"), "<none>");
    // The button for changing the code is of use only with a lock, so it stays hidden until a code
    // has been accepted.
    EXPECT_FALSE(page->findChild<QPushButton*>("changeCodeButton")->isVisible());

    QTest::keyClick(lock, Qt::Key_Space);
    dialog = popup("lockCodeDialog");
    keys(field(dialog, "codeField"), " 4321 ");
    clickButton(dialog, "confirmButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return setting("lock_enabled") == "1"; }));
    EXPECT_TRUE(lock->isChecked());
    EXPECT_TRUE(LockService::instance().enabled());
    const std::string record = setting("lock_code_hash");
    // What is stored must not contain the code in readable form.
    EXPECT_EQ(record.find("4321"), std::string::npos);
    EXPECT_TRUE(page->findChild<QPushButton*>("changeCodeButton")->isVisible());

    clickButton(page, "changeCodeButton");
    dialog = popup("lockCodeDialog");
    keys(field(dialog, "codeField"), "98765");
    clickButton(dialog, "confirmButton");
    EXPECT_EQ(message(page), QStringLiteral("تم تغيير رمز القفل"));
    // The new code must replace the stored record, and the lock must accept it straight away.
    EXPECT_NE(setting("lock_code_hash"), record);
    EXPECT_TRUE(LockService::instance().unlock("98765"));
}

TEST_F(SettingsPageTest, EnglishTakesEffectOnSave) {
    SettingsPage* page = open();
    auto* title = page->findChild<QLabel*>("pageTitle");
    EXPECT_EQ(title->text(), QStringLiteral("إعدادات المتجر"));
    auto* language = page->findChild<QComboBox*>("languageBox");
    language->setFocus();
    QTest::keyClick(language, Qt::Key_Down);
    // Choosing a language in the list is only a draft: the preferences and the title stay Arabic
    // until the save.
    EXPECT_EQ(AppPreferences::instance().language, "ar");
    EXPECT_EQ(title->text(), QStringLiteral("إعدادات المتجر"));
    clickButton(page, "saveButton");
    // The confirmation is already in English, so the language is switched before the message is
    // shown. The open page is then relabelled in place.
    EXPECT_EQ(message(page), QStringLiteral("Settings saved"));
    EXPECT_EQ(title->text(), QStringLiteral("Store settings"));
    EXPECT_EQ(setting("language"), "en");
}

TEST_F(SettingsPageTest, AStoredCurrencyOutsideTheListIsKept) {
    // Written straight to the table, so the preferences have to be loaded again before the page is
    // built.
    wait(AppDatabase::instance().setSetting("currency", "₺"));
    wait(AppPreferences::instance().load());
    SettingsPage* page = open();
    auto* currency = page->findChild<QComboBox*>("currencyBox");
    // The stored symbol has its own entry among the eight, so the list can show it and a save
    // writes it back instead of replacing it with one of the usual choices.
    EXPECT_EQ(currency->count(), 8);
    EXPECT_EQ(currency->currentText(), QStringLiteral("₺"));
    clickButton(page, "saveButton");
    EXPECT_EQ(message(page), QStringLiteral("تم حفظ الإعدادات"));
    EXPECT_EQ(setting("currency"), "₺");
    // A save with nothing typed also stores the default shop name.
    EXPECT_EQ(setting("business_name"), "متجري");
}

TEST_F(SettingsPageTest, DefaultPickersStoreAtOnceAndRememberANewName) {
    SettingsPage* page = open();
    auto* base = page->findChild<PickerField*>("defaultBaseUnit");
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->shownText(), QStringLiteral("بدون"));
    const Json unitsBefore = value("SELECT COUNT(*) FROM units");

    // A new unit typed in the picker: stored as the default and added to the shop's units.
    click(base->box());
    SheetDialog* sheet = popup("pickerSheet");
    auto* list = sheet->findChild<RowListView*>("pickerList");
    // The last row opens the dialog for a new name, and the one before it is the empty choice.
    // Counting from the end keeps this independent of how many units the shop has.
    clickRow(list, list->rowModel()->rowsShown() - 1);
    SheetDialog* dialog = popup("newValueDialog");
    keys(field(dialog, "newValueField"), QStringLiteral("كروز"));
    clickButton(dialog, "confirmButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return value("SELECT COUNT(*) FROM units WHERE name_ar = 'كروز'") == 1; }));
    // Checked without waiting: once the unit row exists, the default must already have been
    // stored.
    EXPECT_EQ(setting("default_base_unit"), "كروز");
    ASSERT_TRUE(QTest::qWaitFor([&] { return base->shownText() == QStringLiteral("كروز"); }));

    // "بدون" clears it and remembers nothing.
    const Json unitsAfter = value("SELECT COUNT(*) FROM units");
    EXPECT_EQ(jsonInt(unitsAfter), jsonInt(unitsBefore) + 1);
    click(base->box());
    sheet = popup("pickerSheet");
    list = sheet->findChild<RowListView*>("pickerList");
    clickRow(list, list->rowModel()->rowsShown() - 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return setting("default_base_unit").empty(); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return base->shownText() == QStringLiteral("بدون"); }));
    // The count is unchanged, so the word for the empty choice has not been added as a unit.
    EXPECT_EQ(value("SELECT COUNT(*) FROM units"), unitsAfter);
}

TEST_F(SettingsPageTest, TheBarcodeReaderButtonOpensTheScannerSettings) {
    // Built by hand instead of through open(), because the scanner settings are pushed onto a
    // navigator and the page has to sit inside one.
    auto* page = new SettingsPage();
    auto* navigator = new Navigator(page);
    window().layout()->addWidget(navigator);
    window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->loading(); }));
    auto* button = page->findChild<QPushButton*>("scannerButton");
    ASSERT_NE(button, nullptr);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigator->pushedCount() == 1; }));
    EXPECT_NE(qobject_cast<ExternalScannerSettingsPage*>(navigator->top()), nullptr);
}

TEST_F(SettingsPageTest, SignOutAsksFirst) {
    AccountState state;
    state.isOwner = true;
    state.memberName = "سامي";
    AuthService::instance().adopt(&state);
    SettingsPage* page = open();
    clickButton(page, "signOutButton");
    SheetDialog* dialog = popup("confirm");
    ASSERT_NE(dialog, nullptr);
    bool asked = false;
    // The question is looked for in all the labels of the dialog, and one match is enough.
    for (QLabel* label : dialog->findChildren<QLabel*>()) asked |= label->text() == QStringLiteral("هل تريد تسجيل الخروج؟");
    EXPECT_TRUE(asked);
    clickButton(dialog, "cancelButton");
    closed("confirm");
    // Cancelling must leave the account signed in.
    EXPECT_NE(AuthService::instance().currentUser(), nullptr);
    // The account belongs to the whole process, so it is removed here and cannot carry over into
    // the next test.
    AuthService::instance().adopt(nullptr);
}

}  // namespace

// With the printer or the language list open, a reader's burst changes neither: not its choice,
// not its highlight; the notice shows in the window under the list.
TEST_F(SettingsPageTest, AScanChangesNoOpenList) {
    ScanGuard::instance().install();  // as the shell does
    TypingClock typing;
    FakeScannerFeedback feedback;
    ScanGuard::instance().feedback = &feedback;
    SettingsPage* page = open();
    QApplication::setActiveWindow(&window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    WindowKeys keys(&window());
    for (const char* name : {"printerBox", "languageBox"}) {
        SCOPED_TRACE(name);
        auto* list = page->findChild<QComboBox*>(name);
        ASSERT_GT(list->count(), 0);
        const int chosen = list->currentIndex();
        // The last row is highlighted so that it differs from the chosen one: no printer is
        // chosen, and Arabic is the language in use. If the scan moved the highlight or accepted
        // it, one of the checks below would see a change.
        const int highlight = list->count() - 1;
        list->setFocus();
        list->showPopup();
        QAbstractItemView* view = list->view();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }));
        view->setCurrentIndex(view->model()->index(highlight, 0));
        keys.pause(WindowKeys::kHand);
        keys.scan(QStringLiteral("6291041500213"));
        keysLanded();
        EXPECT_TRUE(view->isVisible());
        EXPECT_EQ(view->currentIndex().row(), highlight);
        EXPECT_EQ(list->currentIndex(), chosen);
        // The scan is not just swallowed: the user is told that it was refused.
        EXPECT_EQ(visibleMessage(page), ScanGuard::refusalText());
        list->hidePopup();
    }
    // One refusal for each of the two lists, so neither scan went unnoticed or was reported twice.
    EXPECT_EQ(feedback.calls.size(), 2u);
    EXPECT_EQ(AppPreferences::instance().language, "ar");
}

// Every field shows a label in both languages: a label the page has only in Arabic shows in Arabic.
TEST_F(SettingsPageTest, EveryFieldHasALabelInEitherLanguage) {
    // Puts the language back when the test ends, also when an ASSERT leaves it early. The old
    // value is read as the object is created, so this must stand before the loop.
    struct Restore {
        std::string language = AppPreferences::instance().language;
        ~Restore() { AppPreferences::instance().language = language; }
    } restore;
    for (const char* language : {"ar", "en"}) {
        SCOPED_TRACE(language);
        // Set before the page is built, so the labels are made in this language from the start.
        AppPreferences::instance().language = language;
        SettingsPage* page = open();
        // Picks the inputs by object name, so a new field is covered as soon as its name ends in
        // "Field".
        const QList<QLineEdit*> fields = page->findChildren<QLineEdit*>(QRegularExpression(QStringLiteral("Field$")));
        // A changed naming scheme would leave the loop with nothing to check, and this limit makes
        // that fail.
        ASSERT_GE(fields.size(), 8);
        for (QLineEdit* edit : fields) {
            QLabel* label = nullptr;
            for (QLabel* candidate : page->findChildren<QLabel*>(QStringLiteral("fieldLabel"))) {
                // A label belongs to a field through its buddy link, not its position, so a text
                // that merely stands beside the field does not count.
                if (candidate->buddy() == edit) label = candidate;
            }
            ASSERT_NE(label, nullptr) << edit->objectName().toStdString();
            EXPECT_FALSE(label->text().trimmed().isEmpty()) << edit->objectName().toStdString();
        }
        // The next round needs a fresh page in its own language, without the old one left in the
        // window.
        delete page;
    }
}
