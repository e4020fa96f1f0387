// Quitting with receipts still to print, played by this test program run again as a child: a
// window watched as the main window, two receipts printing through the system's runner with a
// stand-in `lp` on PATH (the first never ends until the test ends its `sleep`; the next is refused
// at once). The parent reads what the child's process left behind: commands and job folders.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <signal.h>

#include <chrono>

#include "selling/till_receipts.h"
#include "shell/quit_guard.h"
#include "support/child_test.h"
#include "support/stand_in_commands.h"
#include "support/temp_db.h"
#include "system/cups_printing.h"
#include "system/quit_signals.h"
#include "ui/sheet_dialog.h"

using namespace std::chrono_literals;

namespace tpos::test {
namespace {

QList<qint64> recordedIds(const QString& file) {
    QFile ids(file);
    QList<qint64> found;
    if (!ids.open(QIODevice::ReadOnly)) return found;
    for (const QByteArray& line : ids.readAll().split('\n')) {
        if (!line.trimmed().isEmpty()) found << line.trimmed().toLongLong();
    }
    return found;
}

SheetDialog* quitQuestion(QWidget& window) {
    for (auto* dialog : window.findChildren<SheetDialog*>(QStringLiteral("quitQuestion"))) {
        if (dialog->isVisible()) return dialog;
    }
    return nullptr;
}

QString questionText(SheetDialog* dialog) {
    return dialog->findChild<QLabel*>(QStringLiteral("quitText"))->text().replace(u'\n', u' ');
}

// A key, where the window system sends it: the dialog's focus.
void press(SheetDialog* dialog, Qt::Key key) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus != nullptr && dialog->isAncestorOf(focus) ? focus : dialog, key);
    QCoreApplication::processEvents();
}

void pressEnter(SheetDialog* dialog) { press(dialog, Qt::Key_Return); }

// A double click on the button: its second press and release go to whatever stands under the
// pointer once the first click was handled.
void doubleClick(SheetDialog* dialog, QPushButton* button) {
    const QPoint at = button->mapToGlobal(button->rect().center());
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    QCoreApplication::processEvents();
    QWidget* under = dialog->childAt(dialog->mapFromGlobal(at));
    if (under == nullptr) under = dialog;
    QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFromGlobal(at));
    QCoreApplication::processEvents();
}

// The child: what the parent says, it does to the window, until the program quits.
void converse(QWidget& window, const QString& ids) {
    if (!QTest::qWaitFor([&] { return recordedIds(ids).size() == 2; }, 10000)) return;
    tellParent(QStringLiteral("printing"));
    if (heardFromParent(60s) != QStringLiteral("close")) return;  // none: a signal ended the program
    window.close();
    SheetDialog* dialog = nullptr;
    if (!QTest::qWaitFor([&] { return (dialog = quitQuestion(window)) != nullptr; }, 5000)) return;
    tellParent(QStringLiteral("asked ") + questionText(dialog));
    const std::optional<QString> choice = heardFromParent(60s);
    if (choice && choice->startsWith(QStringLiteral("wait"))) {
        // The choice to wait made twice over, as a clerk's hand does: the first waits, the
        // second quits nothing.
        auto* wait = dialog->findChild<QPushButton*>(QStringLiteral("waitButton"));
        if (choice == QStringLiteral("wait, Enter Enter")) {
            pressEnter(dialog);
            pressEnter(dialog);
        } else if (choice == QStringLiteral("wait, Space Space")) {
            wait->setFocus();
            press(dialog, Qt::Key_Space);
            press(dialog, Qt::Key_Space);
        } else if (choice == QStringLiteral("wait, Enter Space")) {
            pressEnter(dialog);
            press(dialog, Qt::Key_Space);
        } else if (choice == QStringLiteral("wait, Enter, then nothing")) {
            // The clerk chose to wait and walked away: the program ends by itself.
            pressEnter(dialog);
            tellParent(QStringLiteral("waiting ") + questionText(dialog));
            return;
        } else {
            doubleClick(dialog, wait);
        }
        QCoreApplication::processEvents();
        tellParent(QStringLiteral("waiting ") + questionText(dialog));
        if (!QTest::qWaitFor([&] { return !dialog->findChild<QPushButton*>(QStringLiteral("waitButton"))->isVisible() &&
                                          TillReceipts::instance().waiting().isEmpty(); }, 10000)) {
            return;
        }
        tellParent(QStringLiteral("told ") + questionText(dialog));
        if (heardFromParent(60s) != QStringLiteral("quit")) return;
        // Nothing left to print: Enter quits.
        pressEnter(dialog);
        return;
    }
    dialog->findChild<QPushButton*>(QStringLiteral("quitNowButton"))->click();
}

