#include "udmdataplan.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QUuid>
#include <stdexcept>
#include <string>
#include <utility>

#include "modeloarchivos.h"
#include "tapplication.h"
#include "ufrmsplash.h"
#include "wire/codec.h"
#include "wire/methods.h"

std::function<QStringList()> TdmData::LineaDeOrdenes = [] { return QCoreApplication::arguments(); };
std::function<void(int, std::function<void()>)> TdmData::Pausa = [](int milliseconds,
                                                                    std::function<void()> then) {
    QTimer::singleShot(milliseconds, QCoreApplication::instance(), std::move(then));
};
std::function<void(const QString&, const QString&)> TdmData::MostrarMensaje =
    [](const QString& caption, const QString& text) {
        QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
        box.exec();
    };

namespace {

// Field definitions in the order the layout lists them.
values::FieldDef text(const char* name, int size, bool required = false, bool key = false,
                      const char* label = "") {
    values::FieldDef f;
    f.name = name;
    f.type = values::FieldType::String;
    f.size = size;
    f.required = required;
    f.key = key;
    f.displayLabel = label;
    return f;
}

values::FieldDef number(const char* name, const char* label = "", bool calculated = false) {
    values::FieldDef f;
    f.name = name;
    f.type = values::FieldType::Double;
    f.displayLabel = label;
    f.calculated = calculated;
    return f;
}

values::FieldDef integer(const char* name, values::FieldType type, bool required = false,
                         bool key = false, const char* label = "") {
    values::FieldDef f;
    f.name = name;
    f.type = type;
    f.required = required;
    f.key = key;
    f.displayLabel = label;
    return f;
}

values::FieldDef nested(const char* name, const data::Dataset& detail) {
    values::FieldDef f;
    f.name = name;
    f.type = values::FieldType::Nested;
    for (const auto& field : detail.fields()) {
        if (!field->calculated()) {
            f.children.push_back(field->def());
        }
    }
    return f;
}

constexpr const char* kNombre = "Nombre";

}  // namespace

QString TSaveDialog::QtFilter() const {
    const qsizetype bar = Filter.indexOf(QLatin1Char('|'));
    if (bar < 0) {
        return Filter;
    }
    return QStringLiteral("%1 (%2)").arg(
        Filter.left(bar), Filter.mid(bar + 1).replace(QLatin1Char(';'), QLatin1Char(' ')));
}

std::function<bool(TSaveDialog&)> TSaveDialog::Dialogo;

bool TSaveDialog::Execute(QWidget* parent) {
    if (Dialogo) {
        return Dialogo(*this);
    }
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QtFilter());
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    // The filter's description already names its extension; Qt would add "(*.xls)" after it.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    // The file list's types and dates in the program's Spanish (Qt's own dialog only).
    dialog.setProxyModel(new TModeloDeArchivos(&dialog));
    if (!FileName.isEmpty()) {
        dialog.selectFile(FileName);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return false;
    }
    FileName = dialog.selectedFiles().constFirst();
    return true;
}

