#pragma once
// The workbook stream alone, before the compound file wraps it; saveWorkbook() builds it before it
// creates any file, so that a sheet the format cannot hold leaves the folder untouched.

#include <string>

#include "xls/sheet.h"

namespace xls::detail {

// Checks the sheet (raising xls::Error) and returns the BIFF8 records of the whole workbook.
std::string workbookStream(const Sheet& sheet);

}  // namespace xls::detail
