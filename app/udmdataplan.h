#pragma once
// The data module: the link to the planning server, the catalogues the user picks from, the
// conventions shared by the catalogue datasets and the soil water properties. Creating it only
// builds its components; the start-up (splash window, edition, translation, connection, catalogue
// loading) is TArranque's (tarranque.h), which fills it from the event loop.

#include <QObject>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/dataset.h"
#include "remote/catalogueprovider.h"
#include "remote/connection.h"
#include "remote/providerconnection.h"
#include "remote/servermethod.h"
#include "widgets/localizer.h"

class QWidget;
class TfrmSplash;
namespace widgets {
class DBGrid;
}

// The save dialog of the spreadsheet export, as its settings: a filter in the form
// "Description|*.ext", no default extension, folder or title of its own, no overwrite prompt; it
// keeps the name last confirmed and proposes it next time.
struct TSaveDialog {
    QString Filter;
    QString FileName;

    // The filter in Qt's form: "Description (*.ext)".
    QString QtFilter() const;
    // Shows the dialog modally; true with FileName set when the user confirmed a name.
    bool Execute(QWidget* parent = nullptr);

    // Seam for tests: when set, it stands for the user at the dialog (it may change FileName and
    // answers whether a name was confirmed).
    static std::function<bool(TSaveDialog& dialog)> Dialogo;
};

class TdmData : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Nombre READ Nombre WRITE SetNombre)

public:
    // The owner is the application. Nothing is asked of the server here: see TArranque.
    explicit TdmData(QObject* owner);
    ~TdmData() override;

    QString Nombre() const { return FNombre; }
    void SetNombre(const QString& Value) { FNombre = Value; }

    // The catalogue datasets this module owns, in the order they were declared.
    const std::vector<data::Dataset*>& Datasets() const { return FDatasets; }

    // What the main window, the tests and the tools use of the module besides the calls below:
    // its components by the names of the module's design ("cdsSuelo", "dsSuelo",
    // "cdsSubsistemaMAXIMO", "ssmPlan"). A name the module does not have raises std::logic_error.
    // The catalogue datasets.
    data::Dataset& Catalogo(std::string_view Nombre);
    const data::Dataset& Catalogo(std::string_view Nombre) const;
    // The data sources the selectors and the printout are bound to.
    data::DataSource& FuenteDeDatos(std::string_view Nombre);
    // The persistent fields of the catalogues, named after their dataset and field.
    data::Field* Campo(std::string_view Nombre) const;
    // The current choice, where the selectors stand on the catalogues, by what it means (what the
    // main window asks the server with and prints).
    std::string IdDelTipo() const;       // the crop type's key
    std::string IdDeLaEstacion() const;  // the weather station's number, as text
    double AguaDisponible() const;       // the soil's available water (HA), m/m
    // The subsystem's highest application efficiency (%); none when the catalogue has none.
    std::optional<double> EficienciaMaxima() const;
    QString NombreDelCultivo() const;
    QString NombreDelTipo() const;
    QString NombreDelSuelo() const;
    QString NombreDelEstado() const;
    QString NombreDeLaEstacion() const;
    QString NombreDelSubsistema() const;

    // The server's methods: the plan, the balance, the scenarios and their plans and balances.
    remote::ServerMethod& MetodoDelServidor(std::string_view Nombre);
    // The link to the planning server and the catalogues' provider link over it.
    remote::Connection& Conexion() { return cntConexion; }
    const remote::Connection& Conexion() const { return cntConexion; }
    const remote::ProviderConnection& ConexionDeCatalogos() const { return dspConexion; }
    // The save dialog of the spreadsheet export (Exportar, udmdataplanexport.h).
    TSaveDialog& DialogoDeExcel() { return sdExcel; }

    // Gives every catalogue the module's new-record, after-delete and reconcile-error handlers
    // (the creation handler runs it).
    void AsignarEventos();

    // A climate scenario as the server lists it: its key, its name, the year its calendars are
    // dated in.
    struct TEscenario {
        std::string Clave;
        QString Nombre;
        int Anio = 0;
    };
    // The server's scenarios, once they have been read (null before).
    const std::vector<TEscenario>* Escenarios() const {
        return FEscenarios ? &*FEscenarios : nullptr;
    }
    // Asks the server for its scenarios unless they have been read; done runs later with the
    // failure, or null once Escenarios() holds them. A failure leaves them unread, so the next
    // request asks again.
    remote::Connection::CallHandle PedirEscenarios(
        const std::function<void(const std::exception_ptr&)>& done);

    // The planning server's host name: Servidor/HostName of the program's settings (INI,
    // organisation and application "Tovenal"), overridden by the environment variable
    // TOVENAL_HOST; "localhost" when neither is set.
    static QString HostDelServidor();
    // The protocol, "http" or "https" (Servidor/Protocolo, TOVENAL_PROTOCOL; "http" by default),
    // and for https the file of the certificate authorities to trust instead of the system's
    // (Servidor/ArchivoCA, TOVENAL_CA_FILE; none by default), read the same way.
    static QString ProtocoloDelServidor();
    static QString AutoridadesDelServidor();

    // --- Seams for tests; by default they do what the program does.
    // The command line (QCoreApplication::arguments()).
    static std::function<QStringList()> LineaDeOrdenes;
    // The pause of the failure path: runs then after the time has passed (a timer; nothing
    // waits).
    static std::function<void(int milliseconds, std::function<void()> then)> Pausa;
    // The reconcile-error box (a modal message box owned by the application).
    static std::function<void(const QString& caption, const QString& text)> MostrarMensaje;

