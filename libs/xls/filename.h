#pragma once
// File and sheet names of an exported workbook.
//
// Both folder separators, "\" and "/", are honoured on every system, as is the drive separator
// ":", so that a name typed the Windows way behaves the same everywhere.

#include <string>
#include <string_view>

namespace xls {

// Replaces the file name's extension by `extension` ("xls" or ".xls"). The extension is the part
// from the last dot on, provided that dot stands after the last folder or drive separator; a name
// without such a dot gets the extension appended. "plan" and "plan.txt" give "plan.xls", "Lote 3.5"
// gives "Lote 3.xls", "C:\datos.viejos\plan" gives "C:\datos.viejos\plan.xls".
std::string forceExtension(std::string_view fileName, std::string_view extension);

// The worksheet's name for a file: the part after the last separator, without its extension
// (from its last dot on), made acceptable. "C:\datos\Lote 3.xls" gives "Lote 3".
std::string sheetNameFromFileName(std::string_view fileName);

// Excel refuses sheet names that are empty, longer than 31 characters, contain one of : \ / ? * [ ]
// or a control character, or begin or end with an apostrophe. Such a name is mended this way:
// forbidden and control characters become "_", the name is cut after its 31st character (never
// inside a character), apostrophes at either end are dropped and an empty result becomes "Hoja1".
// An acceptable name comes back unchanged; invalid UTF-8 bytes become U+FFFD.
std::string acceptableSheetName(std::string_view name);

}  // namespace xls
