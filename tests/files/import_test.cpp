#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>

#include <fstream>
#include <functional>
#include <new>

#include "common/errors.h"
#include "database/data_import.h"
#include "database/workbook_reader.h"
#include "files_fixture.h"
#include "system/whole_files.h"

using namespace tpos;

namespace {

constexpr const char* kUnreadable = "تعذر قراءة ملف Excel";

// Workbooks written part by part through Python's zipfile, each part from an iterable of pieces,
// so that a bomb is made here, small, and never kept as a file. `book` writes one into the folder
// given as the first argument.
constexpr const char* kWorkbookMaker = R"PY(
import itertools, os, sys, zipfile
out = sys.argv[1]
MAIN = ('xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
        'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')
REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
def book(name, sheets, parts, shared=None, heads={}):
    """sheets: [(title, part)] in order; parts: {part: pieces}; shared: the shared texts' pieces;
    heads: {part: text written before its XML}, for any part, 'workbook.xml' and its rels included."""
    entries = ''.join('<sheet name="%s" sheetId="%d" r:id="s%d"/>' % (t, i + 1, i) for i, (t, _) in enumerate(sheets))
    rels = ''.join('<Relationship Id="s%d" Type="%sworksheet" Target="%s"/>' % (i, REL, p)
                   for i, (_, p) in enumerate(sheets))
    if shared is not None:
        rels += '<Relationship Id="t" Type="%ssharedStrings" Target="sharedStrings.xml"/>' % REL
        parts = dict(parts, **{'sharedStrings.xml': shared})
    with zipfile.ZipFile(os.path.join(out, name), 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('xl/workbook.xml', heads.get('workbook.xml', '') +
                   '<workbook %s><sheets>%s</sheets></workbook>' % (MAIN, entries))
        z.writestr('xl/_rels/workbook.xml.rels', heads.get('_rels/workbook.xml.rels', '') + '<Relationships '
                   'xmlns="http://schemas.openxmlformats.org/package/2006/relationships">%s</Relationships>' % rels)
        for part, pieces in parts.items():
            with z.open('xl/' + part, 'w') as f:
                f.write(heads.get(part, '').encode())
                for piece in pieces:
                    f.write(piece.encode())
def sheet(rows):
    return itertools.chain(['<worksheet %s><sheetData>' % MAIN], rows, ['</sheetData></worksheet>'])
def one(name, rows):
    book(name, [('Products', 'worksheets/sheet1.xml')], {'worksheets/sheet1.xml': sheet(rows)})
def text(ref, value):
    return '<c r="%s" t="inlineStr"><is><t>%s</t></is></c>' % (ref, value)
HEAD = '<row r="1">%s</row>' % text('A1', 'Name')
SHEET = 'worksheets/sheet1.xml'
def sst(texts):
    return itertools.chain(['<sst %s>' % MAIN], ('<si><t>%s</t></si>' % t for t in texts), ['</sst>'])
)PY";

// Runs the maker's script with the given lines after it, into a new folder; the folder.
std::string makeWorkbooks(const std::string& folder, const std::string& lines) {
    QDir().mkpath(QString::fromStdString(folder));
    test::runPython(std::string(kWorkbookMaker) + lines, {QString::fromStdString(folder)});
    return folder;
}

long long statusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::string(key).size()));
    }
    return -1;
}

