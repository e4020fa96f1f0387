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

// Bounds on what an import stores, beside the reader's (WorkbookLimits): a text the reader keeps
// once may be stored in every row that names it, and queued for the platform again. No shop's
// list comes near them (100,000 products store some MB); past one, the workbook is refused and
// nothing is added. Tests lower them.
struct ImportLimits {
    // Characters of one text stored (a name, barcode or category, trimmed).
    int textCharacters = 4096;
    // UTF-8 bytes of the texts stored (the unit and the default category included), every row's
    // counted, over all sheets.
    long long storedTextBytes = 200LL * 1024 * 1024;
};

// Adds the new rows of the sheets; returns how many were added. A database failure, or a text
// past the limits, adds none (a format error naming the cell, or the texts' total).
int importWorkbook(Db& db, const std::vector<WorkbookSheet>& sheets, const ImportLimits& limits = {});
// The same for a workbook file's bytes (a format error for bytes that are no workbook).
int importExcelBytes(Db& db, std::string_view bytes, const ImportLimits& limits = {});

// A cell's text as the import uses it: trimmed of white space at both ends.
QString _cell(const QString& text);
// A cell's number: every "," read as a decimal point ("12,5" is 12.5, "1,000" is 1.0); Arabic-Indic
// and extended Arabic-Indic digits read as digits, «٫» as the decimal point, «٬» as a thousands
// mark ("١٬٠٠٠" is 1000) and «،» as ","; a text that is no finite number, an empty one included, is 0.
double cellNumber(const QString& text);

}  // namespace tpos
