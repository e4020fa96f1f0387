/*
 * Checks that random sync ids are well formed and distinct, that the id of a shared setting
 * follows from its key alone, and which keys count as shared.
 */
#include <gtest/gtest.h>

#include <set>

#include "database/sync_ids.h"

using namespace tpos;

TEST(SyncIds, RandomIdsAreVersion4Texts) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = newSyncUuid();
        ASSERT_EQ(id.size(), 36u);
        for (size_t p = 0; p < id.size(); ++p) {
            if (p == 8 || p == 13 || p == 18 || p == 23) {
                EXPECT_EQ(id[p], '-') << id;
            } else {
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(id[p])) || (id[p] >= 'a' && id[p] <= 'f')) << id;
            }
        }
        // In the 8-4-4-4-12 layout, index 14 opens the third group and holds the version digit.
        // Index 19 opens the fourth, where the variant bits 10 leave only 8, 9, a or b.
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

// Every device must derive the same id for a key: the values are pinned, worked out apart.
TEST(SyncIds, SharedSettingIdsAreDerivedFromTheKey) {
    EXPECT_EQ(_settingSyncUuid("business_name"), "c0662ed0-c0d0-4302-a393-b3d00d10d406");
    EXPECT_EQ(_settingSyncUuid("business_phone"), "c3ffb023-95df-4da3-957a-9bc97b79768e");
    // One trailing space gives another id, so the key is used exactly as written.
    EXPECT_EQ(_settingSyncUuid("business_name "), "dc76eeb4-70f4-42ed-bbf1-fa98ffee48dc");
    EXPECT_EQ(kSharedSettingKeys.front(), "business_name");
    EXPECT_EQ(kSharedSettingKeys[4], "currency");
    EXPECT_EQ(kSharedSettingKeys.back(), "receipt_footer_enabled");
    // A key can be shared without being listed.
    EXPECT_TRUE(isSharedSettingKey("receipt_anything"));
    EXPECT_FALSE(isListedSharedSettingKey("receipt_anything"));
    EXPECT_FALSE(isSharedSettingKey("receipt"));
    EXPECT_FALSE(isSharedSettingKey("pos_drafts"));
}
