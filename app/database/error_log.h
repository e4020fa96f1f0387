#pragma once
// A small table of the errors nobody caught, for the error log page and the support report.
// Recording never fails its caller and never throws.
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "database/sql.h"

namespace tpos {

class ErrorLog {
public:
    static ErrorLog& instance();

    static constexpr int kKeptRows = 200;

    bool installed = false;
    std::string appVersion;

    // Hooks Qt's message handler (critical and fatal messages, with their logging category as
    // the screen) and the handler of exceptions escaping detached tasks (screen "platform").
    // Both pass every error on to the handler that was there before. A second call does nothing.
    void install();

    QCoro::Task<void> record(std::string message, std::string stack, std::optional<std::string> screen);
    QCoro::Task<std::vector<Row>> recent(int limit = 100);
    QCoro::Task<long long> count();
    QCoro::Task<void> clear();
    // The plain-text report for support.
    QCoro::Task<std::string> report();

private:
    ErrorLog() = default;
};

// The platform name stored with each row and shown in the report.
std::string errorLogPlatform();
// The text form of a caught exception.
std::string errorText(std::exception_ptr error);

// Synchronous bodies (database thread): insert one row and keep the newest `keep` rows.
void insertErrorRow(Db& db, const std::string& at, const std::string& message, const std::string& stack,
                    const std::optional<std::string>& screen, const std::string& appVersion, int keep);
std::string errorReportText(const std::string& appVersion, const std::string& nowText, long long total,
                            const std::vector<Row>& newest);

}  // namespace tpos
