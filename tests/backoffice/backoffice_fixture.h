#pragma once
// The back-office screens' fixture: a new shop database behind the process-wide services, a
// window that holds the page under test, and helpers that post documents, find the open
// dialogs and click the lines of a list.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <string>
#include <vector>

#include "common/json.h"
#include "support/temp_app_database.h"
#include "ui/row_list.h"

namespace tpos {
class PagedLoader;
class SheetDialog;
}  // namespace tpos

namespace tpos::test {

class BackofficeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Puts the page in the shown window.
    template <class Page>
    Page* show() {
        return show(new Page());
    }
    template <class Page>
    Page* show(Page* page) {
        layout_->addWidget(page);
        window_.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window_));
        // A page added to a window already shown is shown by a queued call: laid out here, so a
        // click queued next lands where the page is.
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->isVisible(); }));
        layout_->activate();
        return page;
    }
    QWidget& window() { return window_; }
    std::string databaseFile() const { return database_.path(); }

    long long customer(const std::string& name, const std::string& phone = {}, const std::string& notes = {});
    long long supplier(const std::string& name);
    // A credit sale of one line priced at total, of which paid was paid at once.
    long long creditSale(long long customerId, double total, double paid);
    long long purchase(long long supplierId, double total, double paid);

    std::vector<Row> rows(const std::string& sql, const std::vector<Json>& params = {});
    Json value(const std::string& sql, const std::vector<Json>& params = {});

    // Waits until the loader is idle and has read at least once more than `reads` times.
    void settle(PagedLoader& loader);
    // The open popup of that name.
    SheetDialog* popup(const QString& objectName);
    // Waits until the popup of that name has closed.
    void closed(const QString& objectName);
    void clickRow(RowListView* list, int row, RowListView::Part part = RowListView::Part::Line);
    void click(QWidget* widget);
    void clickButton(QWidget* parent, const QString& objectName);
    // Types the text into the widget, Arabic letters too, one key event each.
    static void keys(QWidget* widget, const QString& text);
    // Replaces the field's text by typing.
    void type(QLineEdit* field, const QString& text);
    QLineEdit* field(QWidget* parent, const QString& objectName);

private:
    TempAppDatabase database_;
    QWidget window_;
    QVBoxLayout* layout_ = nullptr;
};

}  // namespace tpos::test
