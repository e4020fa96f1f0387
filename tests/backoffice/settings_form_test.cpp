// What the store settings page stores for what was typed, and what it shows for what is stored.
#include <gtest/gtest.h>

#include "backoffice/settings_form.h"

using namespace tpos;

namespace {

// Also checks that an untouched form gives the default shop name, and that spaces around a typed
// name are dropped.
TEST(SettingsFormTest, TextsAreStoredByTheirRules) {
    SettingsForm form;
    EXPECT_EQ(form.businessNameText(), "متجري");
    form.businessName = QStringLiteral("  بقالة سامي ");
    EXPECT_EQ(form.businessNameText(), "بقالة سامي");

    // An empty, zero, negative or unreadable rate falls back to 89500.
    for (const char* rate : {"", "0", "-5", "abc"}) {
        form.rate = QString::fromUtf8(rate);
        EXPECT_EQ(form.rateValue(), 89500) << rate;
    }
    form.rate = QStringLiteral("٩٠٠٠٠");
    EXPECT_EQ(form.rateValue(), 90000);

    // Empty or blank means zero, but text that is no number gives no value, so the caller can
    // refuse it.
    const std::pair<const char*, std::optional<std::string>> balances[] = {
        {"150", "150.0"}, {"١٥٠", "150.0"}, {"", "0.0"}, {"  ", "0.0"}, {"12.5", "12.5"}, {"abc", std::nullopt}};
    for (const auto& [typed, stored] : balances) {
        form.openingBalance = QString::fromUtf8(typed);
        EXPECT_EQ(form.openingBalanceText(), stored) << typed;
    }

    // Widths below 70 show as 58, while 70 and above, empty or unreadable ones show as 80.
    const std::pair<const char*, int> widths[] = {{"69", 58}, {"70", 80}, {"72.5", 80}, {"", 80}, {" 58 ", 58}, {"wide", 80}};
    for (const auto& [stored, shown] : widths) EXPECT_EQ(paperWidthShown(stored), shown) << stored;
    EXPECT_EQ(tailFeedShown("  "), "40");
    EXPECT_EQ(tailFeedShown(" 25 "), "25");
}

}  // namespace
