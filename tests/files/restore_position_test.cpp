// The stream position a restore keeps for the synchroniser's re-read.
#include "database/backups.h"
#include "database/restore.h"
#include "files_fixture.h"

namespace tpos::test {
namespace {

using RestorePositionTest = FilesTest;

TEST_F(RestorePositionTest, TheFurtherOfThePositionReadAndOneKeptBeforeIsKept) {
    struct Case {
        const char* what;
        Json cursor;  // sync_cursor before the restore, or null for none
        Json kept;    // restored_cursor before it, or null
        Json after;   // restored_cursor after it
    };
    const Case cases[] = {
        {"never read", nullptr, nullptr, "0"},
        {"read to 42", "42", nullptr, "42"},
        {"a second restore before the re-read reached the first one's", "7", "42", "42"},
        {"a second restore after the re-read went further", "60", "42", "60"},
        {"a second restore before the re-read began", nullptr, "42", "42"},
        {"a position that is no number", "x", nullptr, "0"},
    };
    const std::string file = _dumpText(db());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db().exec("DELETE FROM sync_metadata");
        for (const auto& [key, value] : {std::pair{"sync_cursor", c.cursor}, std::pair{"restored_cursor", c.kept}}) {
            if (!value.is_null()) {
                db().exec("INSERT INTO sync_metadata (key, value, updated_at) VALUES (?, ?, 'now')", {key, value});
            }
        }
        restoreBackupBytes(db(), file);
        EXPECT_EQ(db().value("SELECT value FROM sync_metadata WHERE key = 'restored_cursor'"), c.after);
    }
}

}  // namespace
}  // namespace tpos::test
