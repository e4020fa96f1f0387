// The print paths over a fake process runner: the Windows raw job (script, arguments, variables,
// job folder), the fall-back to HTML printing, the printer queries, saved copies and PDFs, and
// the Linux forms that really run here.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <signal.h>

#include <chrono>
#include <map>

#include "common/async.h"
#include "common/errors.h"
#include "print_fixture.h"
#include "printing/escpos_receipt.h"
#include "support/stand_in_commands.h"

namespace tpos::test {
namespace {

// The shared receipt: the marker line, then a title, a rule and a total, with tabs parting a
// line's kind from its fields. The tests build the bytes and the page they expect from this same
// constant, so its wording can change without touching them.
const QString kReceipt = "[[POS80]]\nC\tفاتورة مبيعات\nS\nT\tالمجموع\t5 $";

// A program that could not be launched at all, unlike exited(), which stands for one that ran and
// gave an exit code. The code under test has to treat both as failures.
ProcessOutcome notStarted() { return {.started = false, .errorString = "not found"}; }

// Answers the default-printer query with name, the raw job with raw, everything else with 0.
void answerWindows(FakeProcessRunner& runner, const QByteArray& defaultPrinter, ProcessOutcome raw) {
    // The lambda is kept in the runner and called after this helper has returned, so it captures
    // copies; references to the parameters would dangle.
    runner.answer = [=](const ProcessRequest& request) {
        // The raw job and the queries differ in the program name, "powershell.exe" against
        // "powershell". The query text is the third argument, after -NoProfile and -Command;
        // value(2) gives an empty string when there are fewer arguments.
        if (request.program == "powershell" && request.arguments.value(2) == kDefaultPrinterQuery) {
            return exited(0, defaultPrinter);
        }
        if (request.program == "powershell.exe") return raw;
        return exited(0);
    };
}

// The folder's name differs from job to job, so it is taken from the path the job was given. This
// is worked out from the text of the path alone and still holds once the folder has been deleted.
QString jobFolderOf(const RecordedProcess& job) {
    return QFileInfo(job.request.environment.value("TPOS_JOB")).absolutePath();
}

// Follows one raw print from the settings to the process. The width "58" reaches the receipt
// builder as 384 dots and the tail feed "3" as 24; the job's folder is gone once the print has
// finished.
TEST_F(PrintTest, WindowsRawJobRunsTheScriptWithPrinterAndJobInItsEnvironment) {
    // The spaces around the name are there to be trimmed: the job must get "Receipt 80", while the
    // space inside the name stays.
    setSetting("printer_address", "  Receipt 80  ");
    setSetting("printer_paper_width", "58");
    setSetting("printer_tail_feed", "3");
    wait(onWindows.printText(kReceipt));

    ASSERT_EQ(runner.programs(), QStringList({"powershell.exe"}));
    const RecordedProcess& job = runner.last();
    EXPECT_FALSE(job.detached);
    const QString folder = jobFolderOf(job);
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("tolvane-print-"));
    // The folder must lie directly in the temporary folder. Both sides go through QFileInfo so
    // that they are compared in the same absolute form.
    EXPECT_EQ(QFileInfo(folder).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    const QString script = QDir(folder).filePath("send-receipt.ps1");
    const QString bin = QDir(folder).filePath("receipt.bin");
    // Neither the printer nor the job file is an argument. Both travel in the environment checked
    // next, so a space in a printer's name needs no quoting.
    EXPECT_EQ(job.request.arguments, QStringList({"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", script}));
    EXPECT_EQ(job.request.environment, (QMap<QString, QString>{{"TPOS_PRINTER", "Receipt 80"}, {"TPOS_JOB", bin}}));
    EXPECT_EQ(job.request.decoding, OutputDecoding::Utf8);
    // The folder is already deleted here, so the bytes come from the copy the fake runner took of
    // the job's files when it was called.
    EXPECT_EQ(job.files.at(bin), buildEscposReceiptNow(kReceipt, 384, 24));
    const QByteArray source = job.files.at(script);
    EXPECT_EQ(source, sendReceiptScript());
    // The comparison above only shows that the script is passed on unchanged. These pieces pin
    // what it must contain: errors that stop it, a RAW document, a check for short writes, the
    // clean-up calls and a failing exit code.
    for (const char* piece : {"$ErrorActionPreference = 'Stop'", "public static class TolvaneRawPrinter",
                              "\"winspool.drv\"", "info.pDocName = \"Tolvane POS receipt\"", "info.pDataType = \"RAW\"",
                              "throw new Exception(\"OpenPrinter \" + Marshal.GetLastWin32Error())",
                              "\"WritePrinter wrote \" + written + \" of \" + payload.Length",
                              "Marshal.FreeHGlobal(buffer)", "if (docStarted) EndDocPrinter(handle)",
                              "[TolvaneRawPrinter]::Send($env:TPOS_PRINTER, [System.IO.File]::ReadAllBytes($env:TPOS_JOB))",
                              "[Console]::Error.WriteLine", "exit 1"}) {
        EXPECT_TRUE(source.contains(piece)) << piece;
    }
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the job folder stayed";
    EXPECT_FALSE(onWindows.lastDirectPrintError());
    EXPECT_FALSE(QFileInfo::exists(invoices())) << "a raw print saved a page";
}

// A refused raw job does not fail the print. Its message is kept for lastDirectPrintError() and
// the receipt goes out through HTML instead, so printText() still completes.
TEST_F(PrintTest, AFailedRawJobIsKeptAndTheReceiptPrintsThroughHtml) {
    setSetting("printer_address", " Receipt 80 ");
    struct Case {
        ProcessOutcome raw;
        const char* error;
    };
    // The message is the trimmed error output. When that is blank the general Arabic message
    // stands in, and text on the standard output, as in the third case, is not used.
    const Case cases[] = {
        {exited(1, {}, "  OpenPrinter 1801\r\n"), "Bad state: OpenPrinter 1801"},
        {exited(1, {}, " \n"), "Bad state: رفضت الطابعة الفاتورة"},
        {exited(2, "noise on the output"), "Bad state: رفضت الطابعة الفاتورة"},
    };
    for (const Case& c : cases) {
        // The calls are indexed from 0 below, so each round has to start with an empty record.
        runner.calls.clear();
        answerWindows(runner, "", c.raw);
        wait(onWindows.printText(kReceipt));
        EXPECT_EQ(onWindows.lastDirectPrintError(), QString::fromUtf8(c.error));
        // The order matters: the raw job first, then the two page setup writes, which must be in
        // place before rundll32.exe prints. The printer is named in the settings, so no
        // default-printer query runs.
        ASSERT_EQ(runner.programs(), QStringList({"powershell.exe", "reg", "reg", "rundll32.exe"}));
        EXPECT_FALSE(QFileInfo::exists(jobFolderOf(runner.calls[0])));
        // Calls 1 and 2 are the registry writes, header before footer. With /f reg overwrites an
        // existing value without stopping to ask, which would leave the print waiting.
        for (int i : {1, 2}) {
            const QString value = i == 1 ? "header" : "footer";
            EXPECT_EQ(runner.calls[i].request.arguments,
                      QStringList({"add", "HKCU\\Software\\Microsoft\\Internet Explorer\\PageSetup", "/v", value, "/d", "",
                                   "/f"}));
            // The output of reg is read in the system's code page, unlike the raw job's, which is
            // read as UTF-8.
            EXPECT_EQ(runner.calls[i].request.decoding, OutputDecoding::SystemCodePage);
        }
        const ProcessRequest& html = runner.last().request;
        ASSERT_EQ(html.arguments.size(), 3);
        EXPECT_EQ(html.arguments[0], "mshtml.dll,PrintHTML");
        // The printer is the third argument and is there only when one is known; without a printer
        // the command has just two.
        EXPECT_EQ(html.arguments[2], "Receipt 80");
        const QFileInfo page(html.arguments[1]);
        // The printed page is a file in the invoices folder and is still there after the print,
        // unlike the raw job's folder.
        EXPECT_EQ(page.absolutePath(), invoices());
        EXPECT_TRUE(page.fileName().startsWith("receipt-") && page.fileName().endsWith(".html"));
        EXPECT_EQ(readFile(page.filePath()), PrintService::receiptHtml(kReceipt).toUtf8());
    }
}

// An empty address and "windows-default" both mean the system's default printer. Each route asks
// for it itself, so "powershell" appears twice in the list, once before the raw job and once
// before rundll32.exe.
TEST_F(PrintTest, TheDefaultPrinterServesBothRoutes) {
    for (const char* address : {"", "windows-default"}) {
        SCOPED_TRACE(address);
        setSetting("printer_address", address);
        runner.calls.clear();
        // The raw job is made to fail so that one print goes through both routes. The line end
        // after the printer's name must be trimmed before either route uses it.
        answerWindows(runner, "HP LaserJet\r\n", exited(1, {}, "StartDocPrinter 5"));
        wait(onWindows.printText(kReceipt));
        ASSERT_EQ(runner.programs(), QStringList({"powershell", "powershell.exe", "reg", "reg", "powershell", "rundll32.exe"}));
        EXPECT_EQ(runner.calls[0].request.arguments, QStringList({"-NoProfile", "-Command", kDefaultPrinterQuery}));
        EXPECT_EQ(runner.calls[1].request.environment.value("TPOS_PRINTER"), "HP LaserJet");
        EXPECT_EQ(runner.last().request.arguments.value(2), "HP LaserJet");
    }
    // No default printer: the raw route is refused before anything runs; HTML printing gets no printer.
    runner.calls.clear();
    // Three ways to have no default printer: blank output, a failing exit code even though a name
    // was printed, and a query that never started.
    for (const ProcessOutcome& query : {exited(0, " \r\n"), exited(1, "HP"), notStarted()}) {
        runner.answer = [&](const ProcessRequest& r) { return r.program == "powershell" ? query : exited(0); };
        wait(onWindows.printText(kReceipt));
        // The refusal is recorded just like a failed raw job, and the print still goes on to the
        // HTML route.
        EXPECT_EQ(onWindows.lastDirectPrintError(), QString::fromUtf8("Bad state: اختر طابعة من الإعدادات أولاً"));
        EXPECT_EQ(runner.last().request.arguments.size(), 2);
        EXPECT_FALSE(runner.programs().contains("powershell.exe"));
    }
}

// The first print has to fail on the raw route, so that the later check shows the old error being
// cleared and not merely absent from the start.
TEST_F(PrintTest, RawSwitchedOffGoesStraightToHtmlAndClearsTheLastError) {
    setSetting("printer_address", "Receipt 80");
    answerWindows(runner, "", exited(1, {}, "OpenPrinter 1801"));
    wait(onWindows.printText(kReceipt));
    ASSERT_TRUE(onWindows.lastDirectPrintError());
    for (const char* off : {"0"}) setSetting("printer_escpos", off);
    runner.calls.clear();
    wait(onWindows.printText(kReceipt));
    EXPECT_FALSE(onWindows.lastDirectPrintError());
    // With the raw route off and a printer named in the settings, only the page setup writes and
    // the HTML print itself remain.
    EXPECT_EQ(runner.programs(), QStringList({"reg", "reg", "rundll32.exe"}));
    // Any value other than exactly "0" leaves the raw route on.
    setSetting("printer_escpos", "false");
    runner.calls.clear();
    wait(onWindows.printText(kReceipt));
    EXPECT_EQ(runner.programs().value(0), "powershell.exe");
}

// HTML is the last route, so its failure is thrown to the caller as BadState. The page written for
// it stays on disk.
TEST_F(PrintTest, AFailedHtmlPrintFailsThePrintAndKeepsThePage) {
    setSetting("printer_escpos", "0");
    for (const ProcessOutcome& handler : {exited(1), notStarted()}) {
        // The same outcome answers each command, the default-printer query included. That is why
        // the HTML command below has no printer argument.
        runner.answerAlways(handler);
        expectError<BadState>([&] { wait(onWindows.printText(kReceipt)); }, kSilentPrintFailed);
        EXPECT_TRUE(QFileInfo::exists(runner.last().request.arguments.value(1)));
        EXPECT_EQ(runner.last().request.arguments.size(), 2);  // no printer anywhere
    }
}

// The list is kept only after a query that succeeds and names at least one printer. A failed or
// blank query leaves nothing kept, so the next call asks again and can still find the printers.
TEST_F(PrintTest, PrinterListIsKeptOnceItHoldsAPrinter) {
    const PrinterEntry systemDefault{"طابعة Windows الافتراضية", "windows-default"};
    // The exit code is looked at before the output: a failing query that prints a name still adds
    // no printer.
    runner.answerAlways(exited(1, "Receipt 80"));
    EXPECT_EQ(wait(onWindows.pairedPrinters()), std::vector<PrinterEntry>{systemDefault});
    runner.answerAlways(exited(0, "\r\n  \r\n"));
    EXPECT_EQ(wait(onWindows.pairedPrinters()), std::vector<PrinterEntry>{systemDefault});
    EXPECT_FALSE(onWindows.installedPrinters());
    // Padding, mixed line ends and a blank line: after trimming and dropping blanks three names
    // remain. With the system default put first the list has four entries.
    runner.answerAlways(exited(0, " Receipt 80 \r\nMicrosoft Print to PDF\r\n\r\nطابعة المكتب\n"));
    const std::vector<PrinterEntry> expected{systemDefault,
                                             {"Receipt 80", "Receipt 80"},
                                             {"Microsoft Print to PDF", "Microsoft Print to PDF"},
                                             {"طابعة المكتب", "طابعة المكتب"}};
    EXPECT_EQ(wait(onWindows.pairedPrinters()), expected);
    EXPECT_EQ(runner.last().request.arguments, QStringList({"-NoProfile", "-Command", kPrinterListQuery}));
    EXPECT_EQ(runner.last().request.program, "powershell");
    runner.calls.clear();
    // Were the list asked for again, this outcome would lose the printers, and the call would show
    // up in the emptied record.
    runner.answerAlways(notStarted());
    EXPECT_EQ(wait(onWindows.pairedPrinters()), expected);  // kept: not asked again
    EXPECT_TRUE(runner.calls.empty());
}

// Only the label depends on the system. The address stays "windows-default" on Linux too, because
// it is the value held in the settings. The failing queries leave this entry alone in the list.
TEST_F(PrintTest, TheDefaultEntryIsNamedForItsSystemAndKeepsItsStoredAddress) {
    runner.answerAlways(exited(1));
    EXPECT_EQ(wait(onLinux.pairedPrinters()), (std::vector<PrinterEntry>{{"طابعة النظام الافتراضية", "windows-default"}}));
    EXPECT_EQ(wait(onWindows.pairedPrinters()), (std::vector<PrinterEntry>{{"طابعة Windows الافتراضية", "windows-default"}}));
}

TEST_F(PrintTest, CopiesAreSavedUnderSanitisedNames) {
    struct Case {
        QString name;
        QString file;
    };
    // ASCII letters, digits, dots, underscores and hyphens stay; each other character becomes one
    // hyphen. The six Arabic letters give six hyphens after the one already there. The emoji takes
    // two UTF-16 units in a QString but gives a single hyphen, so the last name ends in two: one
    // for the colon, one for the emoji.
    const Case cases[] = {
        {"sale-1024", "sale-1024.html"},
        {"Quelmora-Barcode-A.b_9", "Quelmora-Barcode-A.b_9.html"},
        {"customer-statement-الخطيب", "customer-statement-------.html"},
        {"a b/c\\d:😀", "a-b-c-d--.html"},
    };
    for (const Case& c : cases) {
        const QString path = wait(onWindows.saveWindowsDocument(c.name, "<p>ب</p>"));
        EXPECT_EQ(path, QDir(invoices()).filePath(c.file));
        EXPECT_EQ(readFile(path), QByteArray("<p>ب</p>"));
    }
    EXPECT_EQ(QDir(invoices()).entryList(QDir::Files).size(), 4);  // nothing half-written beside them
    // A page of the same name is overwritten.
    EXPECT_EQ(readFile(wait(onWindows.saveWindowsDocument("sale-1024", "new"))), QByteArray("new"));
}

// The paths are tried in order and a missing one is passed over. The returned path tells the
// caller what was made: the PDF if Edge wrote it, otherwise the HTML page.
TEST_F(PrintTest, EdgeMakesThePdfWhenOneOfItsPathsExists) {
    const QString second = file("Edge/msedge.exe");
    QDir().mkpath(QFileInfo(second).absolutePath());
    // Creates an empty file and closes it at the end of the statement. Being there is enough to be
    // chosen, since the fake runner never starts it.
    QFile(second).open(QIODevice::WriteOnly);
    WindowsPrintPlatform withEdge(runner, {file("missing/msedge.exe"), second});
    PrintService service(withEdge, windowsLinks);
    const QString pdf = QDir(invoices()).filePath("sale-7.pdf");
    // Plays Edge by writing the PDF itself. The file is closed when the lambda returns, before the
    // service goes on to look for it.
    runner.answer = [&](const ProcessRequest&) {
        QFile out(pdf);
        out.open(QIODevice::WriteOnly);
        out.write("%PDF-1.4");
        return exited(0);
    };
    EXPECT_EQ(wait(service.saveWindowsDocument("sale-7", "<p>x</p>", true)), pdf);
    const ProcessRequest& edge = runner.last().request;
    EXPECT_EQ(edge.program, second);
    const QString page = QDir(invoices()).filePath("sale-7.html");
    // The page is passed as an encoded file URL, so the space in its folder's name becomes %20,
    // while the PDF's path is passed as it is.
    EXPECT_EQ(edge.arguments, QStringList({"--headless", "--disable-gpu", "--no-pdf-header-footer",
                                           "--print-to-pdf=" + pdf, QUrl::fromLocalFile(page).toString(QUrl::FullyEncoded)}));
    EXPECT_TRUE(edge.arguments.last().contains("Tolvane%20POS"));

    // Edge failing, or leaving no file: the page's path, and no PDF left behind.
    for (const ProcessOutcome& outcome : {exited(1), exited(0)}) {
        runner.answer = [&](const ProcessRequest&) {
            // The failing run leaves an empty PDF that must be removed; the run with exit code 0
            // leaves none, so a zero code alone must not count as success.
            if (outcome.exitCode != 0) QFile(pdf).open(QIODevice::WriteOnly);
            return outcome;
        };
        EXPECT_EQ(wait(service.saveWindowsDocument("sale-7", "<p>x</p>", true)), page);
        EXPECT_FALSE(QFileInfo::exists(pdf));
    }
    // No Edge at all: the page, and no process.
    runner.calls.clear();
    EXPECT_EQ(wait(onWindows.saveWindowsDocument("sale-7", "<p>x</p>", true)), page);
    EXPECT_TRUE(runner.calls.empty());
}

// An address starting with "file:" has the bytes written straight to that path without a process.
// No paper width or tail feed is set here, and the receipt is built with 576 dots and 320.
TEST_F(PrintTest, LinuxFilePrinterReceivesExactlyTheReceiptBytes) {
    const QString target = file("printer.bin");
    setSetting("printer_address", ("file:" + target).toStdString());
    wait(onLinux.printText(kReceipt));
    EXPECT_EQ(readFile(target), buildEscposReceiptNow(kReceipt, 576, 320));
    EXPECT_FALSE(onLinux.lastDirectPrintError());
    EXPECT_TRUE(runner.calls.empty());
}

TEST_F(PrintTest, LinuxRawJobGoesToLpAndAFailureFallsBackToQtPrinting) {
    setSetting("printer_address", "Star TSP100");
    wait(onLinux.printText(kReceipt));
    ASSERT_EQ(runner.programs(), QStringList({"lp"}));
    const RecordedProcess& lp = runner.last();
    // The job file is the fifth argument, after -d, the printer, -o and raw. The raw option keeps
    // CUPS from filtering the printer's own commands.
    const QString job = lp.request.arguments.value(4);
    EXPECT_EQ(lp.request.arguments, QStringList({"-d", "Star TSP100", "-o", "raw", job}));
    EXPECT_EQ(QFileInfo(job).fileName(), "receipt.bin");
    EXPECT_EQ(lp.files.at(job), buildEscposReceiptNow(kReceipt, 576, 320));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(job).absolutePath()));

