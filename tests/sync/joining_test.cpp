// A computer that signs in to an existing shop keeps its untouched sample products to itself.
#include "business/catalogue_rows.h"
#include "database/backups.h"
#include "database/restore.h"
#include "support/shop_books.h"
#include "sync_fixture.h"

namespace tpos::test {
namespace {

TEST_F(SyncTest, AJoiningComputerKeepsItsUntouchedSamplesAlsoAfterRestoringABackupFromBeforeItJoined) {
    // Before it joins, B edits one of its samples: that one is a product of the shop now.
    b->db([](Db& db) {
        const long long pen = jsonInt(db.value("SELECT id FROM products WHERE sku = 'P-002'"));
        const Json edit{{"name", "قلم حبر أزرق"}, {"sale_price", 1.5}};
        saveProduct(db, {.product = edit, .userId = 1, .productId = pen});
    });
    const std::string beforeJoining = b->db([](Db& db) { return _dumpText(db); });
    signInBoth();
    EXPECT_EQ(a->value("SELECT value FROM settings WHERE key = 'joined_account'"), "");
    EXPECT_EQ(b->value("SELECT value FROM settings WHERE key = 'joined_account'"), "yes");

    auto expectOneShop = [&](const char* when) {
        SCOPED_TRACE(when);
        // A registered: its samples are the shop's. B's edited one joins them; its other two stay
        // on B alone, archived.
        EXPECT_EQ(platform->database().value("SELECT COUNT(*) FROM sync_records WHERE entity_type = 'product'"), 4);
        EXPECT_EQ(b->db([](Db& db) {
            return db.rows("SELECT sku, active FROM products WHERE sync_state = 'local' ORDER BY sku");
        }),
                  Json::parse(R"([{"sku":"P-001","active":0},{"sku":"P-003","active":0}])"));
        for (Device* device : {a.get(), b.get()}) {
            EXPECT_EQ(device->value("SELECT COUNT(*) FROM products WHERE active = 1 AND name = 'دفتر ملاحظات'"), 1);
            EXPECT_EQ(device->value("SELECT COUNT(*) FROM products WHERE active = 1 AND name = 'قلم حبر أزرق'"), 2);
            EXPECT_EQ(device->count("sync_failures"), 0);
        }
        auto booksOf = [](Device& d) { return d.db([](Db& db) { return books(db); }); };
        EXPECT_EQ(booksOf(*b), booksOf(*a));
    };
    a->pass();
    b->pass();
    a->pass();
    expectOneShop("after joining");

    // The backup from before B joined brings its samples back as they were seeded.
    b->db([&](Db& db) { restoreBackupBytes(db, beforeJoining); });
    EXPECT_EQ(b->value("SELECT COUNT(*) FROM products WHERE sync_state = 'local' AND active = 1"), 0);
    b->pass();
    a->pass();
    b->pass();
    expectOneShop("after the restore");
}

}  // namespace
}  // namespace tpos::test
