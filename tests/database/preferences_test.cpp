/*
 * Two caches over the settings table are tested here: load fills the fields of AppPreferences and
 * StoreDefaults from stored text, and update changes both the table and the fields. Both objects
 * are singletons that outlive a test, so the fixture resets them before and after each one and
 * gives each a temporary database.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "database/app_database.h"
#include "database/app_preferences.h"
#include "database/store_defaults.h"
#include "support/temp_app_database.h"

using namespace tpos;

namespace {

struct PreferencesTest : ::testing::Test {
    test::TempAppDatabase temp;
    AppPreferences& prefs = AppPreferences::instance();
    StoreDefaults& defaults = StoreDefaults::instance();
    void SetUp() override {
        prefs.resetForTesting();
        defaults.resetForTesting();
    }
    void TearDown() override {
        prefs.resetForTesting();
        defaults.resetForTesting();
    }
    // This writes to the table behind the caches, so the fields keep their old values until load
    // runs.
    void set(const std::string& key, const std::string& value) {
        test::wait(AppDatabase::instance().setSetting(key, value));
    }
    std::string get(const std::string& key) { return test::wait(AppDatabase::instance().setting(key)); }
};

}  // namespace

TEST_F(PreferencesTest, LoadsDefaultsFromAnEmptyDatabase) {
    // Values other than the defaults show that load really overwrites the fields.
    prefs.currencySymbol = "x";
    defaults.lowStock = 3;
    test::wait(prefs.load());
    test::wait(defaults.load());
    EXPECT_EQ(prefs.currencySymbol, "$");
    EXPECT_EQ(prefs.language, "ar");
    EXPECT_EQ(prefs.lbpPerUsd, 89500);
    EXPECT_EQ(defaults.category, "");
    EXPECT_EQ(defaults.lowStock, 0);
    EXPECT_FALSE(defaults.cartInLbp);
    EXPECT_EQ(defaults.unitFor("base"), "قطعة");
}

TEST_F(PreferencesTest, ReadsStoredValues) {
    // The first three fields are the stored texts, the last three what load makes of them. A blank
    // currency gives "$" but "€ " keeps its space, "EN" is not taken as "en", Arabic digits with
    // their separator read as 1500, and -3 is kept.
    struct Case {
        std::string currency, language, rate;
        std::string symbol, lang;
        double lbp;
    } cases[] = {
        {"   ", "EN", "abc", "$", "ar", 89500},
        {"€ ", "en", "١٬٥٠٠", "€ ", "en", 1500},
        {"LBP", "fr", "-3", "LBP", "ar", -3},
        {"$", "en", "", "$", "en", 89500},
    };
    for (const Case& c : cases) {
        set("currency", c.currency);
        set("language", c.language);
        set("lbp_per_usd", c.rate);
        // A new spy for each case counts from zero; load must not emit changed, which update does.
        QSignalSpy spy(&prefs, &AppPreferences::changed);
        test::wait(prefs.load());
        EXPECT_EQ(prefs.currencySymbol, c.symbol) << c.currency;
        EXPECT_EQ(prefs.language, c.lang) << c.language;
        EXPECT_EQ(prefs.lbpPerUsd, c.lbp) << c.rate;
        EXPECT_EQ(spy.count(), 0);
    }
}

TEST_F(PreferencesTest, UpdateStoresThenAnnounces) {
    QSignalSpy spy(&prefs, &AppPreferences::changed);
    // A rate of 0 is replaced by 89500 and stored as the text "89500.0".
    test::wait(prefs.update("€", "en", 0));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(prefs.lbpPerUsd, 89500);
    EXPECT_EQ(get("lbp_per_usd"), "89500.0");
    EXPECT_EQ(get("language"), "en");
    EXPECT_EQ(get("currency"), "€");
    // Update keeps an empty symbol as it is, while the load below turns it into "$". A language
    // other than "en" becomes "ar".
    test::wait(prefs.update("", "English", 1500.5));
    EXPECT_EQ(prefs.currencySymbol, "");
    EXPECT_EQ(prefs.language, "ar");
    EXPECT_EQ(get("lbp_per_usd"), "1500.5");
    test::wait(prefs.load());
    EXPECT_EQ(prefs.currencySymbol, "$");
}

TEST_F(PreferencesTest, StoreDefaultsUpdateOnlyWhatIsGiven) {
    // Only the given field may be written, so the count below finds a single default row.
    test::wait(defaults.update({.cartInLbp = true}));
    EXPECT_EQ(get("default_cart_lbp"), "1");
    EXPECT_EQ(test::wait(AppDatabase::instance().run(
                  [](Db& db) { return jsonInt(db.value("SELECT COUNT(*) FROM settings WHERE key LIKE 'default_%'")); })),
              1);
    // The category is trimmed, and a low stock of -5 is raised to 0 before it is stored.
    test::wait(defaults.update({.category = "  مواد  ", .baseUnit = "علبة", .lowStock = -5}));
    EXPECT_EQ(get("default_category"), "مواد");
    EXPECT_EQ(get("default_low_stock"), "0.0");
    // Clearing the fields proves that the values below come from the table.
    defaults.resetForTesting();
    test::wait(defaults.load());
    EXPECT_EQ(defaults.category, "مواد");
    EXPECT_TRUE(defaults.cartInLbp);
    // The base unit answers for purchase, sale and unknown names until a unit of their own is
    // stored.
    EXPECT_EQ(defaults.unitFor("purchase"), "علبة");
    EXPECT_EQ(defaults.unitFor("sale"), "علبة");
    EXPECT_EQ(defaults.unitFor("anything"), "علبة");
    test::wait(defaults.update({.saleUnit = "كرتونة"}));
    EXPECT_EQ(defaults.unitFor("sale"), "كرتونة");
    EXPECT_EQ(defaults.unitFor("purchase"), "علبة");
}