    // lp refuses; the printer is unknown to Qt as well, so the print fails as a whole.
    runner.answerAlways(exited(1, {}, "lp: The printer or class does not exist.\n"));
    expectError<BadState>([&] { wait(onLinux.printText(kReceipt)); }, kSilentPrintFailed);
    // The raw route's error is still recorded when the whole print fails, trimmed of its line end,
    // so the caller can learn what lp said.
    EXPECT_EQ(onLinux.lastDirectPrintError(), "Bad state: lp: The printer or class does not exist.");
}

// With the raw route off, a "file:" address receives the page as a PDF instead of the receipt
// bytes, and no ".tmp" file may be left beside it.
TEST_F(PrintTest, LinuxHtmlPrintingToAFilePrinterWritesAPdf) {
    const QString target = file("receipt.pdf");
    setSetting("printer_escpos", "0");
    setSetting("printer_address", ("file:" + target).toStdString());
    wait(onLinux.printText(kReceipt));
    EXPECT_TRUE(readFile(target).startsWith("%PDF"));
    EXPECT_FALSE(QFileInfo::exists(target + ".tmp"));
}

TEST_F(PrintTest, LinuxPrinterQueriesReadLpstat) {
    runner.answer = [](const ProcessRequest& r) {
        // The argument -e asks for the printers' names; any other call here is taken as the
        // question for the default. The blank line at the end of the list must not become a
        // printer.
        if (r.arguments == QStringList{"-e"}) return exited(0, "Star_TSP100\nOffice\n\n");
        return exited(0, "system default destination: Office\n");
    };
    EXPECT_EQ(wait(cups.printerNames()), QStringList({"Star_TSP100", "Office"}));
    EXPECT_EQ(wait(cups.defaultPrinterName()), "Office");
    EXPECT_EQ(runner.last().request.program, "lpstat");
    // lpstat translates its messages. The default printer is read from an English line, so the
    // command has to run in the C locale.
    EXPECT_EQ(runner.last().request.environment.value("LC_ALL"), "C");
    for (const ProcessOutcome& none : {exited(0, "no system default destination\n"), exited(1, "x"), notStarted()}) {
        runner.answerAlways(none);
        EXPECT_FALSE(wait(cups.defaultPrinterName()));
    }
    // As with the default printer, the exit code wins over the output: "Office" printed by a
    // failing lpstat is not listed.
    for (const ProcessOutcome& none : {exited(0, " \n"), exited(1, "Office"), notStarted()}) {
        runner.answerAlways(none);
        EXPECT_TRUE(wait(cups.printerNames()).isEmpty());
    }
}

