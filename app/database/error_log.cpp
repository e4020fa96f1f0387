/*
 * Records errors in the error_log table, reads them back and makes a report text from the newest.
 * After install(), critical and fatal Qt messages and the uncaught errors of detached tasks go to
 * startRecording, which moves to the UI thread and starts record(); that hands an insert job to
 * AppDatabase. The database methods of ErrorLog swallow their own failures, so a broken database
 * does not raise new errors from here.
 */
#include "database/error_log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include "common/async.h"
#include "common/time_text.h"
#include "database/app_database.h"

namespace tpos {
namespace {

QtMessageHandler previousMessageHandler = nullptr;
DetachedErrorHandler previousDetachedHandler;
// Kept per thread: a critical message logged while this thread is starting a recording is passed
// on without being recorded, which stops the handler from calling itself endlessly. Other threads
// are not held back.
thread_local bool inMessageHandler = false;

// The first `count` lines of the text, split at "\n" and joined again with "\n".
std::string firstLines(const std::string& text, int count) {
    return QString::fromStdString(text).split(u'\n').mid(0, count).join(u'\n').toStdString();
}

// Starts a recording on the UI thread, whatever thread the error was reported on.
void startRecording(std::string message, std::string stack, std::optional<std::string> screen) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no UI thread to go to, so the error is not recorded.
    if (app == nullptr) return;
    // mutable lets the call move the captured strings out, so start may run only once.
    auto start = [message = std::move(message), stack = std::move(stack), screen = std::move(screen)]() mutable {
        startDetached(ErrorLog::instance().record(std::move(message), std::move(stack), std::move(screen)));
    };
    if (QThread::currentThread() == app->thread()) {
        start();
    } else {
        QMetaObject::invokeMethod(app, std::move(start), Qt::QueuedConnection);
    }
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if ((type == QtCriticalMsg || type == QtFatalMsg) && !inMessageHandler) {
        inMessageHandler = true;
        std::string where;
        // Qt leaves file and function null in release builds unless QT_MESSAGELOGCONTEXT is
        // defined; the stored detail is then empty.
        if (context.file != nullptr) {
            where = std::string(context.file) + ":" + std::to_string(context.line);
            if (context.function != nullptr) where += " " + std::string(context.function);
        }
        std::optional<std::string> screen;
        // The logging category fills the screen column: "default" for a plain qCritical.
        if (context.category != nullptr) screen = context.category;
        startRecording(text.toStdString(), where, screen);
        inMessageHandler = false;
    }
    // Outside the check above, so messages of all types, recorded or not, still reach the handler
    // that was there before.
    if (previousMessageHandler != nullptr) {
        previousMessageHandler(type, context, text);
    }
}

}  // namespace

ErrorLog& ErrorLog::instance() {
    // Errors reported while other static objects are being destroyed at exit still find a live
    // object.
    static ErrorLog* log = new ErrorLog();  // never released
    return *log;
}

std::string errorLogPlatform() {
#ifdef Q_OS_WIN
    return "windows";
#else
    return "linux";
#endif
}

// An exception_ptr can be looked into only by rethrowing it; it must not be null.
std::string errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

void ErrorLog::install() {
    // A second installation would get messageHandler back as the previous handler, which would
    // then call itself without end.
    if (installed) return;
    installed = true;
    appVersion = TPOS_APP_VERSION;
    previousMessageHandler = qInstallMessageHandler(messageHandler);
    previousDetachedHandler = setDetachedErrorHandler([](std::exception_ptr error) {
        startRecording(errorText(error), {}, std::string("platform"));
        if (previousDetachedHandler) {
            previousDetachedHandler(error);
        } else {
            // A warning, because a critical message would go through messageHandler and be
            // recorded a second time.
            qWarning("Unhandled error in a background task: %s", errorText(error).c_str());
        }
    });
}

