// The module tovenal-graficos: the balance chart page and the print preview behind the table of
// graficos.h. The same source is the library tovenal_app_graficos, which processes that want
// them linked in (the tests) register.

#include <QtGlobal>

#include "charts/balancechart.h"
#include "graficos.h"
#include "report/preview.h"

namespace {

QWidget* CrearPanelDeBalance(QWidget* padre, data::DataSource* fuente) {
    auto* panel = new charts::BalanceChartPanel(padre);
    panel->setDataSource(fuente);
    return panel;
}

void MostrarVistaPrevia(report::Report& informe, QWidget* padre,
                        const report::ExceptionText& texto) {
    // The module has its own copy of the report engine, and with it its own hook.
    report::setExceptionText(texto);
    report::showPreview(informe, padre);
}

}  // namespace

const TGraficos& GraficosEnElProceso() {
    static const TGraficos graficos{&CrearPanelDeBalance, &MostrarVistaPrevia};
    return graficos;
}

#ifdef TOVENAL_MODULO_GRAFICOS
extern "C" Q_DECL_EXPORT const TGraficos* tovenal_graficos() {
    return &GraficosEnElProceso();
}
#endif
