#pragma once
// The data module's export command, in the main window's library with the grid export it calls:
// only the window's calendar grid is ever exported, and the start-up library, which holds the data
// module, needs no workbook writer.

#include <QString>
#include <QStringList>

class TdmData;
namespace data {
class Dataset;
}
namespace widgets {
class DBGrid;
}

// Saves the grid, as it shows, to the Excel 97-2003 workbook the user names in the data module's
// save dialog; an open daily balance goes on a second sheet. Notas go under the calendar's table
// (what the calendar is for). Returns the file written, empty when the user cancelled.
QString Exportar(TdmData& Datos, widgets::DBGrid& Grid, const data::Dataset* Balance = nullptr,
                 const QStringList& Notas = {});
