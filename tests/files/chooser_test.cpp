/*
 * Checks how a file or photo choice reaches its caller: as a path, as no choice, or as an
 * exception when no dialog can be shown. The PowerShell chooser runs against a fake process
 * runner, so its script and the reading of its output are tested without a Windows dialog. The Qt
 * choosers open a real QFileDialog, which a test finds among the top-level widgets and operates
 * before or during the wait for the task. The last tests replace the process-wide choosers, so
 * what they set there matters to whatever asks for a chooser next.
 */
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "database/app_database.h"
#include "files_fixture.h"
#include "support/fake_process_runner.h"
#include "support/temp_app_database.h"
#include "support/widget_driver.h"
#include "system/file_chooser.h"
#include "system/image_picker.h"
#include "system/picture_chooser.h"
#include "ui/file_dialogs.h"

using namespace tpos;

namespace {

const QStringList kWorkbookTypes = {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "*/*"};
const QStringList kBackupTypes = {"application/json", "text/plain", "*/*"};

TEST(FileChooser, TheWindowsDialogRunsItsScriptAndReadsThePathFromItsOutput) {
    test::FakeProcessRunner runner;
    PowerShellFileChooser chooser(runner);
    // The leading space and the CRLF must be trimmed off, and the Arabic letters must survive
    // decoding from UTF-8.
    runner.answerAlways(test::exited(0, QStringLiteral(" C:\\Users\\سارة\\أصناف.xlsx\r\n").toUtf8()));
    EXPECT_EQ(test::wait(chooser.choose(kWorkbookTypes)), QStringLiteral("C:\\Users\\سارة\\أصناف.xlsx"));
    const ProcessRequest& request = runner.last().request;
    EXPECT_EQ(request.program, "powershell.exe");
    // A fatal check, because arguments[3] is indexed below.
    ASSERT_EQ(request.arguments.size(), 4);
    EXPECT_EQ(request.arguments.mid(0, 3), (QStringList{"-NoProfile", "-STA", "-Command"}));
    const QStringList script = request.arguments[3].split('\n');
    ASSERT_EQ(script.size(), 12);
    EXPECT_EQ(script[0], "Add-Type -AssemblyName System.Windows.Forms");
    EXPECT_EQ(script[8], "$dialog.Filter = 'Excel files (*.xlsx)|*.xlsx'");
    // The script writes a path only on OK, so a cancelled dialog leaves the output empty, which
    // the chooser reads as no choice.
    EXPECT_EQ(script[11], "if ($picked -eq [System.Windows.Forms.DialogResult]::OK) { [Console]::Write($dialog.FileName) }");

    test::wait(chooser.choose(kBackupTypes));
    EXPECT_EQ(runner.last().request.arguments[3].split('\n')[8],
              "$dialog.Filter = 'JSON files (*.json)|*.json|All files (*.*)|*.*'");

    // A dialog closed without a choice, or a child that failed, is no choice; one that could not start fails.
    for (const ProcessOutcome& outcome : {test::exited(0, "  \r\n"), test::exited(1, "C:\\x.xlsx")}) {
        // The second outcome prints a usable path but exits with 1: the exit code must win over
        // the output.
        runner.answerAlways(outcome);
        EXPECT_EQ(test::wait(chooser.choose(kWorkbookTypes)), std::nullopt);
    }
    ProcessOutcome missing;
    missing.errorString = "not found";
    runner.answerAlways(missing);
    EXPECT_THROW(test::wait(chooser.choose(kWorkbookTypes)), std::runtime_error);
}

// Returns null when no file dialog is showing. The visibility test matters because a closed dialog
// can stay among the top-level widgets until it is deleted, and a later search must not find that
// one.
QFileDialog* openDialog() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QFileDialog*>(w); d != nullptr && d->isVisible()) return d;
    }
    return nullptr;
}

TEST(FileChooser, QtsDialogGivesTheChosenFileOrNone) {
    test::TempFolder folder;
    const std::string path = folder.file("stock.xlsx");
    test::writeFile(path, "x");
    QtFileChooser chooser;
    // A QCoro task starts running at the call and returns at its first suspension, so the dialog
    // is already open here, before anything waits on the task.
    QCoro::Task<std::optional<QString>> chosen = chooser.choose(kWorkbookTypes);
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->nameFilters(), QStringList{"Excel files (*.xlsx)"});
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    // Chosen in the dialog and confirmed with Enter, as a user would.
    dialog->selectFile(QString::fromStdString(path));
    // "fileNameEdit" is the object name inside Qt's own dialog widget. keyClick delivers the key
    // synchronously, so the dialog is closed when the call returns, with no event loop running.
    QTest::keyClick(dialog->findChild<QLineEdit*>("fileNameEdit"), Qt::Key_Return);
    ASSERT_FALSE(dialog->isVisible());
    EXPECT_EQ(test::wait(std::move(chosen)), QString::fromStdString(path));

    QCoro::Task<std::optional<QString>> cancelled = chooser.choose(kBackupTypes);
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->nameFilters(), (QStringList{"JSON files (*.json)", "All files (*)"}));
    // Escape rejects the dialog, which must come back as nullopt and not as an empty path.
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_FALSE(dialog->isVisible());
    EXPECT_EQ(test::wait(std::move(cancelled)), std::nullopt);
}

