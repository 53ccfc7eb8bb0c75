#pragma once
// The balance chart and the print preview, reached through a table of functions. They bring in
// Qt Charts (with OpenGL behind it), Qt Svg and Qt Print Support, and linked into the program
// those libraries cost its start-up their loading and relocation (8 M instructions, 2-3 ms; see
// bench/README.md, start-up) for a tab and a command that start-up never opens. They live in a
// module of their own, tovenal-graficos (modulograficos.cpp), that the program loads the first time
// the "Balance hídrico" page is shown or a calendar is printed; a process that links the module's
// sources instead (the tests) registers them with RegistrarGraficos.

#include "report/report.h"

class QWidget;

namespace data {
class DataSource;
}

struct TGraficos {
    // The "Balance hídrico" page (a charts::BalanceChartPanel) following the dataset.
    QWidget* (*CrearPanelDeBalance)(QWidget* padre, data::DataSource* fuente);
    // The modal preview of a prepared report (report::showPreview); its printing and PDF errors
    // read through texto, as those of the report's preparation do.
    void (*MostrarVistaPrevia)(report::Report& informe, QWidget* padre,
                               const report::ExceptionText& texto);
};

// The functions registered in this process, or else those of the module, loaded at the first
// call from beside the program (lib/tovenal next to its bin folder on Linux, its own folder on
// Windows). A module that cannot be loaded raises std::runtime_error with a Spanish message that
// names the file and the reason; the next call tries again.
const TGraficos& Graficos();
// Makes Graficos() answer these functions from now on.
void RegistrarGraficos(const TGraficos& graficos);
// The functions compiled into this process (the library tovenal_app_graficos, which the module
// is built from too).
const TGraficos& GraficosEnElProceso();

// The module's entry, tovenal_graficos, the one symbol it exports.
using TEntradaDeGraficos = const TGraficos* (*)();
