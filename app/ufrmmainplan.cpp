#include "ufrmmainplan.h"

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

#include "applicationversionhelper.h"
#include "formats/formats.h"
#include "graficos.h"
#include "remote/servermethodprovider.h"
#include "report/dbdataset.h"
#include "report/report.h"
#include "tapplication.h"
#include "udmdataplan.h"
#include "udmdataplanexport.h"
#include "values/errors.h"
#include "widgets/combobox.h"
#include "widgets/currencyedit.h"
#include "widgets/dbgrid.h"
#include "widgets/dblookupcombobox.h"
#include "widgets/radiogroup.h"
#include "widgets/readyimage.h"
#include "widgets/ribbonbar.h"
#include "widgets/uppercasevalidator.h"
#include "wire/methods.h"

TfrmMainPlan* frmMainPlan = nullptr;

namespace {

// The inputs are placed in pixels, as the window was drawn at 96 dots per inch, where Tahoma 8 pt
// is 11 pixels high; a pixel size keeps that layout on screens of other resolutions.
constexpr int TahomaPixels = 11;
constexpr int AltoControl = 21;
// Labels are as high as the toolkit's auto-sized labels, their text centred: a label standing
// just under a control keeps clear of its lower edge.
constexpr int AltoEtiqueta = 17;
constexpr int AnchoPanel = 257;
// The largest area and flow the boxes take: far beyond one sown field, and short enough that the
// boxes show the whole number.
constexpr double MaximaSuperficie = 100000;  // ha
constexpr double MaximoGasto = 100000;       // l/s
const char* const TahomaDeWine = "/usr/share/wine/fonts/tahoma.ttf";

// A label of the input panel at its place, as high as the toolkit's auto-sized labels.
QLabel* Etiqueta(QWidget* caja, const char* nombre, const QString& texto, int x, int y) {
    auto* label = new QLabel(texto, caja);
    label->setObjectName(QLatin1String(nombre));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setGeometry(x, y, label->sizeHint().width(), AltoEtiqueta);
    return label;
}

// A label on the line of its control is centred on the control's height.
void AlLado(QLabel* label, int top) {
    label->move(label->x(), top + (AltoControl - label->height() + 1) / 2);
}

void Colocar(QWidget* w, int left, int top, int width) {
    w->setGeometry(left, top, width, AltoControl);
}

QFont FuenteTahoma() {
    if (!QFontDatabase::families().contains(QStringLiteral("Tahoma")) &&
        QFile::exists(QString::fromLatin1(TahomaDeWine)))
        QFontDatabase::addApplicationFont(QString::fromLatin1(TahomaDeWine));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(TahomaPixels);
    return font;
}

values::FieldDef Campo(const char* nombre, values::FieldType tipo, int tamano, bool calculado,
                       const char* formato = "") {
    values::FieldDef def;
    def.name = nombre;
    def.type = tipo;
    def.size = tamano;
    def.required = !calculado;
    def.calculated = calculado;
    def.displayFormat = formato;
    return def;
}

}  // namespace

TfrmMainPlan::TfrmMainPlan(TdmData& Datos, QWidget* parent)
    : QMainWindow(parent), FDatos(Datos), FReloj([] { return QDate::currentDate(); }) {
    Q_INIT_RESOURCE(mainwindow);
    setObjectName(QStringLiteral("frmMainPlan"));
    setWindowTitle(QStringLiteral("Plan"));
    setFont(FuenteTahoma());

    CrearCinta();
    CrearEntrada();
    CrearCalendario();
    CrearBalance();
    CrearReporte();
    OrdenDeTabulacion();

    auto* centro = new QWidget(this);
    auto* fila = new QHBoxLayout(centro);
    fila->setContentsMargins(0, 0, 0, 0);
    fila->setSpacing(0);
    fila->addWidget(pnlEntrada);
    auto* calendario = new QWidget(centro);
    calendario->setObjectName(QStringLiteral("pnlCalendario"));
    auto* columna = new QVBoxLayout(calendario);
    columna->setContentsMargins(0, 0, 0, 0);
    columna->setSpacing(2);
    columna->addWidget(pcCalendario, 1);
    columna->addWidget(lblAviso);
    columna->addWidget(pnlEspera);
    columna->addWidget(lblFuenteClima);
    fila->addWidget(calendario, 1);
    setCentralWidget(centro);
    // Where the commands say what they did (the file an export wrote).
    statusBar()->setObjectName(QStringLiteral("sbEstado"));

    // Restored, the window is centred with a 990 x 643 client area; it opens maximised.
    resize(990, 643);
    if (const QScreen* pantalla = QGuiApplication::primaryScreen()) {
        QRect marco(QPoint(0, 0), size());
        marco.moveCenter(pantalla->availableGeometry().center());
        move(marco.topLeft());
    }
    setWindowState(windowState() | Qt::WindowMaximized);
}

TfrmMainPlan::~TfrmMainPlan() {
    // A request under way would answer into a window that is gone.
    if (FPeticion)
        FPeticion->cancel();
    if (FPlanificando)
        QApplication::restoreOverrideCursor();
    // cdsPredicciones and cdsBalance go before the child controls that show them; the grid and
    // the chart forget them when they announce it, so no order is kept here.
    if (frmMainPlan == this)
        frmMainPlan = nullptr;
}

void TfrmMainPlan::CrearCinta() {
    for (const char* nombre : {"planificar", "exportar", "imprimir"}) {
        // Stored ready to draw (mainwindow.cmake).
        const QString base = QStringLiteral(":/mainwindow/") + QLatin1String(nombre);
        ImageList16.add(QPixmap::fromImage(widgets::readReadyImage(base + QStringLiteral("16"))));
        ImageList32.add(QPixmap::fromImage(widgets::readReadyImage(base + QStringLiteral("32"))));
    }
    dxRibbon1 = new widgets::RibbonBar(this);
    dxRibbon1->setObjectName(QStringLiteral("dxRibbon1"));
    const int opciones = dxRibbon1->addTab(QStringLiteral("Opciones"));
    widgets::RibbonGroup* calculo = dxRibbon1->addGroup(opciones, QStringLiteral("Cálculo"));

    btnPlanificar = calculo->addLargeButton(
        QStringLiteral("Planificar"), QIcon(ImageList32.pixmap(0)), QStringLiteral("Planificar"));
    dxBarLargeButton1 = calculo->addLargeButton(
        QStringLiteral("Exportar"), QIcon(ImageList32.pixmap(1)), QStringLiteral("Exportar"));
    QIcon imprimir(ImageList32.pixmap(2));
    imprimir.addPixmap(ImageList16.pixmap(2));
    dxBarLargeButton2 =
        calculo->addLargeButton(QStringLiteral("Imprimir"), imprimir, QStringLiteral("Imprimir"));
    btnPlanificar->setObjectName(QStringLiteral("btnPlanificar"));
    dxBarLargeButton1->setObjectName(QStringLiteral("dxBarLargeButton1"));
    dxBarLargeButton2->setObjectName(QStringLiteral("dxBarLargeButton2"));
    TApplication::Conectar(btnPlanificar, &QToolButton::clicked, this,
                           [this] { btnPlanificarClick(); });
    TApplication::Conectar(dxBarLargeButton1, &QToolButton::clicked, this,
                           [this] { dxBarLargeButton1Click(); });
    TApplication::Conectar(dxBarLargeButton2, &QToolButton::clicked, this,
                           [this] { dxBarLargeButton2Click(); });
    CrearAtajos();
    setMenuWidget(dxRibbon1);
}

