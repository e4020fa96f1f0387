#pragma once
// The printing tests' fixture: a fresh shop database behind AppDatabase, USERPROFILE pointed at
// a temporary folder (so the invoices folder is there), and a fake process runner under the
// Windows and Linux forms of the system layer.
#include <gtest/gtest.h>

#include <QString>

#include <ostream>
#include <string>

#include "printing/print_service.h"
#include "support/expect_error.h"
#include "support/fake_process_runner.h"
#include "support/temp_app_database.h"
#include "system/cups_printing.h"
#include "system/windows_printing.h"

// GoogleTest shows QStrings as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace tpos::test {

class PrintTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void setSetting(const std::string& key, const std::string& value);
    // The first row the query reads from the shop database; it must read one.
    Row row(const std::string& sql);
    QString home() const { return QString::fromStdString(home_.path()); }
    QString invoices() const;  // the invoices folder under home()
    QString file(const std::string& name) const { return QString::fromStdString(home_.file(name)); }

    FakeProcessRunner runner;
    WindowsPrintPlatform windows{runner, {}};  // no Edge unless a test names one
    CupsPrintPlatform cups{runner};
    WindowsLinkOpener windowsLinks{runner};
    PrintService onWindows{windows, windowsLinks};
    PrintService onLinux{cups, windowsLinks};

private:
    TempAppDatabase database_;
    TempFolder home_;
    QByteArray savedProfile_;
};


// A file's bytes, empty when it cannot be read.
QByteArray readFile(const QString& path);

}  // namespace tpos::test
