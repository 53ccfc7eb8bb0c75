#pragma once
// The program's working window: the description of the sown field on the left, the ribbon with
// the plan, export and print commands, and the irrigation calendar the server returns.

#include <QDate>
#include <QMainWindow>

#include <functional>
#include <memory>
#include <stdexcept>

#include "data/dataset.h"
#include "remote/asyncprovider.h"
#include "widgets/imagelist.h"

class QLabel;
class QLineEdit;
class TdmData;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QToolButton;

namespace remote {
class ServerMethodProvider;
}
namespace report {
class DBDataset;
class Report;
}  // namespace report
namespace widgets {
class ComboBox;
class CurrencyEdit;
class DBGrid;
class DBLookupComboBox;
class RadioGroup;
class RibbonBar;
}  // namespace widgets

class TfrmMainPlan : public QMainWindow {
    Q_OBJECT

public:
    // The window shows and asks through the data module it is given, which must outlive the
    // window's requests (its controls forget the module's datasets as those end).
    explicit TfrmMainPlan(TdmData& Datos, QWidget* parent = nullptr);
    ~TfrmMainPlan() override;

    // Where the current calendar year comes from; the system date unless replaced (tests).
    using TReloj = std::function<QDate()>;
    void setReloj(TReloj reloj) { FReloj = std::move(reloj); }

    // Raised by the checks the window makes before it asks the server: what the user must correct,
    // in Spanish.
    class TErrorDeEntrada : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Handlers.
    void FormShow();
    void rgMetodoPropertiesChange();
    void cmbMesPropertiesCloseUp();
    // Asks the server for the calendar and then its balance, and returns at once: the window
    // stays responsive, shows that it is working and offers "Cancelar" until the answers came.
    void btnPlanificarClick();
    // Ends the plan request under way; the calendar stays empty.
    void btnCancelarClick();
    // Whether a plan request is under way.
    bool Planificando() const { return FPlanificando; }
    void cdsPrediccionesCalcFields(data::Dataset& DataSet);
    void dxBarLargeButton1Click();
    void dxBarLargeButton2Click();

    // Whether the method entry shown can go to the server as a plan request: today a year ("Año")
    // or a number of years ("Promedio"). The one place that decides it.
    bool MetodoEnviable() const;
    // Raises TErrorDeEntrada for the first input a plan request could not use.
    void ComprobarEntradas() const;
    // Where the weather of the calendar shown comes from (empty without a calendar).
    QString FuenteDelClima() const;