void TfrmMainPlan::CrearAtajos() {
    // The three commands from the keyboard: the key of each program that does the same (F5
    // computes again, Ctrl+P prints, as the preview's own Ctrl+P does), and Alt with the
    // command's first letter, as a menu would offer it. A shortcut presses the button, so a
    // disabled button (a request under way) ignores it as it ignores a click.
    const struct {
        QToolButton* boton;
        QList<QKeySequence> teclas;
    } atajos[] = {
        {btnPlanificar, {QKeySequence(Qt::Key_F5), QKeySequence(Qt::ALT | Qt::Key_P)}},
        {dxBarLargeButton1,
         {QKeySequence(Qt::CTRL | Qt::Key_E), QKeySequence(Qt::ALT | Qt::Key_E)}},
        {dxBarLargeButton2, {QKeySequence(QKeySequence::Print), QKeySequence(Qt::ALT | Qt::Key_I)}},
    };
    for (const auto& a : atajos) {
        for (const QKeySequence& tecla : a.teclas) {
            auto* atajo = new QShortcut(tecla, this);
            QToolButton* boton = a.boton;
            connect(atajo, &QShortcut::activated, boton, [boton] { boton->click(); });
        }
        // The hint names the first key, as the preview's buttons do.
        a.boton->setToolTip(QStringLiteral("%1 (%2)").arg(
            a.boton->toolTip(), a.teclas.constFirst().toString(QKeySequence::NativeText)));
    }
}

void TfrmMainPlan::CrearEntrada() {
    QWidget* caja = CrearPanelDeEntrada();
    CrearCajasDelLote(caja);
    CrearSelectores(caja);
    CrearFechaDeSiembra(caja);
    CrearHumedadYMetodo(caja);
    sbEntrada->setWidget(caja);
}

QWidget* TfrmMainPlan::CrearPanelDeEntrada() {
    pnlEntrada = new QWidget(this);
    pnlEntrada->setObjectName(QStringLiteral("pnlEntrada"));
    pnlEntrada->setFixedWidth(AnchoPanel);
    auto* marco = new QHBoxLayout(pnlEntrada);
    marco->setContentsMargins(0, 0, 0, 0);
    sbEntrada = new QScrollArea(pnlEntrada);
    sbEntrada->setObjectName(QStringLiteral("sbEntrada"));
    sbEntrada->setFrameShape(QFrame::NoFrame);
    // No stop of its own on the way through the inputs: it scrolls to the input Tab reaches.
    sbEntrada->setFocusPolicy(Qt::NoFocus);
    sbEntrada->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    marco->addWidget(sbEntrada);

    // Created inside the scroll box so that its labels are measured in the window's font.
    auto* caja = new QWidget(sbEntrada);
    caja->setObjectName(QStringLiteral("sbEntradaContenido"));
    caja->setFixedSize(AnchoPanel, 448);
    return caja;
}

void TfrmMainPlan::CrearCajasDelLote(QWidget* caja) {
    lblLote = Etiqueta(caja, "lblLote", QStringLiteral("Lote / Parcela / Siembra"), 16, 11);
    txtLote = new QLineEdit(caja);
    txtLote->setObjectName(QStringLiteral("txtLote"));
    txtLote->setValidator(new widgets::UpperCaseValidator(txtLote));
    txtLote->setToolTip(
        QStringLiteral("Es la siembra dentro de un lote a modelar para la "
                       "generación de un calendario de riegos completo."));
    Colocar(txtLote, 16, 32, 226);

    lblSuperficie = Etiqueta(caja, "lblSuperficie", QStringLiteral("Superficie (ha)"), 16, 59);
    txtSuperficie = new widgets::CurrencyEdit(caja);
    txtSuperficie->setObjectName(QStringLiteral("txtSuperficie"));
    txtSuperficie->setDisplayFormat("###0.00");
    txtSuperficie->setLimits(0, MaximaSuperficie);
    txtSuperficie->setToolTip(QStringLiteral("Superficie de la siembra a planificar (ha)."));
    Colocar(txtSuperficie, 91, 59, 151);
    AlLado(lblSuperficie, 59);

    lblGasto = Etiqueta(caja, "lblGasto", QStringLiteral("Gasto (lps)"), 16, 86);
    txtGasto = new widgets::CurrencyEdit(caja);
    txtGasto->setObjectName(QStringLiteral("txtGasto"));
    txtGasto->setDisplayFormat("###0.00");
    txtGasto->setLimits(0, MaximoGasto);
    txtGasto->setToolTip(
        QStringLiteral("Gasto de riego a utilizar a nivel parcelario expresado "
                       "en L s-1 o m3 s-1"));
    Colocar(txtGasto, 91, 86, 151);
    AlLado(lblGasto, 86);
}

void TfrmMainPlan::CrearFechaDeSiembra(QWidget* caja) {
    lblFechaSiembra = Etiqueta(caja, "lblFechaSiembra", QStringLiteral("F. de siembra"), 16, 269);
    const QString pistaFecha =
        QStringLiteral("Para el caso de nogal se considera a partir del inicio de la brotación");
    cmbMes = new widgets::ComboBox(caja);
    cmbMes->setObjectName(QStringLiteral("cmbMes"));
    cmbMes->addItems({QStringLiteral("Enero"), QStringLiteral("Febrero"), QStringLiteral("Marzo"),
                      QStringLiteral("Abril"), QStringLiteral("Mayo"), QStringLiteral("Junio"),
                      QStringLiteral("Julio"), QStringLiteral("Agosto"),
                      QStringLiteral("Septiembre"), QStringLiteral("Octubre"),
                      QStringLiteral("Noviembre"), QStringLiteral("Diciembre")});
    cmbMes->setCurrentIndex(0);
    cmbMes->setToolTip(pistaFecha);
    Colocar(cmbMes, 91, 269, 80);
    AlLado(lblFechaSiembra, 269);
    // The days follow the month however it changes: its drop-down, the arrow keys or the wheel.
    TApplication::Conectar(cmbMes, &widgets::ComboBox::closeUp, this,
                           [this] { cmbMesPropertiesCloseUp(); });
    TApplication::Conectar(cmbMes, &QComboBox::currentIndexChanged, this,
                           [this] { cmbMesPropertiesCloseUp(); });
    cmbDia = new widgets::ComboBox(caja);
    cmbDia->setObjectName(QStringLiteral("cmbDia"));
    cmbDia->setToolTip(pistaFecha);
    Colocar(cmbDia, 177, 269, 65);
}

