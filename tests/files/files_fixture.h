#pragma once
// The shop the file tests back up, restore, export and empty: a new database holding at least
// one row in each of the 33 backed-up tables (documents posted by the business operations), every
// row with its sync id, and no pictures. The clock starts at a fixed moment and moves 1 ms per
// reading; exports land in a temporary USERPROFILE.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringList>

#include <string>

#include "common/errors.h"
#include "support/expect_error.h"
#include "support/table_dump.h"
#include "support/temp_db.h"

namespace tpos::test {

class FilesTest : public ::testing::Test {
protected:
    // Customers 1 Ali (owes 10 after his credit sale, a return and a payment), 2 Sara, 3 Omar (archived);
    // suppliers 1 Nour (owed 13.5 after a purchase and a return), 2 Hadi; products 4 juice, 5 water, 6 soap (archived).
    static constexpr long long kAli = 1;
    static constexpr long long kNour = 1;

    void SetUp() override;
    void TearDown() override;

    Db& db() { return temp_.db(); }
    std::string path() const { return temp_.path(); }
    std::string folder() const;  // the folder of the database file
    std::string exportFolder() const { return profile_.file("Documents/Tolvane POS"); }
    std::string dump() { return dumpTables(db()); }
    long long count(const std::string& table) { return rowCount(db(), table); }

    // Posts the documents of the shop (called by SetUp; tests that need an empty shop skip it
    // by overriding SetUp).
    void fillShop();

private:
    TempDatabase temp_;
    TempFolder profile_;
    QByteArray oldProfile_;
    bool hadProfile_ = false;
};

std::string fileText(const std::string& path);
// Runs a Python script with Debian's python3 (which has openpyxl) and these arguments; returns its
// standard output, or fails the test when it does not end with 0.
std::string runPython(const std::string& script, const QStringList& arguments);
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace tpos::test
