#pragma once
// What the store settings page shows and keeps until "حفظ", without widgets: the stored values
// read into texts and switches, and the save's writes in their fixed order. The values written
// the moment a control changes (printer, lock, defaults) are the page's.
#include <QString>
#include <qcoro/qcorotask.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tpos {

// A part a receipt may show, with its label in the receipt-content sheet.
struct ReceiptPart {
    std::string key;
    QString label;
};
// The 18 parts, in the sheet's order.
const std::vector<ReceiptPart>& receiptParts();
// Where a part's switch is stored: "receipt_" + key, and receipt_footer_enabled for the footer
// (whose text is receipt_footer).
std::string receiptSwitchKey(const std::string& part);

// The currencies the page offers: the symbol stored and the item shown.
struct CurrencyChoice {
    QString symbol;
    QString label;
};
const std::vector<CurrencyChoice>& currencyChoices();

// The paper width a stored printer_paper_width shows: 58 for a whole number below 70, else 80
// (a fraction, another text and an absent value too).
int paperWidthShown(const std::string& stored);
// The tail feed shown: the stored text trimmed, "40" when that is empty.
QString tailFeedShown(const std::string& stored);

// The refusal of an opening balance that is no number.
inline constexpr const char* kBadOpeningBalance = "الرصيد الافتتاحي غير صالح";

class SettingsForm {
public:
    QString businessName;
    QString businessPhone;
    QString businessAddress;
    QString openingBalance;
    QString receiptFooter;
    QString rate;
    QString lowStock;
    QString tailFeed;
    std::optional<QString> printerAddress;
    bool directPrinting = true;
    int paperWidth = 80;
    QString currency = QStringLiteral("$");
    QString language = QStringLiteral("ar");
    std::map<std::string, bool> receiptSwitches;  // by part key; a part without one counts as on

    // Reads the stored values, one after the other, with the preferences and store defaults in
    // memory (the lock's state and the pickers' names are the page's). A failed read is passed on.
    static QCoro::Task<SettingsForm> read();

    // Writes what the page keeps until save, each write awaited before the next: business_name,
    // opening_balance, business_phone, business_address, receipt_footer, printer_address, the
    // preferences (currency, language, rate), the 18 receipt switches, the default low stock.
    // An opening balance that is no number stops it before the first write with an
    // InvalidArgument of kBadOpeningBalance; a failed write stops the remaining ones.
    static QCoro::Task<void> save(SettingsForm form);

    bool partOn(const std::string& part) const;
    int partsOn() const;

    // The texts as they are stored.
    std::string businessNameText() const;  // trimmed; "متجري" when empty
    // "150.0" for "150" or "١٥٠", "0.0" for an empty field, none for a text that is no number.
    std::optional<std::string> openingBalanceText() const;
    double rateValue() const;      // parseNumber; 89500 when it is none, 0 or less
    double lowStockValue() const;  // parseNumber; 0 when it is none
};

}  // namespace tpos