void TfrmMainPlan::CrearHumedadYMetodo(QWidget* caja) {
    lblHumedad = Etiqueta(caja, "lblHumedad", QStringLiteral("Humedad de siembra (%HA)"), 16, 346);
    txtHumedad = new widgets::CurrencyEdit(caja);
    txtHumedad->setObjectName(QStringLiteral("txtHumedad"));
    txtHumedad->setDisplayFormat("0");
    txtHumedad->setLimits(0, 100);
    txtHumedad->setValue(100);
    txtHumedad->setToolTip(
        QStringLiteral("Humedad promedio del suelo al inicio de la brotación "
                       "expresada en porcentaje (0-100%)."));
    Colocar(txtHumedad, 162, 346, 80);
    AlLado(lblHumedad, 346);

    rgMetodo = new widgets::RadioGroup(QStringLiteral("Método de cálculo"), caja);
    rgMetodo->setObjectName(QStringLiteral("rgMetodo"));
    rgMetodo->setItems(
        {QStringLiteral("Año"), QStringLiteral("Promedio"), QStringLiteral("Cambio climático")});
    rgMetodo->setGeometry(16, 373, 226, 67);
    rgMetodo->setItemIndex(0);
    TApplication::Conectar(rgMetodo, &widgets::RadioGroup::itemIndexChanged, this,
                           [this] { rgMetodoPropertiesChange(); });

    // The entry list sits over the right end of the group's top edge.
    cmbMetodo = new widgets::ComboBox(caja);
    cmbMetodo->setObjectName(QStringLiteral("cmbMetodo"));
    cmbMetodo->setDropDownSizeable(true);
    cmbMetodo->setToolTip(
        QStringLiteral("Se refiere al tipo de base de datos climática usada "
                       "para generar el plan de riegos "));
    Colocar(cmbMetodo, 177, 373, 65);
    cmbMetodo->raise();
    // Another year has other days in February; the list shown while the entries are refilled is
    // rebuilt once they are in.
    // Inside the group, right of its items: the entry in words, whole (the box shows seven
    // letters of a scenario's name, and "5" says nothing of years).
    lblMetodo = new QLabel(caja);
    lblMetodo->setObjectName(QStringLiteral("lblMetodo"));
    lblMetodo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblMetodo->setWordWrap(true);
    lblMetodo->setGeometry(128, 403, 110, 34);
    lblMetodo->setForegroundRole(QPalette::PlaceholderText);
    TApplication::Conectar(cmbMetodo, &QComboBox::currentIndexChanged, this, [this] {
        DescribirMetodo();
        if (FLlenandoMetodo)
            return;
        if (const int i = rgMetodo->itemIndex(); i >= 0 && i < int(std::size(FEntradaDelMetodo)))
            FEntradaDelMetodo[i] = cmbMetodo->currentText();
        cmbMesPropertiesCloseUp();
    });
}

void TfrmMainPlan::CrearSelectores(QWidget* caja) {
    struct TSelector {
        widgets::DBLookupComboBox*& combo;
        const char* nombre;
        QLabel*& label;
        const char* nombreEtiqueta;
        QString texto;
        bool arriba;  // the label stands on its own line above the box
        int labelTop, left, top, width;
        data::DataSource* fuente;
        const char* clave;
        const char* lista;
        QString pista;
    };
    const TSelector selectores[] = {
        {cmbCultivo, "cmbCultivo", lblCultivo, "lblCultivo", QStringLiteral("Cultivo"), false, 109,
         57, 109, 185, &FDatos.FuenteDeDatos("dsCultivo"), "ID_CULTIVO", "NOMBRE",
         QStringLiteral("Cultivo al cual se le planificará el riego")},
        {cmbTipo, "cmbTipo", lblTipo, "lblTipo", QStringLiteral("Tipo"), false, 135, 57, 135, 185,
         &FDatos.FuenteDeDatos("dsTipo"), "ID_TIPO", "TIPO",
         QStringLiteral("Se refiere al ciclo del cultivo (plantas, joven y adulto) asociado a un "
                        "sistema de riego")},
        {cmbSuelos, "cmbSuelos", lblSuelo, "lblSuelo", QStringLiteral("Suelo"), false, 160, 57, 160,
         185, &FDatos.FuenteDeDatos("dsSuelo"), "ID_SUELO", "NOMBRE",
         QStringLiteral("Se refiere a la textura de la parcela a planificar considerando un "
                        "perfil de suelo homogéneo")},
        {cmbEstado, "cmbEstado", lblEstado, "lblEstado", QStringLiteral("Estado"), true, 185, 16,
         207, 226, &FDatos.FuenteDeDatos("dsEstado"), "ID_ESTADO", "NOMBRE",
         QStringLiteral("Zona de riego donde se encuentra ubicada la parcela. La nomenclatura  "
                        "corresponde a la utilizada por la CONAGUA")},
        {cmbEstacion, "cmbEstacion", lblEstacion, "lblEstacion", QStringLiteral("Estación"), true,
         229, 16, 246, 226, &FDatos.FuenteDeDatos("dsEstacion"), "ID_ESTACION", "NOMBRE",
         QStringLiteral("Estación climática más cercana a la parcela, puede ser automática, "
                        "semiautomática o manual")},
        {cmbSubsistema, "cmbSubsistema", lblSubsistema, "lblSubsistema",
         QStringLiteral("Subsistema de riego"), true, 296, 16, 319, 226,
         &FDatos.FuenteDeDatos("dsSubsistema"), "ID_SUBSISTEMA", "NOMBRE",
         QStringLiteral("Es una variante de cualquiera de los tres sistemas de riego más "
                        "comunes ")},
    };
    for (const TSelector& s : selectores) {
        s.label = Etiqueta(caja, s.nombreEtiqueta, s.texto, 16, s.labelTop);
        if (!s.arriba)
            AlLado(s.label, s.top);
        s.combo = new widgets::DBLookupComboBox(caja);
        s.combo->setObjectName(QLatin1String(s.nombre));
        s.combo->setUpperCase(true);
        s.combo->setDropDownSizeable(s.combo->objectName() != QLatin1String("cmbSuelos"));
        s.combo->setListSource(s.fuente, s.clave, s.lista);
        s.combo->setToolTip(s.pista);
        Colocar(s.combo, s.left, s.top, s.width);
    }
}