TdmData::TdmData(QObject* owner)
    : QObject(owner),
      dspConexion(cntConexion, "TsmModulo"),
      ssmPlan(cntConexion),
      ssmBalance(cntConexion),
      ssmEscenarios(cntConexion),
      ssmPlanEscenario(cntConexion),
      ssmBalanceEscenario(cntConexion),
      cxLocalizer(widgets::Localizer::instance()),
      cdsSuelo("cdsSuelo"),
      cdsSistema("cdsSistema"),
      cdsSubsistema("cdsSubsistema"),
      cdsCultivo("cdsCultivo"),
      cdsTipo("cdsTipo"),
      cdsEstado("cdsEstado"),
      cdsEstacion("cdsEstacion"),
      dsSuelo(&cdsSuelo),
      dsSubsistema(&cdsSubsistema),
      dsCultivo(&cdsCultivo),
      dsTipo(&cdsTipo),
      dsEstado(&cdsEstado),
      dsEstacion(&cdsEstacion),
      FDatasets{&cdsSuelo, &cdsSistema, &cdsSubsistema, &cdsCultivo,
                &cdsTipo,  &cdsEstado,  &cdsEstacion},
      FSuelos(dspConexion, "dspSuelos"),
      FSistemas(dspConexion, "dspSistemas"),
      FCultivos(dspConexion, "dspCultivo"),
      FEstados(dspConexion, "dspEstado") {
    setObjectName(QStringLiteral("dmData"));
    TfrmSplash::RegistrarRecursos();
    CrearCampos();

    cdsSuelo.setProvider(&FSuelos);
    cdsSistema.setProvider(&FSistemas);
    cdsCultivo.setProvider(&FCultivos);
    cdsEstado.setProvider(&FEstados);
    cdsSistema.setFiltered(true);
    cdsSubsistema.setFiltered(true);
    cdsTipo.params().createParam(values::ParamType::WideString, "ID_CULTIVO",
                                 values::ParamDirection::Input);
    cdsSuelo.onCalcFields = [this](data::Dataset& d) { cdsSueloCalcFields(d); };
    cdsTipo.onCalcFields = [this](data::Dataset& d) { cdsTipoCalcFields(d); };

    ssmPlan.declare(wire::getPlanMethod());
    ssmBalance.declare(wire::getBalanceMethod());
    ssmEscenarios.declare(wire::getScenariosMethod());
    ssmPlanEscenario.declare(wire::getPlanScenarioMethod());
    ssmBalanceEscenario.declare(wire::getBalanceScenarioMethod());

    sdExcel.Filter = QStringLiteral("Microsoft excel 97/2000/XP (.xls)|*.xls");
    AsignarEventos();
}

TdmData::~TdmData() {
    QuitarCursorDeEspera();
}

namespace {

// A component of the module by the name its design gives it, in a table of the component's kind.
template <class Member, std::size_t N>
Member TdmData::*Buscar(const std::pair<std::string_view, Member TdmData::*> (&tabla)[N],
                        std::string_view nombre) {
    for (const auto& [clave, miembro] : tabla)
        if (clave == nombre)
            return miembro;
    throw std::logic_error("the data module has no component " + std::string(nombre));
}

}  // namespace

data::Dataset& TdmData::Catalogo(std::string_view Nombre) {
    static const std::pair<std::string_view, data::Dataset TdmData::*> tabla[] = {
        {"cdsSuelo", &TdmData::cdsSuelo},
        {"cdsSistema", &TdmData::cdsSistema},
        {"cdsSubsistema", &TdmData::cdsSubsistema},
        {"cdsCultivo", &TdmData::cdsCultivo},
        {"cdsTipo", &TdmData::cdsTipo},
        {"cdsEstado", &TdmData::cdsEstado},
        {"cdsEstacion", &TdmData::cdsEstacion},
    };
    return this->*Buscar(tabla, Nombre);
}

const data::Dataset& TdmData::Catalogo(std::string_view Nombre) const {
    return const_cast<TdmData*>(this)->Catalogo(Nombre);
}

data::DataSource& TdmData::FuenteDeDatos(std::string_view Nombre) {
    static const std::pair<std::string_view, data::DataSource TdmData::*> tabla[] = {
        {"dsSuelo", &TdmData::dsSuelo},     {"dsSubsistema", &TdmData::dsSubsistema},
        {"dsCultivo", &TdmData::dsCultivo}, {"dsTipo", &TdmData::dsTipo},
        {"dsEstado", &TdmData::dsEstado},   {"dsEstacion", &TdmData::dsEstacion},
    };
    return this->*Buscar(tabla, Nombre);
}

