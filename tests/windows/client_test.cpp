// What a user does first with the Windows client, on Wine's real window system: the main window
// of the edition, a plan from the real server, the workbook export, the printed calendar as PDF,
// the balance chart, and its picture saved. The files go to TOVENAL_OUTPUT_DIR, where client.sh
// reads them back with the Linux readers (xlrd, pdftotext) and keeps the window's pictures.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "charts/balancechart.h"
#include "fixture.h"
#include "report/report.h"
#include "udmdataplan.h"
#include "widgets/currencyedit.h"
#include "widgets/dbgrid.h"
#include "widgets/dblookupcombobox.h"

namespace {

class WindowsClient : public MainWindow {
protected:
    void SetUp() override {
        out = QDir(qEnvironmentVariable("TOVENAL_OUTPUT_DIR"));
        ASSERT_FALSE(qEnvironmentVariable("TOVENAL_OUTPUT_DIR").isEmpty());
        ASSERT_TRUE(out.exists()) << out.path().toStdString();
        MainWindow::SetUp();
    }
    void TearDown() override {
        TSaveDialog::Dialogo = nullptr;
        charts::BalanceChartPanel::PedirArchivo = nullptr;
        MainWindow::TearDown();
    }
    void save(QWidget& w, const char* name) const {
        const QPixmap picture = w.grab();
        ASSERT_FALSE(picture.isNull());
        EXPECT_TRUE(picture.save(out.filePath(QString::fromLatin1(name))));
    }
    void write(const char* name, const QString& text) const {
        QFile f(out.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }

    QDir out;
};

TEST_F(WindowsClient, PlansExportsPrintsAndDrawsTheBalance) {
    frm->showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
    // The caption comes from the executable's version resource, read back by the program.
    EXPECT_EQ(frm->windowTitle(), QStringLiteral("Tovenal 1.0.0.0"));
    EXPECT_GT(cmbCultivo()->count(), 0);
    // Qt's own Spanish texts, deployed beside the program and found through its qt.conf.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancelar"));
    txtLote()->setText(QStringLiteral("lote norte 3"));
    setBoxes("12.5", "80");
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    const int n = rows();
    ASSERT_GT(n, 0);
    EXPECT_TRUE(lblFuenteClima()->text().contains(QStringLiteral("OMM")));
    QTest::qWait(50);
    save(*frm, "windows-main.png");

    // The workbook, under the name the save dialog is given.
    TSaveDialog::Dialogo = [&](TSaveDialog& dialog) {
        dialog.FileName = out.filePath(QStringLiteral("Lote norte 3.xls"));
        return true;
    };
    press(dxBarLargeButton1());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    EXPECT_TRUE(QFile::exists(out.filePath(QStringLiteral("Lote norte 3.xls"))));
    // The calendar's rows and the first one's date as the grid shows them, for the readers.
    write("rows.txt", QString::number(n) + u'\n' + cell(0, "FECHA_RIEGO") + u'\n');

    // The printout, as the preview would print it.
    bool printed = false;
    frm->Informe().setPreviewHandler([&](report::Report& r, QWidget*) {
        r.exportToPdf(out.filePath(QStringLiteral("calendario.pdf")));
        printed = true;
    });
    press(dxBarLargeButton2());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    EXPECT_TRUE(printed);

    // The balance chart, drawn by the Windows build.
    pcCalendario()->setCurrentIndex(1);
    QTest::qWait(100);
    charts::BalanceChartView* chart = pnlBalance()->chartView();
    ASSERT_TRUE(chart->isVisible());
    EXPECT_FALSE(chart->balance().empty());
    save(*frm, "windows-balance.png");

    // Its picture: PNG always; SVG only where Qt has QtSvg, and a reason where it does not.
    QString answer = out.filePath(QStringLiteral("balance"));
    charts::BalanceChartPanel::PedirArchivo = [&](QWidget*) { return answer; };
    press(pnlBalance()->saveButton());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    const QImage png(out.filePath(QStringLiteral("balance.png")));
    EXPECT_FALSE(png.isNull());
    EXPECT_EQ(png.size(), chart->size());
    answer = out.filePath(QStringLiteral("balance.svg"));
    press(pnlBalance()->saveButton());
#if TOVENAL_WINDOWS_SVG
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    EXPECT_TRUE(QFile::exists(answer));
#else
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("se compiló sin SVG"))) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].contains(QStringLiteral("guárdela como PNG")));
    EXPECT_FALSE(QFile::exists(answer));
    shown.clear();
#endif
}

}  // namespace