void TfrmMainPlan::CrearCalendario() {
    using values::FieldType;
    cdsPrediccionesNUMERO_RIEGO =
        &cdsPredicciones.addField(Campo("NUMERO_RIEGO", FieldType::Integer, 0, false));
    cdsPrediccionesFECHA_RIEGO =
        &cdsPredicciones.addField(Campo("FECHA_RIEGO", FieldType::DateTime, 0, false));
    cdsPrediccionesLAMINA =
        &cdsPredicciones.addField(Campo("LAMINA", FieldType::Double, 0, false, "#,##0.00"));
    cdsPrediccionesLAMINA_BRUTA =
        &cdsPredicciones.addField(Campo("LAMINA_BRUTA", FieldType::Double, 0, true, "#,##0.00"));
    cdsPrediccionesTIEMPO =
        &cdsPredicciones.addField(Campo("TIEMPO", FieldType::Double, 0, true, "#,##0.00"));
    cdsPrediccionesDGCA =
        &cdsPredicciones.addField(Campo("DGCA", FieldType::Double, 0, false, "#,##0.00"));
    cdsPrediccionesETAPA = &cdsPredicciones.addField(Campo("ETAPA", FieldType::String, 51, false));
    cdsPrediccionesMENSAJE =
        &cdsPredicciones.addField(Campo("MENSAJE", FieldType::String, 256, false));
    // The weather the server planned with, in its own column; a server from before it sends
    // none, and the field stays empty.
    values::FieldDef fuente = Campo("FUENTE_CLIMA", FieldType::String, 256, false);
    fuente.required = false;
    cdsPrediccionesFUENTE_CLIMA = &cdsPredicciones.addField(fuente);

    // The same names, types and order as the server method's parameters.
    wire::getPlanMethod().declare(cdsPredicciones.params());

    dspPlan = std::make_unique<remote::ServerMethodProvider>(FDatos.MetodoDelServidor("ssmPlan"));
    dspPlanEscenario = std::make_unique<remote::ServerMethodProvider>(
        FDatos.MetodoDelServidor("ssmPlanEscenario"));
    cdsPredicciones.onCalcFields = [this](data::Dataset& ds) { cdsPrediccionesCalcFields(ds); };

    cxGrid1 = new widgets::DBGrid(this);
    cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
    // The potato's development is counted in P-days (Sands et al. 1979), not in degree-days: the
    // column keeps its caption, and its hints say what its figures are.
    const bool papa = FDatos.Nombre().compare(QLatin1String("TovePapa"), Qt::CaseInsensitive) == 0;
    const QString unidadDelDesarrollo =
        papa ? QStringLiteral("(en papa, días P de Sands et al. 1979, no °C)") : QString();
    using widgets::ColumnKind;
    using widgets::SummaryKind;
    cxGrid1->setColumns({
        {QStringLiteral("cxGrid1DBTableView1NUMERO_RIEGO"),
         "NUMERO_RIEGO",
         QStringLiteral("No. de riego"),
         {},
         -1,
         ColumnKind::Integer,
         false,
         SummaryKind::Count},
        {QStringLiteral("cxGrid1DBTableView1FECHA_RIEGO"),
         "FECHA_RIEGO",
         QStringLiteral("Fecha"),
         {},
         60,
         ColumnKind::Date,
         false,
         SummaryKind::None},
        {QStringLiteral("cxGrid1DBTableView1LAMINA"), "LAMINA", QStringLiteral("Lamina neta (cm)"),
         QStringLiteral("Representa el requerimiento del agua en el cultivo o el déficit del "
                        "suelo expresado en cm"),
         91, ColumnKind::Number, false, SummaryKind::Sum},
        {QStringLiteral("cxGrid1DBTableView1LAMINA_BRUTA"), "LAMINA_BRUTA",
         QStringLiteral("Lamina bruta (cm)"),
         QStringLiteral("Cantidad de agua aplicada a una siembra expresada en cm "), 95,
         ColumnKind::Number, false, SummaryKind::Sum},
        {QStringLiteral("cxGrid1DBTableView1TIEMPO"), "TIEMPO",
         QStringLiteral("Tiempo de riego (h)"),
         QStringLiteral("Tiempo necesario para aplicar una lámina bruta a una superficie de "
                        "siembra con un gasto de riego determinado "),
         98, ColumnKind::Number, false, SummaryKind::Sum},
        {QStringLiteral("cxGrid1DBTableView1DGCA"), "DGCA", QStringLiteral("GDA (°C)"),
         QStringLiteral("Es la suma de los grados días diarios a lo largo del desarrollo del "
                        "cultivo ") +
             unidadDelDesarrollo,
         57, ColumnKind::Number, false, SummaryKind::Max},
        {QStringLiteral("cxGrid1DBTableView1ETAPA"), "ETAPA", QStringLiteral("Etapa fenológica"),
         QStringLiteral("Es el nombre de los diferentes estados de desarrollo del cultivo a "
                        "partir del inicio de la brotación"),
         -1, ColumnKind::Text, true, SummaryKind::None},
    });
    // The footer's summaries say what they are.
    cxGrid1->setFooterHint(0, QStringLiteral("Número de riegos"));
    cxGrid1->setFooterHint(2, QStringLiteral("Lámina neta total (cm)"));
    cxGrid1->setFooterHint(3, QStringLiteral("Lámina bruta total (cm)"));
    cxGrid1->setFooterHint(4, QStringLiteral("Tiempo de riego total (h)"));
    cxGrid1->setFooterCaption(1, QStringLiteral("Totales"));
    cxGrid1->setFooterHint(5, papa ? QStringLiteral("Días P acumulados, el mayor del calendario")
                                   : QStringLiteral("Grados día acumulados, el mayor del "
                                                    "calendario (°C)"));
    // The stage takes the room left, so long stage names show whole.
    cxGrid1->horizontalHeader()->setStretchLastSection(true);
    cxGrid1->setFooterVisible(true);
    cxGrid1->setDataSource(&dsPredicciones);
    // A calendar without rows is a plan that needs no irrigation, not a missing one.
    cxGrid1->setEmptyText(
        QStringLiteral("Este plan no necesita riegos: la humedad de siembra y la lluvia cubren "
                       "lo que el cultivo consume en todo su ciclo."));
    // Tab leaves the grid for the next control instead of walking its cells: the arrows do that.
    cxGrid1->setTabKeyNavigation(false);

    // Under the calendar, when its times cannot be kept: what to check.
    lblAviso = new QLabel(this);
    lblAviso->setObjectName(QStringLiteral("lblAviso"));
    lblAviso->setWordWrap(true);
    lblAviso->setContentsMargins(4, 2, 4, 0);
    // Dark red through the palette: a style sheet would bring the style-sheet style into the
    // window for one colour.
    QPalette rojo = lblAviso->palette();
    rojo.setColor(QPalette::WindowText, QColor(0xa0, 0x00, 0x00));
    lblAviso->setPalette(rojo);
    lblAviso->hide();
    // A calendar closed (a new request, a failed one) takes its warning with it.
    cdsPredicciones.addListener([this](data::DatasetEvent e) {
        if (e == data::DatasetEvent::Closed)
            lblAviso->hide();
    });
    pnlEspera = new QWidget(this);
    pnlEspera->setObjectName(QStringLiteral("pnlEspera"));
    auto* espera = new QHBoxLayout(pnlEspera);
    espera->setContentsMargins(4, 2, 4, 2);
    auto* lblEspera = new QLabel(QStringLiteral("Calculando el calendario de riego…"), pnlEspera);
    lblEspera->setObjectName(QStringLiteral("lblEspera"));
    pbEspera = new QProgressBar(pnlEspera);
    pbEspera->setObjectName(QStringLiteral("pbEspera"));
    // No step count: the server says nothing of its progress.
    pbEspera->setRange(0, 0);
    pbEspera->setMaximumWidth(160);
    btnCancelar = new QPushButton(QStringLiteral("Cancelar"), pnlEspera);
    btnCancelar->setObjectName(QStringLiteral("btnCancelar"));
    espera->addWidget(lblEspera);
    espera->addWidget(pbEspera);
    espera->addWidget(btnCancelar);
    espera->addStretch(1);
    pnlEspera->hide();
    TApplication::Conectar(btnCancelar, &QPushButton::clicked, this,
                           [this] { btnCancelarClick(); });

    lblFuenteClima = new QLabel(this);
    lblFuenteClima->setObjectName(QStringLiteral("lblFuenteClima"));
    lblFuenteClima->setWordWrap(true);
    lblFuenteClima->setContentsMargins(4, 2, 4, 4);
}