data::Field* TdmData::Campo(std::string_view Nombre) const {
    static const std::pair<std::string_view, data::Field * TdmData::*> tabla[] = {
        {"cdsSueloID_SUELO", &TdmData::cdsSueloID_SUELO},
        {"cdsSueloARCILLA", &TdmData::cdsSueloARCILLA},
        {"cdsSueloARENA", &TdmData::cdsSueloARENA},
        {"cdsSueloNOMBRE", &TdmData::cdsSueloNOMBRE},
        {"cdsSueloMO", &TdmData::cdsSueloMO},
        {"cdsSueloDA", &TdmData::cdsSueloDA},
        {"cdsSueloLIMO", &TdmData::cdsSueloLIMO},
        {"cdsSueloCC", &TdmData::cdsSueloCC},
        {"cdsSueloPMP", &TdmData::cdsSueloPMP},
        {"cdsSueloHA", &TdmData::cdsSueloHA},
        {"cdsSueloSATURACION", &TdmData::cdsSueloSATURACION},
        {"cdsSistemaID_SISTEMA", &TdmData::cdsSistemaID_SISTEMA},
        {"cdsSistemaNOMBRE", &TdmData::cdsSistemaNOMBRE},
        {"cdsSistemadtsSubsistemas", &TdmData::cdsSistemadtsSubsistemas},
        {"cdsSubsistemaID_SUBSISTEMA", &TdmData::cdsSubsistemaID_SUBSISTEMA},
        {"cdsSubsistemaNOMBRE", &TdmData::cdsSubsistemaNOMBRE},
        {"cdsSubsistemaPROMEDIO", &TdmData::cdsSubsistemaPROMEDIO},
        {"cdsSubsistemaMAXIMO", &TdmData::cdsSubsistemaMAXIMO},
        {"cdsSubsistemaUD", &TdmData::cdsSubsistemaUD},
        {"cdsSubsistemaID_SISTEMA", &TdmData::cdsSubsistemaID_SISTEMA},
        {"cdsCultivoID_CULTIVO", &TdmData::cdsCultivoID_CULTIVO},
        {"cdsCultivoNOMBRE", &TdmData::cdsCultivoNOMBRE},
        {"cdsCultivodtsTipo", &TdmData::cdsCultivodtsTipo},
        {"cdsTipoID_TIPO", &TdmData::cdsTipoID_TIPO},
        {"cdsTipoNOMBRE", &TdmData::cdsTipoNOMBRE},
        {"cdsTipoPRMAX", &TdmData::cdsTipoPRMAX},
        {"cdsTipoTUMAX", &TdmData::cdsTipoTUMAX},
        {"cdsTipoTUMIN", &TdmData::cdsTipoTUMIN},
        {"cdsTipoID_SISTEMA", &TdmData::cdsTipoID_SISTEMA},
        {"cdsTipoTIPO", &TdmData::cdsTipoTIPO},
        {"cdsEstadoID_ESTADO", &TdmData::cdsEstadoID_ESTADO},
        {"cdsEstadoNOMBRE", &TdmData::cdsEstadoNOMBRE},
        {"cdsEstadodtsEstacion", &TdmData::cdsEstadodtsEstacion},
        {"cdsEstacionID_ESTACION", &TdmData::cdsEstacionID_ESTACION},
        {"cdsEstacionID_ESTADO", &TdmData::cdsEstacionID_ESTADO},
        {"cdsEstacionNOMBRE", &TdmData::cdsEstacionNOMBRE},
        {"cdsEstacionACTIVO", &TdmData::cdsEstacionACTIVO},
    };
    return this->*Buscar(tabla, Nombre);
}

std::string TdmData::IdDelTipo() const {
    return cdsTipoID_TIPO->asString();
}

std::string TdmData::IdDeLaEstacion() const {
    return cdsEstacionID_ESTACION->asString();
}

double TdmData::AguaDisponible() const {
    return cdsSueloHA->asFloat();
}

std::optional<double> TdmData::EficienciaMaxima() const {
    if (cdsSubsistemaMAXIMO->isNull())
        return std::nullopt;
    return cdsSubsistemaMAXIMO->asFloat();
}

QString TdmData::NombreDelCultivo() const {
    return QString::fromStdString(cdsCultivoNOMBRE->asString());
}

QString TdmData::NombreDelTipo() const {
    return QString::fromStdString(cdsTipoNOMBRE->asString());
}

QString TdmData::NombreDelSuelo() const {
    return QString::fromStdString(cdsSueloNOMBRE->asString());
}

