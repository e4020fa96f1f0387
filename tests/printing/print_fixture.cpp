/*
 * Points USERPROFILE at a temporary home for each test and puts it back afterwards, and waits out
 * database jobs so that tests read as plain sequential code.
 */
#include "print_fixture.h"

#include <QFile>

#include "database/app_database.h"
#include "support/temp_db.h"

namespace tpos::test {

void PrintTest::SetUp() {
    savedProfile_ = qgetenv("USERPROFILE");
    qputenv("USERPROFILE", home_.path().c_str());
}

void PrintTest::TearDown() {
    // Null means the variable was not set at all, unlike set but empty, so it is removed again.
    if (savedProfile_.isNull()) {
        qunsetenv("USERPROFILE");
    } else {
        qputenv("USERPROFILE", savedProfile_);
    }
}

void PrintTest::setSetting(const std::string& key, const std::string& value) {
    wait(AppDatabase::instance().setSetting(key, value));
}

Row PrintTest::row(const std::string& sql) {
    // The query must find a row: the result is dereferenced unchecked.
    auto job = [sql](Db& db) { return *db.row(sql); };
    return wait(AppDatabase::instance().run(std::move(job)));
}

QString PrintTest::invoices() const { return home() + "/Documents/Tolvane POS/Invoices"; }

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace tpos::test
