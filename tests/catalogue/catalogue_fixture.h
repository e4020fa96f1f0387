#pragma once
// The catalogue screens' fixture: a new shop database behind the process-wide services (the three
// sample products archived), the owner signed in, and a window whose navigator holds the pages
// under test, as the shell's does.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QString>
#include <QTest>
#include <QWidget>

#include <ostream>
#include <string>
#include <vector>

#include "account/account_state.h"
#include "common/json.h"
#include "support/temp_app_database.h"
#include "support/temp_db.h"
#include "support/widget_driver.h"
#include "ui/navigation.h"

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace tpos::test {

class CatalogueTest : public ::testing::Test {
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

    // A product saved through the product operation: name and the other members given.
    long long product(const std::string& name, Json members = Json::object());
    std::vector<Row> rows(const std::string& sql, const std::vector<Json>& params = {});
    Json value(const std::string& sql, const std::vector<Json>& params = {});
    void exec(const std::string& sql, const std::vector<Json>& params = {});
    // Runs the event loop until the condition holds (10 s at most).
    static bool until(const std::function<bool()>& condition);
    // The line edit of that name inside the widget.
    static QLineEdit* field(QWidget* parent, const QString& objectName);

private:
    TempAppDatabase database_;
    AccountState owner_;
    QWidget window_;
    Navigator* navigator_ = nullptr;
};

}  // namespace tpos::test
