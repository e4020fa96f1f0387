#include "common/errors.h"
#include "database/data_import.h"
#include "files_fixture.h"
#include "system/whole_files.h"

using namespace tpos;

namespace {

class ImportTest : public test::FilesTest {
protected:
    // A workbook written by openpyxl from a Python body that fills the Workbook "book".
    std::string workbook(const std::string& body) {
        const std::string path = folder() + "/made.xlsx";
        test::runPython("import sys, openpyxl\nbook = openpyxl.Workbook()\n" + body + "\nbook.save(sys.argv[1])\n",
                        {QString::fromStdString(path)});
        return readWholeFile(path);
    }
    Row product(const std::string& name) {
        return *db().row("SELECT name, barcode, category, sale_price, cost_price, quantity, low_stock, unit, active, sku "
                         "FROM products WHERE name = ? ORDER BY id DESC", {name});
    }
};

TEST_F(ImportTest, AWorkbookOfEveryKindAddsOnlyWhatTheShopDoesNotKnow) {
    const std::string bytes = workbook(R"PY(
sheet = book.active
sheet.title = "Products"
sheet.append(["Name", "Barcode", "SALE PRICE", "Quantity", "Category", "Cost"])
sheet.append(["Tea", 6291041500213, "1,5", "12,5", None, 2])
sheet.append(["  TEA ", "999", 9, 9, None, None])
sheet.append(["Coffee", "111", 3, 1, None, None])
sheet.append([])
sheet.append(["Coffee", "333", "no price", None, "مشروبات", None])
sheet.append(['عصير "طبيعي"', None, 1, 1, None, None])
sheet.append(["صابون", None, 1, 1, None, None])
people = book.create_sheet(" Customers ")
people.append(["name", "Phone"])
for name in ['Ali "the tall"', "Mona", "mona ", None]:
    people.append([name, "0790"])
suppliers = book.create_sheet("الموردين")
for name in ["الاسم", "نور", "كريم"]:
    suppliers.append([name])
clients = book.create_sheet("Clients")
clients.append(["product", "Low Stock"])
clients.append(["Pen", None])
clients.append(["Ink", "3"])
notes = book.create_sheet("Notes")
notes.append(["note"])
notes.append(["Not a product"])
late = book.create_sheet("Late")
late.append([])
late.append(["Name"])
late.append(["Late row"])
)PY");
    const long long outbox = count("sync_outbox");
    EXPECT_EQ(importExcelBytes(db(), bytes), 7);

    // Tea: the barcode typed as a number keeps its digits; commas are decimal points.
    EXPECT_EQ(jsonText(product("Tea")), R"({"name":"Tea","barcode":"6291041500213","category":"عام","sale_price":1.5,)"
                                        R"("cost_price":2.0,"quantity":12.5,"low_stock":5.0,"unit":"قطعة","active":1,"sku":""})");
    // The clash on barcode 111 left the name unknown, so the later Coffee row was added.
    EXPECT_EQ(jsonText(product("Coffee")), R"({"name":"Coffee","barcode":"333","category":"مشروبات","sale_price":0.0,)"
                                           R"("cost_price":0.0,"quantity":0.0,"low_stock":5.0,"unit":"قطعة","active":1,"sku":""})");
    EXPECT_EQ(jsonInt(db().value("SELECT COUNT(*) FROM products WHERE name = 'صابون' AND active = 1")), 1);
    EXPECT_EQ(jsonInt(db().value("SELECT COUNT(*) FROM products WHERE lower(name) LIKE '%tea%'")), 1);
    EXPECT_EQ(product("Pen")["low_stock"], 0.0);  // the column is there, the cell empty
    EXPECT_EQ(product("Ink")["low_stock"], 3.0);
    EXPECT_EQ(product("Pen")["barcode"], nullptr);
    EXPECT_EQ(jsonText(db().rows("SELECT name, phone, address, notes, active FROM customers WHERE id > 3")),
              R"([{"name":"Mona","phone":"","address":"","notes":"","active":1}])");
    EXPECT_EQ(jsonText(db().rows("SELECT name FROM suppliers WHERE id > 2")), R"([{"name":"كريم"}])");
    EXPECT_EQ(jsonInt(db().value("SELECT COUNT(*) FROM products WHERE name IN ('Not a product', 'Late row', 'Name')")), 0);
    // The catalogue went to the outbox with its new rows, each with a sync id.
    EXPECT_GT(count("sync_outbox"), outbox + 7);
    EXPECT_EQ(jsonInt(db().value("SELECT COUNT(*) FROM products WHERE active = 1 AND sync_uuid IS NULL")), 0);

    // The same workbook again adds nothing.
    const std::string before = dump();
    EXPECT_EQ(importExcelBytes(db(), bytes), 0);
    EXPECT_EQ(dump(), before);
}

TEST_F(ImportTest, AFailureOnRow900AddsNothing) {
    const std::string bytes = workbook(R"PY(
sheet = book.active
sheet.append(["الاسم", "الكمية"])
for i in range(1, 899):
    sheet.append(["صنف %d" % i, i])
sheet.append(["Boom", 1])
)PY");
    db().exec("CREATE TRIGGER refuse_boom BEFORE INSERT ON products WHEN NEW.name = 'Boom' "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const std::string before = dump();
    EXPECT_THROW(importExcelBytes(db(), bytes), std::exception);
    EXPECT_EQ(dump(), before);
    db().exec("DROP TRIGGER refuse_boom");
    EXPECT_EQ(importExcelBytes(db(), bytes), 899);
}

TEST_F(ImportTest, BytesThatAreNoWorkbookFailBeforeTheDatabase) {
    const std::string before = dump();
    for (const std::string& bytes : {std::string("hello"), std::string("PK\x03\x04 broken zip", 16), std::string()}) {
        test::expectError<FormatError>([&] { importExcelBytes(db(), bytes); }, "تعذر قراءة ملف Excel");
    }
    // A zip that holds no workbook.
    const std::string path = folder() + "/plain.zip";
    test::runPython("import sys, zipfile\nzipfile.ZipFile(sys.argv[1], 'w').writestr('a.txt', 'x')\n",
                    {QString::fromStdString(path)});
    test::expectError<FormatError>([&] { importExcelBytes(db(), readWholeFile(path)); }, "تعذر قراءة ملف Excel");
    EXPECT_EQ(dump(), before);
}

TEST(CellNumber, ReadsACommaAsADecimalPointAndAnythingElseAsZero) {
    const std::pair<const char*, double> cases[] = {
        {"12,5", 12.5}, {"1,000", 1.0}, {" 7 ", 7}, {"-2.5", -2.5}, {"+3", 3}, {".5", 0.5}, {"1e3", 1000},
        {"", 0},        {"abc", 0},     {"1,000.5", 0}, {"Infinity", 0}, {"NaN", 0}, {"1e999", 0}, {"0x10", 0},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(cellNumber(QString::fromUtf8(text)), value) << text;
}

}  // namespace
