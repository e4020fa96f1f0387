#pragma once
// Products, customers and suppliers brought in from an XLSX workbook made in any spreadsheet
// program, with Arabic or English headings. A sheet's name decides what it lists, its first row
// names its columns, and only rows whose name (and, for products, barcode) the shop does not
// know yet are added; existing records are never changed. Every addition is one transaction,
// then the catalogue is queued for the other devices. Synchronous body on the open connection.
#include <QString>

#include <string_view>
#include <vector>

#include "database/sql.h"
#include "database/workbook_reader.h"

namespace tpos {

// Adds the new rows of the sheets; returns how many were added. A database failure adds none.
int importWorkbook(Db& db, const std::vector<WorkbookSheet>& sheets);
// The same for a workbook file's bytes (a format error for bytes that are no workbook).
int importExcelBytes(Db& db, std::string_view bytes);

// A cell's text as the import uses it: trimmed of white space at both ends.
QString _cell(const QString& text);
// A cell's number: every "," read as a decimal point ("12,5" is 12.5, "1,000" is 1.0); a text
// that is no finite number, an empty one included, is 0.
double cellNumber(const QString& text);

}  // namespace tpos