// Each command on a receipt's way hangs in turn, played by a script on PATH that records its own
// process id and the id of the command it waits on: the receipt is reported not printed soon
// after the bound, no other route is tried, and nothing the command started is left running, also
// what it put in a session of its own or left behind as an orphan.
TEST_F(PrintTest, APrintingCommandThatNeverEndsIsEndedAtItsBoundAndTheReceiptIsNotPrinted) {
    struct Case {
        const char* name;
        bool windows;
        std::map<std::string, std::string> settings;
        QString hangs;  // the command that never ends; every other stand-in ends at once
        bool htmlSaved;  // the HTML route was reached
        // How it waits, after recording its own id; PIDS is the file of ids.
        QByteArray waits = "sleep 600 &\necho $! >> PIDS\nwait\n";
    };
    // The last two cases start sleep through setsid, so ending the script's process group alone
    // would miss it. In the last one the shell between them exits and leaves the sleep an orphan,
    // while exec lets the script's own process sleep on under the id it has already recorded.
    const std::vector<Case> cases = {
        {"lp of a named printer", false, {{"printer_address", "Star"}}, "lp", false},
        {"lpstat of the default printer", false, {{"printer_address", ""}}, "lpstat", false},
        {"the raw job on Windows", true, {{"printer_address", "Receipt"}}, "powershell.exe", false},
        {"the default printer on Windows", true, {{"printer_address", "windows-default"}}, "powershell", false},
        {"HTML printing on Windows", true, {{"printer_address", "Receipt"}, {"printer_escpos", "0"}}, "rundll32.exe", true},
        {"lp whose child leads a session of its own", false, {{"printer_address", "Star"}}, "lp", false,
         "setsid sleep 600 &\necho $! >> PIDS\nwait\n"},
        {"lp whose child left an orphan in a session of its own", false, {{"printer_address", "Star"}}, "lp", false,
         "sh -c 'setsid sleep 600 & echo $! >> \"$1\"' sh PIDS\nexec sleep 600\n"},
    };
    const QByteArray savedPath = qgetenv("PATH");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder bin;
        const QString pids = QString::fromStdString(bin.file("pids"));
        for (const QString command : {"lp", "lpstat", "powershell.exe", "powershell", "rundll32.exe", "reg"}) {
            QByteArray waits = c.waits;
            waits.replace("PIDS", "'" + pids.toUtf8() + "'");
            // The hanging script writes its own id first and then runs the waiting part, which
            // adds the id of its sleep. A full run therefore records two ids.
            writeScript(QString::fromStdString(bin.file(command.toStdString())),
                        command == c.hangs ? "#!/bin/sh\necho $$ >> '" + pids.toUtf8() + "'\n" + waits
                                           : QByteArray("#!/bin/sh\nexit 1\n"));
        }
        // The settings outlast a case, and one case switches the raw route off, so it is switched
        // on again before each case's own settings are applied.
        setSetting("printer_escpos", "1");
        for (const auto& [key, value] : c.settings) setSetting(key, value);

        // A bound that ends the script before it started what it waits on tries nothing: such a
        // run, on a busy machine, is made again with a longer bound.
        QList<QByteArray> ids;
        // The bound doubles from 300 to 9600 milliseconds, which makes six runs at most.
        for (std::chrono::milliseconds bound{300}; bound <= std::chrono::milliseconds{9600}; bound *= 2) {
            // The ids and saved pages of a shorter run would spoil the counts below, so each run
            // starts without them.
            QFile::remove(pids);
            QDir(invoices()).removeRecursively();
            qputenv("PATH", QByteArray::fromStdString(bin.path()) + ":" + savedPath);
            WindowsPrintPlatform windowsForm(ProcessRunner::system(), {}, bound);
            CupsPrintPlatform cupsForm(ProcessRunner::system(), bound);
            // The two platforms are different types, and the conditional needs a common one;
            // casting one to the base class lets the other convert to it.
            PrintService service(c.windows ? static_cast<PrintPlatform&>(windowsForm) : cupsForm, windowsLinks);
            bool done = false;
            std::exception_ptr failure;
            // A detached task has no caller to catch its exception, so it is stored and thrown
            // again below. The flag is set last, on success and on failure alike, and ends the
            // wait.
            auto print = [](PrintService& s, bool& finished, std::exception_ptr& failed) -> QCoro::Task<void> {
                try {
                    co_await s.printText(kReceipt);
                } catch (...) {
                    failed = std::current_exception();
                }
                finished = true;
            };
            startDetached(print(service, done, failure));
            // The limit grows with the bound, from 10.6 seconds at 300 milliseconds to 29.2 at
            // 9600, so a print that never ends fails the test instead of blocking it.
            const bool ended = QTest::qWaitFor([&] { return done; }, 10000 + 2 * static_cast<int>(bound.count()));
            qputenv("PATH", savedPath);
            ASSERT_TRUE(ended) << "the receipt still waits for the command";
            ASSERT_TRUE(failure) << "reported printed";
            expectError<PrinterSilent>([&] { std::rethrow_exception(failure); }, kPrinterSilent);
            // A silent command on the raw route is recorded as the direct print error. When the
            // HTML route hangs the raw one was switched off, so there is none.
            EXPECT_EQ(service.lastDirectPrintError(), c.htmlSaved ? std::nullopt : std::optional<QString>("Bad state: " + QString(kPrinterSilent)));
            // Unlike a printer that refuses, a silent one does not lead on to the HTML route: the
            // receipt might then come out twice. No page is saved unless HTML was the route from
            // the start.
            EXPECT_EQ(QDir(invoices()).entryList(QDir::Files).size(), c.htmlSaved ? 1 : 0);
            ids = readFile(pids).split('\n');
            for (const QByteArray& id : ids) {
                if (id.isEmpty()) continue;
                // A killed process may take a moment to disappear, so each one gets up to five
                // seconds.
                EXPECT_TRUE(QTest::qWaitFor([&] { return processEnded(id.toLongLong()); }, 5000)) << id.toStdString();
                ::kill(static_cast<pid_t>(id.toLongLong()), SIGKILL);  // none outlives a failed case
            }
            // Two recorded ids such as "12\n13\n" split into three parts, the last one empty.
            // Fewer parts mean the bound struck before the command was started, and the next run
            // gets longer.
            if (ids.size() >= 3) break;
        }
        EXPECT_EQ(ids.size(), 3);  // the script's and its command's, then the end
    }
}

// The folder is worked out at each call, so a change of USERPROFILE shows at once. Without the
// variable it falls back to Documents under the home folder.
TEST_F(PrintTest, InvoicesFolderFollowsUserProfile) {
    EXPECT_EQ(invoicesFolder(), QDir::toNativeSeparators(invoices()));
    qunsetenv("USERPROFILE");
    EXPECT_EQ(invoicesFolder(), QDir::toNativeSeparators(QDir::homePath() + "/Documents/Tolvane POS/Invoices"));
}

}  // namespace
}  // namespace tpos::test
