// The main window's water balance: the dataset that GetBalance fills, its request beside the
// calendar's, and the "Balance hídrico" tab that shows it.
#include <QTabWidget>

#include "charts/balancechart.h"
#include "remote/servermethodprovider.h"
#include "tapplication.h"
#include "udmdataplan.h"
#include "ufrmmainplan.h"
#include "widgets/dbgrid.h"

void TfrmMainPlan::CrearBalance() {
    using values::FieldType;
    const auto campo = [this](const char* nombre, FieldType tipo, int tamano = 0) {
        values::FieldDef def;
        def.name = nombre;
        def.type = tipo;
        def.size = tamano;
        def.required = true;
        def.displayFormat = tipo == FieldType::Double ? "#,##0.00" : "";
        cdsBalance.addField(def);
    };
    campo("FECHA", FieldType::DateTime);
    campo("DDS", FieldType::Integer);
    for (const char* nombre : {"GD", "DGCA", "ET0", "KC", "ETC", "LLUVIA", "LLUVIA_EFECTIVA",
                               "RAIZ", "ADT", "AFA", "AGOTAMIENTO", "RIEGO"})
        campo(nombre, FieldType::Double);
    campo("ETAPA", FieldType::String, 51);

    // The calendar's parameters, copied into these before each request.
    using values::ParamDirection;
    using values::ParamType;
    values::Params& params = cdsBalance.params();
    params.createParam(ParamType::WideString, "idTipo", ParamDirection::Input, 2000);
    params.createParam(ParamType::WideString, "idEstacion", ParamDirection::Input, 2000);
    params.createParam(ParamType::DateTime, "FechaSiembra", ParamDirection::Input);
    params.createParam(ParamType::Double, "ha", ParamDirection::Input);
    params.createParam(ParamType::Double, "humedad", ParamDirection::Input);
    params.createParam(ParamType::DataSet, "ReturnParameter", ParamDirection::Result);
    dspBalance =
        std::make_unique<remote::ServerMethodProvider>(FDatos.MetodoDelServidor("ssmBalance"));
    dspBalanceEscenario = std::make_unique<remote::ServerMethodProvider>(
        FDatos.MetodoDelServidor("ssmBalanceEscenario"));

    pcCalendario = new QTabWidget(this);
    pcCalendario->setObjectName(QStringLiteral("pcCalendario"));
    pcCalendario->setDocumentMode(true);
    pcCalendario->addTab(cxGrid1, QStringLiteral("Calendario"));
    pnlBalance = new charts::BalanceChartPanel(pcCalendario);
    pnlBalance->setDataSource(&dsBalance);
    pcCalendario->addTab(pnlBalance, QStringLiteral("Balance hídrico"));
}

void TfrmMainPlan::AbrirBalance() {
    cdsBalance.close();
    const values::Params& plan = cdsPredicciones.params();
    values::Params& params = cdsBalance.params();
    for (const char* nombre : {"idTipo", "idEstacion", "FechaSiembra", "ha", "humedad"}) {
        const values::Value& v = plan.paramByName(nombre).value();
        values::Param& p = params.paramByName(nombre);
        if (const auto* texto = std::get_if<std::string>(&v))
            p.setAsString(*texto);
        else if (const auto* numero = std::get_if<double>(&v))
            p.setAsFloat(*numero);
        else
            p.clear();
    }
    // A failing balance leaves the calendar on the screen and the chart empty, with its message.
    FPeticion = dspBalanceMetodo.fetch(
        params, [this](const values::Packet& filas, const std::exception_ptr& error) {
            FPeticion.reset();
            FinDelPlan();
            TApplication::Ejecutar([&] {
                if (error)
                    std::rethrow_exception(error);
                cdsBalance.openWith(filas);
                // Once the whole request came: a failed one names no weather and warns of nothing.
                MostrarFuenteDelClima();
            });
        });
}