private:
    // --- Components.
    remote::Connection cntConexion;
    remote::ProviderConnection dspConexion;
    remote::ServerMethod ssmPlan;
    // "TsmModulo.GetBalance": the daily water balance behind the calendar, same parameters.
    remote::ServerMethod ssmBalance;
    // "Cambio climático": the server's scenario catalogue and the plan of one scenario (GetPlan's
    // parameters and the scenario's key).
    remote::ServerMethod ssmEscenarios;
    remote::ServerMethod ssmPlanEscenario;
    remote::ServerMethod ssmBalanceEscenario;
    widgets::Localizer& cxLocalizer;
    TSaveDialog sdExcel;

    data::Dataset cdsSuelo;
    data::Dataset cdsSistema;
    data::Dataset cdsSubsistema;
    data::Dataset cdsCultivo;
    data::Dataset cdsTipo;
    data::Dataset cdsEstado;
    data::Dataset cdsEstacion;

    data::DataSource dsSuelo;
    data::DataSource dsSubsistema;
    data::DataSource dsCultivo;
    data::DataSource dsTipo;
    data::DataSource dsEstado;
    data::DataSource dsEstacion;

    // --- Persistent fields, named after their dataset and field.
    data::Field* cdsSueloID_SUELO;
    data::Field* cdsSueloARCILLA;
    data::Field* cdsSueloARENA;
    data::Field* cdsSueloNOMBRE;
    data::Field* cdsSueloMO;
    data::Field* cdsSueloDA;
    data::Field* cdsSueloLIMO;
    data::Field* cdsSueloCC;
    data::Field* cdsSueloPMP;
    data::Field* cdsSueloHA;
    data::Field* cdsSueloSATURACION;

    data::Field* cdsSistemaID_SISTEMA;
    data::Field* cdsSistemaNOMBRE;
    data::Field* cdsSistemadtsSubsistemas;

    data::Field* cdsSubsistemaID_SUBSISTEMA;
    data::Field* cdsSubsistemaNOMBRE;
    data::Field* cdsSubsistemaPROMEDIO;
    data::Field* cdsSubsistemaMAXIMO;
    data::Field* cdsSubsistemaUD;
    data::Field* cdsSubsistemaID_SISTEMA;

    data::Field* cdsCultivoID_CULTIVO;
    data::Field* cdsCultivoNOMBRE;
    data::Field* cdsCultivodtsTipo;

    data::Field* cdsTipoID_TIPO;
    data::Field* cdsTipoNOMBRE;
    data::Field* cdsTipoPRMAX;
    data::Field* cdsTipoTUMAX;
    data::Field* cdsTipoTUMIN;
    data::Field* cdsTipoID_SISTEMA;
    data::Field* cdsTipoTIPO;

    data::Field* cdsEstadoID_ESTADO;
    data::Field* cdsEstadoNOMBRE;
    data::Field* cdsEstadodtsEstacion;

    data::Field* cdsEstacionID_ESTACION;
    data::Field* cdsEstacionID_ESTADO;
    data::Field* cdsEstacionNOMBRE;
    data::Field* cdsEstacionACTIVO;

    friend class TArranque;

    // --- Handlers.
    void cdsNewRecord(data::Dataset& DataSet);
    void cdsAfterPost(data::Dataset& DataSet);
    void cdsReconcileError(data::Dataset& DataSet, const data::ReconcileError& E,
                           data::UpdateKind UpdateKind, data::ReconcileAction& Action);
    void cdsTipoCalcFields(data::Dataset& DataSet);
    void cdsSueloCalcFields(data::Dataset& DataSet);

    std::optional<std::vector<TEscenario>> FEscenarios;
    static QString NewGuidString();
    void CrearCampos();
    void PonerCursorDeEspera();
    void QuitarCursorDeEspera();

    QString FNombre;
    std::vector<data::Dataset*> FDatasets;
    remote::CatalogueProvider FSuelos;
    remote::CatalogueProvider FSistemas;
    remote::CatalogueProvider FCultivos;
    remote::CatalogueProvider FEstados;
    bool FCursorDeEspera = false;
};
