#include "udmdataplanexport.h"

#include <QApplication>

#include "gridexport.h"
#include "udmdataplan.h"
#include "xls/filename.h"

QString Exportar(TdmData& Datos, widgets::DBGrid& Grid, const data::Dataset* Balance,
                 const QStringList& Notas) {
    TSaveDialog& dialogo = Datos.DialogoDeExcel();
    if (!dialogo.Execute(QApplication::activeWindow())) {
        return {};
    }
    ExportGridToExcel(dialogo.FileName, Grid, true, true, true, QStringLiteral("xls"), Balance,
                      Notas);
    return QString::fromStdString(
        xls::forceExtension(dialogo.FileName.toStdString(), std::string("xls")));
}
