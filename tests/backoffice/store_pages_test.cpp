// The store-management entries by the user's rights, the data page's tools with a scripted file
// chooser, the daily backups sheet, the deletion of data sections by the typed word, and the
// warehouses page, each driven by keys and clicks on a fixture database.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QToolButton>

#include <xlsxwriter.h>

#include "account/account_state.h"
#include "account/auth_service.h"
#include "backoffice/backoffice_fixture.h"
#include "backoffice/data_deletion_page.h"
#include "backoffice/data_page.h"
#include "backoffice/more_page.h"
#include "backoffice/tiles.h"
#include "backoffice/warehouses_page.h"
#include "database/app_database.h"
#include "database/backups.h"
#include "support/temp_db.h"
#include "support/widget_driver.h"
#include "system/file_chooser.h"
#include "ui/form_parts.h"
#include "ui/heading_page.h"
#include "ui/navigation.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

using namespace tpos;
using namespace tpos::test;

namespace {

// Stands in for the file dialog: it gives back the scripted answer at once, without a window. Left
// unset, the answer is an empty optional, which the page sees as a dialog closed without a file.
class ScriptedChooser : public FileChooser {
public:
    std::optional<QString> answer;
    // Counts the requests, so a test can tell a restore stopped at the confirmation (0) from one
    // that got as far as asking for a file (1).
    int asked = 0;
    // The answer stays in place after it is given, so one script serves repeated imports until a
    // test changes it.
    QCoro::Task<std::optional<QString>> choose(QStringList) override {
        ++asked;
        co_return answer;
    }
};

// Puts the scripted chooser in place around each test and offers the steps the tests share. The
// helpers that use ASSERT return void, and a failed ASSERT leaves just the helper: the test that
// called it goes on.
class StorePagesTest : public BackofficeTest {
protected:
    void SetUp() override {
        BackofficeTest::SetUp();
        setFileChooserForTesting(&chooser_);
    }
    void TearDown() override {
        // The registered pointer leads into this fixture object, so it has to be cleared before
        // the object is destroyed. The sign-in is dropped too, because AuthService is a single
        // instance that outlives the test.
        setFileChooserForTesting(nullptr);
        AuthService::instance().adopt(nullptr);
        BackofficeTest::TearDown();
    }

    // Just the owner flag and the name are set. For an employee the other fields keep their
    // AccountState defaults, and the shorter menu expected below rests on those defaults.
    void signIn(bool owner) {
        AccountState state;
        state.isOwner = owner;
        state.memberName = owner ? "سامي" : "رامي";
        AuthService::instance().adopt(&state);
    }
    // The message shown now, after which the bar is taken away so the next one shows at once.
    QString message(QWidget* page) {
        QString shown;
        // The lambda stores the text and tests it in one go, so the text returned is the one that
        // ended the wait. On a timeout the expectation fails here and an empty string is returned.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !(shown = visibleMessage(page)).isEmpty(); }));
        // Deleted directly rather than with deleteLater: a bar still standing would let the next
        // call return the old text. If no bar is found, deleting the null pointer does nothing.
        delete page->window()->findChild<QLabel*>(QStringLiteral("messageBar"), Qt::FindDirectChildrenOnly);
        return shown;
    }
    // Answers the open confirmation.
    void answer(bool go) {
        // Works on the confirmation that is open now and returns once it has closed, so a second
        // answer in the same test can't pick up the earlier dialog.
        SheetDialog* dialog = popup("confirm");
        ASSERT_NE(dialog, nullptr);
        clickButton(dialog, go ? "continueButton" : "cancelButton");
        closed("confirm");
    }
    void press(QWidget* tile) {
        ASSERT_NE(tile, nullptr);
        tile->setFocus();
        QTest::keyClick(tile, Qt::Key_Return);
    }

