// The preview window: navigation, zoom, PDF export, printing, page setup, and the error box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPrinter>
#include <QTimer>
#include <QToolBar>

#include "fixture.h"
#include "report/preview.h"

using namespace fixture;

namespace {

// Runs check on the first modal window that opens, then closes it.
void onModal(std::function<void(QWidget*)> check) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, check] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            check(w);
            w->close();
        }
    });
    timer->start(10);
}

class Preview : public ::testing::Test {
protected:
    PlanData data;
    QTemporaryDir dir;

    void SetUp() override { data.openPlan(PlanData::rows(100)); }
};

}  // namespace

TEST_F(Preview, NavigatesAndZooms) {
    Printout out(data);
    ASSERT_TRUE(out.print(QStringLiteral("L"), QStringLiteral("1.00"), QStringLiteral("2.00")));
    report::PreviewWindow window(out.report);
    window.show();
    QApplication::processEvents();
    EXPECT_TRUE(window.isModal());
    EXPECT_DOUBLE_EQ(window.zoom(), 1.0);
    EXPECT_EQ(window.currentPage(), 1);
    window.setZoom(2.0);
    window.setCurrentPage(3);
    QApplication::processEvents();
    EXPECT_EQ(window.currentPage(), 3);
    window.setCurrentPage(2);
    EXPECT_EQ(window.currentPage(), 2);
    window.setCurrentPage(99);
    EXPECT_EQ(window.currentPage(), 3);
    window.setCurrentPage(-4);
    EXPECT_EQ(window.currentPage(), 1);
    window.setZoom(100);
    EXPECT_DOUBLE_EQ(window.zoom(), 8.0);
    window.fitWholePage();
    EXPECT_LT(window.zoom(), 1.0);
    // A fit keeps the page shown, the last one too, and each page can be shown whole.
    for (int page : {3, 2, 1, 3}) {
        window.setZoom(2.0);
        window.setCurrentPage(page);
        window.fitWholePage();
        EXPECT_EQ(window.currentPage(), page);
        window.setCurrentPage(page);
        EXPECT_EQ(window.currentPage(), page);
    }
    auto* zoomBox = window.findChild<QComboBox*>();
    ASSERT_NE(zoomBox, nullptr);
    EXPECT_EQ(zoomBox->currentText(), QStringLiteral("%1 %").arg(std::lround(window.zoom() * 100)));
}

// At its opening size every command of the toolbar shows, none behind the extension button, and
// the zoom box offers the two fits by name.
TEST_F(Preview, ToolbarShowsAllItsCommands) {
    Printout out(data);
    ASSERT_TRUE(out.print(QStringLiteral("L"), QStringLiteral("1.00"), QStringLiteral("2.00")));
    report::PreviewWindow window(out.report);
    window.show();
    QApplication::processEvents();
    auto* bar = window.findChild<QToolBar*>();
    ASSERT_NE(bar, nullptr);
    QStringList shown;
    for (QAction* a : bar->actions()) {
        if (a->isSeparator())
            continue;
        QWidget* w = bar->widgetForAction(a);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isVisible()) << a->text().toStdString();
        EXPECT_TRUE(bar->rect().contains(w->geometry())) << a->text().toStdString();
        shown << a->text();
    }
    for (const char* command :
         {"Imprimir", "Acercar", "Alejar", "Ajustar página", "Ajustar ancho", "Cerrar"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(command))) << command;
    auto* zoomBox = window.findChild<QComboBox*>();
    ASSERT_NE(zoomBox, nullptr);
    EXPECT_EQ(zoomBox->currentText(), QStringLiteral("100 %"));
    EXPECT_GE(zoomBox->findText(QStringLiteral("Ajustar página")), 0);
    EXPECT_GE(zoomBox->findText(QStringLiteral("Ajustar ancho")), 0);
    zoomBox->textActivated(QStringLiteral("Ajustar ancho"));
    EXPECT_EQ(zoomBox->currentText(), QStringLiteral("%1 %").arg(std::lround(window.zoom() * 100)));
    EXPECT_NE(window.zoom(), 1.0);
}