// A real key press or click is handled inside the event loop, which then deletes the closed
// dialog before the chooser's wait resumes: the choice must survive that.
TEST(FileChooser, QtsDialogGivesTheFileConfirmedFromWithinTheEventLoop) {
    test::TempFolder folder;
    const QString path = QString::fromStdString(folder.file("backup.json"));
    test::writeFile(path.toStdString(), "{}");
    QtFileChooser chooser;

    QCoro::Task<std::optional<QString>> typed = chooser.choose(kBackupTypes);
    ASSERT_TRUE(test::confirmInFileDialog(path));
    EXPECT_EQ(test::wait(std::move(typed)), path);

    QCoro::Task<std::optional<QString>> opened = chooser.choose(kBackupTypes);
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    QPushButton* open = dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open);
    // Queued, so the lambda runs only once test::wait below turns the event loop. A direct click
    // would close the dialog before the wait began and miss the case this test is for.
    QMetaObject::invokeMethod(
        open,
        [dialog, open, path] {
            dialog->selectFile(path);
            open->click();
        },
        Qt::QueuedConnection);
    EXPECT_EQ(test::wait(std::move(opened)), path);
}

// The same event-loop case for the photo picker, which is called here without a parent widget.
TEST(FileChooser, TheAssistantsPhotoPickerGivesThePhotoConfirmedFromWithinTheEventLoop) {
    test::TempFolder folder;
    const QString path = QString::fromStdString(folder.file("shelf.png"));
    test::writeFile(path.toStdString(), "png");
    DialogImagePicker picker;

    QCoro::Task<std::optional<QString>> picked = picker.pickPath(nullptr);
    ASSERT_TRUE(test::confirmInFileDialog(path));
    EXPECT_EQ(test::wait(std::move(picked)), path);
}

// Answers the choice the test sets.
class ChosenFile : public FileChooser {
public:
    // Empty until a test sets it, so by default this chooser behaves like a cancelled dialog.
    std::optional<QString> path;
    // The types of the latest call; each call overwrites them.
    QStringList asked;
    // Never suspends: the task is finished as soon as it is called.
    QCoro::Task<std::optional<QString>> choose(QStringList typeNames) override {
        asked = typeNames;
        co_return path;
    }
};

TEST(FileChooser, TheRestoreAndTheImportPickTheirFileThroughTheChooser) {
    test::TempAppDatabase temp;
    ChosenFile chooser;
    // The registered pointer is to a local of this test, so it has to be cleared before the test
    // returns.
    setFileChooserForTesting(&chooser);
    AppDatabase& shop = AppDatabase::instance();
    // Compared after both cancelled operations, to show that neither changed a row.
    const std::string before = test::wait(shop.run([](Db& db) { return test::dumpTables(db); }));
    EXPECT_EQ(test::wait(shop.importExcel()), 0);
    EXPECT_EQ(chooser.asked, kWorkbookTypes);
    EXPECT_FALSE(test::wait(shop.restoreBackup()));
    EXPECT_EQ(chooser.asked, kBackupTypes);
    EXPECT_EQ(test::wait(shop.run([](Db& db) { return test::dumpTables(db); })), before);

    // A picked backup is restored: here one with a customer the shop does not have.
    Json file = test::wait(shop._dump());
    // Replaces the dumped customers with one row. The query after the restore finds customer 9
    // alone, so a restore replaces the table's contents and does not merge into them.
    file["tables"]["customers"] = Json::array({Json{{"id", 9}, {"name", "مستعاد"}, {"created_at", "2026-01-01"}}});
    test::TempFolder folder;
    chooser.path = QString::fromStdString(folder.file("backup.json"));
    test::writeFile(chooser.path->toStdString(), jsonText(file));
    EXPECT_TRUE(test::wait(shop.restoreBackup()));
    EXPECT_EQ(test::wait(shop.run([](Db& db) { return jsonText(db.rows("SELECT id, name FROM customers")); })),
              R"([{"id":9,"name":"مستعاد"}])");
    setFileChooserForTesting(nullptr);
}

#ifndef Q_OS_WIN
// Outside Windows the choosers are Qt's dialogs, put in place from above the widgets; without them
// a choice fails rather than reading as cancelled.
TEST(FileChooser, OutsideWindowsTheChoosersAreQtsDialogsOnceInPlace) {
    // Clears the three choosers first, since an earlier caller may have put them in place and the
    // throws below would then not happen.
    setDesktopFileChooser(nullptr);
    PictureChooser::setDesktop(nullptr);
    ImagePicker::setDesktop(nullptr);
    EXPECT_THROW(test::wait(fileChooser().choose(kBackupTypes)), std::exception);
    EXPECT_THROW(test::wait(PictureChooser::system().choosePicture(nullptr)), std::exception);
    EXPECT_THROW(test::wait(ImagePicker::instance().pickPath(nullptr)), std::exception);
    // Fills all three places again, and they stay filled after the test.
    useQtFileDialogs();
    EXPECT_NE(dynamic_cast<QtFileChooser*>(&fileChooser()), nullptr);
    EXPECT_NE(dynamic_cast<DesktopPictureChooser*>(&PictureChooser::system()), nullptr);
    EXPECT_NE(dynamic_cast<DialogImagePicker*>(&ImagePicker::instance()), nullptr);
}
#endif

}  // namespace
