/*
 * Turns the stored shop settings into texts and switches a form can show, and turns the edited
 * form back into stored values. Reading gathers them from the database settings and from
 * AppPreferences and StoreDefaults, which are already in memory, and small helpers map absent or
 * odd values to something showable. Saving runs the other way: it checks the opening balance
 * before its first write, then writes one value at a time. The list of receipt parts drives both
 * directions, so reading, counting and saving the switches cover the same keys.
 */
#include "backoffice/settings_form.h"

#include "common/errors.h"
#include "common/number_text.h"
#include "database/app_database.h"
#include "database/app_preferences.h"
#include "database/store_defaults.h"

namespace tpos {

// The keys are part of the names the switches are stored under, so a renamed key would lose the
// shop's stored choice. The labels are only shown. The list is built once, on the first call.
const std::vector<ReceiptPart>& receiptParts() {
    static const std::vector<ReceiptPart> parts = {
        {"shop_name", QStringLiteral("اسم المتجر")},
        {"phone", QStringLiteral("الهاتف")},
        {"address", QStringLiteral("العنوان")},
        {"invoice_no", QStringLiteral("رقم الفاتورة")},
        {"date", QStringLiteral("التاريخ والوقت")},
        {"customer", QStringLiteral("العميل")},
        {"product", QStringLiteral("المنتج")},
        {"quantity", QStringLiteral("الكمية")},
        {"unit_price", QStringLiteral("سعر الوحدة")},
        {"line_total", QStringLiteral("إجمالي السطر")},
        {"total", QStringLiteral("الإجمالي")},
        {"paid", QStringLiteral("المدفوع")},
        {"remaining", QStringLiteral("المتبقي")},
        {"previous_balance", QStringLiteral("رصيد العميل السابق")},
        {"new_balance", QStringLiteral("رصيد العميل الجديد")},
        {"footer", QStringLiteral("التذييل")},
        {"line_count", QStringLiteral("عدد أصناف الفاتورة")},
        {"total_quantity", QStringLiteral("إجمالي الكمية المباعة")},
    };
    return parts;
}

// "phone" gives "receipt_phone". The footer needs its own name because save() writes the footer's
// text to receipt_footer first, and a switch under that key would then replace the text with "1"
// or "0".
std::string receiptSwitchKey(const std::string& part) {
    return part == "footer" ? std::string("receipt_footer_enabled") : "receipt_" + part;
}

const std::vector<CurrencyChoice>& currencyChoices() {
    static const std::vector<CurrencyChoice> choices = {
        {QStringLiteral("$"), QStringLiteral("$ - USD")},     {QStringLiteral("€"), QStringLiteral("€ - EUR")},
        {QStringLiteral("£"), QStringLiteral("£ - GBP")},     {QStringLiteral("ل.ل"), QStringLiteral("ل.ل - LBP")},
        {QStringLiteral("ر.س"), QStringLiteral("ر.س - SAR")}, {QStringLiteral("د.إ"), QStringLiteral("د.إ - AED")},
        {QStringLiteral("د.ع"), QStringLiteral("د.ع - IQD")},
    };
    return choices;
}

// "58" and " 58 " give 58, "72" gives 80. For "57.5" or an empty text toInt clears the flag, so
// the number it returns does not count.
int paperWidthShown(const std::string& stored) {
    bool whole = false;
    const int width = QString::fromStdString(stored).trimmed().toInt(&whole);
    return whole && width < 70 ? 58 : 80;
}

QString tailFeedShown(const std::string& stored) {
    const QString trimmed = QString::fromStdString(stored).trimmed();
    return trimmed.isEmpty() ? QStringLiteral("40") : trimmed;
}

QCoro::Task<SettingsForm> SettingsForm::read() {
    AppDatabase& db = AppDatabase::instance();
    // This coroutine lambda refers to db by reference. That holds because the lambda lives in
    // read()'s frame and each call is awaited on the spot.
    auto text = [&](const char* key) -> QCoro::Task<QString> {
        co_return QString::fromStdString(co_await db.setting(key));
    };
    SettingsForm form;
    form.businessName = co_await text("business_name");
    form.openingBalance = co_await text("opening_balance");
    form.businessPhone = co_await text("business_phone");
    form.businessAddress = co_await text("business_address");
    form.receiptFooter = co_await text("receipt_footer");
    form.printerAddress = co_await text("printer_address");
    // Only a stored "0" means off, here and for the receipt switches below, so an empty value
    // counts as on.
    form.directPrinting = co_await db.setting("printer_escpos") != "0";
    form.tailFeed = tailFeedShown(co_await db.setting("printer_tail_feed"));
    form.paperWidth = paperWidthShown(co_await db.setting("printer_paper_width"));
    for (const ReceiptPart& part : receiptParts()) {
        form.receiptSwitches[part.key] = co_await db.setting(receiptSwitchKey(part.key)) != "0";
    }
    const AppPreferences& preferences = AppPreferences::instance();
    form.currency = QString::fromStdString(preferences.currencySymbol);
    form.language = QString::fromStdString(preferences.language);
    form.rate = smartNumber(preferences.lbpPerUsd);
    const double lowStock = StoreDefaults::instance().lowStock;
    // Zero is shown as an empty field, and lowStockValue() turns a field without a number back
    // into 0.
    form.lowStock = lowStock == 0 ? QString() : smartNumber(lowStock);
    co_return form;
}

bool SettingsForm::partOn(const std::string& part) const {
    const auto found = receiptSwitches.find(part);
    return found == receiptSwitches.end() || found->second;
}

int SettingsForm::partsOn() const {
    int on = 0;
    // Counts over the parts list, not the map: an empty map gives 18, and an unknown key in the
    // map adds nothing.
    for (const ReceiptPart& part : receiptParts()) on += partOn(part.key) ? 1 : 0;
    return on;
}

std::string SettingsForm::businessNameText() const {
    const QString name = businessName.trimmed();
    return name.isEmpty() ? std::string("متجري") : name.toStdString();
}

std::optional<std::string> SettingsForm::openingBalanceText() const {
    if (openingBalance.trimmed().isEmpty()) return doubleSettingText(0);
    const std::optional<double> value = parseNumber(openingBalance);
    if (!value) return std::nullopt;
    return doubleSettingText(*value);
}

double SettingsForm::rateValue() const {
    const std::optional<double> value = parseNumber(rate);
    return value && *value > 0 ? *value : 89500;
}

double SettingsForm::lowStockValue() const { return parseNumber(lowStock).value_or(0); }

// The form comes by value, so the coroutine writes its own copy even if the page is edited or
// closed between two writes. When a write fails, nothing here takes back those before it.
QCoro::Task<void> SettingsForm::save(SettingsForm form) {
    const std::optional<std::string> opening = form.openingBalanceText();
    if (!opening) throw InvalidArgument(kBadOpeningBalance);
    AppDatabase& db = AppDatabase::instance();
    co_await db.setSetting("business_name", form.businessNameText());
    co_await db.setSetting("opening_balance", *opening);
    co_await db.setSetting("business_phone", form.businessPhone.trimmed().toStdString());
    co_await db.setSetting("business_address", form.businessAddress.trimmed().toStdString());
    co_await db.setSetting("receipt_footer", form.receiptFooter.trimmed().toStdString());
    co_await db.setSetting("printer_address", form.printerAddress.value_or(QString()).toStdString());
    co_await AppPreferences::instance().update(form.currency.toStdString(), form.language.toStdString(),
                                               form.rateValue());
    for (const ReceiptPart& part : receiptParts()) {
        co_await db.setSetting(receiptSwitchKey(part.key), form.partOn(part.key) ? "1" : "0");
    }
    co_await StoreDefaults::instance().update({.lowStock = form.lowStockValue()});
}

}  // namespace tpos
