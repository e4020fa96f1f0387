// A backup written before purchase lines kept the cost they replaced restores as it was written.
#include "database/backups.h"
#include "database/restore.h"
#include "files_fixture.h"

namespace tpos::test {
namespace {

using OlderBackupTest = FilesTest;

TEST_F(OlderBackupTest, PurchaseLinesWithoutTheCostTheyReplacedRestoreWithNone) {
    Json file = _dump(db());
    Json& lines = file["tables"]["purchase_items"];
    ASSERT_FALSE(lines.empty());
    for (Json& line : lines) {
        ASSERT_TRUE(line.contains("replaced_cost"));
        line.erase("replaced_cost");
    }
    db().exec("UPDATE purchase_items SET replaced_cost = 1");
    restoreBackupBytes(db(), jsonText(file));
    EXPECT_EQ(count("purchase_items"), static_cast<long long>(lines.size()));
    EXPECT_EQ(db().value("SELECT COUNT(*) FROM purchase_items WHERE replaced_cost IS NULL"),
              static_cast<long long>(lines.size()));
}

}  // namespace
}  // namespace tpos::test
