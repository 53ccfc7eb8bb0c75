// The chart and the preview as the program reaches them: from their module, loaded from beside
// the program when first asked for. This test links what the program links (the main window's
// library, without the chart and the preview) and registers nothing.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <QApplication>
#include <QFile>
#include <QWidget>

#include <memory>

#include "data/dataset.h"
#include "graficos.h"
#include "report/report.h"

namespace {

bool QtChartsLoaded() {
#ifdef _WIN32
    return GetModuleHandleW(L"Qt6Charts.dll") != nullptr;
#else
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6Charts");
#endif
}

TEST(ModuloDeGraficos, ChartAndPreviewComeFromTheModuleLoadedWhenFirstAskedFor) {
    // Start-up's libraries (the main window's included) hold no Qt Charts.
    EXPECT_FALSE(QtChartsLoaded());
    const TGraficos& graficos = Graficos();
    EXPECT_TRUE(QtChartsLoaded());
    EXPECT_EQ(&Graficos(), &graficos);

    data::Dataset balance("cdsBalance");
    data::DataSource fuente(&balance);
    const std::unique_ptr<QWidget> panel(graficos.CrearPanelDeBalance(nullptr, &fuente));
    ASSERT_NE(panel, nullptr);
    EXPECT_STREQ(panel->metaObject()->className(), "charts::BalanceChartPanel");
    // Shown, the page builds its chart: Qt Charts at work inside the module.
    panel->resize(640, 400);
    panel->show();
    EXPECT_NE(panel->findChild<QWidget*>(QStringLiteral("chtBalance")), nullptr);

    // The module's preview reads the program's report: a report with a preview handler of its
    // own is handed to it, with the window given.
    report::Report informe;
    const report::Report* entregado = nullptr;
    QWidget* sobre = nullptr;
    informe.setPreviewHandler([&](report::Report& r, QWidget* padre) {
        entregado = &r;
        sobre = padre;
    });
    graficos.MostrarVistaPrevia(
        informe, panel.get(), [](const std::exception& e) { return QString::fromUtf8(e.what()); });
    EXPECT_EQ(entregado, &informe);
    EXPECT_EQ(sobre, panel.get());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
