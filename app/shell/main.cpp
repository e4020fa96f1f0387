#include "shell/main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <SQLiteCpp/Database.h>

#include <chrono>
#include <exception>

#include "account/account_service.h"
#include "account_pages/account_gate.h"
#include "business/event_times.h"
#include "business/remote_events.h"
#include "common/async.h"
#include "database/app_database.h"
#include "database/app_preferences.h"
#include "database/error_log.h"
#include "database/store_defaults.h"
#include "shell/app_root.h"
#include "shell/desktop_shell.h"
#include "shell/lock_screen.h"
#include "shell/page_makers.h"
#include "shell/quit_guard.h"
#include "sync/sync_service.h"
#include "sync/sync_store.h"
#include "system/speech_recognizer.h"
#include "ui/file_dialogs.h"
#include "ui/icons.h"
#include "ui/scan_guard.h"
#include "ui/theme.h"

namespace tpos {
namespace {

// The daily backup, five seconds after the start. It is a convenience: its failure, even one
// to reach the database, is swallowed and not recorded.
QCoro::Task<void> backUpDailyQuietly() {
    try {
        co_await AppDatabase::instance().backUpDailyIfDue();
    } catch (...) {
    }
}

void scheduleDailyBackup(QObject* owner) {
    auto* timer = new QTimer(owner);
    timer->setObjectName(QStringLiteral("dailyBackupTimer"));
    timer->setSingleShot(true);
    timer->setInterval(std::chrono::seconds(5));
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
        startDetached(backUpDailyQuietly());
        timer->deleteLater();
    });
    timer->start();
}

}  // namespace

AppView::AppView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("appView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void AppView::showRoot(DuvrelApp* root) {
    root_ = root;
    layout()->addWidget(root);
    root->setFocus();
}

StartupErrorWindow::StartupErrorWindow(const QString& errorText, std::function<void(int)> exit)
    : exit_(std::move(exit)) {
    setObjectName(QStringLiteral("startupError"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Tolvane POS"));
    setLayoutDirection(Qt::RightToLeft);
    setMinimumWidth(460);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("تعذّر تشغيل البرنامج"));
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 800;"));
    auto* message = new QLabel(QStringLiteral(
        "حدث خطأ أثناء بدء التشغيل فلم يكتمل فتح البرنامج. أغلق البرنامج ثم أعد تشغيله، وإن تكرر الخطأ فأرسل نصه إلى الدعم."));
    message->setWordWrap(true);
    auto* details = new QPlainTextEdit(errorText);
    details->setObjectName(QStringLiteral("errorText"));
    details->setReadOnly(true);
    details->setLayoutDirection(Qt::LeftToRight);
    details->setMaximumHeight(140);
    auto* quit = new QPushButton(QStringLiteral("إغلاق البرنامج"));
    quit->setObjectName(QStringLiteral("quitButton"));
    theme::makePrimary(quit);
    connect(quit, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(title);
    layout->addWidget(message);
    layout->addWidget(details);
    layout->addWidget(quit, 0, Qt::AlignLeading);
}

void StartupErrorWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    if (!exited_ && exit_) {
        exited_ = true;
        exit_(kExitCode);
    }
}

QWidget* makeGatedHome() {
    return new AccountGate([] { return new DesktopShell(); });
}

AppView* startApplication(StartHooks hooks) {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) theme::apply(*app);
    // In place of the host's speech plug-in: the recogniser every dictating screen shares.
    SpeechRecognizer::install(makeSystemSpeechRecognizer());
    useQtFileDialogs();
    fillPageMakers();
    // Events pulled from the shop's other devices are posted by the business operations.
    useRemoteEventReplay(applyRemoteEvent);
    // This computer's own changes take the times the platform received them by the same rules.
    useChangeRetiming(_retimeChanges);
    // From the start on: a quit signal ends the program in order, and what an earlier run left
    // of its print jobs goes.
    QuitGuard::instance().start();
    auto* view = new AppView();
    startDetached(runStartSequence(view, std::move(hooks)));
    return view;
}

QCoro::Task<void> runStartSequence(QPointer<AppView> view, StartHooks hooks) {
    // From here on every uncaught error is recorded.
    ErrorLog::instance().install();
    try {
        // Fails early when the SQLite library is missing.
        { SQLite::Database probe(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE); }
        co_await AppDatabase::instance().database();
        co_await AppPreferences::instance().load();
        co_await StoreDefaults::instance().load();
        co_await AccountService::instance().load();
        co_await LockService::instance().load();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Handled here: kept in the error log as the hook keeps an uncaught error, and named once
        // on the console as the start-up failure it is.
        const std::string text = errorText(error);
        startDetached(ErrorLog::instance().record(text, {}, std::string("platform")));
        qWarning("Start-up failed: %s", text.c_str());
        // The main window stays hidden; the error window ends the program when it closes.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        auto* window = new StartupErrorWindow(QString::fromStdString(text), hooks.exit);
        window->show();
        co_return;
    }
    if (!view) co_return;
    // Before any window shows: the lock screen and the welcome page refuse a scan as the shell does.
    ScanGuard::instance().install();
    view->showRoot(new DuvrelApp(&makeGatedHome));
    // The view is in the host's main window by now: its close asks about receipts still to print.
    QuitGuard::instance().watch(view->window());
    if (hooks.reveal) hooks.reveal();
    SyncService::instance().start();
    scheduleDailyBackup(view);
}

}  // namespace tpos
