#pragma once
// Reads the worksheets of an XLSX workbook made by any spreadsheet program: the zip through
// minizip, the XML parts through QXmlStreamReader as they are inflated. Every cell is given as
// text. A workbook comes from outside: what reading it may cost is bounded (WorkbookLimits).
#include <QByteArray>
#include <QString>

#include <vector>

namespace tpos {

struct WorkbookCell {
    int column = 0;  // 0-based
    QString text;    // never empty
};

struct WorkbookRow {
    long long number = 0;  // 1-based, as the sheet numbers it
    // The cells that hold something, left to right.
    std::vector<WorkbookCell> cells;

    // The text of the cell in the column, "" where the row holds nothing there.
    QString text(int column) const;
};

struct WorkbookSheet {
    QString name;
    // The rows that hold something, top to bottom. Empty cells and empty rows are not kept, so a
    // cell far to the right or far down costs no more than one next to its neighbours.
    std::vector<WorkbookRow> rows;
};

// Bounds no shop's workbook comes near (a list of 100,000 products inflates to some tens of MB);
// past one, the workbook is refused. Tests lower them.
struct WorkbookLimits {
    // The XML parts read, inflated, together: bounds the reading time, and the memory of any one
    // value or run of white space.
    long long inflatedBytes = 200LL * 1024 * 1024;
    // Cells that hold something and shared texts, together: bounds the memory of what is kept.
    long long values = 10'000'000;
    // How deep a part's elements may nest (a workbook's nest a few levels): the XML reader keeps a
    // frame per level.
    int depth = 256;
};

// The worksheets in the workbook's order. Cell texts: shared and inline texts as written,
// formulas by their stored result, a number in its shortest form and a whole number as its
// digits alone (a barcode typed as a number keeps its digits), TRUE or FALSE for a boolean.
// Bytes that are no XLSX workbook, a workbook without any worksheet, one naming a worksheet part
// twice, one past a limit, one nesting its XML deeper than any workbook does and one with a DTD
// in any part fail with a format error ("تعذر قراءة ملف Excel").
std::vector<WorkbookSheet> readWorkbook(const QByteArray& bytes, const WorkbookLimits& limits = {});

}  // namespace tpos
