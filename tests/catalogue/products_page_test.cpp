// The product list offscreen: pages of 80 read as the list is scrolled, a search typed during a
// read, and the editor opened on a product far beyond the first page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QSemaphore>

#include <functional>

#include "account/account_state.h"
#include "account/auth_service.h"
#include "catalogue/products_page.h"
#include "common/async.h"
#include "database/app_database.h"
#include "support/temp_app_database.h"
#include "support/temp_db.h"
#include "ui/navigation.h"

using namespace tpos;
using namespace tpos::test;

namespace {

// Runs the test thread's event loop until the condition holds. It is tested before the first pass,
// so one that is already true returns at once. After 10 seconds the answer is false, and the
// caller's ASSERT_TRUE fails instead of the test hanging.
bool waitUntil(const std::function<bool()>& condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > 10000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

class ProductsPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        owner.isOwner = true;
        AuthService::instance().adopt(&owner);
    }
    // Waiting for an empty job lets database work queued before it finish. The editor hook and the
    // adopted account are then cleared, because both outlive the fixture while the account points
    // at its owner member.
    void TearDown() override {
        wait(AppDatabase::instance().run([](Db&) {}));
        ProductsPage::editor() = nullptr;
        AuthService::instance().adopt(nullptr);
    }
    // Products "منتج 001" ... by name, in place of the three samples; every tenth named "شاي".
    void addProducts(int count) {
        wait(AppDatabase::instance().run([count](Db& db) {
            Transaction tx(db);
            db.exec("UPDATE products SET active = 0");
            for (int i = 1; i <= count; ++i) {
                char name[32];
                // Of 200 products, numbers 10, 20 and so on up to 200 take the second name, 20 in
                // all, which is the count the search test expects.
                std::snprintf(name, sizeof name, "%s %03d", i % 10 == 0 ? "شاي" : "منتج", i);
                db.exec("INSERT INTO products (name, sale_price, quantity, created_at, sync_uuid) "
                        "VALUES (?, 1, 5, '2026-03-01T10:00:00', ?)",
                        {std::string(name), AppDatabase::newSyncUuid()});
            }
            tx.commit();
        }));
    }
    // Returns as soon as the push is started, before the first page is read, so a test must wait
    // on rows() and loading() itself.
    ProductsPage* open(std::optional<long long> productId = std::nullopt) {
        auto* home = new QWidget();
        navigator = std::make_unique<Navigator>(home);
        navigator->resize(1000, 700);
        navigator->show();
        auto* page = new ProductsPage([this] { ++changes; }, productId);
        // The navigator and page are parameters, not captures: the lambda is a temporary, and its
        // captures would be gone when the coroutine resumes after push.
        startDetached([](Navigator* n, QWidget* p) -> QCoro::Task<void> { co_await n->push(p); }(navigator.get(), page));
        return page;
    }

    AccountState owner;
    TempAppDatabase database;
    // Declared after the database and the account, so it is destroyed before them, and its pages
    // with it.
    std::unique_ptr<Navigator> navigator;
    int changes = 0;
};

}  // namespace

TEST_F(ProductsPageTest, PagesOfEightyFollowTheScroll) {
    addProducts(81);
    ProductsPage* page = open();
    ASSERT_TRUE(waitUntil([&] { return page->rows().size() == 80 && !page->loading(); }));
    EXPECT_TRUE(page->hasMore());
    const int columns = page->columns();
    EXPECT_EQ(columns, 2);  // 1000 pixels wide
    EXPECT_EQ(page->list()->model()->rowCount(), 40 + 1);  // the progress row
    QScrollBar* bar = page->list()->verticalScrollBar();
    // The scroll range comes with layout. With a maximum still at 0, setting the bar to it would
    // move nothing and no further page would be read.
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0; }));
    bar->setValue(bar->maximum());
    ASSERT_TRUE(waitUntil([&] { return page->rows().size() == 81 && !page->loading(); }));
    EXPECT_FALSE(page->hasMore());
    // The same 41 as before, made differently: 80 products in 2 columns took 40 rows plus the
    // progress row, while 81 take 40 full rows and one holding a single product.
    EXPECT_EQ(page->list()->model()->rowCount(), 41);  // no progress row
}

TEST_F(ProductsPageTest, ASearchTypedDuringAReadIsAppliedAfterIt) {
    addProducts(200);
    ProductsPage* page = open();
    ASSERT_TRUE(waitUntil([&] { return page->rows().size() == 80 && !page->loading(); }));
    // The database thread is held, so the next page stays being read until the gate opens.
    auto gate = std::make_shared<QSemaphore>();
    startDetached([](std::shared_ptr<QSemaphore> held) -> QCoro::Task<void> {
        auto job = [held](Db&) { held->acquire(); };
        co_await AppDatabase::instance().run(std::move(job));
    }(gate));
    startDetached(page->load(false));
    // Shows the read is still under way, without which the search below would not meet it.
    ASSERT_TRUE(page->loading());
    page->searchField()->setText(QStringLiteral("شاي"));
    startDetached(page->load());  // the search's reset, due while the page is read
    gate->release();
    // Ends at the first moment loading() is seen false, so the search's read has to follow the
    // held one without the flag visibly dropping between them.
    ASSERT_TRUE(waitUntil([&] { return !page->loading(); }));
    ASSERT_EQ(page->rows().size(), 20u);
    for (const Row& row : page->rows()) EXPECT_EQ(jsonString(row["name"]).rfind("شاي", 0), 0u);
}

TEST_F(ProductsPageTest, AProductBeyondTheFirstPageOpensItsEditor) {
    addProducts(200);
    const long long id200 =
        wait(AppDatabase::instance().run([](Db& db) { return jsonInt(db.value("SELECT id FROM products WHERE name LIKE '% 200'")); }));
    std::vector<long long> opened;
    // Stands in for the real editor: it notes the id it was given, or 0 for no product, and
    // answers true, which the page reports as one change.
    ProductsPage::editor() = [&opened](QWidget*, std::optional<Row> product) -> QCoro::Task<bool> {
        opened.push_back(product ? jsonInt((*product)["id"]) : 0);
        co_return true;
    };
    ProductsPage* page = open(id200);
    ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<long long>{id200});
    ASSERT_TRUE(waitUntil([&] { return navigator->pushedCount() == 0; }));  // the page closes after the editor
    EXPECT_EQ(changes, 1);
    (void)page;
}
