#pragma once
// Reads the worksheets of an XLSX workbook made by any spreadsheet program: the zip through
// minizip, the sheet XML through QXmlStreamReader. Every cell is given as text.
#include <QByteArray>
#include <QString>

#include <vector>

namespace tpos {

struct WorkbookSheet {
    QString name;
    // Rows from the sheet's first row on; each row's cells placed by their reference, up to its
    // last cell ("" where a row has no cell). A sheet without any cell has no rows.
    std::vector<std::vector<QString>> rows;
};

// The worksheets in the workbook's order. Cell texts: shared and inline texts as written,
// formulas by their stored result, a number in its shortest form and a whole number as its
// digits alone (a barcode typed as a number keeps its digits), TRUE or FALSE for a boolean.
// Bytes that are no XLSX workbook, and a workbook without any worksheet, fail with a format
// error ("تعذر قراءة ملف Excel").
std::vector<WorkbookSheet> readWorkbook(const QByteArray& bytes);

}  // namespace tpos
