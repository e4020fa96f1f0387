/*
 * Adds the new names of a parsed workbook to the products, customers and suppliers tables.
 * importExcelBytes turns a file's bytes into sheets for importWorkbook, which loads the names and
 * barcodes of the active records and then walks the sheets inside one transaction. A sheet's name
 * picks the table, its headings pick the columns, and importParties or importProducts inserts the
 * rows. One Known and one StoredTexts serve all sheets, so duplicates and the text total are
 * judged across the whole workbook.
 */
#include "database/data_import.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <set>

#include "common/errors.h"
#include "common/number_text.h"
#include "common/time_text.h"
#include "database/change_mark.h"
#include "database/settings_store.h"

namespace tpos {
namespace {

constexpr const char* kUnreadable = "تعذر قراءة ملف Excel";
constexpr std::string_view kUnit = "قطعة";
constexpr std::string_view kDefaultCategory = "عام";

enum class SheetKind { Products, Customers, Suppliers };

// An unrecognised name means products, so a workbook whose single sheet is called "Sheet1" is read
// as a product list.
SheetKind sheetKind(const QString& name) {
    const QString key = name.trimmed().toLower();
    if (key == u"customers" || key == u"العملاء") return SheetKind::Customers;
    if (key == u"suppliers" || key == u"الموردون" || key == u"الموردين") return SheetKind::Suppliers;
    return SheetKind::Products;
}

// A sheet's headings: the trimmed, lower-cased texts of its first row's cells, left to right.
using Headings = std::vector<std::pair<int, QString>>;

// The leftmost column whose heading is one of the texts.
std::optional<int> findColumn(const Headings& headings, std::initializer_list<const char16_t*> texts) {
    // The outer loop runs over the sheet, so position decides and not the order of the texts.
    // Headings are already lower-cased and must match whole: the texts passed in have to be lower
    // case, and "price list" is not "price".
    for (const auto& [column, heading] : headings) {
        for (const char16_t* text : texts) {
            if (heading == QStringView(text)) return column;
        }
    }
    return std::nullopt;
}

QString cellAt(const WorkbookRow& row, std::optional<int> column) { return column ? _cell(row.text(*column)) : QString(); }

// "A", "Z", "AA": a column's letters as spreadsheet programs show them (0-based).
std::string columnLetters(int column) {
    std::string letters;
    // Letters have no zero digit, hence the n - 1: column 27 starts at n = 28, gives 'B' (27 % 26
    // = 1), goes on with n = 1 and puts 'A' in front, "AB".
    for (int n = column + 1; n > 0; n = (n - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    return letters;
}

// Characters as the owner counts them: a surrogate pair is one.
qsizetype characters(QStringView text) {
    return text.size() - std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLowSurrogate(); });
}

// Holds the import to its limits: each text it takes to store, and all it stores. A text the
// reader keeps once may be stored in every row that names it.
class StoredTexts {
public:
    explicit StoredTexts(const ImportLimits& limits) : limits_(limits), left_(limits.storedTextBytes) {}

