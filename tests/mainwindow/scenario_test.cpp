// "Cambio climático" against the real planning server: the server's scenarios in the method list,
// a calendar for every scenario at two stations, and the printed calendar naming the scenario.
#include <QApplication>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "fixture.h"
#include "formats/formats.h"
#include "report/page.h"
#include "report/report.h"
#include "udmdataplan.h"
#include "widgets/combobox.h"
#include "widgets/currencyedit.h"
#include "widgets/dblookupcombobox.h"
#include "widgets/radiogroup.h"

namespace {

TEST_F(MainWindow, ClimateChangePlansEveryScenarioAtTwoStations) {
    showWindow(QDate(2026, 6, 1));
    txtSuperficie()->setText(QStringLiteral("10"));
    emit txtSuperficie()->editingFinished();
    txtGasto()->setText(QStringLiteral("60"));
    emit txtGasto()->editingFinished();
    // The station with that number, through the state and station selectors.
    auto chooseStation = [&](int id) {
        for (int e = 0; e < dmData->Catalogo("cdsEstado").recordCount(); ++e) {
            pick(cmbEstado(), e);
            for (int s = 0; s < dmData->Catalogo("cdsEstacion").recordCount(); ++s) {
                const auto& v = dmData->Catalogo("cdsEstacion")
                                    .valueAt(s, dmData->Campo("cdsEstacionID_ESTACION")->index());
                if (std::get<std::int32_t>(v) == id) {
                    pick(cmbEstacion(), s);
                    return true;
                }
            }
        }
        return false;
    };
    rgMetodo()->button(2)->click();
    waitForTheScenarios();
    ASSERT_NE(dmData->Escenarios(), nullptr);
    const auto& escenarios = *dmData->Escenarios();
    ASSERT_EQ(escenarios.size(), 7u);
    ASSERT_EQ(cmbMetodo()->count(), 7);
    for (const int station : {76382, 76692}) {  // Torreón, Veracruz
        ASSERT_TRUE(chooseStation(station)) << station;
        for (int i = 0; i < cmbMetodo()->count(); ++i) {
            const auto& e = escenarios[static_cast<std::size_t>(i)];
            SCOPED_TRACE(e.Nombre.toStdString() + " at " + std::to_string(station));
            pick(cmbMetodo(), i);
            cmbMes()->setCurrentIndex(2);
            openAndCloseMonths();
            pick(cmbDia(), QStringLiteral("15"));
            press(btnPlanificar());
            ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
            ASSERT_GT(rows(), 0);
            const data::Dataset& cds = frm->Calendario();
            // Dated from the sowing day in the scenario's year, with the scenario named.
            const double first =
                std::get<double>(cds.valueAt(0, cds.fieldByName("FECHA_RIEGO").index()));
            EXPECT_GE(first, formats::encodeDate(e.Anio, 3, 15));
            EXPECT_LT(first, formats::encodeDate(e.Anio + 1, 1, 1));
            const QString mensaje = QString::fromStdString(
                std::get<std::string>(cds.valueAt(0, cds.fieldByName("MENSAJE").index())));
            EXPECT_TRUE(mensaje.contains(QStringLiteral("escenario ") + e.Nombre))
                << mensaje.toStdString();
            EXPECT_NE(footer("LAMINA"), QStringLiteral(""));
            EXPECT_NE(cell(0, "TIEMPO"), QStringLiteral(""));
            // The balance tab shows the same scenario season, from the sowing day on.
            ASSERT_GT(frm->BalanceDiario().recordCount(), 0);
            EXPECT_EQ(std::get<double>(frm->BalanceDiario().valueAt(0, 0)),
                      formats::encodeDate(e.Anio, 3, 15));
        }
    }

    // The printed calendar says which scenario it is for; a plan of a year says nothing of it.
    QString printed;
    frm->Informe().setPreviewHandler([&](report::Report& r, QWidget*) {
        const report::PageItem* item = r.page(0).find(QStringLiteral("MemoClima"));
        printed = item != nullptr ? item->text : QStringLiteral("(missing)");
    });
    press(dxBarLargeButton2());
    EXPECT_EQ(
        printed,
        QStringLiteral("Escenario climático: SSP5-8.5 2081-2100 (modelado; línea base 1991-2020)"));
    rgMetodo()->button(0)->click();
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    press(dxBarLargeButton2());
    EXPECT_EQ(printed, QStringLiteral(""));
}

TEST_F(MainWindow, ClimateChangeRequestCarriesTheScenarioKey) {
    showWindow(QDate(2026, 6, 1));
    rgMetodo()->button(2)->click();
    waitForTheScenarios();
    pick(cmbMetodo(), QStringLiteral("SSP2-4.5 2041-2060"));
    // Through the window's own provider, which picks GetPlanEscenario for a scenario.
    txtSuperficie()->setText(QStringLiteral("10"));
    txtGasto()->setText(QStringLiteral("60"));
    emit txtGasto()->editingFinished();
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    EXPECT_EQ(
        dmData->MetodoDelServidor("ssmPlanEscenario").params().paramByName("escenario").asString(),
        "SSP245-2041-2060");
    EXPECT_EQ(dmData->MetodoDelServidor("ssmPlanEscenario")
                  .params()
                  .paramByName("FechaSiembra")
                  .asFloat(),
              formats::encodeDate(2050, 1, 1));
    EXPECT_GT(rows(), 0);
    EXPECT_EQ(dmData->MetodoDelServidor("ssmBalanceEscenario")
                  .params()
                  .paramByName("escenario")
                  .asString(),
              "SSP245-2041-2060");
    EXPECT_GT(frm->BalanceDiario().recordCount(), 0);
    // Back to a year: GetPlan and GetBalance again, without a key.
    rgMetodo()->button(0)->click();
    dmData->MetodoDelServidor("ssmPlanEscenario").params().paramByName("escenario").clear();
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    EXPECT_EQ(
        dmData->MetodoDelServidor("ssmPlanEscenario").params().paramByName("escenario").asString(),
        "");
    EXPECT_EQ(dmData->MetodoDelServidor("ssmPlan").params().paramByName("FechaSiembra").asFloat(),
              formats::encodeDate(2025, 1, 1));
}

// The printout reads as Spanish of Mexico from the first line to the balance page, for each method
// and its weather notice, as pdftotext reads the PDF the preview would print: no English word of
// the engine, the server or the template, and the degrees with their sign.
TEST_F(MainWindow, ThePrintoutOfEveryMethodHasNoEnglishWord) {
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    QTemporaryDir dir;
    QString text;
    frm->Informe().setPreviewHandler([&](report::Report& r, QWidget*) {
        const QString pdf = dir.filePath(QStringLiteral("plan.pdf"));
        r.exportToPdf(pdf);
        QProcess p;
        p.start(pdftotext, {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        p.waitForFinished(30000);
        // Each caption beside its value, in one line of words.
        text = QString::fromUtf8(p.readAllStandardOutput()).simplified();
    });
    showWindow(QDate(2026, 6, 1));
    txtLote()->setText(QStringLiteral("Norte"));
    txtSuperficie()->setText(QStringLiteral("10"));
    emit txtSuperficie()->editingFinished();
    txtGasto()->setText(QStringLiteral("60"));
    emit txtGasto()->editingFinished();
    // Words that an English engine, server or template would print here.
    const QRegularExpression english(QStringLiteral(
        "\\b(Page|of|Total|Totals|Date|Time|Climate|Scenario|Year|Average|Irrigation|Depth|"
        "Stage|Soil|Crop|Station|Lot|Area|Flow|Method|Moisture|the|and|from|modelled|observed|"
        "not|daily|rain|AM|PM|Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec|Monday|Sunday)\\b"));
    const struct {
        int method;
        const char* entry;
        const char* sowing;  // as the title block names it
    } cases[] = {
        {0, "2024", "Fecha de siembra: 15 de marzo de 2024"},
        {1, "5", "Fecha de siembra: 15 de marzo de un año promedio"},
        {2, "SSP5-8.5 2041-2060", "Fecha de siembra: 15 de marzo de 2050"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        rgMetodo()->button(c.method)->click();
        pick(cmbMetodo(), QString::fromUtf8(c.entry));
        cmbMes()->setCurrentIndex(2);
        pick(cmbDia(), QStringLiteral("15"));
        press(btnPlanificar());
        ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
        ASSERT_GT(rows(), 0);
        text.clear();
        press(dxBarLargeButton2());
        ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
        ASSERT_FALSE(text.isEmpty());
        const QRegularExpressionMatch m = english.match(text);
        EXPECT_FALSE(m.hasMatch()) << m.captured().toStdString() << " in:\n" << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Página 1")));
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.sowing))) << text.toStdString();
        // One "Clima:" caption, its notice after it; degrees as °C, never a bare C.
        EXPECT_EQ(text.count(QStringLiteral("Clima:")), 1) << text.toStdString();
        EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("\\d C\\b"))))
            << text.toStdString();
    }
}

}  // namespace