    // GoogleTest builds a new fixture object for each test, so the answer and the count start
    // afresh every time.
    ScriptedChooser chooser_;
};

// Keeps the order of the tiles, so comparing the result checks the order of the menu as well as
// its entries.
std::vector<QString> titles(const std::vector<MenuTile*>& tiles) {
    std::vector<QString> shown;
    for (MenuTile* tile : tiles) shown.push_back(tile->title());
    return shown;
}

TEST_F(StorePagesTest, StoreManagementShowsTheEntriesTheUserMayOpen) {
    std::vector<QString> pushed;
    // The factory records the title it was asked for and returns a plain heading page, so opening
    // an entry can be checked without building the real page behind it.
    auto* more = new MorePage([&](Screen, const QString& title) {
        pushed.push_back(title);
        return new HeadingPage(title);
    });
    auto* navigator = new Navigator(more);
    window().layout()->addWidget(navigator);
    window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));

    // Before any signIn call there are four entries.
    EXPECT_EQ(titles(more->tiles()), (std::vector<QString>{QStringLiteral("العملاء"), QStringLiteral("الموردون"),
                                                           QStringLiteral("فواتير البيع"), QStringLiteral("سجل الأخطاء")}));
    signIn(false);
    // The tiles are read again after the sign-in, on the same page object. The four earlier
    // entries remain and five stock and purchase entries stand among them, making nine.
    EXPECT_EQ(titles(more->tiles()),
              (std::vector<QString>{QStringLiteral("العملاء"), QStringLiteral("الموردون"), QStringLiteral("المشتريات"),
                                    QStringLiteral("جرد المخزون"), QStringLiteral("الفئات والوحدات"),
                                    QStringLiteral("حركات المخزون"), QStringLiteral("قيمة المخزون"),
                                    QStringLiteral("فواتير البيع"), QStringLiteral("سجل الأخطاء")}));
    signIn(true);
    const std::vector<MenuTile*> tiles = more->tiles();
    // Has to be an ASSERT, since the lines below index up to 16, the last of the 17 entries.
    ASSERT_EQ(tiles.size(), 17u);
    EXPECT_EQ(tiles[0]->title(), QStringLiteral("الخزينة والصندوق"));
    EXPECT_EQ(tiles[14]->subtitle(), QStringLiteral("الأجهزة وحساب الموظف والمزامنة"));
    EXPECT_EQ(tiles[16]->title(), QStringLiteral("سجل الأخطاء"));

    // Enter on an entry pushes its page.
    press(tiles[13]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigator->pushedCount() == 1; }));
    EXPECT_EQ(pushed, std::vector<QString>{QStringLiteral("إعدادات المتجر")});
    // The cast holds because the page on top came from the factory above, which builds nothing but
    // heading pages.
    EXPECT_EQ(qobject_cast<HeadingPage*>(navigator->top())->title(), QStringLiteral("إعدادات المتجر"));
}

TEST_F(StorePagesTest, DataToolsSayHowTheyWent) {
    auto* page = show<DataPage>();
    // Restore: "إلغاء" asks for no file; a dialog closed without a file changes nothing.
    customer("علي");
    press(page->tile(2));
    answer(false);
    // The answer to the confirmation comes before the chooser: after a cancel the count is still
    // 0, and after the next, accepted try it is 1.
    EXPECT_EQ(chooser_.asked, 0);
    press(page->tile(2));
    answer(true);
    EXPECT_EQ(message(page), QStringLiteral("لم تختر ملفاً، فلم يتغيّر شيء."));
    EXPECT_EQ(chooser_.asked, 1);
    // The customer was added before both tries, so finding one row still there shows that neither
    // replaced the data.
    EXPECT_EQ(value("SELECT COUNT(*) FROM customers WHERE name = 'علي'"), 1);

    // Import without a file.
    press(page->tile(3));
    // The script still holds no file here, so this is the import's own wording for a closed
    // dialog. Only the start of the message is fixed by the test.
    EXPECT_TRUE(message(page).startsWith(QStringLiteral("لم يُستورد أي سجل.")));
    // Import of a file that is no workbook.
    const QString junk = QDir::temp().filePath(QStringLiteral("tpos-not-a-workbook-%1.xlsx").arg(QCoreApplication::applicationPid()));
    {
        // The braces around this end the QFile's life, which flushes and closes it before the page
        // opens the same path.
        QFile file(junk);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a workbook");
    }
    // From here on the chooser hands out this path instead of no file.
    chooser_.answer = junk;
    press(page->tile(3));
    EXPECT_EQ(message(page), QStringLiteral("تعذر قراءة الملف"));
    // The process id in the name keeps test runs going on at the same time from overwriting or
    // removing each other's file.
    QFile::remove(junk);

    // CSV of the sales when there is none.
    press(page->tile(5));
    // The fixture holds a customer but no sale, so choosing the sales must end in the message that
    // there is nothing to export.
    SheetDialog* kinds = popup("csvKindDialog");
    ASSERT_NE(kinds, nullptr);
    EXPECT_EQ(kinds->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("اختر البيانات"));
    clickButton(kinds, "csv_sales");
    closed("csvKindDialog");
    EXPECT_EQ(message(page), QStringLiteral("لا توجد بيانات للتصدير"));
}

