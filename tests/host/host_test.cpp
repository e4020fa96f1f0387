/*
 * Checks the host program at three levels: its window, the loading of the application library, and
 * the exit code of the real executable run as a separate process. The process tests copy the
 * executable into a temporary folder, so what lies under that folder's data directory decides the
 * outcome.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <dlfcn.h>

#include "app_library.h"
#include "host_window.h"
#include "support/temp_db.h"

using namespace tpos;

namespace {

const QString kHost = QStringLiteral(TPOS_OUTPUT_DIR "/tolvane-pos");

// Runs a copy of the host program from `folder` and answers its exit code.
int runHostFrom(const test::TempFolder& folder) {
    // QFile::copy does not overwrite, so the folder must not hold a program of this name yet.
    const QString program = QDir(QString::fromStdString(folder.path())).filePath("tolvane-pos");
    EXPECT_TRUE(QFile::copy(kHost, program));
    QProcess process;
    process.setProgram(program);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program start without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.start();
    // Also false when the program could not start, so the exit code means something only if this
    // check passes.
    EXPECT_TRUE(process.waitForFinished(60000));
    return process.exitCode();
}

// Any shared library that is not the application: libc, wherever it is.
QString someOtherLibrary() {
    Dl_info info;
    // dladdr finds the loaded library that contains printf's address and gives its file name.
    dladdr(reinterpret_cast<void*>(&printf), &info);
    return QString::fromLocal8Bit(info.dli_fname);
}

}  // namespace

TEST(HostWindow, TitleSizeAndMinimumAndHiddenUntilRevealed) {
    host::HostWindow window;
    ASSERT_TRUE(window.open("Tolvane POS", QPoint(10, 10), QSize(1280, 720)));
    EXPECT_EQ(window.windowTitle(), "Tolvane POS");
    EXPECT_EQ(window.minimumSize(), QSize(900, 600));
    EXPECT_EQ(window.size(), QSize(1280, 720));
    EXPECT_EQ(window.pos(), QPoint(10, 10));
    EXPECT_FALSE(window.isVisible());
    auto* view = new QWidget();
    window.setContent(view);
    host::HostWindow::revealCallback(&window);
    EXPECT_TRUE(window.isVisible());
    // Qt holds a resize to the minimum, so 200 x 100 ends up as 900 x 600.
    window.resize(200, 100);
    EXPECT_EQ(window.size(), QSize(900, 600));
    // The window has become the view's parent, so Qt deletes the view with it and the test does
    // not.
    EXPECT_EQ(view->parentWidget(), &window);
}

TEST(HostLibrary, MissingLibraryOrEntryPointGivesNoEntry) {
    const auto missing = host::loadApplication("/nonexistent/data/app.so");
    EXPECT_EQ(missing.entry, nullptr);
    EXPECT_TRUE(missing.error.contains("missing"));
    // This library loads, so the failure comes from the entry point lookup and its error text
    // differs from that of a missing file.
    const auto other = host::loadApplication(someOtherLibrary());
    EXPECT_EQ(other.entry, nullptr);
    EXPECT_TRUE(other.error.contains("entry point"));
    EXPECT_EQ(host::applicationLibraryPath("/opt/tpos"), "/opt/tpos/data/app.so");
    const auto real = host::loadApplication(QStringLiteral(TPOS_OUTPUT_DIR "/data/app.so"));
    EXPECT_NE(real.entry, nullptr) << real.error.toStdString();
}

TEST(HostProgram, ExitsWithOneWithoutTheApplicationLibrary) {
    test::TempFolder folder;
    EXPECT_EQ(runHostFrom(folder), 1);
}

TEST(HostProgram, ExitsWithOneWhenTheLibraryHasNoEntryPoint) {
    test::TempFolder folder;
    // QFile::copy makes no folders, so data must exist before the library is copied into it.
    QDir(QString::fromStdString(folder.path())).mkdir("data");
    ASSERT_TRUE(QFile::copy(someOtherLibrary(), QString::fromStdString(folder.file("data/app.so"))));
    EXPECT_EQ(runHostFrom(folder), 1);
}