    // The cell's text; one longer than a stored text may be refuses the workbook, naming the cell.
    QString take(const WorkbookSheet& sheet, const WorkbookRow& row, std::optional<int> column) const {
        QString text = cellAt(row, column);
        // The size in UTF-16 units is never below the character count, so the slower count runs
        // only for texts over the limit by size.
        if (text.size() > limits_.textCharacters && characters(text) > limits_.textCharacters) {
            throw FormatError(std::string(kUnreadable) + ": نص الخلية " + columnLetters(*column) + std::to_string(row.number) +
                              " في الورقة «" + sheet.name.toStdString() + "» أطول من " +
                              std::to_string(limits_.textCharacters) + " حرفًا");
        }
        return text;
    }
    // Counts the texts of a row stored; past their bound the workbook is refused.
    void store(std::initializer_list<std::string_view> texts) {
        // Callers count a row before inserting it. A total that uses up the bound exactly still
        // passes.
        for (const std::string_view text : texts) left_ -= static_cast<long long>(text.size());
        if (left_ < 0) throw FormatError(std::string(kUnreadable) + ": نصوص الملف أكبر من المسموح");
    }

private:
    // Kept by reference: the limits must outlive this object.
    const ImportLimits& limits_;
    long long left_;
};

// Inactive records are left out, so a name found only among them is added as a new record.
// Trimming and lower-casing here must match what the import does to a cell, or known names would
// be added again.
std::set<QString> knownNames(Db& db, const char* table) {
    std::set<QString> names;
    for (const Row& row : db.rows(std::string("SELECT name FROM ") + quoteIdentifier(table) + " WHERE active = 1")) {
        names.insert(QString::fromStdString(jsonString(row["name"])).trimmed().toLower());
    }
    return names;
}

// Grows while rows are added, so a name repeated later in the workbook is skipped like one already
// stored. Names are lower-cased keys; barcodes compare exactly.
struct Known {
    std::set<QString> products;
    std::set<QString> customers;
    std::set<QString> suppliers;
    std::set<std::string> barcodes;  // as stored
};

int importParties(Db& db, const WorkbookSheet& sheet, int nameColumn, const char* table, std::set<QString>& names,
                  StoredTexts& texts, const std::string& at) {
    const std::string sql = std::string("INSERT INTO ") + quoteIdentifier(table) +
                            " (name, phone, address, notes, active, created_at) VALUES (?, '', '', '', 1, ?)";
    int added = 0;
    for (size_t r = 1; r < sheet.rows.size(); ++r) {
        const QString name = texts.take(sheet, sheet.rows[r], nameColumn);
        // insert both tests and records: after "Ali", a later "ALI" returns false and is skipped
        // before its bytes are counted.
        if (name.isEmpty() || !names.insert(name.toLower()).second) continue;
        const std::string stored = name.toStdString();
        texts.store({stored});
        db.exec(sql, {stored, at});
        ++added;
    }
    return added;
}

int importProducts(Db& db, const WorkbookSheet& sheet, const Headings& headings, int nameColumn, Known& known,
                   StoredTexts& texts, const std::string& at) {
    const auto barcode = findColumn(headings, {u"الباركود", u"barcode"});
    const auto category = findColumn(headings, {u"الفئة", u"category"});
    const auto salePrice = findColumn(headings, {u"سعر البيع", u"price", u"sale price"});
    const auto cost = findColumn(headings, {u"التكلفة", u"cost", u"cost price"});
    const auto quantity = findColumn(headings, {u"الكمية", u"quantity", u"stock"});
    const auto reorder = findColumn(headings, {u"حد الطلب", u"low stock", u"reorder"});
    const auto number = [](const WorkbookRow& row, std::optional<int> column) {
        return column ? cellNumber(cellAt(row, column)) : 0.0;
    };
    int added = 0;
    for (size_t r = 1; r < sheet.rows.size(); ++r) {
        const WorkbookRow& row = sheet.rows[r];
        const QString name = texts.take(sheet, row, nameColumn);
        if (name.isEmpty()) continue;
        // Barcode and category are taken ahead of the duplicate checks, so an overlong one refuses
        // the workbook even in a row that would be skipped.
        const std::string code = texts.take(sheet, row, barcode).toStdString();
        const QString group = texts.take(sheet, row, category);
        // Both checks come before either insert. A row refused for its barcode must not leave its
        // name behind: if "Tea" with a known barcode is skipped, a later "Tea" with a new barcode
        // is still added.
        if (known.products.count(name.toLower()) > 0) continue;
        if (!code.empty() && known.barcodes.count(code) > 0) continue;
        known.products.insert(name.toLower());
        if (!code.empty()) known.barcodes.insert(code);
        const std::string stored = name.toStdString();
        const std::string groupText = group.isEmpty() ? std::string(kDefaultCategory) : group.toStdString();
        texts.store({stored, code, groupText, kUnit});
        // An empty barcode is stored as null and does not count as a duplicate. Without a reorder
        // column low_stock is 5; with one, an empty cell gives 0.
        db.exec("INSERT INTO products (name, sku, barcode, category, sale_price, cost_price, quantity, low_stock, unit, "
                "active, created_at) VALUES (?, '', ?, ?, ?, ?, ?, ?, ?, 1, ?)",
                {stored, code.empty() ? Json(nullptr) : Json(code), groupText, number(row, salePrice), number(row, cost),
                 number(row, quantity), reorder ? number(row, reorder) : 5.0, std::string(kUnit), at});
        ++added;
    }
    return added;
}

}  // namespace

QString _cell(const QString& text) { return text.trimmed(); }

double cellNumber(const QString& text) {
    static const QRegularExpression decimal(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    // Arabic digits and marks as the ASCII ones they are: Arabic-Indic and extended Arabic-Indic
    // digits, the decimal mark «٫», the thousands mark «٬» (dropped), the Arabic comma «،» as «,».
    QString number;
    for (const QChar c : text.trimmed()) {
        const char16_t u = c.unicode();
        if (u == 0x066B) {
            number += u'.';
        } else if (u == 0x060C) {
            number += u',';
        } else if (u != 0x066C) {
            number += QChar(asciiDigit(u));
        }
    }
    // Done after the loop so that both commas end as the point: «١٢،٥» passes through "12,5" to
    // "12.5".
    number.replace(u',', u'.');
    if (!decimal.match(number).hasMatch()) return 0;
    const double value = number.toDouble();
    // "1e999" fits the pattern but overflows to infinity, so it becomes 0.
    return std::isfinite(value) ? value : 0;
}

int importWorkbook(Db& db, const std::vector<WorkbookSheet>& sheets, const ImportLimits& limits) {
    Known known{knownNames(db, "products"), knownNames(db, "customers"), knownNames(db, "suppliers"), {}};
    for (const Row& row : db.rows("SELECT barcode FROM products WHERE active = 1 AND barcode IS NOT NULL")) {
        known.barcodes.insert(jsonString(row["barcode"]));
    }
    const std::string at = localTimeText(now());
    StoredTexts texts(limits);
    int count = 0;
    {
        Transaction tx(db);
        // Declared after the transaction and so destroyed before it: when a sheet throws, this
        // object's destructor runs while the transaction is still open.
        ChangeMarkSetAside marks(db);
        for (const WorkbookSheet& sheet : sheets) {
            // The headings are the sheet's very first row; a sheet whose first row is empty has none.
            if (sheet.rows.empty() || sheet.rows.front().number != 1) continue;
            Headings headings;
            for (const WorkbookCell& cell : sheet.rows.front().cells) headings.emplace_back(cell.column, _cell(cell.text).toLower());
            const auto name = findColumn(headings, {u"الاسم", u"اسم المنتج", u"name", u"product"});
            // A sheet without a name column is passed over, not refused, so the file's other
            // sheets are still read.
            if (!name) continue;
            switch (sheetKind(sheet.name)) {
                case SheetKind::Customers:
                    count += importParties(db, sheet, *name, "customers", known.customers, texts, at);
                    break;
                case SheetKind::Suppliers:
                    count += importParties(db, sheet, *name, "suppliers", known.suppliers, texts, at);
                    break;
                case SheetKind::Products:
                    count += importProducts(db, sheet, headings, *name, known, texts, at);
                    break;
            }
        }
        marks.done();
        tx.commit();
    }
    // Outside the block, so the rows are already committed here; an import that added nothing
    // queues nothing.
    if (count > 0) queueCatalogueForSync(db);
    return count;
}

int importExcelBytes(Db& db, std::string_view bytes, const ImportLimits& limits) {
    return importWorkbook(db, readWorkbook(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))), limits);
}

}  // namespace tpos