QString TdmData::NombreDelEstado() const {
    return QString::fromStdString(cdsEstadoNOMBRE->asString());
}

QString TdmData::NombreDeLaEstacion() const {
    return QString::fromStdString(cdsEstacionNOMBRE->asString());
}

QString TdmData::NombreDelSubsistema() const {
    return QString::fromStdString(cdsSubsistemaNOMBRE->asString());
}

remote::ServerMethod& TdmData::MetodoDelServidor(std::string_view Nombre) {
    static const std::pair<std::string_view, remote::ServerMethod TdmData::*> tabla[] = {
        {"ssmPlan", &TdmData::ssmPlan},
        {"ssmBalance", &TdmData::ssmBalance},
        {"ssmEscenarios", &TdmData::ssmEscenarios},
        {"ssmPlanEscenario", &TdmData::ssmPlanEscenario},
        {"ssmBalanceEscenario", &TdmData::ssmBalanceEscenario},
    };
    return this->*Buscar(tabla, Nombre);
}

void TdmData::CrearCampos() {
    cdsSueloID_SUELO = &cdsSuelo.addField(text("ID_SUELO", 38, true, true));
    cdsSueloARCILLA = &cdsSuelo.addField(number("ARCILLA"));
    cdsSueloARENA = &cdsSuelo.addField(number("ARENA"));
    cdsSueloNOMBRE = &cdsSuelo.addField(text("NOMBRE", 50, false, false, kNombre));
    cdsSueloMO = &cdsSuelo.addField(number("MO"));
    cdsSueloDA = &cdsSuelo.addField(number("DA"));
    cdsSueloLIMO = &cdsSuelo.addField(number("LIMO", "", true));
    cdsSueloCC = &cdsSuelo.addField(number("CC", "", true));
    cdsSueloPMP = &cdsSuelo.addField(number("PMP", "", true));
    cdsSueloHA = &cdsSuelo.addField(number("HA", "", true));
    cdsSueloSATURACION = &cdsSuelo.addField(number("SATURACION", "", true));

    cdsSubsistemaID_SUBSISTEMA = &cdsSubsistema.addField(text("ID_SUBSISTEMA", 38, true, true));
    cdsSubsistemaNOMBRE = &cdsSubsistema.addField(text("NOMBRE", 50, false, false, kNombre));
    cdsSubsistemaPROMEDIO = &cdsSubsistema.addField(number("PROMEDIO", "EA prom (%)"));
    cdsSubsistemaMAXIMO = &cdsSubsistema.addField(number("MAXIMO", "EA max (%)"));
    cdsSubsistemaUD = &cdsSubsistema.addField(number("UD", "UD prom (%)"));
    cdsSubsistemaID_SISTEMA = &cdsSubsistema.addField(text("ID_SISTEMA", 38));

    cdsSistemaID_SISTEMA = &cdsSistema.addField(text("ID_SISTEMA", 38, true, true));
    cdsSistemaNOMBRE = &cdsSistema.addField(text("NOMBRE", 50, false, false, kNombre));
    cdsSistemadtsSubsistemas = &cdsSistema.addField(nested("dtsSubsistemas", cdsSubsistema));
    cdsSubsistema.setDataSetField(cdsSistemadtsSubsistemas);

    cdsTipoID_TIPO = &cdsTipo.addField(text("ID_TIPO", 38, true, true));
    cdsTipoNOMBRE = &cdsTipo.addField(text("NOMBRE", 50, false, false, kNombre));
    cdsTipoPRMAX = &cdsTipo.addField(number("PRMAX", "Prmáx (m)"));
    cdsTipoTUMAX = &cdsTipo.addField(number("TUMAX", "Tc-máx (°C)"));
    cdsTipoTUMIN = &cdsTipo.addField(number("TUMIN", "Tc-min (°C)"));
    cdsTipoID_SISTEMA = &cdsTipo.addField(text("ID_SISTEMA", 38));
    values::FieldDef tipo = text("TIPO", 50);
    tipo.calculated = true;
    cdsTipoTIPO = &cdsTipo.addField(tipo);

    cdsCultivoID_CULTIVO = &cdsCultivo.addField(text("ID_CULTIVO", 38, true, true));
    cdsCultivoNOMBRE = &cdsCultivo.addField(text("NOMBRE", 50, false, false, kNombre));
    cdsCultivodtsTipo = &cdsCultivo.addField(nested("dtsTipo", cdsTipo));
    cdsTipo.setDataSetField(cdsCultivodtsTipo);

    cdsEstacionID_ESTACION =
        &cdsEstacion.addField(integer("ID_ESTACION", values::FieldType::Integer, true));
    cdsEstacionID_ESTADO = &cdsEstacion.addField(integer("ID_ESTADO", values::FieldType::SmallInt));
    cdsEstacionNOMBRE = &cdsEstacion.addField(text("NOMBRE", 50));
    cdsEstacionACTIVO = &cdsEstacion.addField(integer("ACTIVO", values::FieldType::SmallInt));

    cdsEstadoID_ESTADO =
        &cdsEstado.addField(integer("ID_ESTADO", values::FieldType::SmallInt, true, true, "Clave"));
    cdsEstadoNOMBRE = &cdsEstado.addField(text("NOMBRE", 20, false, false, kNombre));
    cdsEstadodtsEstacion = &cdsEstado.addField(nested("dtsEstacion", cdsEstacion));
    cdsEstacion.setDataSetField(cdsEstadodtsEstacion);
}

