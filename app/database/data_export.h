#pragma once
// The shop's lists taken out of the application: one table as a CSV file, the main tables as
// one XLSX workbook, both (and the manual backup) saved into the export folder. Rows are
// written as stored, every column included. Synchronous bodies on the open connection.
#include <string>
#include <string_view>

#include "database/sql.h"

namespace tpos {

// The kinds exportCsv takes: "products", "customers", "suppliers", "sales", "purchases" and
// "inventory" (the rows of inventory_movements). Any other kind is refused
// ("نوع التصدير غير صالح"); an empty table too ("لا توجد بيانات للتصدير").
std::string exportCsv(Db& db, const std::string& kind);
// The CSV text of rows: a byte-order mark, the quoted column names, then each row's quoted
// values (null as "", reals with a fraction), every line ended by a line feed.
std::string csvText(const std::vector<Row>& rows);

// The workbook of 12 sheets, every cell a text cell; fails with "تعذر إنشاء ملف Excel" when
// the workbook cannot be made.
std::string exportExcel(Db& db);

// The path of a file of this name in the export folder, which is made when missing.
std::string exportFilePath(const std::string& name);

// Writes the bytes under name in the export folder (made when missing), through a temporary
// name, so a full disk never leaves half a file under the name; returns the file's path.
std::string _saveFile(const std::string& name, std::string_view bytes);

// A stored value as export cells and file names show it: integers in digits, reals with a
// fraction (5.0), text as stored, null as "".
std::string cellText(const Json& value);

}  // namespace tpos