TEST(QuitSubject, DISABLED_PrintsTwoReceiptsAndQuitsAsTheParentSays) {
    QWidget window;
    window.resize(900, 600);
    window.show();
    QuitGuard::instance().start();
    QuitGuard::instance().watch(&window);
    TillReceipts::instance().tellIn(&window);
    CupsPrintPlatform platform(ProcessRunner::system());
    for (const char* number : {"101", "102"}) {
        TillReceipts::Print print = [&platform] { return platform.sendRawJob("receipt", "Receipt"); };
        TillReceipts::instance().queue(number, std::move(print));
    }
    const QString ids = qEnvironmentVariable("TPOS_TEST_IDS");
    QTimer::singleShot(0, &window, [&] { converse(window, ids); });
    QApplication::exec();
    tellParent(QStringLiteral("ended"));
}

// Closing the window with receipts waiting asks first, naming them; quitting now, a SIGTERM
// mid-print, or waiting for them until they ended: the program ends, no process of the printing
// command runs on, and no job folder stays.
TEST(Quitting, TheCloseAsksFirstAndNoCommandOrJobFolderOutlivesTheProgram) {
    struct Case {
        const char* name;
        bool signal;       // SIGTERM instead of the window's close
        const char* wait;  // how the clerk chose to wait for the receipts; none: they quit now
    } cases[] = {
        {"the window closed, quit now", false, nullptr},
        {"SIGTERM mid-print", true, nullptr},
        {"the window closed, Enter twice waits for the receipts", false, "wait, Enter Enter"},
        {"Space twice waits", false, "wait, Space Space"},
        {"Enter then Space waits", false, "wait, Enter Space"},
        {"a double click waits", false, "wait, double click"},
        {"once waited for, the program ends by itself, a receipt not printed too", false, "wait, Enter, then nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder bin;
        TempFolder temporary;
        const QString ids = QString::fromStdString(bin.file("ids"));
        const QString second = QString::fromStdString(bin.file("second"));
        // The first receipt prints once its sleep ends (the test ends it); the next is refused.
        writeScript(QString::fromStdString(bin.file("lp")),
                    "#!/bin/sh\necho $$ >> '" + ids.toUtf8() + "'\nif [ -e '" + second.toUtf8() +
                        "' ]; then echo 'لا ورق' >&2; exit 1; fi\ntouch '" + second.toUtf8() + "'\nsleep 600 &\necho $! >> '" +
                        ids.toUtf8() + "'\nwait\nexit 0\n");
        QProcessEnvironment environment;
        environment.insert("PATH", QString::fromStdString(bin.path()) + ":" + qEnvironmentVariable("PATH"));
        environment.insert("TMPDIR", QString::fromStdString(temporary.path()));
        environment.insert("TPOS_TEST_IDS", ids);
        ChildTest child(QStringLiteral("QuitSubject.DISABLED_PrintsTwoReceiptsAndQuitsAsTheParentSays"), environment);
        ASSERT_EQ(child.heard(20s).value_or("none").toStdString(), "printing") << child.rest().toStdString();
        const QDir jobs(QString::fromStdString(temporary.path()), QStringLiteral("tolvane-print-*"));
        EXPECT_EQ(jobs.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
        if (c.signal) {
            child.signal(SIGTERM);
        } else {
            child.tell(QStringLiteral("close"));
            const std::optional<QString> asked = child.heard(10s);
            ASSERT_TRUE(asked && asked->startsWith("asked ")) << child.rest().toStdString();
            EXPECT_TRUE(asked->contains("2") && asked->contains("101، 102")) << asked->toStdString();
            if (c.wait) {
                child.tell(QString::fromUtf8(c.wait));
                const std::optional<QString> waiting = child.heard(10s);
                ASSERT_TRUE(waiting && waiting->startsWith("waiting ")) << child.rest().toStdString();
                EXPECT_TRUE(waiting->contains("20 ثانية")) << waiting->toStdString();
                ::kill(static_cast<pid_t>(recordedIds(ids).value(1)), SIGKILL);  // the first receipt prints
                if (!QString::fromUtf8(c.wait).endsWith(QStringLiteral("then nothing"))) {
                    const std::optional<QString> told = child.heard(10s);
                    ASSERT_TRUE(told && told->startsWith("told ")) << child.rest().toStdString();
                    EXPECT_TRUE(told->contains("حُفظت 102 ولم تُطبع: لا ورق") && !told->contains("101"))
                        << told->toStdString();
                    child.tell(QStringLiteral("quit"));
                }
            } else {
                child.tell(QStringLiteral("quit now"));
            }
        }
        EXPECT_EQ(child.heard(10s).value_or("none").toStdString(), "ended") << child.rest().toStdString();
        const QList<qint64> started = recordedIds(ids);
        EXPECT_EQ(started.size(), c.wait ? 3 : 2);  // lp and its sleep, and the second lp once waited for
        for (const qint64 id : started) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return processEnded(id); }, 5000)) << id;
            ::kill(static_cast<pid_t>(id), SIGKILL);  // none outlives a failed case
        }
        EXPECT_EQ(jobs.entryList(QDir::Dirs | QDir::NoDotAndDotDot).join(' ').toStdString(), "");
    }
}

