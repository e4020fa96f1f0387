// Files made to cost their reader far more than their size, and what each costs now: the time to
// read or refuse each workbook bomb and each backup of 100,000 member names, beside a workbook of
// 100,000 products as a shop writes one. Every file is made here, in a temporary folder.
//
//     bench_hostile_files
#include <QByteArray>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <minizip/zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/errors.h"
#include "database/app_database.h"
#include "database/backups.h"
#include "database/data_import.h"
#include "database/restore.h"
#include "database/workbook_reader.h"
#include "system/whole_files.h"

using namespace tpos;

namespace {

using Clock = std::chrono::steady_clock;

// Spliced into the root tag of the workbook, sheet and shared-text parts. The r prefix has to be
// declared because each sheet entry points to its part through r:id.
const std::string kMain =
    R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
// Ends in a slash so that the kind of relationship, worksheet or sharedStrings, can be appended
// directly.
const std::string kRelation = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Writes a workbook member by member, each from pieces handed over one at a time, so that a
// member of hundreds of megabytes is never held.
class WorkbookFile {
public:
    explicit WorkbookFile(std::string path) : path_(std::move(path)), zip_(zipOpen64(path_.c_str(), APPEND_STATUS_CREATE)) {}
    // The workbook's sheet entries, each naming its part; shared texts when there are.
    void sheets(const std::vector<std::pair<std::string, std::string>>& entries, bool shared = false) {
        std::string list;
        std::string relations;
        for (size_t i = 0; i < entries.size(); ++i) {
            // The same id goes into the sheet entry and its relationship, which is how a reader
            // gets from a name to a part: entry 0 has sheetId 1 and id s0. Two entries may name
            // one part, since each still gets a relationship of its own.
            const std::string id = std::string("s").append(std::to_string(i));
            list += "<sheet name=\"" + entries[i].first + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"" + id + "\"/>";
            relations += "<Relationship Id=\"" + id + "\" Type=\"" + kRelation + "worksheet\" Target=\"" + entries[i].second + "\"/>";
        }
        if (shared) relations += "<Relationship Id=\"t\" Type=\"" + kRelation + "sharedStrings\" Target=\"sharedStrings.xml\"/>";
        member("xl/workbook.xml", [&](const auto& put) { put("<workbook " + kMain + "><sheets>" + list + "</sheets></workbook>"); });
        member("xl/_rels/workbook.xml.rels", [&](const auto& put) {
            put(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" + relations +
                "</Relationships>");
        });
    }
    // A sheet part of the rows the writer puts.
    void sheet(const std::string& part, const std::function<void(const std::function<void(const std::string&)>&)>& rows) {
        // The part is given relative to xl/, exactly as in the Target written by sheets(), so
        // callers pass the same string to both.
        member("xl/" + part, [&](const auto& put) {
            put("<worksheet " + kMain + "><sheetData>");
            rows(put);
            put("</sheetData></worksheet>");
        });
    }
    // Opens the member, lets the writer put its pieces, then closes it. Members therefore can't be
    // nested, and put is valid only while the writer runs.
    template <typename Write>
    void member(const std::string& name, Write write) {
        zipOpenNewFileInZip64(zip_, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 1);
        // Typed as std::function rather than left a plain lambda so that sheet() can hand it on to
        // its rows writer. A piece's size must fit in an unsigned int; the largest here is 1 MB.
        const std::function<void(const std::string&)> put = [&](const std::string& piece) {
            zipWriteInFileInZip(zip_, piece.data(), static_cast<unsigned>(piece.size()));
        };
        write(put);
        zipCloseFileInZip(zip_);
    }
    // Call once and last: closing writes the zip's central directory, without which the file on
    // disk can't be read as an archive, and no member can be added afterwards.
    QByteArray bytes() {
        zipClose(zip_, nullptr);
        return QByteArray::fromStdString(readWholeFile(path_));
    }

private:
    // Must stay declared before zip_, because members are initialised in this order and zip_ opens
    // the file by this path.
    std::string path_;
    zipFile zip_;
};

// An inline text sits in the cell itself, so these books need no shared-text part. The text goes
// in unescaped and must hold no markup characters.
std::string textCell(const std::string& reference, const std::string& text) {
    return "<c r=\"" + reference + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

const std::string kHeading = "<row r=\"1\">" + textCell("A1", "Name") + "</row>";

struct Result {
    std::string what;
    double seconds = 0;
    std::string outcome;
    double fileKb = 0;
};

// Filled by measure() in the order of the runs and printed by main() once all of them are done.
std::vector<Result> results;

// Runs the work three times; the median time and the outcome ("read", "restored", or the refusal).
void measure(const std::string& what, double fileKb, const std::function<std::string()>& work) {
    std::vector<double> times;
    std::string outcome;
    for (int run = 0; run < 3; ++run) {
        const Clock::time_point start = Clock::now();
        // A refusal is a result here, not a failure of the bench: it is caught inside the timed
        // span, so its cost counts like that of a successful read.
        try {
            outcome = work();
        } catch (const AppError& e) {
            outcome = "refused: " + e.message();
        } catch (const std::exception& e) {
            outcome = std::string("failed: ") + e.what();
        }
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // With three sorted times index 1 is the median, so 0.9, 0.4 and 0.5 give 0.5; another number
    // of runs needs another index. The outcome is the last run's.
    results.push_back({what, times[1], outcome, fileKb});
}

void measureWorkbooks(const QTemporaryDir& folder) {
    int n = 0;
    // The counter gives every book its own file name. Books are built before measure() is called,
    // so making them is not timed.
    const auto made = [&](const std::function<void(WorkbookFile&)>& make) {
        WorkbookFile file(folder.filePath(QString("book-%1.xlsx").arg(n++)).toStdString());
        make(file);
        return file.bytes();
    };
    const auto one = [&](const std::function<void(const std::function<void(const std::string&)>&)>& rows) {
        return made([&](WorkbookFile& file) {
            file.sheets({{"Products", "worksheets/sheet1.xml"}});
            file.sheet("worksheets/sheet1.xml", rows);
        });
    };
    // The returned work keeps its own QByteArray, which shares the data instead of copying it.
    const auto read = [](const QByteArray& bytes) {
        return [bytes] {
            readWorkbook(bytes);
            return std::string("read");
        };
    };
    // XFD is the last column a sheet can have, the 16,384th. A reader that filled each row up to
    // its last cell would hold 20,000 x 16,384, about 328 million cells, for a file with almost no
    // content.
    const QByteArray emptyFar = one([](const auto& put) {
        put(kHeading);
        for (int r = 2; r <= 20001; ++r) put("<row r=\"" + std::to_string(r) + "\"><c r=\"XFD" + std::to_string(r) + "\"/></row>");
    });
    measure("workbook: 20,000 rows, one empty cell in column XFD", emptyFar.size() / 1e3, read(emptyFar));

    // The rows are stored once, but a reader that parses the part anew for every entry goes
    // through 400 x 5,001, about 2 million rows.
    const QByteArray oneSheet = made([](WorkbookFile& file) {
        std::vector<std::pair<std::string, std::string>> entries;
        for (int i = 0; i < 400; ++i) entries.emplace_back(std::string("S").append(std::to_string(i)), "worksheets/sheet1.xml");
        file.sheets(entries);
        file.sheet("worksheets/sheet1.xml", [](const auto& put) {
            put(kHeading);
            for (int r = 2; r <= 5001; ++r) put("<row r=\"" + std::to_string(r) + "\">" + textCell(std::string("A").append(std::to_string(r)), "p") + "</row>");
        });
    });
    measure("workbook: 400 sheet entries naming one 5,000-row sheet", oneSheet.size() / 1e3, read(oneSheet));

    // One piece put 300 times, so the bench itself holds a single megabyte while the member
    // unpacks to about 315 million bytes.
    const std::string megabyte(1 << 20, ' ');
    const QByteArray spaces = one([&](const auto& put) {
        put(kHeading);
        for (int i = 0; i < 300; ++i) put(megabyte);
    });
    measure("workbook: 300 MB of spaces", spaces.size() / 1e3, read(spaces));

    const std::string letters(1 << 20, 'x');
    const QByteArray text = one([&](const auto& put) {
        // The cell's tags stay open, so a reader meets the whole text before the first end tag,
        // the one for sheetData.
        put(kHeading + "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>");
        for (int i = 0; i < 300; ++i) put(letters);
    });
    measure("workbook: one text of 300 MB", text.size() / 1e3, read(text));

    std::string opening;
    // 100,000 tags of 3 bytes make a 300 KB piece; put 100 times, it opens 10,000,000 elements in
    // 30 MB, none of them closed.
    for (int i = 0; i < 100000; ++i) opening += "<x>";
    const QByteArray deep = one([&](const auto& put) {
        put(kHeading + "<row r=\"2\">");
        for (int i = 0; i < 100; ++i) put(opening);
    });
    measure("workbook: elements nested 10,000,000 deep", deep.size() / 1e3, read(deep));

    // The largest list a shop keeps: names as shared texts, numbers in cells.
    const QByteArray products = made([](WorkbookFile& file) {
        file.sheets({{"المنتجات", "worksheets/sheet1.xml"}}, true);
        file.member("xl/sharedStrings.xml", [](const auto& put) {
            // The headings take shared indexes 0 to 2, so product i has index i + 3.
            put("<sst " + kMain + "><si><t>الاسم</t></si><si><t>الباركود</t></si><si><t>سعر البيع</t></si>");
            for (int i = 0; i < 100000; ++i) put("<si><t>صنف رقم " + std::to_string(i) + "</t></si>");
            put("</sst>");
        });
        file.sheet("worksheets/sheet1.xml", [](const auto& put) {
            put(R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c></row>)");
            for (int r = 2; r <= 100001; ++r) {
                const std::string at = std::to_string(r);
                // Row r names shared text r + 1: row 2 points to index 3, product 0, and row
                // 100,001 to index 100,002, product 99,999. The barcodes are all different, and
                // prices run from 0.25 to 96.25.
                put("<row r=\"" + at + "\"><c r=\"A" + at + "\" t=\"s\"><v>" + std::to_string(r + 1) + "</v></c><c r=\"B" + at +
                    "\"><v>" + std::to_string(6290000000000 + r) + "</v></c><c r=\"C" + at + "\"><v>" +
                    std::to_string(r % 97) + ".25</v></c></row>");
            }
        });
    });
    int run = 0;
    measure("import: 100,000 products into a new shop", products.size() / 1e3, [&] {
        // A new database for each of the three runs, so that none imports over the products of the
        // one before. Opening it is part of the measured time.
        const auto db = openShopDatabase(folder.filePath(QString("import-%1.db").arg(run++)).toStdString());
        return std::to_string(importExcelBytes(*db, products.toStdString())) + " added";
    });
}

void measureBackups(const QTemporaryDir& folder) {
    const auto db = openShopDatabase(folder.filePath("restore.db").toStdString());
    const std::string text = _dumpText(*db);
    std::string names;
    // Each name ends in a comma so that the list can be put in front of members already there.
    for (int i = 0; i < 100000; ++i) names += "\"x" + std::to_string(i) + "\":0,";
    // Inserts right after the first occurrence of the mark, which must be present in the dump.
    const auto after = [&](const std::string& mark, const std::string& inserted) {
        const size_t at = text.find(mark) + mark.size();
        return text.substr(0, at) + inserted + text.substr(at);
    };
    const std::string root = after("{", names);
    // The last comma is dropped because the names fill an object with no members of its own, where
    // a trailing comma would be invalid JSON.
    const std::string pictures = after("\"product_images\":{", names.substr(0, names.size() - 1));
    const std::string row = after("\"products\":[{", names);
    const auto restore = [&](const std::string& bytes) {
        // Holds references only, so the database and the edited text must outlive the measuring.
        // All restores go into this one shop, one after another.
        return [&db, &bytes] {
            restoreBackupBytes(*db, bytes);
            return std::string("restored");
        };
    };
    measure("restore: 100,000 names among the file's members", root.size() / 1e3, restore(root));
    measure("restore: 100,000 picture names", pictures.size() / 1e3, restore(pictures));
    measure("restore: 100,000 names in one row", row.size() / 1e3, restore(row));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the catalogue re-queue after a restore arms the sync nudge
    // Must outlive both measuring functions, which keep their workbooks and databases in it; its
    // destructor removes them.
    QTemporaryDir folder;
    measureBackups(folder);
    measureWorkbooks(folder);
    std::printf("\n%-56s %10s %9s  %s\n", "file", "file KB", "seconds", "outcome (median of 3)");
    for (const Result& r : results) {
        std::printf("%-56s %10.0f %9.2f  %s\n", r.what.c_str(), r.fileKb, r.seconds, r.outcome.c_str());
    }
    return 0;
}