// --- Connection settings ---------------------------------------------------------------------

namespace {

// A connection setting: the environment variable when set, else the key of the program's
// settings file (INI, organisation and application "Tovenal"), else the default.
QString AjusteDeConexion(const char* variable, const QString& key, const QString& fallback) {
    QString fromEnvironment = qEnvironmentVariable(variable).trimmed();
    if (!fromEnvironment.isEmpty()) {
        return fromEnvironment;
    }
    const QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tovenal"),
                             QStringLiteral("Tovenal"));
    const QString fromSettings = settings.value(key).toString().trimmed();
    return fromSettings.isEmpty() ? fallback : fromSettings;
}

}  // namespace

QString TdmData::HostDelServidor() {
    return AjusteDeConexion("TOVENAL_HOST", QStringLiteral("Servidor/HostName"),
                            QStringLiteral("localhost"));
}

QString TdmData::ProtocoloDelServidor() {
    return AjusteDeConexion("TOVENAL_PROTOCOL", QStringLiteral("Servidor/Protocolo"),
                            QStringLiteral("http"))
        .toLower();
}

QString TdmData::AutoridadesDelServidor() {
    return AjusteDeConexion("TOVENAL_CA_FILE", QStringLiteral("Servidor/ArchivoCA"), QString());
}

void TdmData::PonerCursorDeEspera() {
    if (!FCursorDeEspera) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        FCursorDeEspera = true;
    }
}

void TdmData::QuitarCursorDeEspera() {
    if (FCursorDeEspera) {
        QApplication::restoreOverrideCursor();
        FCursorDeEspera = false;
    }
}

// --- Dataset conventions ----------------------------------------------------------------------

void TdmData::AsignarEventos() {
    for (data::Dataset* dataset : FDatasets) {
        dataset->afterDelete = [this](data::Dataset& d) { cdsAfterPost(d); };
        dataset->onNewRecord = [this](data::Dataset& d) { cdsNewRecord(d); };
        dataset->onReconcileError = [this](data::Dataset& d, const data::ReconcileError& e,
                                           data::UpdateKind kind, data::ReconcileAction& action) {
            cdsReconcileError(d, e, kind, action);
        };
    }
}

void TdmData::cdsNewRecord(data::Dataset& DataSet) {
    std::string keyName = DataSet.name();
    if (const auto at = keyName.find("cds"); at != std::string::npos) {
        keyName.replace(at, 3, "ID_");
    }
    DataSet.fieldByName(keyName).setAsString(NewGuidString().toStdString());
}

