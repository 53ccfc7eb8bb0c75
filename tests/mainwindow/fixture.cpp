#include "fixture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTabWidget>
#include <array>
#include <stdexcept>

#include "charts/balancechart.h"
#include "formats/formats.h"
#include "graficos.h"
#include "tapplication.h"
#include "udmdataplan.h"
#include "widgets/combobox.h"
#include "widgets/currencyedit.h"
#include "widgets/dbgrid.h"
#include "widgets/dblookupcombobox.h"
#include "widgets/radiogroup.h"
#include "widgets/ribbonbar.h"

TdmData* dmData = nullptr;

namespace {

values::FieldDef def(const char* name, values::FieldType type, int size = 0) {
    values::FieldDef d;
    d.name = name;
    d.type = type;
    d.size = size;
    return d;
}

// A control of the window by its object name; a test cannot go on without it.
template <class T>
T* control(const QObject& window, const char* name) {
    T* found = window.findChild<T*>(QLatin1String(name));
    if (found == nullptr)
        throw std::logic_error(std::string("the main window has no control ") + name);
    return found;
}

}  // namespace

FixedPlan::FixedPlan(std::vector<PlanRow> rows) : m_rows(std::move(rows)) {}

remote::Connection::CallHandle FixedPlan::fetch(const values::Params&, Delivered done) {
    ++requests;
    const QCursor* cursor = QApplication::overrideCursor();
    hourglassShown = cursor && cursor->shape() == Qt::BusyCursor;
    QTimer::singleShot(0, [this, done] {
        if (whileAsked)
            whileAsked();
        // Queued behind what whileAsked posted.
        QTimer::singleShot(0, [this, done] { done(rows(), nullptr); });
    });
    return std::make_shared<remote::Connection::Call>();
}

values::Packet FixedPlan::rows() const {
    values::Packet p;
    using values::FieldType;
    p.fields = {def("NUMERO_RIEGO", FieldType::Integer),    def("FECHA_RIEGO", FieldType::DateTime),
                def("LAMINA", FieldType::Double),           def("DGCA", FieldType::Double),
                def("ETAPA", FieldType::String, 51),        def("MENSAJE", FieldType::String, 256),
                def("FUENTE_CLIMA", FieldType::String, 256)};
    for (const PlanRow& r : m_rows) {
        values::Row row;
        row.values = {std::int32_t{r.numero},
                      r.fecha,
                      r.lamina ? values::Value(*r.lamina) : values::Value{},
                      r.dgca,
                      std::string(r.etapa),
                      std::string("Abatimiento alcanzado. " + notice),
                      notice};
        p.rows.push_back(std::move(row));
    }
    return p;
}

remote::Connection::CallHandle RecordingProvider::fetch(const values::Params& params,
                                                        Delivered done) {
    Sent s;
    s.idTipo = params.paramByName("idTipo").asString();
    s.idEstacion = params.paramByName("idEstacion").asString();
    const values::Value& fecha = params.paramByName("FechaSiembra").value();
    s.fechaSiembra = std::holds_alternative<double>(fecha) ? std::get<double>(fecha) : -1;
    s.ha = params.paramByName("ha").asFloat();
    s.humedad = params.paramByName("humedad").asFloat();
    sent.push_back(s);
    return m_inner.fetch(params, std::move(done));
}

void MainWindow::SetUp() {
    // Every test starts from the choice the program starts with: the first row of each catalogue.
    dmData->Catalogo("cdsSuelo").first();
    dmData->Catalogo("cdsCultivo").first();
    dmData->Catalogo("cdsEstado").first();
    TApplication::CapturaDeExcepciones = [this](const QString& text) { shown << text; };
    // The chart and the preview linked in, not loaded from the program's module.
    RegistrarGraficos(GraficosEnElProceso());
    frm = std::make_unique<TfrmMainPlan>(*dmData);
    frmMainPlan = frm.get();
}