void TfrmMainPlan::CrearReporte() {
    Q_INIT_RESOURCE(report);
    frxReport1 = std::make_unique<report::Report>();
    frxDBDataset1 =
        std::make_unique<report::DBDataset>(QStringLiteral("frxDBDataset1"), &dsPredicciones);
    frxDBDataset2 = std::make_unique<report::DBDataset>(QStringLiteral("frxDBDataset2"),
                                                        &FDatos.FuenteDeDatos("dsCultivo"));
    frxDBDataset2->setFieldAliases({QStringLiteral("ID=ID"), QStringLiteral("NOMBRE=NOMBRE"),
                                    QStringLiteral("REQUERIMIENTO=REQUERIMIENTO")});
    frxDBDataset3 = std::make_unique<report::DBDataset>(QStringLiteral("frxDBDataset3"),
                                                        &FDatos.FuenteDeDatos("dsTipo"));
    frxDBDataset4 = std::make_unique<report::DBDataset>(QStringLiteral("frxDBDataset4"),
                                                        &FDatos.FuenteDeDatos("dsSuelo"));
    frxDBDataset5 = std::make_unique<report::DBDataset>(QStringLiteral("frxDBDataset5"),
                                                        &FDatos.FuenteDeDatos("dsEstacion"));
    frxDBDataset6 = std::make_unique<report::DBDataset>(QStringLiteral("frxDBDataset6"),
                                                        &FDatos.FuenteDeDatos("dsSubsistema"));
    frxDBDataset7 =
        std::make_unique<report::DBDataset>(QStringLiteral("frxDBDataset7"), &dsBalance);
    for (report::DBDataset* d :
         {frxDBDataset1.get(), frxDBDataset2.get(), frxDBDataset3.get(), frxDBDataset4.get(),
          frxDBDataset5.get(), frxDBDataset6.get(), frxDBDataset7.get()})
        frxReport1->addDataset(d);
    // An error raised while the report is prepared reads as any other error of the program.
    report::setExceptionText(&TextoDeErrorDelInforme);
    // The engine's errors, without the names of the report's datasets.
    frxReport1->setErrorSink([](const QString& errores) {
        QStringList lineas;
        for (const QString& linea : errores.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            lineas << TApplication::ParaElUsuario(linea);
        TApplication::ShowException(QStringLiteral("No se pudo preparar el informe.\n") +
                                    lineas.join(QLatin1Char('\n')));
    });
}

QString TfrmMainPlan::TextoDeErrorDelInforme(const std::exception& e) {
    return TApplication::ParaElUsuario(e);
}

void TfrmMainPlan::CargarPlantillaDelInforme() {
    if (FPlantillaCargada)
        return;
    frxReport1->loadFromFile(PlantillaDelInforme);
    FPlantillaCargada = true;
}

void TfrmMainPlan::OrdenDeTabulacion() {
    QWidget* orden[] = {txtLote,
                        txtSuperficie,
                        txtGasto,
                        cmbCultivo,
                        cmbTipo,
                        cmbSuelos,
                        cmbEstado,
                        cmbEstacion,
                        cmbMes,
                        cmbDia,
                        cmbSubsistema,
                        txtHumedad,
                        rgMetodo->button(0),
                        cmbMetodo,
                        btnPlanificar,
                        dxBarLargeButton1,
                        dxBarLargeButton2,
                        cxGrid1};
    for (std::size_t i = 1; i < std::size(orden); ++i)
        setTabOrder(orden[i - 1], orden[i]);
}

void TfrmMainPlan::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Restoring a minimised window is no new showing.
    if (!event->spontaneous())
        FormShow();
}

void TfrmMainPlan::FormShow() {
    setWindowTitle(ApplicationVersionInfo()->Strings(QStringLiteral("FileDescription")) +
                   QLatin1Char(' ') +
                   ApplicationVersionInfo()->Strings(QStringLiteral("FileVersion")));
    rgMetodoPropertiesChange();
    cmbMesPropertiesCloseUp();
    // The window opens with the cursor in the first input, the lot.
    txtLote->setFocus();
}

void TfrmMainPlan::rgMetodoPropertiesChange() {
    FLlenandoMetodo = true;
    struct TFin {
        bool& bandera;
        ~TFin() { bandera = false; }
    } fin{FLlenandoMetodo};
    switch (rgMetodo->itemIndex()) {
        case 0:
            cmbMetodo->clear();
            for (int i = 1; i <= 10; ++i)
                cmbMetodo->addItem(QString::number(FReloj().year() - i));
            break;
        case 1:
            cmbMetodo->clear();
            for (int i = 2; i <= 10; ++i)
                cmbMetodo->addItem(QString::number(i));
            break;
        case 2: {
            // The server's scenarios by name, at once when they have been read, else once they
            // came. If the list cannot be read the entries stay empty and the failure reaches the
            // user.
            cmbMetodo->clear();
            if (const auto* escenarios = FDatos.Escenarios()) {
                for (const auto& e : *escenarios)
                    cmbMetodo->addItem(e.Nombre);
                break;
            }
            const QPointer<TfrmMainPlan> ventana(this);
            FDatos.PedirEscenarios([ventana](const std::exception_ptr& error) {
                if (!ventana || ventana->rgMetodo->itemIndex() != 2)
                    return;
                TApplication::Ejecutar([&] {
                    if (error)
                        std::rethrow_exception(error);
                    ventana->cmbMetodo->clear();
                    for (const auto& e : *ventana->FDatos.Escenarios())
                        ventana->cmbMetodo->addItem(e.Nombre);
                    ventana->cmbMetodo->setCurrentIndex(0);
                    ventana->cmbMesPropertiesCloseUp();
                });
            });
            return;
        }
        default:
            break;
    }
    // Back to a method, its entry is the one last picked there (the year chosen before a look
    // at "Promedio"); the first entry the first time.
    const int i = rgMetodo->itemIndex();
    const int previa = i >= 0 && i < int(std::size(FEntradaDelMetodo))
                           ? cmbMetodo->findText(FEntradaDelMetodo[i])
                           : -1;
    cmbMetodo->setCurrentIndex(std::max(previa, 0));
    cmbMesPropertiesCloseUp();
    DescribirMetodo();
}