TEST_F(Preview, ExportsThePreparedPagesToPdf) {
    Printout out(data);
    ASSERT_TRUE(out.print(QStringLiteral("L"), QStringLiteral("1.00"), QStringLiteral("2.00")));
    report::PreviewWindow window(out.report);
    QString suggested;
    window.setSaveDialog([&](QWidget*, const QString& name) {
        suggested = name;
        return dir.filePath(QStringLiteral("copia"));
    });
    window.exportPdf();
    EXPECT_EQ(suggested, QStringLiteral("Calendario de riego guía.pdf"));
    const PdfText pdf = readPdf(dir.filePath(QStringLiteral("copia.pdf")));
    EXPECT_EQ(pdf.pages, 3);
    EXPECT_EQ(pdf.lineAt(2, pdf.find(2, QStringLiteral("Página"))->yMin),
              QStringLiteral("07/03/2025 14:05:09 Página 3"));
    // Cancelling the dialog writes nothing.
    window.setSaveDialog([](QWidget*, const QString&) { return QString(); });
    window.exportPdf();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

TEST_F(Preview, PrintsTheChosenPagesOnThePrinter) {
    Printout out(data);
    ASSERT_TRUE(out.print(QStringLiteral("L"), QStringLiteral("1.00"), QStringLiteral("2.00")));
    report::PreviewWindow window(out.report);
    const QString file = dir.filePath(QStringLiteral("impreso.pdf"));
    int minPage = 0;
    int maxPage = 0;
    window.setPrintDialog([&](QPrinter& printer, QWidget*) {
        minPage = printer.fromPage();
        maxPage = printer.toPage();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(file);
        printer.setPrintRange(QPrinter::PageRange);
        printer.setFromTo(2, 3);
        return true;
    });
    window.printReport();
    EXPECT_EQ(minPage, 1);
    EXPECT_EQ(maxPage, 3);
    const PdfText pdf = readPdf(file);
    ASSERT_EQ(pdf.pages, 2);
    EXPECT_NEAR(pdf.pageWidth, 612, 0.01);
    EXPECT_NEAR(pdf.pageHeight, 792, 0.01);
    EXPECT_NE(pdf.find(0, QStringLiteral("38")), nullptr);  // first row of page 2
    EXPECT_EQ(pdf.lineAt(0, pdf.find(0, QStringLiteral("Página"))->yMin),
              QStringLiteral("07/03/2025 14:05:09 Página 2"));
    // The rows sit where they sit in the PDF export: the printer gets the same page.
    EXPECT_NEAR(pdf.find(0, QStringLiteral("38"))->xMin, pt(kMargin + 1.53066741 + 2), 0.1);
}

TEST_F(Preview, PageSetupLaysTheReportOutAgain) {
    Printout out(data);
    ASSERT_TRUE(out.print(QStringLiteral("L"), QStringLiteral("1.00"), QStringLiteral("2.00")));
    ASSERT_EQ(out.report.pageCount(), 3);
    report::PreviewWindow window(out.report);
    double shownWidth = 0;
    window.setPageSetupDialog([&](QPrinter& printer, QWidget*) {
        shownWidth = printer.pageLayout().pageSize().size(QPageSize::Millimeter).width();
        printer.setPageOrientation(QPageLayout::Landscape);
        return true;
    });
    window.pageSetup();
    EXPECT_NEAR(shownWidth, 215.9, 0.01);
    EXPECT_TRUE(out.report.reportTemplate().page.landscape);
    EXPECT_GT(out.report.pageSize().width(), out.report.pageSize().height());
    // Fewer rows fit on a landscape page.
    EXPECT_GT(out.report.pageCount(), 3);
}

TEST_F(Preview, ShowPreviewIsModalUntilClosed) {
    Printout out(data);
    ASSERT_TRUE(out.print(QStringLiteral("L"), QStringLiteral("1.00"), QStringLiteral("2.00")));
    QString title;
    onModal([&](QWidget* w) {
        title = w->windowTitle();
        EXPECT_NE(qobject_cast<report::PreviewWindow*>(w), nullptr);
    });
    report::showPreview(out.report, nullptr);
    EXPECT_EQ(title, QStringLiteral("Vista previa: Calendario de riego guía"));

    int handled = 0;
    out.report.setPreviewHandler([&](report::Report& r, QWidget*) { handled = r.pageCount(); });
    report::showPreview(out.report, nullptr);
    EXPECT_EQ(handled, 3);
}

TEST_F(Preview, ErrorsGoToOneMessageBoxThroughTheBoxSink) {
    report::Report bare;
    bare.setErrorSink(report::messageBoxSink());
    bare.loadFromFile(templatePath());
    report::DBDataset ds1(QStringLiteral("frxDBDataset1"));  // no data source
    bare.addDataset(&ds1);
    QString text;
    int boxes = 0;
    onModal([&](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            ++boxes;
            text = box->text();
        }
    });
    EXPECT_FALSE(bare.prepareReport(true));
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(
        text.contains(QStringLiteral("frxDBDataset1: el conjunto de datos no está enlazado")))
        << text.toStdString();
    EXPECT_TRUE(
        text.contains(QStringLiteral("frxDBDataset2: el conjunto de datos no está disponible")))
        << text.toStdString();
}
