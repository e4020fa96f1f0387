/*
 * Turns tables of the shop database into files in the export folder: one table as CSV text, or a
 * fixed list of tables as the sheets of one xlsx workbook. Both ways load whole tables as rows,
 * turn each value into text with cellText and pass the finished bytes to _saveFile. Column titles
 * come from the keys of the first row, so a table without rows has none: the CSV export refuses
 * it, while the workbook keeps a blank sheet. The workbook is built in a temporary folder first,
 * so a failed build leaves the export folder untouched.
 */
#include "database/data_export.h"

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <xlsxwriter.h>

#include <array>
#include <utility>

#include "common/errors.h"
#include "common/time_text.h"
#include "database/database_location.h"
#include "system/whole_files.h"

namespace tpos {
namespace {

// CSV kinds and their tables.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kCsvKinds = {{
    {"products", "products"},
    {"customers", "customers"},
    {"suppliers", "suppliers"},
    {"sales", "sales"},
    {"purchases", "purchases"},
    {"inventory", "inventory_movements"},
}};

// Workbook sheets and their tables, in sheet order.
constexpr std::array<std::pair<const char*, std::string_view>, 12> kSheets = {{
    {"Products", "products"},
    {"Customers", "customers"},
    {"Suppliers", "suppliers"},
    {"Sales", "sales"},
    {"Sale Items", "sale_items"},
    {"Purchases", "purchases"},
    {"Purchase Items", "purchase_items"},
    {"Purchase Returns", "purchase_returns"},
    {"Purchase Return Items", "purchase_return_items"},
    {"Inventory Movements", "inventory_movements"},
    {"Expenses", "expenses"},
    {"Cashbox", "cash_entries"},
}};

constexpr const char* kExcelFailed = "تعذر إنشاء ملف Excel";

// The name is joined into the SQL because a table name cannot be a bound parameter. Without ORDER
// BY, the row order is whatever SQLite yields.
std::vector<Row> allRows(Db& db, std::string_view table) {
    return db.rows("SELECT * FROM " + quoteIdentifier(std::string(table)));
}

// Quoting each field lets it hold commas and line breaks; a quote inside is doubled, so 5" pipe
// becomes "5"" pipe".
void appendQuoted(std::string& out, const std::string& field) {
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// Writes one sheet; false when the writer refused a cell (a text too long for a cell, more rows
// than a sheet holds).
bool writeSheet(lxw_worksheet* sheet, const std::vector<Row>& rows) {
    if (rows.empty()) return true;
    lxw_col_t column = 0;
    for (auto it = rows.front().begin(); it != rows.front().end(); ++it, ++column) {
        if (worksheet_write_string(sheet, 0, column, it.key().c_str(), nullptr) != LXW_NO_ERROR) return false;
    }
    lxw_row_t line = 1;
    for (const Row& row : rows) {
        column = 0;
        for (auto it = row.begin(); it != row.end(); ++it, ++column) {
            const std::string text = cellText(it.value());
            // Numbers are written as text cells too. An empty value writes no cell, but the column
            // still advances, so later values stay under their titles.
            if (!text.empty() && worksheet_write_string(sheet, line, column, text.c_str(), nullptr) != LXW_NO_ERROR) {
                return false;
            }
        }
        ++line;
    }
    return true;
}

}  // namespace

// Null and the empty string both give empty text, so an export cannot tell them apart.
std::string cellText(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return {};
        case Json::value_t::string:
            return value.get<std::string>();
        default:
            return jsonText(value);  // integers in digits, reals always with a fraction
    }
}

std::string csvText(const std::vector<Row>& rows) {
    // The UTF-8 byte order mark lets spreadsheet programs read Arabic text correctly.
    std::string out = "\xEF\xBB\xBF";
    if (rows.empty()) return out;
    bool first = true;
    for (auto it = rows.front().begin(); it != rows.front().end(); ++it) {
        if (!first) out += ',';
        first = false;
        appendQuoted(out, it.key());
    }
    out += '\n';
    for (const Row& row : rows) {
        first = true;
        for (auto it = row.begin(); it != row.end(); ++it) {
            if (!first) out += ',';
            first = false;
            appendQuoted(out, cellText(it.value()));
        }
        out += '\n';
    }
    return out;
}