void TfrmMainPlan::DescribirMetodo() {
    const QString entrada = cmbMetodo->currentText();
    QString texto;
    if (!entrada.isEmpty()) {
        switch (rgMetodo->itemIndex()) {
            case 0:
                texto = QStringLiteral("Clima del año %1").arg(entrada);
                break;
            case 1:
                texto = QStringLiteral("Promedio de los últimos %1 años").arg(entrada);
                break;
            case 2:
                texto = entrada;
                break;
            default:
                break;
        }
    }
    lblMetodo->setText(texto);
    lblMetodo->setToolTip(texto);
}

std::size_t TfrmMainPlan::EscenarioElegido() const {
    const int i = cmbMetodo->currentIndex();
    const auto* escenarios = FDatos.Escenarios();
    if (escenarios == nullptr || i < 0 || static_cast<std::size_t>(i) >= escenarios->size())
        throw formats::ConvertError(
            "No hay un escenario climático elegido: la lista de escenarios "
            "del servidor está vacía");
    return static_cast<std::size_t>(i);
}

int TfrmMainPlan::AnioDelMetodo() const {
    // A scenario's calendar is dated in the scenario's own year, so the day list and the sowing
    // date work as for a real year.
    if (rgMetodo->itemIndex() == 2)
        return (*FDatos.Escenarios())[EscenarioElegido()].Anio;
    return formats::strToInt(cmbMetodo->currentText().toStdString());
}

namespace {

// The year of a method entry, when it is one.
std::optional<int> AnioDe(const QString& entrada) {
    try {
        const int anio = formats::strToInt(entrada.toStdString());
        if (anio >= 1 && anio <= 9999)
            return anio;
    } catch (const formats::ConvertError&) {
    }
    return std::nullopt;
}

QString NombreDelMes(int mes) {
    static const char* const meses[] = {"enero",      "febrero", "marzo",     "abril",
                                        "mayo",       "junio",   "julio",     "agosto",
                                        "septiembre", "octubre", "noviembre", "diciembre"};
    return QString::fromLatin1(meses[mes - 1]);
}

QString Numero(const char* formato, double valor) {
    return QString::fromStdString(formats::formatFloat(formato, valor));
}

// The server's weather notice after a caption "Clima:" of our own: without its own "Clima:"
// or leading "Clima", its first letter in upper case ("Diario modelado a partir de ...").
QString SinRotuloDeClima(QString fuente) {
    // Both prefixes are six characters long.
    if (fuente.startsWith(QStringLiteral("Clima:")) || fuente.startsWith(QStringLiteral("Clima ")))
        fuente = fuente.mid(6).trimmed();
    if (!fuente.isEmpty())
        fuente[0] = fuente[0].toUpper();
    return fuente;
}

QString NombreDelMetodo(const widgets::RadioGroup& grupo) {
    return grupo.itemIndex() >= 0 ? grupo.button(grupo.itemIndex())->text()
                                  : QStringLiteral("Método de cálculo");
}

}  // namespace

bool TfrmMainPlan::MetodoEnviable() const {
    if (rgMetodo->itemIndex() == 2) {
        const int i = cmbMetodo->currentIndex();
        const auto* escenarios = FDatos.Escenarios();
        return escenarios != nullptr && i >= 0 && static_cast<std::size_t>(i) < escenarios->size();
    }
    return AnioDe(cmbMetodo->currentText()).has_value();
}

void TfrmMainPlan::ComprobarEntradas() const {
    // The cursor goes to the input to correct, its text selected, before the message shows: the
    // message box gives the focus back there when it closes.
    QWidget* control = nullptr;
    auto error = [&control](const QString& texto) {
        if (control != nullptr) {
            control->setFocus(Qt::OtherFocusReason);
            if (auto* caja = qobject_cast<QLineEdit*>(control))
                caja->selectAll();
        }
        throw TErrorDeEntrada(texto.toStdString());
    };
    const QString entrada = cmbMetodo->currentText();
    control = cmbMetodo;
    if (!MetodoEnviable() && rgMetodo->itemIndex() == 2)
        error(
            QStringLiteral("No hay un escenario climático elegido: la lista de escenarios del "
                           "servidor está vacía."));
    if (!MetodoEnviable())
        error(QStringLiteral("La entrada «%1» de «%2» no se puede calcular: elija otra entrada "
                             "u otro método de cálculo.")
                  .arg(entrada, NombreDelMetodo(*rgMetodo)));
    int dia = 0;
    control = cmbDia;
    try {
        dia = formats::strToInt(cmbDia->currentText().toStdString());
    } catch (const formats::ConvertError&) {
        error(QStringLiteral("Elija el día de siembra."));
    }
    const int mes = cmbMes->currentIndex() + 1;
    if (const int anio = AnioDelMetodo(); dia < 1 || dia > formats::daysInMonth(anio, mes))
        error(QStringLiteral("El %1 de %2 no existe en el año %3: elija otro día de siembra.")
                  .arg(dia)
                  .arg(NombreDelMes(mes))
                  .arg(anio));
    control = txtSuperficie;
    if (!(txtSuperficie->value() > 0))
        error(QStringLiteral("La superficie debe ser mayor que cero."));
    control = txtGasto;
    if (!(txtGasto->value() > 0))
        error(QStringLiteral("El gasto debe ser mayor que cero."));
    control = cmbSubsistema;
    if (const std::optional<double> maximo = FDatos.EficienciaMaxima(); maximo && !(*maximo > 0))
        error(QStringLiteral("El subsistema de riego «%1» no tiene una eficiencia máxima mayor que "
                             "cero: elija otro subsistema.")
                  .arg(FDatos.NombreDelSubsistema()));
}

void TfrmMainPlan::cmbMesPropertiesCloseUp() {
    // The day picked stays, or becomes the month's last when the month is shorter (31 March to
    // 28 February); the first fill starts on the 1st.
    const int elegido = cmbDia->currentIndex() + 1;
    // An entry that can be sent has its year; any other has the days of a common year (year 1).
    const int anio = MetodoEnviable() ? AnioDelMetodo() : 1;
    const int dias = formats::daysInMonth(anio, cmbMes->currentIndex() + 1);
    if (cmbDia->count() == dias && elegido >= 1)
        return;
    const QSignalBlocker bloqueo(cmbDia);
    cmbDia->clear();
    for (int dia = 1; dia <= dias; ++dia)
        cmbDia->addItem(QString::number(dia));
    cmbDia->setCurrentIndex(std::clamp(elegido, 1, dias) - 1);
}

