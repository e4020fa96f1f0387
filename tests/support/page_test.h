#pragma once
// The fixture of a screen under test: a new shop database behind the process-wide services (the
// three sample products archived), the owner signed in, and a shown window whose navigator holds
// the pages pushed, as the shell's does. Helpers read and write the database, switch the user and
// wait for the event loop.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QString>
#include <QTest>
#include <QWidget>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "account/account_state.h"
#include "common/json.h"
#include "support/temp_app_database.h"
#include "support/temp_db.h"
#include "support/widget_driver.h"
#include "ui/navigation.h"

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace tpos::test {

class PageTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Pushes the page over the window's home and waits until it is shown.
    template <class Page, class... Args>
    Page* push(Args&&... args) {
        auto* page = new Page(std::forward<Args>(args)...);
        pushPage(page);
        return page;
    }
    void pushPage(QWidget* page);
    QWidget& window() { return window_; }
    Navigator& navigator() { return *navigator_; }

    // Who is signed in: the owner (every right), the employee (edit_product, change_price,
    // edit_invoice, inventory) or nobody.
    enum class User { Owner, Employee, Nobody };
    void signIn(User user);

    std::vector<Row> rows(const std::string& sql, const std::vector<Json>& params = {});
    Json value(const std::string& sql, const std::vector<Json>& params = {});
    void exec(const std::string& sql, const std::vector<Json>& params = {});
    // Every table as text (see dumpTables), to show that nothing at all was written.
    std::string dump();
    // Runs the event loop until the condition holds (10 s at most).
    static bool until(const std::function<bool()>& condition);
    // The line edit of that name inside the widget.
    static QLineEdit* field(QWidget* parent, const QString& objectName);
    // The text the message bar of the widget's window shows now.
    static QString message(QWidget* widget);

private:
    TempAppDatabase database_;
    AccountState owner_;
    AccountState employee_;
    QWidget window_;
    Navigator* navigator_ = nullptr;
};

}  // namespace tpos::test