void insertErrorRow(Db& db, const std::string& at, const std::string& message, const std::string& stack,
                    const std::optional<std::string>& screen, const std::string& appVersion, int keep) {
    db.exec("INSERT INTO error_log (at, message, detail, screen, app_version, platform) VALUES (?, ?, ?, ?, ?, ?)",
            {at, message, firstLines(stack, 12), nullable(screen), appVersion,
             errorLogPlatform()});
    // Runs after the insert, so the new row counts: with keep = 3 and ids 5 to 8, row 5 goes.
    db.exec("DELETE FROM error_log WHERE id NOT IN (SELECT id FROM error_log ORDER BY id DESC LIMIT ?)", {keep});
}

QCoro::Task<void> ErrorLog::record(std::string message, std::string stack, std::optional<std::string> screen) {
    try {
        // Taken before the job is handed over, so the row carries the time of the report, not of
        // the write.
        const std::string at = localTimeText(now());
        const std::string version = appVersion;
        // Named first: GCC 12 destroys a lambda made inside a co_await expression twice.
        auto job = [=](Db& db) { insertErrorRow(db, at, message, stack, screen, version, kKeptRows); };
        co_await AppDatabase::instance().run(std::move(job));
    } catch (...) {
        // A failure while recording is never recorded in turn.
    }
}

// An empty list means either no rows or a failed read; callers cannot tell which.
QCoro::Task<std::vector<Row>> ErrorLog::recent(int limit) {
    try {
        auto job = [limit](Db& db) { return db.rows("SELECT * FROM error_log ORDER BY id DESC LIMIT ?", {limit}); };
        co_return co_await AppDatabase::instance().run(std::move(job));
    } catch (...) {
        co_return std::vector<Row>{};
    }
}

QCoro::Task<long long> ErrorLog::count() {
    try {
        auto job = [](Db& db) { return jsonInt(db.value("SELECT COUNT(*) FROM error_log")); };
        co_return co_await AppDatabase::instance().run(std::move(job));
    } catch (...) {
        co_return 0;
    }
}

QCoro::Task<void> ErrorLog::clear() {
    try {
        auto job = [](Db& db) { db.exec("DELETE FROM error_log"); };
        co_await AppDatabase::instance().run(std::move(job));
    } catch (...) {
    }
}

std::string errorReportText(const std::string& appVersion, const std::string& nowText, long long total,
                            const std::vector<Row>& newest) {
    QStringList lines;
    lines << QStringLiteral("تقرير أخطاء Tolvane POS");
    lines << QStringLiteral("الإصدار: ") +
                 (appVersion.empty() ? QStringLiteral("غير معروف") : QString::fromStdString(appVersion));
    lines << QStringLiteral("الجهاز: ") + QString::fromStdString(errorLogPlatform());
    lines << QStringLiteral("التاريخ: ") + QString::fromStdString(nowText.substr(0, 19));
    if (newest.empty()) {
        lines << QString() << QStringLiteral("لا توجد أخطاء مسجّلة.");
    } else {
        // The count of the whole table, not of the rows listed: with 40 stored, report() lists 5
        // and prints 40.
        lines << QStringLiteral("عدد الأخطاء المسجّلة: ") + QString::number(total);
        for (const Row& row : newest) {
            lines << QString();
            lines << QStringLiteral("— ") + QString::fromStdString(jsonString(row.value("at", Json())));
            lines << QString::fromStdString(jsonString(row.value("message", Json())));
            const QString detail = QString::fromStdString(jsonString(row.value("detail", Json())));
            // The stored detail may run to 12 lines; the report shows the first.
            if (!detail.isEmpty()) lines << detail.section(u'\n', 0, 0).trimmed();
        }
    }
    return lines.join(u'\n').toStdString();
}

QCoro::Task<std::string> ErrorLog::report() {
    const std::vector<Row> newest = co_await recent(5);
    const long long total = newest.empty() ? 0 : co_await count();
    co_return errorReportText(appVersion, localTimeText(now()), total, newest);
}

}  // namespace tpos
