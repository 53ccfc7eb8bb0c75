// The windows on a real X display (Xvfb): the main window with a calendar from the real server,
// the splash while the user chooses, the preview of the printout. Run by the mainwindow_xvfb test;
// with TOVENAL_SCREENSHOTS_DIR set, the pictures are saved there (docs/ holds the last ones).
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "fixture.h"
#include "report/preview.h"
#include "report/report.h"
#include "ufrmsplash.h"
#include "widgets/combobox.h"
#include "widgets/currencyedit.h"
#include "widgets/dbgrid.h"
#include "widgets/radiogroup.h"

namespace {

class Screenshots : public MainWindow {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display (run by mainwindow_xvfb)";
        MainWindow::SetUp();
    }
    static void save(QWidget& w, const char* name) {
        const QString dir = qEnvironmentVariable("TOVENAL_SCREENSHOTS_DIR");
        const QPixmap picture = w.grab();
        EXPECT_FALSE(picture.isNull());
        if (!dir.isEmpty()) {
            EXPECT_TRUE(picture.save(QDir(dir).filePath(QString::fromLatin1(name))));
        }
    }
};

TEST_F(Screenshots, MainWindowSplashAndPreview) {
    showWindow();
    frm->showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
    txtLote()->setFocus();
    QTest::keyClicks(txtLote(), QStringLiteral("lote norte 3"));
    txtSuperficie()->setFocus();
    txtSuperficie()->selectAll();
    QTest::keyClicks(txtSuperficie(), QStringLiteral("12,5"));
    txtGasto()->setFocus();
    txtGasto()->selectAll();
    QTest::keyClicks(txtGasto(), QStringLiteral("80"));
    QTest::keyClick(txtGasto(), Qt::Key_Tab);
    EXPECT_EQ(txtSuperficie()->value(), 12.5);
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    ASSERT_GT(rows(), 0);
    QTest::qWait(50);
    // What a user sees on a real display: the calendar, its weather source, the ribbon usable.
    EXPECT_TRUE(cxGrid1()->isVisible());
    EXPECT_TRUE(lblFuenteClima()->isVisible());
    EXPECT_TRUE(lblFuenteClima()->text().contains(QStringLiteral("OMM")));
    EXPECT_TRUE(btnPlanificar()->isEnabled());
    save(*frm, "main-calendar.png");

    // The same plan's daily balance, its tab open.
    pcCalendario()->setCurrentIndex(1);
    QTest::qWait(100);
    save(*frm, "main-balance.png");
    pcCalendario()->setCurrentIndex(0);

    // The preview, at its opening size, with its whole toolbar.
    frm->Informe().setPreviewHandler([](report::Report& r, QWidget* parent) {
        report::PreviewWindow preview(r, parent);
        preview.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
        QTest::qWait(50);
        auto* bar = preview.findChild<QToolBar*>();
        ASSERT_NE(bar, nullptr);
        for (QAction* a : bar->actions())
            if (!a->isSeparator()) {
                EXPECT_TRUE(bar->widgetForAction(a)->isVisible()) << a->text().toStdString();
            }
        save(preview, "preview.png");
        // The printout's first page and its balance page, as pdftoppm draws the PDF.
        const QString dir = qEnvironmentVariable("TOVENAL_SCREENSHOTS_DIR");
        const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
        if (dir.isEmpty() || pdftoppm.isEmpty())
            return;
        QTemporaryDir tmp;
        const QString pdf = tmp.filePath(QStringLiteral("calendario.pdf"));
        r.exportToPdf(pdf);
        const auto page = [&](int number, int dpi, const char* name) {
            const QString base = tmp.filePath(QStringLiteral("pagina"));
            QProcess p;
            p.start(pdftoppm,
                    {QStringLiteral("-png"), QStringLiteral("-singlefile"), QStringLiteral("-r"),
                     QString::number(dpi), QStringLiteral("-f"), QString::number(number),
                     QStringLiteral("-l"), QString::number(number), pdf, base});
            ASSERT_TRUE(p.waitForFinished(30000));
            const QString target = QDir(dir).filePath(QString::fromLatin1(name));
            QFile::remove(target);
            EXPECT_TRUE(QFile::copy(base + QStringLiteral(".png"), target));
        };
        page(1, 100, "report-page1.png");
        page(r.pageCount(), 80, "report-balance.png");
    });
    press(dxBarLargeButton2());
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();

    // A scenario's calendar: its name whole beside the method, and its weather under the grid.
    rgMetodo()->button(2)->click();
    waitForTheScenarios();
    pick(cmbMetodo(), QStringLiteral("SSP2-4.5 2041-2060"));
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    QTest::qWait(50);
    auto* metodo = frm->findChild<QLabel*>(QStringLiteral("lblMetodo"));
    ASSERT_NE(metodo, nullptr);
    EXPECT_EQ(metodo->text(), QStringLiteral("SSP2-4.5 2041-2060"));
    // Whole, and its text clear of the group's items.
    const QRect words =
        metodo->fontMetrics()
            .boundingRect(metodo->rect(), int(metodo->alignment()) | Qt::TextWordWrap,
                          metodo->text())
            .translated(metodo->pos());
    EXPECT_LE(words.height(), metodo->height());
    for (QAbstractButton* b : rgMetodo()->findChildren<QAbstractButton*>()) {
        const QRect item(b->mapTo(metodo->parentWidget(), QPoint(0, 0)),
                         QSize(b->sizeHint().width(), b->height()));
        EXPECT_FALSE(item.intersects(words)) << b->text().toStdString();
    }
    save(*frm, "scenario-calendar.png");

    // The export's file dialog, in Spanish, over the window.
    QTimer::singleShot(300, [] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            ADD_FAILURE() << "no file dialog";
            return;
        }
        QTest::qWait(200);
        save(*dialog, "export-dialog.png");
        dialog->reject();
    });
    press(dxBarLargeButton1());
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();

    // The splash as the user chooses the edition.
    TfrmSplash splash;
    splash.lblAyuda->show();
    splash.Mostrar();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
    QTest::qWait(50);
    save(splash, "splash-choice.png");
    splash.lblAyuda->hide();
    splash.Load(
        QStringLiteral("Imposible conectar con el servidor\nNo se pudo establecer la "
                       "conexión con localhost:8080"));
    QTest::qWait(50);
    save(splash, "splash-failure.png");
}

}  // namespace