    // What the rest of the program and the tests read of the window besides its controls, which
    // they find by their object names (the names the window's design gives them).
    // The calendar of the latest request and its daily water balance.
    const data::Dataset& Calendario() const { return cdsPredicciones; }
    const data::Dataset& BalanceDiario() const { return cdsBalance; }
    // Who answers the calendar's requests: the server's plan methods unless replaced (tests stand
    // in for the server or watch what it is sent).
    remote::AsyncProvider* ProveedorDelCalendario() const { return FProveedorDelCalendario; }
    void setProveedorDelCalendario(remote::AsyncProvider* proveedor) {
        FProveedorDelCalendario = proveedor;
    }
    // The "Balance hídrico" page's contents (a charts::BalanceChartPanel, "pnlBalance"), made
    // now if the page was not shown yet: they come from the module of the chart (graficos.h),
    // loaded the first time the page is shown.
    QWidget* PanelDelBalance();
    // The printed calendar.
    report::Report& Informe() { return *frxReport1; }
    // Where the printout's template is read from at the first print (tests give broken ones).
    void setPlantillaDelInforme(const QString& ruta) { PlantillaDelInforme = ruta; }
    // The ribbon's pictures, one per button in the buttons' order.
    const widgets::ImageList& Imagenes16() const { return ImageList16; }
    const widgets::ImageList& Imagenes32() const { return ImageList32; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    TdmData& FDatos;

    // Ribbon.
    widgets::RibbonBar* dxRibbon1;
    QToolButton* btnPlanificar;
    QToolButton* dxBarLargeButton1;
    QToolButton* dxBarLargeButton2;
    widgets::ImageList ImageList16{QSize(16, 16)};
    widgets::ImageList ImageList32{QSize(32, 32)};

    // Input panel.
    QWidget* pnlEntrada;
    QScrollArea* sbEntrada;
    QLineEdit* txtLote;
    widgets::CurrencyEdit* txtSuperficie;
    widgets::CurrencyEdit* txtGasto;
    widgets::DBLookupComboBox* cmbCultivo;
    widgets::DBLookupComboBox* cmbTipo;
    widgets::DBLookupComboBox* cmbSuelos;
    widgets::DBLookupComboBox* cmbEstado;
    widgets::DBLookupComboBox* cmbEstacion;
    widgets::ComboBox* cmbMes;
    widgets::ComboBox* cmbDia;
    widgets::DBLookupComboBox* cmbSubsistema;
    widgets::CurrencyEdit* txtHumedad;
    widgets::RadioGroup* rgMetodo;
    widgets::ComboBox* cmbMetodo;
    QLabel* lblLote;
    QLabel* lblSuperficie;
    QLabel* lblGasto;
    QLabel* lblCultivo;
    QLabel* lblTipo;
    QLabel* lblSuelo;
    QLabel* lblEstado;
    QLabel* lblEstacion;
    QLabel* lblFechaSiembra;
    QLabel* lblSubsistema;
    QLabel* lblHumedad;
    QLabel* lblMetodo;

    // The calendar: its dataset, the provider that asks the server, the grid.
    data::Dataset cdsPredicciones{"cdsPredicciones"};
    data::Field* cdsPrediccionesNUMERO_RIEGO;
    data::Field* cdsPrediccionesFECHA_RIEGO;
    data::Field* cdsPrediccionesLAMINA;
    data::Field* cdsPrediccionesLAMINA_BRUTA;
    data::Field* cdsPrediccionesTIEMPO;
    data::Field* cdsPrediccionesDGCA;
    data::Field* cdsPrediccionesETAPA;
    data::Field* cdsPrediccionesMENSAJE;
    data::Field* cdsPrediccionesFUENTE_CLIMA;
    data::DataSource dsPredicciones{&cdsPredicciones};
    std::unique_ptr<remote::ServerMethodProvider> dspPlan;
    // "Cambio climático": the plan of the chosen scenario (GetPlanEscenario).
    std::unique_ptr<remote::ServerMethodProvider> dspPlanEscenario;
    // The chosen scenario's key for the latest request; empty for "Año" and "Promedio".
    std::string FEscenario;
    // The provider of a dataset that has a method for "Año" and "Promedio" and another for a
    // climate scenario (which takes the scenario's key as one more parameter): it asks the one
    // the latest request's method needs.
    class TProveedorMetodo final : public remote::AsyncProvider {
    public:
        TProveedorMetodo(std::unique_ptr<remote::ServerMethodProvider>& anio,
                         std::unique_ptr<remote::ServerMethodProvider>& escenario,
                         const std::string& clave)
            : FMetodoAnio(anio), FMetodoEscenario(escenario), FClave(clave) {}
        remote::Connection::CallHandle fetch(const values::Params& params, Delivered done) override;

    private:
        std::unique_ptr<remote::ServerMethodProvider>& FMetodoAnio;
        std::unique_ptr<remote::ServerMethodProvider>& FMetodoEscenario;
        const std::string& FClave;
    };
    TProveedorMetodo dspPlanMetodo{dspPlan, dspPlanEscenario, FEscenario};
    remote::AsyncProvider* FProveedorDelCalendario = &dspPlanMetodo;
    // What the latest request's weather is, for the printed calendar and the workbook: the
    // scenario's name with "Cambio climático", empty otherwise.
    QString FClima;
    widgets::DBGrid* cxGrid1;
    // Under the calendar while a plan request is under way: that it is, and "Cancelar".
    QWidget* pnlEspera;
    QProgressBar* pbEspera;
    QPushButton* btnCancelar;
    // Under the calendar: where its weather comes from.
    QLabel* lblFuenteClima;
    QLabel* lblAviso;

    // The daily water balance of the same plan (GetBalance), fetched with the calendar and shown
    // in the second tab of the calendar area.
    data::Dataset cdsBalance{"cdsBalance"};
    data::DataSource dsBalance{&cdsBalance};
    std::unique_ptr<remote::ServerMethodProvider> dspBalance;
    std::unique_ptr<remote::ServerMethodProvider> dspBalanceEscenario;
    TProveedorMetodo dspBalanceMetodo{dspBalance, dspBalanceEscenario, FEscenario};
    QTabWidget* pcCalendario;
    // The "Balance hídrico" tab and, once it was shown or asked for, its contents.
    QWidget* tsBalance;
    QWidget* pnlBalance = nullptr;
    // The error text of the report engine, for the preview's copy of it as for the window's.
    static QString TextoDeErrorDelInforme(const std::exception& e);

    // The printed calendar. Its template is read at the first print, not with the window: the
    // window comes up sooner, and a broken template is reported when the user prints.
    std::unique_ptr<report::Report> frxReport1;
    QString PlantillaDelInforme = QStringLiteral(":/report/calendario.json");
    std::unique_ptr<report::DBDataset> frxDBDataset1;
    std::unique_ptr<report::DBDataset> frxDBDataset2;
    std::unique_ptr<report::DBDataset> frxDBDataset3;
    std::unique_ptr<report::DBDataset> frxDBDataset4;
    std::unique_ptr<report::DBDataset> frxDBDataset5;
    std::unique_ptr<report::DBDataset> frxDBDataset6;
    std::unique_ptr<report::DBDataset> frxDBDataset7;

    void CrearCinta();
    void CrearAtajos();
    // The input panel, top to bottom: the scroll box, the lot's boxes, the selectors, the sowing
    // date, the moisture and the method.
    void CrearEntrada();
    QWidget* CrearPanelDeEntrada();
    void CrearCajasDelLote(QWidget* caja);
    void CrearSelectores(QWidget* caja);
    void CrearFechaDeSiembra(QWidget* caja);
    void CrearHumedadYMetodo(QWidget* caja);
    void CrearCalendario();
    void CrearBalance();
    // Asks the server for the balance of the calendar just opened, with the same parameters.
    void AbrirBalance();
    // The request's end, however it ended: the ribbon back, the waiting panel gone.
    void FinDelPlan();
    // The request under way (calendar, then balance), cancelled with the window.
    remote::Connection::CallHandle FPeticion;
    void CrearReporte();
    // Reads the report's template if it is not read yet; raises TemplateError (in Spanish) when
    // it cannot, and tries again at the next print.
    void CargarPlantillaDelInforme();
    void OrdenDeTabulacion();
    // The year of the sowing date: the entry of cmbMetodo, or the chosen scenario's year.
    int AnioDelMetodo() const;
    // The index of the scenario chosen in cmbMetodo ("Cambio climático") in the data module's
    // list; raises with a Spanish message when there is none.
    std::size_t EscenarioElegido() const;
    void MostrarFuenteDelClima();
    // lblMetodo: the method entry in words.
    void DescribirMetodo();
    // The warning of a calendar whose irrigations outlast their intervals (empty otherwise).
    QString AvisoDelTiempo();
    void MostrarAvisoDelTiempo();
    // What the calendar shown is for, a line each ("Lote: ..."), for the workbook.
    QStringList DescripcionDelPlan() const;
    void PrepararTotalesDelInforme();
    void HabilitarCinta(bool habilitada);

    TReloj FReloj;
    bool FPlanificando = false;
    // While rgMetodoPropertiesChange refills cmbMetodo: its passing entries change no days.
    bool FLlenandoMetodo = false;
    // The entry last picked for each method of rgMetodo.
    QString FEntradaDelMetodo[3];
    // What the calendar shown was asked for, as the printout names it.
    QString FFechaDeSiembra;
    QString FMetodoDelPlan;
    QString FHumedadDelPlan;
    bool FPlantillaCargada = false;
};

extern TfrmMainPlan* frmMainPlan;
