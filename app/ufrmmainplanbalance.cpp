// The main window's water balance: the dataset that GetBalance fills, its request beside the
// calendar's, and the "Balance hídrico" tab that shows it.
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include <functional>
#include <utility>

#include "graficos.h"
#include "remote/servermethodprovider.h"
#include "tapplication.h"
#include "udmdataplan.h"
#include "ufrmmainplan.h"
#include "widgets/dbgrid.h"

namespace {

// A page that fills itself the first time it is shown; a failure to fill it reaches the user
// from there and the next showing tries again.
class TPaginaDiferida final : public QWidget {
public:
    TPaginaDiferida(QWidget* padre, std::function<void()> llenar)
        : QWidget(padre), FLlenar(std::move(llenar)) {}

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        if (FLlenar) {
            FLlenar();
            FLlenar = nullptr;
        }
    }

private:
    std::function<void()> FLlenar;
};

}  // namespace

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
    // An empty page until it is first shown: its contents come from the chart's module, which
    // start-up does not load.
    tsBalance = new TPaginaDiferida(pcCalendario, [this] { PanelDelBalance(); });
    tsBalance->setObjectName(QStringLiteral("tsBalance"));
    auto* columna = new QVBoxLayout(tsBalance);
    columna->setContentsMargins(0, 0, 0, 0);
    pcCalendario->addTab(tsBalance, QStringLiteral("Balance hídrico"));
}

QWidget* TfrmMainPlan::PanelDelBalance() {
    if (pnlBalance == nullptr) {
        pnlBalance = Graficos().CrearPanelDeBalance(tsBalance, &dsBalance);
        pnlBalance->setObjectName(QStringLiteral("pnlBalance"));
        tsBalance->layout()->addWidget(pnlBalance);
        // Added to a page on the screen, it would show only at the next turn of the loop.
        if (tsBalance->isVisible())
            pnlBalance->show();
    }
    return pnlBalance;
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