void TfrmMainPlan::HabilitarCinta(bool habilitada) {
    for (QToolButton* boton : {btnPlanificar, dxBarLargeButton1, dxBarLargeButton2})
        boton->setEnabled(habilitada);
}

void TfrmMainPlan::btnPlanificarClick() {
    // One request at a time: the ribbon is disabled while one is under way, and this holds too
    // when a click was already queued.
    if (FPlanificando)
        return;
    ComprobarEntradas();
    const int anio = AnioDelMetodo();
    const std::string escenario = rgMetodo->itemIndex() == 2
                                      ? (*FDatos.Escenarios())[EscenarioElegido()].Clave
                                      : std::string();
    const int mes = cmbMes->currentIndex() + 1;
    const int dia = formats::strToInt(cmbDia->currentText().toStdString());
    const formats::DateTime fechaSiembra = formats::encodeDate(anio, mes, dia);

    cdsPredicciones.close();
    cdsBalance.close();
    FEscenario = escenario;
    FClima = escenario.empty()
                 ? QString()
                 : QStringLiteral("Escenario climático: %1 (modelado; línea base 1991-2020)")
                       .arg((*FDatos.Escenarios())[EscenarioElegido()].Nombre);
    lblFuenteClima->clear();
    values::Params& params = cdsPredicciones.params();
    params.paramByName("idTipo").setAsString(FDatos.IdDelTipo());
    params.paramByName("idEstacion").setAsString(FDatos.IdDeLaEstacion());
    params.paramByName("fechaSiembra").setAsDateTime(fechaSiembra);
    params.paramByName("ha").setAsFloat(FDatos.AguaDisponible());
    params.paramByName("humedad").setAsFloat(txtHumedad->value());

    // What this calendar is computed for, as the printout names it.
    FFechaDeSiembra = QStringLiteral("%1 de %2").arg(dia).arg(NombreDelMes(mes));
    switch (rgMetodo->itemIndex()) {
        case 0:
            FFechaDeSiembra += QStringLiteral(" de %1").arg(anio);
            FMetodoDelPlan = QStringLiteral("Año %1").arg(anio);
            break;
        case 1:
            // The calendar of an average year has no year of its own.
            FFechaDeSiembra += QStringLiteral(" de un año promedio");
            FMetodoDelPlan = QStringLiteral("Promedio de %1 años").arg(anio);
            break;
        default:
            FFechaDeSiembra += QStringLiteral(" de %1").arg(anio);
            FMetodoDelPlan =
                NombreDelMetodo(*rgMetodo) + QStringLiteral(": ") + cmbMetodo->currentText();
            break;
    }
    FHumedadDelPlan = Numero("0", txtHumedad->value()) + QStringLiteral(" % de HA");

    FPlanificando = true;
    HabilitarCinta(false);
    pnlEspera->show();
    // The pointer with an hourglass beside it: the program works and still takes clicks.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    FPeticion = FProveedorDelCalendario->fetch(
        params, [this](const values::Packet& filas, const std::exception_ptr& error) {
            FPeticion.reset();
            TApplication::Ejecutar([&] {
                if (error) {
                    FinDelPlan();
                    std::rethrow_exception(error);
                }
                try {
                    cdsPredicciones.openWith(filas);
                } catch (...) {
                    FinDelPlan();
                    throw;
                }
                AbrirBalance();
            });
        });
}

void TfrmMainPlan::btnCancelarClick() {
    if (!FPlanificando)
        return;
    if (FPeticion)
        FPeticion->cancel();
    FPeticion.reset();
    cdsPredicciones.close();
    cdsBalance.close();
    lblFuenteClima->clear();
    FinDelPlan();
}

void TfrmMainPlan::FinDelPlan() {
    if (!FPlanificando)
        return;
    FPlanificando = false;
    QApplication::restoreOverrideCursor();
    pnlEspera->hide();
    HabilitarCinta(true);
}

QString TfrmMainPlan::FuenteDelClima() const {
    if (!cdsPredicciones.active() || cdsPredicciones.recordCount() == 0)
        return {};
    // The server names the weather it planned with in a column of its own.
    const values::Value& valor = cdsPredicciones.valueAt(0, cdsPrediccionesFUENTE_CLIMA->index());
    const auto* fuente = std::get_if<std::string>(&valor);
    // A scenario's calendar names its scenario when the server says nothing of its weather.
    if (fuente == nullptr || fuente->empty())
        return FClima;
    return QString::fromStdString(*fuente).trimmed();
}

void TfrmMainPlan::MostrarFuenteDelClima() {
    QString fuente = FuenteDelClima();
    // A calendar without rows carries no message, but it was planned with a weather too.
    if (fuente.isEmpty() && cdsPredicciones.active())
        fuente = QStringLiteral("Clima de «%1» en la estación %2.")
                     .arg(FMetodoDelPlan, FDatos.NombreDeLaEstacion());
    lblFuenteClima->setText(fuente);
    MostrarAvisoDelTiempo();
}

QString TfrmMainPlan::AvisoDelTiempo() {
    // An irrigation that lasts longer than the days to the next one cannot be given with this
    // flow: the area or the flow is wrong (100 000 ha at 0.5 l/s is 8.7 million hours), and the
    // calendar would be followed in vain. The last irrigation is held to the interval before it.
    if (!cdsPredicciones.active() || cdsPredicciones.recordCount() == 0)
        return {};
    const int fecha = cdsPrediccionesFECHA_RIEGO->index();
    const auto dia = [&](int fila) {
        const auto* v = std::get_if<double>(&cdsPredicciones.valueAt(fila, fecha));
        return v != nullptr ? *v : 0.0;
    };
    const int filas = cdsPredicciones.recordCount();
    int fila = 0;
    for (cdsPredicciones.first(); !cdsPredicciones.eof(); cdsPredicciones.next(), ++fila) {
        const int otra = fila + 1 < filas ? fila + 1 : fila - 1;
        const double dias = otra >= 0 ? std::abs(dia(otra) - dia(fila)) : 0;
        const double horas = cdsPrediccionesTIEMPO->asFloat();
        if (dias > 0 && horas > dias * 24) {
            return QStringLiteral(
                       "Aviso: el riego %1 dura %2 h (%3 días) y el intervalo entre "
                       "riegos es de %4 días: con %5 l/s no se alcanza a regar %6 ha. "
                       "Revise la superficie y el gasto.")
                .arg(cdsPrediccionesNUMERO_RIEGO->asInteger())
                .arg(Numero("#,##0.00", horas), Numero("#,##0.0", horas / 24), Numero("0", dias),
                     txtGasto->text(), txtSuperficie->text());
        }
    }
    return {};
}

