// "Exportar": the calendar grid saved through the program's own command, read back by xlrd.
#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <algorithm>

#include "../support/loopback.h"
#include "dmsession.h"
#include "fixture.h"
#include "udmdataplan.h"
#include "widgets/currencyedit.h"
#include "widgets/dbgrid.h"
#include "widgets/dblookupcombobox.h"

namespace {

constexpr int kText = 1, kNumber = 2, kDate = 3;

QJsonObject readBack(const QString& path) {
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(READ_XLS_SCRIPT), path});
    EXPECT_TRUE(reader.waitForFinished(30000));
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
}

class Export : public MainWindow {
protected:
    void SetUp() override {
        MainWindow::SetUp();
        ASSERT_TRUE(dir.isValid());
        TSaveDialog::Dialogo = [this](TSaveDialog& dialog) {
            proposed << dialog.FileName;
            if (answer.isEmpty()) {
                return false;
            }
            dialog.FileName = answer;
            return true;
        };
    }
    void TearDown() override {
        TSaveDialog::Dialogo = nullptr;
        MainWindow::TearDown();
    }
    void exportAs(const QString& name) {
        answer = name;
        press(dxBarLargeButton1());
    }

    QTemporaryDir dir;
    QString answer;
    QStringList proposed;
};

TEST_F(Export, RealCalendarKeepsCaptionsTypesRowsAndFooter) {
    showWindow();
    txtLote()->setText(QStringLiteral("Lote 3"));
    txtSuperficie()->setText(QStringLiteral("12.5"));
    txtGasto()->setText(QStringLiteral("80"));
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(QLatin1Char('\n')).toStdString();
    const int n = rows();
    ASSERT_GT(n, 0);

    // Another extension is replaced; the sheet is named after the final file, and the window
    // says where it went.
    exportAs(dir.filePath(QStringLiteral("Lote 3.csv")));
    ASSERT_TRUE(shown.isEmpty()) << shown.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(frm->statusBar()->currentMessage(),
              QStringLiteral("Calendario guardado en ") +
                  QDir::toNativeSeparators(dir.filePath(QStringLiteral("Lote 3.xls"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("Lote 3.csv"))));
    const QJsonObject book = readBack(dir.filePath(QStringLiteral("Lote 3.xls")));
    EXPECT_EQ(book[QStringLiteral("sheets")].toArray().at(0).toString(), QStringLiteral("Lote 3"));
    EXPECT_EQ(book[QStringLiteral("datemode")].toInt(), 0);

    const QJsonArray cells = book[QStringLiteral("cells")].toArray();
    ASSERT_GT(cells.size(), n + 3);  // header, the rows, the footer, a blank row, the notes
    const QStringList captions = {
        QStringLiteral("No. de riego"),        QStringLiteral("Fecha"),
        QStringLiteral("Lamina neta (cm)"),    QStringLiteral("Lamina bruta (cm)"),
        QStringLiteral("Tiempo de riego (h)"), QStringLiteral("GDA (°C)"),
        QStringLiteral("Etapa fenológica")};
    const QJsonArray header = cells.at(0).toArray();
    ASSERT_EQ(header.size(), captions.size());
    for (int c = 0; c < captions.size(); ++c) {
        EXPECT_EQ(header.at(c).toArray().at(1).toString(), captions[c]);
    }
    const char* fields[] = {"NUMERO_RIEGO", "FECHA_RIEGO", "LAMINA",
                            "LAMINA_BRUTA", "TIEMPO",      "DGCA"};
    double lamina = 0, horas = 0;
    for (int r = 0; r < n; ++r) {
        const QJsonArray row = cells.at(r + 1).toArray();
        EXPECT_EQ(row.at(0).toArray().at(1).toDouble(), r + 1);
        EXPECT_EQ(row.at(1).toArray().at(0).toInt(), kDate);
        for (int c : {0, 2, 3, 4, 5}) {
            EXPECT_EQ(row.at(c).toArray().at(0).toInt(), kNumber) << fields[c];
            // The cell holds the value the grid shows, not a rounded text of it.
            const double v = row.at(c).toArray().at(1).toDouble();
            EXPECT_EQ(c == 0 ? QString::number(v) : QString::number(v, 'f', 2),
                      cell(r, fields[c]).remove(QLatin1Char(',')));
        }
        EXPECT_EQ(row.at(6).toArray().at(0).toInt(), kText);
        EXPECT_EQ(row.at(6).toArray().at(1).toString(), cell(r, "ETAPA"));
        EXPECT_EQ(row.at(6).toArray().at(1).toString(), cell(r, "ETAPA").toUpper());
        lamina += row.at(2).toArray().at(1).toDouble();
        horas += row.at(4).toArray().at(1).toDouble();
    }
    const QJsonArray foot = cells.at(n + 1).toArray();
    EXPECT_EQ(foot.at(0).toArray().at(1).toDouble(), n);  // count of irrigations
    EXPECT_EQ(foot.at(1).toArray().at(0).toInt(), kText);
    EXPECT_EQ(foot.at(1).toArray().at(1).toString(), QStringLiteral("Totales"));
    EXPECT_NEAR(foot.at(2).toArray().at(1).toDouble(), lamina, 1e-9);
    // The hours of all the irrigations, as a number.
    EXPECT_EQ(foot.at(4).toArray().at(0).toInt(), kNumber);
    EXPECT_NEAR(foot.at(4).toArray().at(1).toDouble(), horas, 1e-6);
    EXPECT_GT(horas, 0);
    EXPECT_EQ(QString::number(foot.at(5).toArray().at(1).toDouble(), 'f', 2),
              footer("DGCA").remove(QLatin1Char(',')));

    // Under the table, after a blank row, what the calendar is for: the field and the choice.
    EXPECT_EQ(cells.at(n + 2).toArray().at(0).toArray().at(1).toString(), QString());
    QStringList notes;
    for (int r = n + 3; r < cells.size(); ++r)
        notes << cells.at(r).toArray().at(0).toArray().at(1).toString();
    const auto nombre = [](const char* campo) {
        return QString::fromStdString(dmData->Campo(campo)->asString());
    };
    for (const QString& line :
         {QStringLiteral("Lote: LOTE 3"),
          QStringLiteral("Superficie: %1 ha").arg(txtSuperficie()->text()),
          QStringLiteral("Gasto: %1 l/s").arg(txtGasto()->text()),
          QStringLiteral("Cultivo: ") + nombre("cdsCultivoNOMBRE"),
          QStringLiteral("Tipo: ") + nombre("cdsTipoNOMBRE"),
          QStringLiteral("Suelo: ") + nombre("cdsSueloNOMBRE"),
          QStringLiteral("Estación: ") + nombre("cdsEstacionNOMBRE"),
          QStringLiteral("Subsistema de riego: ") + nombre("cdsSubsistemaNOMBRE"),
          QStringLiteral("Fecha de siembra: 1 de enero de %1").arg(QDate::currentDate().year() - 1),
          QStringLiteral("Humedad de siembra: 100 % de HA"),
          QStringLiteral("Método de cálculo: Año %1").arg(QDate::currentDate().year() - 1)})
        EXPECT_TRUE(notes.contains(line)) << line.toStdString() << "\n"
                                          << notes.join(u'\n').toStdString();
    EXPECT_TRUE(notes.last().startsWith(QStringLiteral("Clima: "))) << notes.last().toStdString();

    // Columns as wide as their texts need, no less (the captions show whole) and no more: the
    // stage column, which takes the window's remaining width on screen, not 140 characters of it.
    const QJsonArray widths = book[QStringLiteral("widths")].toArray();
    ASSERT_EQ(widths.size(), captions.size());
    for (int c = 0; c < captions.size(); ++c)
        EXPECT_GE(widths.at(c).toInt(), (captions[c].size() + 1) * 256) << c;
    int longestStage = static_cast<int>(captions.last().size());
    for (int r = 0; r < n; ++r)
        longestStage = std::max(longestStage, static_cast<int>(cell(r, "ETAPA").size()));
    EXPECT_GT(widths.at(6).toInt(), 0);
    EXPECT_LE(widths.at(6).toInt(), (longestStage + 8) * 256);

    // The name confirmed last is proposed again, as it was typed.
    exportAs(QString());
    EXPECT_EQ(proposed.last(), dir.filePath(QStringLiteral("Lote 3.csv")));
}

// Without a calendar there is nothing to save: the window says so and asks for no file.
TEST_F(Export, BeforeAnyPlanAsksForNoFile) {
    showWindow();
    exportAs(dir.filePath(QStringLiteral("vacio")));
    EXPECT_EQ(shown, QStringList({QStringLiteral("Primero planifique un calendario.")}));
    EXPECT_TRUE(proposed.isEmpty());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(Export, ProposesTheLotsNameAndCancelWritesNothing) {
    showWindow();
    setBoxes("12.5", "80");
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(QLatin1Char('\n')).toStdString();
    // The first time the lot names the file, without what a file name cannot hold; later the
    // name confirmed last is proposed.
    txtLote()->setText(QStringLiteral("Norte 3/B: maíz"));
    dmData->DialogoDeExcel().FileName.clear();
    exportAs(QString());
    ASSERT_EQ(proposed.size(), 1);
    EXPECT_EQ(QFileInfo(proposed.last()).fileName(), QStringLiteral("NORTE 3-B- MAÍZ.xls"));
    EXPECT_TRUE(QFileInfo(proposed.last()).isAbsolute());
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_TRUE(frm->statusBar()->currentMessage().isEmpty());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    txtLote()->clear();
    dmData->DialogoDeExcel().FileName.clear();
    exportAs(QString());
    EXPECT_EQ(QFileInfo(proposed.last()).fileName(), QStringLiteral("Calendario de riego.xls"));
}

TEST_F(Export, AFolderThatCannotBeWrittenGivesOneErrorAndKeepsTheOldFile) {
    showWindow();
    setBoxes("12.5", "80");
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(QLatin1Char('\n')).toStdString();
    const QString old = dir.filePath(QStringLiteral("plan.xls"));
    {
        QFile f(old);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("previous workbook");
    }
    exportAs(dir.filePath(QStringLiteral("no/existe/plan.xls")));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("no/existe/plan.xls"))) << shown[0].toStdString();
    QFile f(old);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("previous workbook"));
    EXPECT_TRUE(frm->isEnabled());
}

}  // namespace

int main(int argc, char** argv) {
    return runWithDataModule(argc, argv, QString::fromLatin1(testnet::loopback(90)), "TovePapa");
}