// What the work costs in memory: it runs in a child process, which reports what the work returned
// and how far its resident size rose above where it stood at the start. The child may take at most
// 2 GB more address space, so a reader that would take more fails there, not on the machine.
struct ChildRun {
    std::string outcome;
    long long growthMb = -1;
};
ChildRun inChildProcess(const std::function<std::string()>& work) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return {"no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        const long long start = statusKb("VmRSS:");
        const rlimit cap{static_cast<rlim_t>(statusKb("VmSize:") * 1024 + (2LL << 30)), RLIM_INFINITY};
        ::setrlimit(RLIMIT_AS, &cap);
        std::string outcome;
        try {
            outcome = work();
        } catch (const std::bad_alloc&) {
            outcome = "out of memory";
        } catch (const AppError& e) {
            outcome = e.message();
        } catch (const std::exception& e) {
            outcome = e.what();
        }
        const std::string report = std::to_string((statusKb("VmHWM:") - start) / 1024) + "\n" + outcome;
        [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string report;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const size_t line = report.find('\n');
    if (!WIFEXITED(status) || line == std::string::npos) return {"the child ended by signal " + std::to_string(WTERMSIG(status))};
    return {report.substr(line + 1), std::stoll(report.substr(0, line))};
}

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

// Workbooks made to cost the reader far more than their size. Each is read within 512 MB or
// refused, and the shop is left as it was.
TEST_F(ImportTest, HostileWorkbooksAreReadInBoundedMemoryOrRefused) {
    const std::string books = makeWorkbooks(folder() + "/bombs", R"PY(
one('xfd-500.xlsx', [HEAD] + ['<row r="%d"><c r="XFD%d"/></row>' % (i, i) for i in range(2, 502)])
one('xfd-20000.xlsx', [HEAD] + ['<row r="%d"><c r="XFD%d"/></row>' % (i, i) for i in range(2, 20002)])
one('xfd-values.xlsx', [HEAD] + ['<row r="%d"><c r="XFD%d"><v>%d</v></c></row>' % (i, i, i) for i in range(2, 20002)])
one('last-row.xlsx', [HEAD, '<row r="1048576">%s</row>' % text('A1048576', 'Far')])
rows = [HEAD] + ['<row r="%d">%s</row>' % (i, text('A%d' % i, 'p%d' % i)) for i in range(2, 5002)]
book('one-sheet-400-times.xlsx', [('S%d' % i, 'worksheets/sheet1.xml') for i in range(400)],
     {'worksheets/sheet1.xml': sheet(rows)})
one('spaces.xlsx', itertools.chain([HEAD], (' ' * (1 << 20) for _ in range(300))))
one('text.xlsx', itertools.chain([HEAD, '<row r="2"><c r="A2" t="inlineStr"><is><t>'], ('x' * (1 << 20) for _ in range(300))))
one('deep.xlsx', itertools.chain([HEAD, '<row r="2">'], ('<x>' * 100000 for _ in range(100))))
# Entities: each reference to "a" stands for 4,000 characters, 100,000 references in 300 KB.
ENTITY = '<!ENTITY a "%s">' % ('x' * 4000)
REFS = '&a;' * 100000
book('dtd-cell.xlsx', [('Products', SHEET)], {SHEET: sheet([HEAD, '<row r="2">%s</row>' % text('A2', REFS)])},
     heads={SHEET: '<!DOCTYPE worksheet [%s]>' % ENTITY})
# The references inside the DTD itself, in an attribute's default, in each kind of part read.
for kind, part in [('sheet', SHEET), ('shared', 'sharedStrings.xml'), ('workbook', 'workbook.xml'),
                   ('rels', '_rels/workbook.xml.rels')]:
    book('dtd-in-%s.xlsx' % kind, [('Products', SHEET)], {SHEET: sheet([HEAD])}, sst(['x']),
         heads={part: '<!DOCTYPE x [%s<!ATTLIST x y CDATA "%s">]>' % (ENTITY, REFS)})
book('dtd-parameter.xlsx', [('Products', SHEET)], {SHEET: sheet([HEAD])},
     heads={SHEET: '<!DOCTYPE worksheet [<!ENTITY %% p "<!ENTITY e \'%s\'>">%s]>' % ('x' * 4000, '%p;' * 100000)})
# No entity, but every cell made a shared text's index.
book('dtd-default-type.xlsx', [('Products', SHEET)], {SHEET: sheet([HEAD, '<row r="2"><c r="A2"><v>0</v></c></row>'])},
     sst(['Tea']), heads={SHEET: '<!DOCTYPE worksheet [<!ATTLIST c t CDATA "s">]>'})
# One shared text named as the category of 100 rows.
def categorised(name, category):
    rows = ['<row r="1">%s%s</row>' % (text('A1', 'Name'), text('B1', 'Category'))] + [
        '<row r="%d">%s<c r="B%d" t="s"><v>0</v></c></row>' % (r, text('A%d' % r, 'p%d' % r), r) for r in range(2, 102)]
    book(name, [('Products', SHEET)], {SHEET: sheet(rows)}, sst([category]))
categorised('category-of-1-mb.xlsx', 'x' * (1 << 20))
categorised('category-of-4096.xlsx', 'x' * 4096)
)PY");
    struct Case {
        const char* file;
        int added;  // -1: refused
        // The refusal: the reader's, or the import's after the reader read the file.
        std::string refusal = kUnreadable;
        ImportLimits limits = {};
    };
    const Case cases[] = {
        {"xfd-500.xlsx", 0},          // 500 rows, each one empty cell in the last column
        {"xfd-20000.xlsx", 0},        // 20,000 such rows
        {"xfd-values.xlsx", 0},       // 20,000 rows, each a number in the last column
        {"last-row.xlsx", 1},         // one row a million rows down
        {"one-sheet-400-times.xlsx", -1},  // 400 sheets that are one part of 5,000 rows
        {"spaces.xlsx", -1},          // 300 MB of spaces
        {"text.xlsx", -1},            // one text of 300 MB
        {"deep.xlsx", -1},            // elements nested ten million deep
        {"dtd-cell.xlsx", -1},        // a cell of 100,000 references to an entity
        {"dtd-in-sheet.xlsx", -1},    // as many in a DTD's attribute default, which is read before the DTD ends
        {"dtd-in-shared.xlsx", -1},
        {"dtd-in-workbook.xlsx", -1},
        {"dtd-in-rels.xlsx", -1},
        {"dtd-parameter.xlsx", -1},   // a DTD grown by 100,000 parameter entity references
        {"dtd-default-type.xlsx", -1},  // a DTD of no entity that changes what the cells say
        {"category-of-1-mb.xlsx", -1, "تعذر قراءة ملف Excel: نص الخلية B2 في الورقة «Products» أطول من 4096 حرفًا"},
        // 100 rows storing one text of 4,096 characters, past a budget of 100,000 bytes
        {"category-of-4096.xlsx", -1, "تعذر قراءة ملف Excel: نصوص الملف أكبر من المسموح", {.storedTextBytes = 100'000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray bytes = QByteArray::fromStdString(readWholeFile(books + "/" + c.file));
        EXPECT_LT(bytes.size(), 400'000);
        const ChildRun run = inChildProcess([&] {
            readWorkbook(bytes);
            return std::string("read");
        });
        EXPECT_EQ(run.outcome, c.added < 0 && c.refusal == kUnreadable ? kUnreadable : "read");
        EXPECT_GE(run.growthMb, 0);
        EXPECT_LT(run.growthMb, 512);
        if (run.growthMb < 0 || run.growthMb >= 512) continue;  // not again in this process
        const std::string before = dump();
        if (c.added < 0) {
            test::expectError<FormatError>([&] { importExcelBytes(db(), bytes.toStdString(), c.limits); }, c.refusal);
            EXPECT_TRUE(dump() == before) << "the shop changed";
        } else {
            EXPECT_EQ(importExcelBytes(db(), bytes.toStdString(), c.limits), c.added);
        }
    }
}

// What a workbook keeps and inflates to is counted to the end: cells that hold something and
// shared texts together against one bound, every part read against another; and its nesting.
TEST_F(ImportTest, AWorkbookAtItsBoundsIsReadAndOnePastThemRefused) {
    const std::string books = makeWorkbooks(folder() + "/bounds", R"PY(
def cells(n):
    return [HEAD] + ['<row r="%d">%s<c r="B%d"/></row>' % (i, text('A%d' % i, 'p%d' % i), i) for i in range(2, n + 1)]
one('four-cells.xlsx', cells(4))
one('five-cells.xlsx', cells(5))
def shared(n):
    return sst('s%d' % i for i in range(n))
book('three-shared.xlsx', [('P', 'worksheets/sheet1.xml')], {'worksheets/sheet1.xml': sheet(['<row><c t="s"><v>0</v></c></row>'])},
     shared(3))
book('four-shared.xlsx', [('P', 'worksheets/sheet1.xml')], {'worksheets/sheet1.xml': sheet(['<row><c t="s"><v>0</v></c></row>'])},
     shared(4))
one('spaces.xlsx', [HEAD, ' ' * 100000])
)PY");
    const auto read = [&](const char* file, const WorkbookLimits& limits) {
        try {
            readWorkbook(QByteArray::fromStdString(readWholeFile(books + "/" + file)), limits);
            return std::string("read");
        } catch (const FormatError& e) {
            return e.message();
        }
    };
    const WorkbookLimits fourValues{.values = 4};
    EXPECT_EQ(read("four-cells.xlsx", fourValues), "read");
    EXPECT_EQ(read("five-cells.xlsx", fourValues), kUnreadable);
    EXPECT_EQ(read("three-shared.xlsx", fourValues), "read");
    EXPECT_EQ(read("four-shared.xlsx", fourValues), kUnreadable);
    EXPECT_EQ(read("spaces.xlsx", WorkbookLimits{}), "read");
    EXPECT_EQ(read("spaces.xlsx", WorkbookLimits{.inflatedBytes = 100'000}), kUnreadable);
    // worksheet, sheetData, row, c, is, t: six deep.
    EXPECT_EQ(read("four-cells.xlsx", WorkbookLimits{.depth = 6}), "read");
    EXPECT_EQ(read("four-cells.xlsx", WorkbookLimits{.depth = 5}), kUnreadable);
}

// What the import stores is bounded as well: each text it would store (a name, barcode or
// category, trimmed, in characters), and every stored row's texts together, over all sheets.
TEST_F(ImportTest, AnImportAtItsBoundsStoresAndOnePastThemIsRefused) {
    const std::string books = makeWorkbooks(folder() + "/stored", R"PY(
def table(name, sheets):
    """sheets: [(title, rows)], each row a list of cell texts from column A."""
    parts = dict(('worksheets/sheet%d.xml' % i, sheet('<row r="%d">%s</row>' % (r, ''.join(
        text('%s%d' % ('ABC'[c], r), v) for c, v in enumerate(row))) for r, row in enumerate(rows, 1)))
        for i, (_, rows) in enumerate(sheets))
    book(name, [(t, 'worksheets/sheet%d.xml' % i) for i, (t, _) in enumerate(sheets)], parts)
X = 'x' * 4097
table('name-4096.xlsx', [('Products', [['Name'], ['  ' + X[1:] + '  ']])])
table('name-4096-pairs.xlsx', [('Products', [['Name'], ['\U0001F34B' * 4096]])])
table('name-4097.xlsx', [('Products', [['Name'], [X]])])
table('barcode-4097.xlsx', [('Products', [['Name', 'Barcode'], ['Tea', '1' * 4097]])])
table('category-4097.xlsx', [('Products', [['Name', 'Barcode', 'Category'], ['Tea', '1', X]])])
table('customer-4097.xlsx', [('Products', [['Name'], ['Tea']]), ('العملاء', [['الاسم'], ['Mona'], [X]])])
# Stored: ab, 12, cd and the unit (8 bytes); ef, the default category (6) and the unit; gh.
table('budget.xlsx', [('Products', [['Name', 'Barcode', 'Category'], ['ab', '12', 'cd'], ['ef']]),
                      ('Customers', [['Name'], ['gh']])])
)PY");
    const auto tooLong = [](const char* cell, const char* sheet) {
        return std::string("تعذر قراءة ملف Excel: نص الخلية ") + cell + " في الورقة «" + sheet + "» أطول من 4096 حرفًا";
    };
    struct Case {
        const char* file;
        int added;
        std::string refusal;  // for none added
        ImportLimits limits = {};
    };
    const Case cases[] = {
        {"name-4096.xlsx", 1, ""},
        {"name-4096-pairs.xlsx", 1, ""},  // 4,096 characters of two UTF-16 units each
        {"name-4097.xlsx", 0, tooLong("A2", "Products")},
        {"barcode-4097.xlsx", 0, tooLong("B2", "Products")},
        {"category-4097.xlsx", 0, tooLong("C2", "Products")},
        {"customer-4097.xlsx", 0, tooLong("A3", "العملاء")},  // the products sheet's row is not kept
        {"budget.xlsx", 0, "تعذر قراءة ملف Excel: نصوص الملف أكبر من المسموح", {.storedTextBytes = 31}},
        {"budget.xlsx", 3, "", {.storedTextBytes = 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string bytes = readWholeFile(books + "/" + c.file);
        const std::string before = dump();
        if (c.added == 0) {
            test::expectError<FormatError>([&] { importExcelBytes(db(), bytes, c.limits); }, c.refusal);
            EXPECT_TRUE(dump() == before) << "the shop changed";
        } else {
            EXPECT_EQ(importExcelBytes(db(), bytes, c.limits), c.added);
        }
    }
}

// A product list of the largest size a shop keeps, written as spreadsheet programs write one
// (texts shared, numbers in cells), comes in whole.
TEST_F(ImportTest, AHundredThousandProductRowsImportInFull) {
    const std::string books = makeWorkbooks(folder() + "/large", R"PY(
texts = ['الاسم', 'الباركود', 'سعر البيع', 'الكمية'] + ['صنف رقم %d' % i for i in range(100000)]
shared = itertools.chain(['<sst %s count="%d" uniqueCount="%d">' % (MAIN, len(texts), len(texts))],
                         ('<si><t>%s</t></si>' % t for t in texts), ['</sst>'])
head = '<row r="1">%s</row>' % ''.join('<c r="%s1" t="s"><v>%d</v></c>' % (c, i) for i, c in enumerate('ABCD'))
rows = ('<row r="%d"><c r="A%d" t="s"><v>%d</v></c><c r="B%d"><v>%d</v></c><c r="C%d" s="1"><v>%s</v></c>'
        '<c r="D%d"><v>%d</v></c></row>' % (r, r, r + 2, r, 6290000000000 + r, r, r % 97 + 0.25, r, r % 40)
        for r in range(2, 100002))
book('products.xlsx', [('المنتجات', 'worksheets/sheet1.xml')], {'worksheets/sheet1.xml': sheet(itertools.chain([head], rows))},
     shared)
)PY");
    EXPECT_EQ(importExcelBytes(db(), readWholeFile(books + "/products.xlsx")), 100'000);
    EXPECT_EQ(jsonText(product("صنف رقم 99999")), R"({"name":"صنف رقم 99999","barcode":"6290000100001","category":"عام",)"
                                                   R"("sale_price":91.25,"cost_price":0.0,"quantity":1.0,"low_stock":5.0,)"
                                                   R"("unit":"قطعة","active":1,"sku":""})");
}

// Only ASCII digits and letters make a cell reference: "A٢" is no reference to row 2 (nor to any
// row the digits' code points would give).
TEST_F(ImportTest, ACellReferenceIsAsciiLettersThenAsciiDigits) {
    const std::string books = makeWorkbooks(folder() + "/references", R"PY(
for name, ref in [('ascii', 'A2'), ('lower', 'a2'), ('arabic-indic', 'A\u0662'), ('extended', 'A\u06F2'),
                  ('full-width-digit', 'A\uFF12'), ('full-width-letter', '\uFF212'), ('no-digit', 'A'), ('row-0', 'A0'),
                  ('past-last-row', 'A1048577'), ('past-last-column', 'XFE2')]:
    one(name + '.xlsx', [HEAD, '<row>%s</row>' % text(ref, 'Tea ' + name)])
for name, r in [('row-arabic-indic', '\u0662'), ('row-sign', '+2'), ('row-ascii', '2')]:
    one(name + '.xlsx', [HEAD, '<row r="%s"><c t="inlineStr"><is><t>Tea %s</t></is></c></row>' % (r, name)])
)PY");
    const std::pair<const char*, int> cases[] = {
        {"ascii", 1},
        {"lower", 1},
        {"arabic-indic", -1},
        {"extended", -1},
        {"full-width-digit", -1},
        {"full-width-letter", -1},
        {"no-digit", -1},
        {"row-0", -1},
        {"past-last-row", -1},
        {"past-last-column", -1},
        {"row-arabic-indic", -1},
        {"row-sign", 1},  // the row's number may carry a sign
        {"row-ascii", 1},
    };
    for (const auto& [name, added] : cases) {
        SCOPED_TRACE(name);
        const std::string bytes = readWholeFile(books + "/" + name + ".xlsx");
        const std::string before = dump();
        if (added < 0) {
            test::expectError<FormatError>([&] { importExcelBytes(db(), bytes); }, kUnreadable);
            EXPECT_TRUE(dump() == before) << "the shop changed";
        } else {
            EXPECT_EQ(importExcelBytes(db(), bytes), added);
        }
    }
}

// Figures typed in Arabic: a price, a cost, a stock and a reorder level in Arabic-Indic and
// extended Arabic-Indic digits with the Arabic decimal and thousands marks come in as numbers.
TEST_F(ImportTest, ArabicDigitsInAWorkbookAreNumbers) {
    const std::string bytes = workbook(R"PY(
sheet = book.active
sheet.append(["Name", "Sale price", "Cost", "Quantity", "Low stock"])
sheet.append(["شاي", "١٥", "٢٫٥", "١٥", "٢٫٥"])
sheet.append(["قهوة", "٢٫٥", "١٥", "٢٫٥", "١٥"])
sheet.append(["بن", "۱۵", "۲٫۵", "١٬٠٠٠", "١،٥"])
)PY");
    EXPECT_EQ(importExcelBytes(db(), bytes), 3);
    auto figures = [&](const char* name) {
        const Row row = product(name);
        return std::vector<Json>{row["sale_price"], row["cost_price"], row["quantity"], row["low_stock"]};
    };
    EXPECT_EQ(figures("شاي"), (std::vector<Json>{15.0, 2.5, 15.0, 2.5}));
    EXPECT_EQ(figures("قهوة"), (std::vector<Json>{2.5, 15.0, 2.5, 15.0}));
    EXPECT_EQ(figures("بن"), (std::vector<Json>{15.0, 2.5, 1000.0, 1.5}));
}

TEST(CellNumber, ReadsACommaAsADecimalPointAndAnythingElseAsZero) {
    const std::pair<const char*, double> cases[] = {
        {"12,5", 12.5}, {"1,000", 1.0}, {" 7 ", 7}, {"-2.5", -2.5}, {"+3", 3}, {".5", 0.5}, {"1e3", 1000},
        {"", 0},        {"abc", 0},     {"1,000.5", 0}, {"Infinity", 0}, {"NaN", 0}, {"1e999", 0}, {"0x10", 0},
        // Arabic digits and marks: «٫» a decimal point, «٬» a thousands mark, «،» read as «,».
        {"١٥", 15}, {"٢٫٥", 2.5}, {"۱۵", 15}, {"-٣", -3}, {"١٬٠٠٠", 1000}, {"١،٥", 1.5}, {"1،000", 1.0},
        {"١٬٠٠٠٫٥", 1000.5}, {"١٥ قطعة", 0}, {"٫", 0},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(cellNumber(QString::fromUtf8(text)), value) << text;
}

}  // namespace
