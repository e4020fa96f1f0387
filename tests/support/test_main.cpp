// The test programs' main: a QApplication (offscreen unless told otherwise), the pages opened by
// name, the synchroniser's replay of remote events and Qt's file dialogs, as the program's start-up
// makes them, then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <cstdlib>

#include "business/event_times.h"
#include "business/remote_events.h"
#include "selling/till_receipts.h"
#include "shell/page_makers.h"
#include "sync/sync_store.h"
#include "ui/file_dialogs.h"
#include "ui/key_routing.h"
#include "ui/scan_guard.h"

namespace {

// A test that built the shell leaves its scan guard installed: the next test in the same program
// starts without it, as a test of its own program would, with no key held or click waited for, and
// with no receipt outcome kept for a window of its own.
class GuardReset : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        tpos::ScanGuard::instance().resetForTesting();
        tpos::KeyRouting::instance().resetForTesting();
        tpos::TillReceipts::instance().resetForTesting();
    }
};

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        const QString dir = QDir::temp().filePath("tpos-runtime-" + QString::number(getuid()));
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        setenv("XDG_RUNTIME_DIR", dir.toLocal8Bit().constData(), 1);
    }
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    // The pages and sheets that pages open by name, Qt's file dialogs and the replay of events
    // pulled from other devices, as the application's start-up makes them.
    tpos::fillPageMakers();
    tpos::useQtFileDialogs();
    tpos::useRemoteEventReplay(tpos::applyRemoteEvent);
    tpos::useChangeRetiming(tpos::_retimeChanges);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new GuardReset());
    return RUN_ALL_TESTS();
}