// A close while a sale is being saved waits for the save (whose receipt may join those asked
// about), then closes.
TEST(Quitting, ACloseWaitsForASaleBeingSaved) {
    QWidget window;
    window.show();
    QuitGuard::instance().watch(&window);
    auto saving = std::make_unique<TillReceipts::SaveUnderWay>();
    window.close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
    saving.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 5000));
    QuitGuard::instance().watch(nullptr);
}

// The child: watches the quit signals and answers the parent until told to end.
TEST(QuitSignalSubject, DISABLED_WatchesTheQuitSignals) {
    watchQuitSignals([] { tellParent(QStringLiteral("quitting")); });
    tellParent(QStringLiteral("watching"));
    while (const std::optional<QString> line = heardFromParent(60s)) {
        if (line == QStringLiteral("end")) break;
        tellParent(QStringLiteral("here"));
    }
    tellParent(QStringLiteral("ended"));
}

// Started with SIGHUP and SIGINT ignored (nohup, a script's background): they stay ignored once the
// program watches the quit signals, and SIGTERM still quits in order.
TEST(Quitting, ASignalIgnoredAtTheStartStaysIgnored) {
    ChildTest child(QStringLiteral("QuitSignalSubject.DISABLED_WatchesTheQuitSignals"), {}, {SIGHUP, SIGINT});
    ASSERT_EQ(child.heard(20s).value_or("none").toStdString(), "watching") << child.rest().toStdString();
    child.signal(SIGHUP);
    child.signal(SIGINT);
    child.tell(QStringLiteral("still there?"));
    EXPECT_EQ(child.heard(10s).value_or("none").toStdString(), "here") << child.rest().toStdString();
    child.signal(SIGTERM);
    EXPECT_EQ(child.heard(10s).value_or("none").toStdString(), "quitting") << child.rest().toStdString();
    child.tell(QStringLiteral("end"));
    EXPECT_EQ(child.heard(10s).value_or("none").toStdString(), "ended") << child.rest().toStdString();
}

}  // namespace
}  // namespace tpos::test
