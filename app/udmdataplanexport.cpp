// The data module's export command, built with the grid export in the main window's library: only
// the window's calendar grid is ever exported, and the start-up library needs no workbook writer.
#include <QApplication>

#include "gridexport.h"
#include "udmdataplan.h"
#include "xls/filename.h"

QString TdmData::Exportar(widgets::DBGrid& Grid, const data::Dataset* Balance,
                          const QStringList& Notas) {
    if (!sdExcel.Execute(QApplication::activeWindow())) {
        return {};
    }
    ExportGridToExcel(sdExcel.FileName, Grid, true, true, true, QStringLiteral("xls"), Balance,
                      Notas);
    return QString::fromStdString(
        xls::forceExtension(sdExcel.FileName.toStdString(), std::string("xls")));
}
