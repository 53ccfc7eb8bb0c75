// "Exportar" of a climate scenario's calendar: the workbook says which scenario it is for, read
// back by xlrd under the calendar's table.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QToolButton>

#include "dmsession.h"
#include "fixture.h"
#include "udmdataplan.h"
#include "widgets/combobox.h"
#include "widgets/currencyedit.h"
#include "widgets/radiogroup.h"

namespace {

class ScenarioExport : public MainWindow {
protected:
    void SetUp() override {
        MainWindow::SetUp();
        ASSERT_TRUE(dir.isValid());
        TSaveDialog::Dialogo = [this](TSaveDialog& dialog) {
            dialog.FileName = dir.filePath(QStringLiteral("escenario.xls"));
            return true;
        };
    }
    void TearDown() override {
        TSaveDialog::Dialogo = nullptr;
        MainWindow::TearDown();
    }
    QJsonArray exported() {
        press(dxBarLargeButton1());
        EXPECT_TRUE(shown.isEmpty()) << shown.join(QLatin1Char('\n')).toStdString();
        QProcess reader;
        reader.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(READ_XLS_SCRIPT), dir.filePath(QStringLiteral("escenario.xls"))});
        EXPECT_TRUE(reader.waitForFinished(30000));
        EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
        return QJsonDocument::fromJson(reader.readAllStandardOutput())
            .object()[QStringLiteral("cells")]
            .toArray();
    }
    QTemporaryDir dir;
};

TEST_F(ScenarioExport, TheWorkbookNamesTheScenarioUnderTheCalendar) {
    showWindow(QDate(2026, 6, 1));
    txtSuperficie()->setText(QStringLiteral("12.5"));
    txtGasto()->setText(QStringLiteral("80"));
    rgMetodo()->button(2)->click();
    waitForTheScenarios();
    pick(cmbMetodo(), QStringLiteral("SSP2-4.5 2081-2100"));
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(QLatin1Char('\n')).toStdString();
    const int n = rows();
    ASSERT_GT(n, 0);
    const QJsonArray cells = exported();
    ASSERT_GT(cells.size(), n + 3);  // header, the rows, the footer, a blank row, the notes
    EXPECT_EQ(cells.at(n + 1).toArray().at(0).toArray().at(1).toDouble(), n);  // the footer
    EXPECT_EQ(cells.at(n + 2).toArray().at(0).toArray().at(1).toString(), QString());
    const auto notes = [&](const QJsonArray& sheet, int rows) {
        QStringList lines;
        for (int r = rows + 3; r < sheet.size(); ++r) {
            EXPECT_EQ(sheet.at(r).toArray().at(0).toArray().at(0).toInt(), 1);  // text
            lines << sheet.at(r).toArray().at(0).toArray().at(1).toString();
        }
        return lines;
    };
    const QString scenario =
        QStringLiteral("Escenario climático: SSP2-4.5 2081-2100 (modelado; línea base 1991-2020)");
    QStringList lines = notes(cells, n);
    EXPECT_TRUE(lines.contains(scenario)) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(
        lines.contains(QStringLiteral("Método de cálculo: Cambio climático: SSP2-4.5 "
                                      "2081-2100")))
        << lines.join(u'\n').toStdString();

    // A plan of a year again: no scenario.
    rgMetodo()->button(0)->click();
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(QLatin1Char('\n')).toStdString();
    lines = notes(exported(), rows());
    EXPECT_FALSE(lines.isEmpty());
    EXPECT_FALSE(lines.contains(scenario));
}

}  // namespace
