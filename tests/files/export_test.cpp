/*
 * Exports the fixture's shop to CSV files and to an Excel workbook, then reads the results back to
 * check names, quoting, cell types and row counts. File names follow from the fixture's fixed
 * clock and folders from its temporary USERPROFILE, so full paths can be compared. The last test
 * goes below the exports, to the function that writes a file into that folder.
 */
#include <QDir>
#include <QFileInfo>

#include "database/data_export.h"
#include "files_fixture.h"

using namespace tpos;

namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ExportTest : public test::FilesTest {};

TEST_F(ExportTest, CsvQuotesEveryFieldWithTheStoredValuesAndLineFeeds) {
    // One name with a comma, quotes and a line break, beside a NULL phone, covers the cases where
    // quoting can go wrong.
    db().exec("UPDATE customers SET name = ?, phone = NULL WHERE id = 2", {"Sara, \"S\"\nsecond line"});
    const std::string path = exportCsv(db(), "customers");
    EXPECT_EQ(path, exportFolder() + "/quelmora-customers-2026-03-14.csv");
    const std::string text = test::fileText(path);
    // The UTF-8 byte order mark, three bytes, must come before the header.
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    // One line per customer, the header first; the quoted line break stays inside its field.
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF\"id\",\"name\",\"phone\",\"address\",\"notes\",\"created_at\"", 0), 0u);
    // Quotes inside a field are doubled, and the NULL phone becomes an empty quoted field, just
    // like an empty text.
    EXPECT_NE(text.find("\n\"2\",\"Sara, \"\"S\"\"\nsecond line\",\"\",\"\",\"\","), std::string::npos) << text;
    EXPECT_NE(text.find(",\"10.0\","), std::string::npos);  // Ali's balance, a real

    const std::string products = test::fileText(exportCsv(db(), "products"));
    EXPECT_NE(products.find("\"4\",\"عصير \"\"طبيعي\"\"\",\"J-1\",\"111\",\"مشروبات\",\"2.5\",\"1.5\""), std::string::npos);
    EXPECT_NE(products.find("\"5\",\"ماء, كبير\",\"W-1\",\"222\",\"عام\",\"30.0\",\"2.0\""), std::string::npos);
}

TEST_F(ExportTest, CsvKindsNameTheirFileAndRefuseWhatIsNotThere) {
    EXPECT_EQ(exportCsv(db(), "inventory"), exportFolder() + "/quelmora-inventory-2026-03-14.csv");
    EXPECT_NE(test::fileText(exportFolder() + "/quelmora-inventory-2026-03-14.csv").find("\"reference_type\""),
              std::string::npos);
    for (const char* kind : {"sales", "purchases", "suppliers"}) {
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(exportCsv(db(), kind)))) << kind;
    }
    // Expenses have a sheet in the workbook but are no CSV kind.
    test::expectError<InvalidArgument>([&] { exportCsv(db(), "expenses"); }, "نوع التصدير غير صالح");
    // Rows that refer to customers are removed or detached before the customers themselves.
    db().exec("DELETE FROM customer_payment_allocations");
    db().exec("DELETE FROM customer_ledger");
    db().exec("UPDATE sales SET customer_id = NULL");
    db().exec("DELETE FROM customers");
    test::expectError<BadState>([&] { exportCsv(db(), "customers"); }, "لا توجد بيانات للتصدير");
    // The refusal must come before a file is created, so no empty export is left behind.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(exportFolder() + "/quelmora-customers-2026-03-14.csv")));
}

TEST_F(ExportTest, TheWorkbookOpensInOpenpyxlWithTwelveSheetsOfText) {
    // Empties one table to see what its sheet looks like.
    db().exec("DELETE FROM purchase_return_items");
    const std::string path = exportExcel(db());
    // Hyphens stand in for the colons of the time. The seconds stay at 00 only while the clock has
    // been read fewer than 1,000 times before, as each reading adds 1 ms.
    EXPECT_EQ(QFileInfo(QString::fromStdString(path)).fileName().toStdString(), "quelmora-export-2026-03-14T09-00-00.xlsx");
    // An independent reader, openpyxl, opens the file and prints each sheet's title, values and
    // cell types as JSON.
    const std::string out = test::runPython(R"PY(
import json, sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
sheets = []
for sheet in book.worksheets:
    rows = [[cell.value for cell in row] for row in sheet.iter_rows()]
    types = sorted({cell.data_type for row in sheet.iter_rows() for cell in row if cell.value is not None})
    sheets.append({"name": sheet.title, "rows": rows, "types": types})
print(json.dumps(sheets, ensure_ascii=False))
)PY", {QString::fromStdString(path)});
    const Json sheets = Json::parse(out);
    std::vector<std::string> names;
    for (const Json& s : sheets) names.push_back(s["name"]);
    // The order is part of the check, and the indexes below rely on it: 0 is Products, 3 is Sales,
    // 8 is Purchase Return Items.
    EXPECT_EQ(names, (std::vector<std::string>{"Products", "Customers", "Suppliers", "Sales", "Sale Items", "Purchases",
                                               "Purchase Items", "Purchase Returns", "Purchase Return Items",
                                               "Inventory Movements", "Expenses", "Cashbox"}));
    const Json& products = sheets[0]["rows"];
    EXPECT_EQ(products[0][0], "id");
    EXPECT_EQ(products[0][1], "name");
    // Row 0 is the header, so index 4 is the fourth product row, which must be the product with id
    // 4.
    EXPECT_EQ(products[4][0], "4");
    EXPECT_EQ(products[4][1], "عصير \"طبيعي\"");
    EXPECT_EQ(products[4][5], "2.5");
    EXPECT_EQ(products[5][6], "2.0");  // a real keeps its fraction
    EXPECT_EQ(products.size(), static_cast<size_t>(count("products") + 1));
    EXPECT_EQ(sheets[3]["rows"].size(), static_cast<size_t>(count("sales") + 1));
    // "s" is openpyxl's type for text, so numbers must be stored as text too. A sheet without
    // values has an empty type list.
    for (const Json& s : sheets) EXPECT_TRUE(s["types"] == Json::array() || s["types"] == Json::array({"s"})) << s["name"];
    // Not even the header row is written for it.
    EXPECT_EQ(sheets[8]["rows"], Json::array());  // an empty table: a sheet without rows
}

TEST_F(ExportTest, SavingReplacesAFileOfTheSameNameAndLeavesNoTemporaryFile) {
    EXPECT_EQ(_saveFile("list.csv", "first"), exportFolder() + "/list.csv");
    _saveFile("list.csv", "second");
    EXPECT_EQ(test::fileText(exportFolder() + "/list.csv"), "second");
    // A temporary file left from either save would show up in this listing.
    EXPECT_EQ(QDir(QString::fromStdString(exportFolder())).entryList(QDir::Files), QStringList{"list.csv"});
    // A folder where the file should go: the error passes to the caller and nothing is left.
    QDir().mkpath(QString::fromStdString(exportFolder() + "/taken.csv"));
    // The name is taken by a folder, so the write cannot finish. QDir::Files leaves folders out of
    // the listing, which is why the next check still expects list.csv alone.
    EXPECT_THROW(_saveFile("taken.csv", "x"), std::runtime_error);
    EXPECT_EQ(QDir(QString::fromStdString(exportFolder())).entryList(QDir::Files), QStringList{"list.csv"});
}

}  // namespace
