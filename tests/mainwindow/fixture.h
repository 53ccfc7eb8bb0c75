#pragma once
// A fresh main window per test over the shared data module, with the messages the application
// would show captured, and providers that stand in for the server or watch what it is sent.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "remote/asyncprovider.h"
#include "ufrmmainplan.h"  // declares the classes of its controls

class TdmData;
namespace charts {
class BalanceChartPanel;
}
// The data module the suite's windows show: one per test program, connected at its start
// (dmsession.cpp, or the Windows client's main).
extern TdmData* dmData;

// A calendar row as the server sends it.
struct PlanRow {
    int numero;
    double fecha;
    std::optional<double> lamina;
    double dgca;
    const char* etapa;
};

// Answers with fixed rows, from the event loop as a server's answer comes; counts the requests.
class FixedPlan final : public remote::AsyncProvider {
public:
    explicit FixedPlan(std::vector<PlanRow> rows);
    remote::Connection::CallHandle fetch(const values::Params& params, Delivered done) override;
    // The rows it answers with.
    values::Packet rows() const;

    int requests = 0;
    // The busy pointer was up when the request was made.
    bool hourglassShown = false;
    // Runs while the request is under way, as the user's clicks would arrive; the answer comes
    // after the events it posts.
    std::function<void()> whileAsked;
    // The weather notice every row's message ends with.
    std::string notice = "Clima diario modelado a partir de las normales 1991-2020 de la OMM.";

private:
    std::vector<PlanRow> m_rows;
};

// Passes the request on and keeps what was sent.
class RecordingProvider final : public remote::AsyncProvider {
public:
    explicit RecordingProvider(remote::AsyncProvider& inner) : m_inner(inner) {}
    remote::Connection::CallHandle fetch(const values::Params& params, Delivered done) override;

    struct Sent {
        std::string idTipo, idEstacion;
        double fechaSiembra = 0, ha = 0, humedad = 0;
    };
    std::vector<Sent> sent;

private:
    remote::AsyncProvider& m_inner;
};

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Shows the window (which fills its lists), the current year taken from today when given.
    void showWindow(std::optional<QDate> today = std::nullopt);
    // What the user's pick in a selector does: the entry is activated.
    static void pick(QComboBox* box, int index);
    static void pick(QComboBox* box, const QString& text);
    // Opens and closes the month drop-down, as a click on it and a click elsewhere do.
    void openAndCloseMonths();
    // Presses a ribbon button with the mouse, and waits for the end of the plan request it may
    // have started.
    void press(QToolButton* button);
    // Runs the event loop until no plan request is under way (a minute at most).
    void waitForThePlan();
    // Runs the event loop until the method list holds the server's scenarios, or a message came.
    void waitForTheScenarios();
    // Types the area and the flow, as the user leaves each box.
    void setBoxes(const char* area, const char* flow);
    // Presses "Planificar" with the current soil changed, for that request only, into one whose
    // wilting point lies above its field capacity: its available water is negative, and the
    // server refuses the request.
    void planWithARefusedSoil();
    // Sets the current subsystem's MAXIMO in memory for one test (restored in TearDown).
    void setMaximo(std::optional<double> value);
    // Grid text of a row and a column named after its field.
    QString cell(int row, const char* field) const;
    QString footer(const char* field) const;
    int rows() const;

    // The window's controls that the tests use, found by their object names.
    widgets::RibbonBar* dxRibbon1() const;
    QToolButton* btnPlanificar() const;
    QToolButton* dxBarLargeButton1() const;
    QToolButton* dxBarLargeButton2() const;
    QWidget* pnlEntrada() const;
    QScrollArea* sbEntrada() const;
    QLineEdit* txtLote() const;
    widgets::CurrencyEdit* txtSuperficie() const;
    widgets::CurrencyEdit* txtGasto() const;
    widgets::DBLookupComboBox* cmbCultivo() const;
    widgets::DBLookupComboBox* cmbTipo() const;
    widgets::DBLookupComboBox* cmbSuelos() const;
    widgets::DBLookupComboBox* cmbEstado() const;
    widgets::DBLookupComboBox* cmbEstacion() const;
    widgets::ComboBox* cmbMes() const;
    widgets::ComboBox* cmbDia() const;
    widgets::DBLookupComboBox* cmbSubsistema() const;
    widgets::CurrencyEdit* txtHumedad() const;
    widgets::RadioGroup* rgMetodo() const;
    widgets::ComboBox* cmbMetodo() const;
    QLabel* lblLote() const;
    QLabel* lblSuperficie() const;
    QLabel* lblGasto() const;
    QLabel* lblCultivo() const;
    QLabel* lblTipo() const;
    QLabel* lblSuelo() const;
    QLabel* lblEstado() const;
    QLabel* lblEstacion() const;
    QLabel* lblFechaSiembra() const;
    QLabel* lblSubsistema() const;
    QLabel* lblHumedad() const;
    widgets::DBGrid* cxGrid1() const;
    QLabel* lblFuenteClima() const;
    QTabWidget* pcCalendario() const;
    charts::BalanceChartPanel* pnlBalance() const;

    std::unique_ptr<TfrmMainPlan> frm;
    QStringList shown;  // the messages the application showed

private:
    std::optional<std::optional<double>> m_savedMaximo;
};
