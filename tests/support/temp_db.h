#pragma once
// A fresh shop database file per test, in a temporary folder removed afterwards.
#include <QTemporaryDir>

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

// A new database created at version 18 (with its seed rows) in its own temporary folder.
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

// Waits for a task on the calling thread, running the event loop meanwhile.
template <class Task>
auto wait(Task&& task);

}  // namespace tpos::test

#include <qcoro/qcorotask.h>

template <class Task>
auto tpos::test::wait(Task&& task) {
    return QCoro::waitFor(std::forward<Task>(task));
}
