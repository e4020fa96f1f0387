/*
 * Holds the currency symbol, language and pound rate in memory and moves them to and from the
 * settings store, one awaited job per key. Stored text is turned into usable values on load, and
 * an update reaches memory first, the store second and the listeners of changed() last.
 */
#include "database/app_preferences.h"

#include <QString>

#include <cmath>

#include "common/json.h"
#include "common/number_text.h"
#include "database/app_database.h"

namespace tpos {

AppPreferences& AppPreferences::instance() {
    static AppPreferences* prefs = new AppPreferences();  // never released
    return *prefs;
}

std::string doubleSettingText(double value) { return realText(value); }

QCoro::Task<void> AppPreferences::load() {
    AppDatabase& db = AppDatabase::instance();
    const std::string currency = co_await db.setting("currency");
    const std::string lang = co_await db.setting("language");
    const std::string rate = co_await db.setting("lbp_per_usd");
    // Spaces alone count as missing, but a symbol that passes is kept untrimmed.
    currencySymbol = QString::fromStdString(currency).trimmed().isEmpty() ? "$" : currency;
    language = lang == "en" ? "en" : "ar";
    lbpPerUsd = parseNumber(QString::fromStdString(rate)).value_or(89500);
}

QCoro::Task<void> AppPreferences::update(std::string symbol, std::string lang, double rate) {
    // Set before the first await, so the fields keep the new values even if a store then throws.
    currencySymbol = symbol;
    language = lang == "en" ? "en" : "ar";
    // NaN, infinity, zero and negative rates all become 89500.
    lbpPerUsd = (std::isfinite(rate) && rate > 0) ? rate : 89500;
    AppDatabase& db = AppDatabase::instance();
    co_await db.setSetting("currency", currencySymbol);
    co_await db.setSetting("language", language);
    co_await db.setSetting("lbp_per_usd", doubleSettingText(lbpPerUsd));
    Q_EMIT changed();
}

void AppPreferences::resetForTesting() {
    currencySymbol = "$";
    language = "ar";
    lbpPerUsd = 89500;
}

}  // namespace tpos