std::string exportCsv(Db& db, const std::string& kind) {
    const auto match = std::find_if(kCsvKinds.begin(), kCsvKinds.end(), [&](const auto& k) { return k.first == kind; });
    if (match == kCsvKinds.end()) throw InvalidArgument("نوع التصدير غير صالح");
    const std::vector<Row> rows = allRows(db, match->second);
    if (rows.empty()) throw BadState("لا توجد بيانات للتصدير");
    // The name carries only the day, so two exports of one kind on the same day share a path.
    const std::string date = localTimeText(now()).substr(0, 10);
    return _saveFile("quelmora-" + kind + "-" + date + ".csv", csvText(rows));
}

std::string exportExcel(Db& db) {
    std::vector<std::vector<Row>> tables;
    {
        Transaction read(db, Transaction::Mode::Deferred);  // the sheets show one moment of the shop
        for (const auto& sheet : kSheets) tables.push_back(allRows(db, sheet.second));
        // The read ends here, before the slow workbook build, which works from the rows in memory.
        read.commit();
    }
    const std::string timeText = localTimeText(now());
    // Cuts the fraction of a second; without a point, find gives npos and the whole text stays.
    std::string name = "quelmora-export-" + timeText.substr(0, timeText.find('.')) + ".xlsx";
    // Windows forbids colons in file names: 14:05:09 becomes 14-05-09.
    std::replace(name.begin(), name.end(), ':', '-');

    // The writer works on a file of its own: it is made in a private folder and read back.
    QTemporaryDir work;
    if (!work.isValid()) throw BadState(kExcelFailed);
    const std::string file = QDir(work.path()).filePath("workbook.xlsx").toStdString();
    // options.tmpdir points into this string, so it must live until the workbook is closed.
    const std::string scratch = work.path().toStdString();
    lxw_workbook_options options{};
    // In this mode cells must arrive row by row downwards, as writeSheet sends them.
    options.constant_memory = LXW_TRUE;  // rows go to disk as they are written, not all kept in memory
    options.tmpdir = const_cast<char*>(scratch.c_str());
    lxw_workbook* workbook = workbook_new_opt(file.c_str(), &options);
    if (workbook == nullptr) throw BadState(kExcelFailed);
    bool written = true;
    for (size_t i = 0; i < kSheets.size() && written; ++i) {
        lxw_worksheet* sheet = workbook_add_worksheet(workbook, kSheets[i].first);
        written = sheet != nullptr && writeSheet(sheet, tables[i]);
        tables[i].clear();
        tables[i].shrink_to_fit();
    }
    // Closing also frees the workbook, so it runs before the check, even after a refused sheet.
    const bool closed = workbook_close(workbook) == LXW_NO_ERROR;
    if (!written || !closed) throw BadState(kExcelFailed);
    std::string bytes;
    try {
        bytes = readWholeFile(file);
    } catch (const std::exception&) {
        throw BadState(kExcelFailed);
    }
    if (bytes.empty()) throw BadState(kExcelFailed);
    return _saveFile(name, bytes);
}

// Creates the folder when missing, but not the file itself.
std::string exportFilePath(const std::string& name) {
    const QString folder = QString::fromStdString(exportFolderFromEnvironment());
    if (!QDir().mkpath(folder)) throw std::runtime_error("could not create " + folder.toStdString());
    return QDir(folder).filePath(QString::fromStdString(name)).toStdString();
}

std::string _saveFile(const std::string& name, std::string_view bytes) {
    const std::string path = exportFilePath(name);
    writeFileReplacing(path, bytes);
    return path;
}

}  // namespace tpos