// Through the system's own file dialog: a chosen backup is restored, the copy kept from before that
// restore brings the shop back, and a chosen workbook is imported.
TEST_F(StorePagesTest, TheDataPageTakesTheFileChosenInTheFileDialog) {
    // Undoes what SetUp installed, so the page's request reaches the real dialog that
    // confirmInFileDialog fills in.
    setFileChooserForTesting(nullptr);
    auto* page = show<DataPage>();
    // Dumped before the customer is added. Restoring this text must therefore make that customer
    // disappear, which is how the test sees that the restore took place.
    const std::string backup = wait(AppDatabase::instance().run([](Db& db) { return _dumpText(db); }));
    customer("زبون بعد النسخة");
    TempFolder folder;
    const QString backupPath = QString::fromStdString(folder.file("backup.json"));
    {
        QFile file(backupPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(backup));
    }
    const QString restored = QStringLiteral("تمت استعادة البيانات وحُفظت نسخة إنقاذ تلقائية من البيانات السابقة. "
                                            "ستُرسل إلى أجهزتك الأخرى.");
    // One full round: the tile, the confirmation, the path typed in the dialog, then the message.
    // The order is fixed, as the file dialog opens only after the confirmation is accepted.
    auto restore = [&](const QString& path) {
        press(page->tile(2));
        answer(true);
        ASSERT_TRUE(confirmInFileDialog(path));
        EXPECT_EQ(message(page), restored);
    };
    restore(backupPath);
    EXPECT_EQ(value("SELECT COUNT(*) FROM customers WHERE name = 'زبون بعد النسخة'"), 0);
    // The setting is a JSON string, so it is decoded before it serves as a path. It names the copy
    // kept by the restore just made, which still contains the customer.
    const QString rescue = QString::fromStdString(
        jsonString(value("SELECT value FROM settings WHERE key = 'last_pre_restore_backup'")));
    ASSERT_FALSE(rescue.isEmpty());
    restore(rescue);
    // The count goes from 0 back to 1: the second restore took the shop to its state just before
    // the first.
    EXPECT_EQ(value("SELECT COUNT(*) FROM customers WHERE name = 'زبون بعد النسخة'"), 1);

    const std::string book = folder.file("customers.xlsx");
    lxw_workbook* workbook = workbook_new(book.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Customers");
    worksheet_write_string(sheet, 0, 0, "name", nullptr);
    worksheet_write_string(sheet, 1, 0, "زبونة من الملف", nullptr);
    worksheet_write_string(sheet, 2, 0, "زبون ثان من الملف", nullptr);
    // The workbook is written to disk by workbook_close, so the import has to come after it. Row 0
    // is the heading and rows 1 and 2 are customers, hence the 2 records in the message.
    ASSERT_EQ(workbook_close(workbook), LXW_NO_ERROR);
    press(page->tile(3));
    ASSERT_TRUE(confirmInFileDialog(QString::fromStdString(book)));
    EXPECT_EQ(message(page), QStringLiteral("تم استيراد 2 سجل بنجاح"));
    EXPECT_EQ(value("SELECT COUNT(*) FROM customers WHERE name LIKE '%من الملف'"), 2);
}

TEST_F(StorePagesTest, TheDailyBackupsSheetListsTheDaysAndRestoresOne) {
    // The title is the date alone, taken from a full path with backslashes.
    EXPECT_EQ(dailyBackupTitle(QStringLiteral("C:\\data\\daily-backups\\tolvane-2024-05-01.json")), "2024-05-01");
    // Sizes are rounded to the nearest unit of 1024 bytes: 1536 / 1024 = 1.5 gives 2, while 511 /
    // 1024 is just under a half and gives 0.
    EXPECT_EQ(backupSizeText(1536), QStringLiteral("2 كيلوبايت"));
    EXPECT_EQ(backupSizeText(511), QStringLiteral("0 كيلوبايت"));

    auto* page = show<DataPage>();
    // No backup yet.
    press(page->tile(0));
    SheetDialog* sheet = popup("dailyBackupsSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLabel*>("backupsNote")->text(),
              QStringLiteral("لم تُؤخذ نسخة بعد. تُؤخذ أول واحدة بعد دقائق من فتح التطبيق."));
    // With no backups the list isn't created at all, so code looking for it must expect null.
    EXPECT_EQ(sheet->findChild<RowListView*>("backupList"), nullptr);
    sheet->reject();
    closed("dailyBackupsSheet");

    // A backup of the shop as it is now, then a customer added after it.
    const std::string text = wait(AppDatabase::instance().run([](Db& db) { return _dumpText(db); }));
    // The folder is worked out from the database file's path and doesn't exist yet, so it is made
    // before the files are written.
    const QString folder = QString::fromStdString(dailyBackupFolder(databaseFile()));
    ASSERT_TRUE(QDir().mkpath(folder));
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(folder + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // Filler bytes of the two sizes checked above, one on each side of the rounding. They are also
    // no valid backup, which the failed restore below relies on.
    write(QStringLiteral("tolvane-2024-05-01.json"), QByteArray(1536, 'x'));
    write(QStringLiteral("tolvane-2024-04-30.json"), QByteArray(511, 'x'));
    write(QStringLiteral("tolvane-2024-05-02.json"), QByteArray::fromStdString(text));
    customer("زبون بعد النسخة");

    press(page->tile(0));
    sheet = popup("dailyBackupsSheet");
    auto* list = sheet->findChild<RowListView*>("backupList");
    ASSERT_NE(list, nullptr);
    // Keyed by title, so the sizes can be checked without assuming the order in which the sheet
    // lists the days.
    std::map<QString, QString> sizes;
    for (int row = 0; row < 3; ++row) {
        const ListLine line = list->rowModel()->lineAt(row);
        sizes[line.title] = line.subtitle;
    }
    EXPECT_EQ(sizes[QStringLiteral("2024-05-01")], QStringLiteral("2 كيلوبايت"));
    EXPECT_EQ(sizes[QStringLiteral("2024-04-30")], QStringLiteral("0 كيلوبايت"));
    // Finds the row by its date for the same reason, and gives -1 when no row has that title.
    auto rowOf = [&](const QString& title) {
        for (int row = 0; row < 3; ++row) {
            if (list->rowModel()->lineAt(row).title == title) return row;
        }
        return -1;
    };

    // A file that is no backup: the sheet stays open and says why.
    clickRow(list, rowOf(QStringLiteral("2024-05-01")));
    answer(true);
    EXPECT_TRUE(message(page).startsWith(QStringLiteral("تعذرت الاستعادة: ")));
    EXPECT_TRUE(sheet->isVisible());
    // The customer added after the dump is still there, so the failed restore left the data as it
    // was.
    EXPECT_EQ(value("SELECT COUNT(*) FROM customers WHERE name = 'زبون بعد النسخة'"), 1);

    // The sheet stayed open after the failure, so the same list can be clicked again. This time
    // success closes the sheet and the message appears on the page.
    clickRow(list, rowOf(QStringLiteral("2024-05-02")));
    answer(true);
    closed("dailyBackupsSheet");
    EXPECT_EQ(message(page), QStringLiteral("تمت الاستعادة"));
    EXPECT_EQ(value("SELECT COUNT(*) FROM customers WHERE name = 'زبون بعد النسخة'"), 0);
}

TEST_F(StorePagesTest, ASectionIsDeletedOnlyAfterTheTypedWord) {
    // Spaces around the word are ignored, but the word itself must match whole: nothing typed, a
    // second word after it and another form of the verb are all refused.
    EXPECT_TRUE(confirmsDeletion(QStringLiteral(" حذف ")));
    for (const char* typed : {"", "حذف الكل", "احذف"}) EXPECT_FALSE(confirmsDeletion(QString::fromUtf8(typed))) << typed;

    const long long ali = customer("علي");
    // This sale is what later blocks the deletion of the customers.
    creditSale(ali, 20, 5);
    auto* page = show<DataDeletionPage>();
    ASSERT_EQ(deletionSections().size(), 9u);
    EXPECT_EQ(deletionSections()[0].key, "fresh_start");
    EXPECT_TRUE(deletionSections()[1].mark.has_value());

    // Types the word and confirms. The dialog closes whether or not the word was right, so the
    // caller has to look at the message and the tables to learn what happened.
    auto remove = [&](const QString& section, const QString& typed) {
        click(page->deleteButton(section));
        SheetDialog* dialog = popup("deleteSectionDialog");
        ASSERT_NE(dialog, nullptr);
        keys(field(dialog, "confirmWordField"), typed);
        clickButton(dialog, "confirmButton");
        closed("deleteSectionDialog");
    };

    // Another word: the dialog closes, nothing is deleted, nothing is said.
    remove("sales", QStringLiteral("حذف الكل"));
    // Gives work queued by the click a turn, so that a deletion started by mistake would have a
    // chance to show in the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(value("SELECT COUNT(*) FROM sales"), 1);
    EXPECT_EQ(visibleMessage(page), QString());

    remove("customers", QStringLiteral("حذف"));
    EXPECT_EQ(message(page), QStringLiteral("احذف بيانات المبيعات أولاً لأن هناك فواتير مرتبطة بالعملاء"));
    // The right word isn't enough: while the sale exists the customers section is refused and the
    // customer stays. Once the sales are gone, the same request succeeds.
    EXPECT_EQ(value("SELECT COUNT(*) FROM customers WHERE name = 'علي'"), 1);

    remove("sales", QStringLiteral(" حذف "));
    EXPECT_EQ(message(page), QStringLiteral("تم حذف بيانات المبيعات"));
    EXPECT_EQ(value("SELECT COUNT(*) FROM sales"), 0);
    remove("customers", QStringLiteral("حذف"));
    EXPECT_EQ(message(page), QStringLiteral("تم حذف العملاء"));
    EXPECT_EQ(value("SELECT COUNT(*) FROM customers WHERE name = 'علي'"), 0);

    click(page->deleteButton("fresh_start"));
    SheetDialog* dialog = popup("deleteSectionDialog");
    EXPECT_EQ(dialog->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("حذف بدء جديد مع إبقاء المنتجات؟"));
    // The dialog's text ends with the warning and the word to type. This section is cancelled, so
    // just its wording is checked.
    EXPECT_TRUE(dialog->findChild<QLabel*>("deleteMessage")->text().endsWith(
        QStringLiteral("\n\nلا يمكن التراجع. اكتب كلمة حذف للتأكيد.")));
    clickButton(dialog, "cancelButton");
    closed("deleteSectionDialog");
}

TEST_F(StorePagesTest, WarehousesAreSwitchedByATapAndAddedWithoutTakingOver) {
    auto* page = show<WarehousesPage>();
    // Rows appear after the first load, so the model isn't read before the load counter reaches 1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->loads() == 1; }));
    RowListModel* model = page->list()->rowModel();
    ASSERT_EQ(model->rowsShown(), 1);
    ListLine line = model->lineAt(0);
    EXPECT_EQ(line.title, QStringLiteral("المستودع الرئيسي"));
    EXPECT_EQ(line.subtitle, QStringLiteral("المستودع المستخدم حالياً"));
    EXPECT_EQ(line.endIcon, AppIcon::CheckCircle);

    // A name of spaces adds nothing.
    click(page->plus());
    SheetDialog* dialog = popup("warehouseDialog");
    keys(field(dialog, "nameField"), "   ");
    clickButton(dialog, "confirmButton");
    closed("warehouseDialog");
    // An added row would show in the table, so pending events run before the count is compared
    // with 1.
    QCoreApplication::processEvents();
    EXPECT_EQ(value("SELECT COUNT(*) FROM warehouses"), 1);

    click(page->plus());
    dialog = popup("warehouseDialog");
    EXPECT_EQ(dialog->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("مستودع جديد"));
    keys(field(dialog, "nameField"), QStringLiteral("المخزن الخلفي"));
    clickButton(dialog, "confirmButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowsShown() == 2; }));
    // The new warehouse may be listed first or second. With two rows, 1 - added is then the other
    // one.
    const int added = model->lineAt(0).title == QStringLiteral("المخزن الخلفي") ? 0 : 1;
    EXPECT_EQ(model->lineAt(added).subtitle, QStringLiteral("اضغط للتبديل"));
    EXPECT_FALSE(model->lineAt(added).endIcon.has_value());
    // Adding doesn't switch: the active id is still 1 and the new row has no check mark.
    EXPECT_EQ(page->activeId(), 1);

    // Remembered before the tap, so the wait ends on a load that came after it and the rows read
    // below are the refreshed ones.
    const int loads = page->loads();
    clickRow(page->list(), added);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->loads() > loads; }));
    const long long id = jsonInt(value("SELECT id FROM warehouses WHERE name = 'المخزن الخلفي'"));
    // The id is looked up by name rather than assumed, and compared as text because that is how
    // the setting is stored.
    EXPECT_EQ(value("SELECT value FROM settings WHERE key = 'active_warehouse_id'"), std::to_string(id));
    EXPECT_EQ(model->lineAt(added).subtitle, QStringLiteral("المستودع المستخدم حالياً"));
    EXPECT_EQ(model->lineAt(added).endIcon, AppIcon::CheckCircle);
    EXPECT_EQ(model->lineAt(1 - added).subtitle, QStringLiteral("اضغط للتبديل"));
}

}  // namespace