void TfrmMainPlan::MostrarAvisoDelTiempo() {
    const QString aviso = AvisoDelTiempo();
    lblAviso->setText(aviso);
    lblAviso->setVisible(!aviso.isEmpty());
}

remote::Connection::CallHandle TfrmMainPlan::TProveedorMetodo::fetch(const values::Params& params,
                                                                     Delivered done) {
    if (FClave.empty())
        return FMetodoAnio->fetch(params, std::move(done));
    FMetodoEscenario->method().params().paramByName("escenario").setAsString(FClave);
    return FMetodoEscenario->fetch(params, std::move(done));
}

void TfrmMainPlan::cdsPrediccionesCalcFields(data::Dataset&) {
    if (const std::optional<double> maximo = FDatos.EficienciaMaxima();
        !cdsPrediccionesLAMINA->isNull() && maximo)
        cdsPrediccionesLAMINA_BRUTA->setAsFloat(
            formats::checkedDivide(cdsPrediccionesLAMINA->asFloat(), *maximo / 100));
    // One centimetre over one hectare is 100 000 litres, an hour 3 600 seconds.
    cdsPrediccionesTIEMPO->setAsFloat(
        formats::checkedDivide(cdsPrediccionesLAMINA_BRUTA->asFloat() * txtSuperficie->value(),
                               txtGasto->value()) *
        27.77777777777778);
}

QStringList TfrmMainPlan::DescripcionDelPlan() const {
    // The lines of the printout's title block, in its order, and the weather it was planned with.
    QStringList lineas = {
        QStringLiteral("Lote: ") + txtLote->text(),
        QStringLiteral("Superficie: %1 ha").arg(txtSuperficie->text()),
        QStringLiteral("Gasto: %1 l/s").arg(txtGasto->text()),
        QStringLiteral("Cultivo: ") + FDatos.NombreDelCultivo(),
        QStringLiteral("Tipo: ") + FDatos.NombreDelTipo(),
        QStringLiteral("Suelo: ") + FDatos.NombreDelSuelo(),
        QStringLiteral("Estado: ") + FDatos.NombreDelEstado(),
        QStringLiteral("Estación: ") + FDatos.NombreDeLaEstacion(),
        QStringLiteral("Subsistema de riego: ") + FDatos.NombreDelSubsistema(),
        QStringLiteral("Fecha de siembra: ") + FFechaDeSiembra,
        QStringLiteral("Humedad de siembra: ") + FHumedadDelPlan,
        QStringLiteral("Método de cálculo: ") + FMetodoDelPlan,
    };
    if (!FClima.isEmpty())
        lineas << FClima;
    if (const QString fuente = SinRotuloDeClima(FuenteDelClima()); !fuente.isEmpty())
        lineas << QStringLiteral("Clima: ") + fuente;
    return lineas;
}

void TfrmMainPlan::dxBarLargeButton1Click() {
    // Without a calendar the workbook would hold only the headings.
    if (!cdsPredicciones.active())
        throw TErrorDeEntrada("Primero planifique un calendario.");
    // The first time, a name after the lot (or the printout's title) in the user's documents;
    // later the name last confirmed, as the dialog keeps it.
    TSaveDialog& dialogo = FDatos.DialogoDeExcel();
    if (dialogo.FileName.isEmpty()) {
        QString nombre = txtLote->text().trimmed();
        // Characters no file name takes on one system or another.
        nombre.replace(QRegularExpression(QStringLiteral("[\\\\/:*?\"<>|]+")), QStringLiteral("-"));
        if (nombre.isEmpty())
            nombre = QStringLiteral("Calendario de riego");
        QString carpeta = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (carpeta.isEmpty() || !QDir(carpeta).exists())
            carpeta = QDir::homePath();
        dialogo.FileName = QDir(carpeta).filePath(nombre + QStringLiteral(".xls"));
    }
    // The workbook says what field and choice its calendar is for, as the printout does.
    const QString archivo = Exportar(FDatos, *cxGrid1, &cdsBalance, DescripcionDelPlan());
    // Saying where it went: nothing else shows that the file was written.
    if (!archivo.isEmpty())
        statusBar()->showMessage(
            QStringLiteral("Calendario guardado en %1").arg(QDir::toNativeSeparators(archivo)),
            15000);
}

void TfrmMainPlan::PrepararTotalesDelInforme() {
    int riegos = 0;
    double neta = 0, bruta = 0, horas = 0;
    for (cdsPredicciones.first(); !cdsPredicciones.eof(); cdsPredicciones.next()) {
        ++riegos;
        neta += cdsPrediccionesLAMINA->asFloat();
        bruta += cdsPrediccionesLAMINA_BRUTA->asFloat();
        horas += cdsPrediccionesTIEMPO->asFloat();
    }
    frxReport1->setScriptVariable(QStringLiteral("TotalRiegos"), QString::number(riegos));
    frxReport1->setScriptVariable(QStringLiteral("TotalLaminaNeta"), Numero("#,##0.00", neta));
    frxReport1->setScriptVariable(QStringLiteral("TotalLaminaBruta"), Numero("#,##0.00", bruta));
    frxReport1->setScriptVariable(QStringLiteral("TotalTiempo"), Numero("#,##0.00", horas));
}

void TfrmMainPlan::dxBarLargeButton2Click() {
    // Without a calendar there is nothing to print; the report would ask the server itself with
    // inputs the user never confirmed.
    if (!cdsPredicciones.active())
        throw TErrorDeEntrada("Primero planifique un calendario.");
    // The rows are printed with the area and flow of now: they must still divide.
    if (!(txtSuperficie->value() > 0))
        throw TErrorDeEntrada("La superficie debe ser mayor que cero.");
    if (!(txtGasto->value() > 0))
        throw TErrorDeEntrada("El gasto debe ser mayor que cero.");
    CargarPlantillaDelInforme();
    frxReport1->setScriptVariable(QStringLiteral("Lote"), txtLote->text());
    frxReport1->setScriptVariable(QStringLiteral("Superficie"), txtSuperficie->text());
    frxReport1->setScriptVariable(QStringLiteral("Gasto"), txtGasto->text());
    frxReport1->setScriptVariable(QStringLiteral("Clima"), FClima);
    frxReport1->setScriptVariable(QStringLiteral("Estado"), FDatos.NombreDelEstado());
    frxReport1->setScriptVariable(QStringLiteral("FechaSiembra"), FFechaDeSiembra);
    frxReport1->setScriptVariable(QStringLiteral("Humedad"), FHumedadDelPlan);
    frxReport1->setScriptVariable(QStringLiteral("Metodo"), FMetodoDelPlan);
    frxReport1->setScriptVariable(QStringLiteral("FuenteClima"),
                                  SinRotuloDeClima(FuenteDelClima()));
    PrepararTotalesDelInforme();
    if (frxReport1->prepareReport(true))
        Graficos().MostrarVistaPrevia(*frxReport1, this, &TextoDeErrorDelInforme);
}