QString TdmData::NewGuidString() {
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

void TdmData::cdsAfterPost(data::Dataset& DataSet) {
    DataSet.applyUpdates(0);
}

void TdmData::cdsReconcileError(data::Dataset&, const data::ReconcileError& E, data::UpdateKind,
                                data::ReconcileAction&) {
    MostrarMensaje(QStringLiteral("Error"), TApplication::MensajeDe(E));
}

void TdmData::cdsTipoCalcFields(data::Dataset&) {
    // The only thing that moves the current system, and with it the subsystems on offer.
    cdsSistema.locate("ID_SISTEMA", values::Value(cdsTipoID_SISTEMA->asString()));
    cdsTipoTIPO->setAsString(cdsTipoNOMBRE->asString() + " - " + cdsSistemaNOMBRE->asString());
}

void TdmData::cdsSueloCalcFields(data::Dataset&) {
    if (cdsSueloARCILLA->isNull() || cdsSueloARENA->isNull()) {
        return;
    }
    cdsSueloLIMO->setAsFloat(100.0 - (cdsSueloARCILLA->asFloat() + cdsSueloARENA->asFloat()));
    if (cdsSueloDA->isNull() || cdsSueloMO->isNull()) {
        return;
    }
    cdsSueloCC->setAsFloat(
        0.3486 - (cdsSueloARENA->asFloat() * 0.0018 - cdsSueloARCILLA->asFloat() * 0.0039 -
                  cdsSueloMO->asFloat() * 0.0228 + cdsSueloDA->asFloat() * 0.0738));
    cdsSueloPMP->setAsFloat(
        0.0854 - (cdsSueloARENA->asFloat() * 0.0004 - cdsSueloARCILLA->asFloat() * 0.0044 -
                  cdsSueloMO->asFloat() * 0.0122 + cdsSueloDA->asFloat() * 0.0182));
    cdsSueloSATURACION->setAsFloat(1.0 - cdsSueloDA->asFloat() / 2.65);
    cdsSueloHA->setAsFloat(cdsSueloCC->asFloat() - cdsSueloPMP->asFloat());
}

namespace {

std::vector<TdmData::TEscenario> EscenariosDe(const values::Packet& p) {
    std::vector<TdmData::TEscenario> lista;
    std::optional<std::size_t> clave, nombre, anio;
    for (std::size_t i = 0; i < p.fields.size(); ++i) {
        if (p.fields[i].name == "CLAVE")
            clave = i;
        if (p.fields[i].name == "NOMBRE")
            nombre = i;
        if (p.fields[i].name == "ANIO")
            anio = i;
    }
    if (!clave || !nombre || !anio) {
        throw wire::Error(
            "Respuesta no válida del protocolo: la lista de escenarios no trae "
            "CLAVE, NOMBRE y ANIO");
    }
    for (const values::Row& r : p.rows) {
        const auto* c = std::get_if<std::string>(&r.values[*clave]);
        const auto* n = std::get_if<std::string>(&r.values[*nombre]);
        const auto* a = std::get_if<std::int32_t>(&r.values[*anio]);
        if (c == nullptr || n == nullptr || a == nullptr) {
            throw wire::Error(
                "Respuesta no válida del protocolo: un escenario sin clave, "
                "nombre o año");
        }
        lista.push_back(TdmData::TEscenario{*c, QString::fromStdString(*n), *a});
    }
    return lista;
}

}  // namespace

remote::Connection::CallHandle TdmData::PedirEscenarios(
    const std::function<void(const std::exception_ptr&)>& done) {
    if (FEscenarios) {
        QTimer::singleShot(0, this, [done] { done(nullptr); });
        return std::make_shared<remote::Connection::Call>();
    }
    return ssmEscenarios.execute(
        [this, done](const values::Packet& p, const std::exception_ptr& failure) {
            if (failure) {
                done(failure);
                return;
            }
            try {
                FEscenarios = EscenariosDe(p);
            } catch (...) {
                done(std::current_exception());
                return;
            }
            done(nullptr);
        });
}
