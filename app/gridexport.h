#pragma once
// The grid export: writes what a data grid shows (its visible columns in display order, every row
// of its view and, when the grid shows one, its footer of summaries) to an Excel 97-2003 workbook.

#include <QString>
#include <QStringList>

#include "xls/sheet.h"

namespace data {
class Dataset;
}
namespace widgets {
class DBGrid;
}

// Writes the grid to AFileName with its extension replaced by AFileExt; the worksheet is named
// after the final file name. With AUseNativeFormat, number and date columns become number and
// date cells holding the values; otherwise every cell holds the text the grid shows. The view has
// neither groups nor detail levels, so AExpand changes nothing, and every record is always
// written (ASaveAll). The file is written in full, to a temporary file first, and replaces an
// existing one only once complete. Failures raise xls::Error with a message naming the file.
// ABalance, when given and open, adds the sheet "balance" after the grid's (BalanceSheet).
// ANotas go under the grid's table, a line each after a blank row (what the calendar is for).
void ExportGridToExcel(const QString& AFileName, const widgets::DBGrid& AGrid, bool AExpand,
                       bool ASaveAll, bool AUseNativeFormat, const QString& AFileExt,
                       const data::Dataset* ABalance = nullptr, const QStringList& ANotas = {});

// The daily water balance as a worksheet named "balance": one row per day, the date as a date,
// the figures as numbers in the grid's "#,##0.00", the stage as text in upper case as the grid
// shows it. Raises values::DatabaseError when the dataset lacks a balance column.
xls::Sheet BalanceSheet(const data::Dataset& ABalance);
