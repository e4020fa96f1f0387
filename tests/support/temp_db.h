#pragma once
// A fresh shop database file per test, in a temporary folder removed afterwards.
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>

#include <memory>
#include <string>

#include "database/sql.h"

namespace tpos::test {

class TempFolder {
public:
    TempFolder();
    std::string path() const;
    std::string file(const std::string& name) const;

private:
    QTemporaryDir dir_;
};

// A new database created at version 24 (with its seed rows) in its own temporary folder.
class TempDatabase {
public:
    TempDatabase();
    Db& db() { return *db_; }
    std::string path() const { return path_; }
    // Closes and opens the file again (as the program would at its next start).
    void reopen();

private:
    TempFolder folder_;
    std::string path_;
    std::unique_ptr<Db> db_;
};

// Waits for a task on the calling thread, running the event loop meanwhile, and returns its
// result or rethrows its exception (QCoro::waitFor alone never returns when the task throws).
template <class T>
T wait(QCoro::Task<T> task);

namespace detail {

template <class T>
QCoro::Task<std::optional<T>> catching(QCoro::Task<T> task, std::exception_ptr* error) {
    try {
        co_return co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    co_return std::nullopt;
}

inline QCoro::Task<bool> catching(QCoro::Task<void> task, std::exception_ptr* error) {
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    co_return true;
}

}  // namespace detail

template <class T>
T wait(QCoro::Task<T> task) {
    std::exception_ptr error;
    auto result = QCoro::waitFor(detail::catching(std::move(task), &error));
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace tpos::test