void MainWindow::TearDown() {
    frm.reset();
    TApplication::CapturaDeExcepciones = nullptr;
    if (m_savedMaximo) {
        setMaximo(*m_savedMaximo);
        m_savedMaximo.reset();
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

void MainWindow::showWindow(std::optional<QDate> today) {
    if (today)
        frm->setReloj([d = *today] { return d; });
    frm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
}

void MainWindow::pick(QComboBox* box, int index) {
    box->setCurrentIndex(index);
    emit box->activated(index);
}

void MainWindow::pick(QComboBox* box, const QString& text) {
    const int index = box->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    pick(box, index);
}

void MainWindow::openAndCloseMonths() {
    cmbMes()->showPopup();
    cmbMes()->view()->window()->hide();
    QApplication::processEvents();
}

void MainWindow::press(QToolButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    QApplication::processEvents();
    waitForThePlan();
}

void MainWindow::waitForTheScenarios() {
    QDeadlineTimer deadline(30000);
    while (cmbMetodo()->count() == 0 && shown.isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

void MainWindow::waitForThePlan() {
    QDeadlineTimer deadline(60000);
    while (frm->Planificando() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_FALSE(frm->Planificando()) << "the plan request did not end";
    // What the end of the request showed (the weather line, the totals) is laid out by posted
    // events: the window as the user sees it once the request is over, not a moment before.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void MainWindow::setBoxes(const char* area, const char* flow) {
    txtSuperficie()->setText(QString::fromUtf8(area));
    emit txtSuperficie()->editingFinished();
    txtGasto()->setText(QString::fromUtf8(flow));
    emit txtGasto()->editingFinished();
}

void MainWindow::planWithARefusedSoil() {
    data::Dataset& suelos = dmData->Catalogo("cdsSuelo");
    data::Field* const textura[] = {dmData->Campo("cdsSueloARENA"),
                                    dmData->Campo("cdsSueloARCILLA"), dmData->Campo("cdsSueloMO"),
                                    dmData->Campo("cdsSueloDA")};
    auto setSoil = [&](const std::array<double, 4>& valores) {
        suelos.edit();
        for (std::size_t i = 0; i < valores.size(); ++i)
            textura[i]->setAsFloat(valores[i]);
        suelos.post();
    };
    std::array<double, 4> antes{};
    for (std::size_t i = 0; i < antes.size(); ++i)
        antes[i] = textura[i]->asFloat();
    setSoil({100, 0, 0, 2.3});  // sand, clay, organic matter, bulk density
    EXPECT_LT(dmData->Campo("cdsSueloHA")->asFloat(), 0);
    press(btnPlanificar());
    setSoil(antes);
}

void MainWindow::setMaximo(std::optional<double> value) {
    data::Field* maximo = dmData->Campo("cdsSubsistemaMAXIMO");
    if (!m_savedMaximo)
        m_savedMaximo = maximo->isNull() ? std::nullopt : std::optional(maximo->asFloat());
    dmData->Catalogo("cdsSubsistema").edit();
    if (value)
        maximo->setAsFloat(*value);
    else
        maximo->clear();
    dmData->Catalogo("cdsSubsistema").post();
}

QString MainWindow::cell(int row, const char* field) const {
    const auto& columns = cxGrid1()->gridColumns();
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].fieldName == field)
            return cxGrid1()->datasetModel()->displayText(row, static_cast<int>(i));
    ADD_FAILURE() << "no column for " << field;
    return {};
}

QString MainWindow::footer(const char* field) const {
    const auto& columns = cxGrid1()->gridColumns();
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].fieldName == field)
            return cxGrid1()->footerText(static_cast<int>(i));
    ADD_FAILURE() << "no column for " << field;
    return {};
}

int MainWindow::rows() const {
    return cxGrid1()->model()->rowCount();
}

widgets::RibbonBar* MainWindow::dxRibbon1() const {
    return control<widgets::RibbonBar>(*frm, "dxRibbon1");
}

QToolButton* MainWindow::btnPlanificar() const {
    return control<QToolButton>(*frm, "btnPlanificar");
}

QToolButton* MainWindow::dxBarLargeButton1() const {
    return control<QToolButton>(*frm, "dxBarLargeButton1");
}

QToolButton* MainWindow::dxBarLargeButton2() const {
    return control<QToolButton>(*frm, "dxBarLargeButton2");
}

QWidget* MainWindow::pnlEntrada() const {
    return control<QWidget>(*frm, "pnlEntrada");
}

QScrollArea* MainWindow::sbEntrada() const {
    return control<QScrollArea>(*frm, "sbEntrada");
}

QLineEdit* MainWindow::txtLote() const {
    return control<QLineEdit>(*frm, "txtLote");
}

widgets::CurrencyEdit* MainWindow::txtSuperficie() const {
    return control<widgets::CurrencyEdit>(*frm, "txtSuperficie");
}

widgets::CurrencyEdit* MainWindow::txtGasto() const {
    return control<widgets::CurrencyEdit>(*frm, "txtGasto");
}

widgets::DBLookupComboBox* MainWindow::cmbCultivo() const {
    return control<widgets::DBLookupComboBox>(*frm, "cmbCultivo");
}

widgets::DBLookupComboBox* MainWindow::cmbTipo() const {
    return control<widgets::DBLookupComboBox>(*frm, "cmbTipo");
}

widgets::DBLookupComboBox* MainWindow::cmbSuelos() const {
    return control<widgets::DBLookupComboBox>(*frm, "cmbSuelos");
}

widgets::DBLookupComboBox* MainWindow::cmbEstado() const {
    return control<widgets::DBLookupComboBox>(*frm, "cmbEstado");
}

widgets::DBLookupComboBox* MainWindow::cmbEstacion() const {
    return control<widgets::DBLookupComboBox>(*frm, "cmbEstacion");
}

widgets::ComboBox* MainWindow::cmbMes() const {
    return control<widgets::ComboBox>(*frm, "cmbMes");
}

widgets::ComboBox* MainWindow::cmbDia() const {
    return control<widgets::ComboBox>(*frm, "cmbDia");
}

widgets::DBLookupComboBox* MainWindow::cmbSubsistema() const {
    return control<widgets::DBLookupComboBox>(*frm, "cmbSubsistema");
}

widgets::CurrencyEdit* MainWindow::txtHumedad() const {
    return control<widgets::CurrencyEdit>(*frm, "txtHumedad");
}

widgets::RadioGroup* MainWindow::rgMetodo() const {
    return control<widgets::RadioGroup>(*frm, "rgMetodo");
}

widgets::ComboBox* MainWindow::cmbMetodo() const {
    return control<widgets::ComboBox>(*frm, "cmbMetodo");
}

QLabel* MainWindow::lblLote() const {
    return control<QLabel>(*frm, "lblLote");
}

QLabel* MainWindow::lblSuperficie() const {
    return control<QLabel>(*frm, "lblSuperficie");
}

QLabel* MainWindow::lblGasto() const {
    return control<QLabel>(*frm, "lblGasto");
}

QLabel* MainWindow::lblCultivo() const {
    return control<QLabel>(*frm, "lblCultivo");
}

QLabel* MainWindow::lblTipo() const {
    return control<QLabel>(*frm, "lblTipo");
}

QLabel* MainWindow::lblSuelo() const {
    return control<QLabel>(*frm, "lblSuelo");
}

QLabel* MainWindow::lblEstado() const {
    return control<QLabel>(*frm, "lblEstado");
}

QLabel* MainWindow::lblEstacion() const {
    return control<QLabel>(*frm, "lblEstacion");
}

QLabel* MainWindow::lblFechaSiembra() const {
    return control<QLabel>(*frm, "lblFechaSiembra");
}

QLabel* MainWindow::lblSubsistema() const {
    return control<QLabel>(*frm, "lblSubsistema");
}

QLabel* MainWindow::lblHumedad() const {
    return control<QLabel>(*frm, "lblHumedad");
}

widgets::DBGrid* MainWindow::cxGrid1() const {
    return control<widgets::DBGrid>(*frm, "cxGrid1");
}

QLabel* MainWindow::lblFuenteClima() const {
    return control<QLabel>(*frm, "lblFuenteClima");
}

QTabWidget* MainWindow::pcCalendario() const {
    return control<QTabWidget>(*frm, "pcCalendario");
}

charts::BalanceChartPanel* MainWindow::pnlBalance() const {
    auto* panel = qobject_cast<charts::BalanceChartPanel*>(frm->PanelDelBalance());
    EXPECT_NE(panel, nullptr) << "the balance page holds no charts::BalanceChartPanel";
    EXPECT_EQ(panel, control<charts::BalanceChartPanel>(*frm, "pnlBalance"));
    return panel;
}
