// Preparation: where everything lands on the paper, what the expressions find, and the errors.
#include <gtest/gtest.h>

#include <QFontInfo>

#include "fixture.h"

using namespace Qt::StringLiterals;

using namespace fixture;
using report::PageItem;

namespace {

constexpr double kRowsTopFirst = kMargin + 332.59864 + 22.67718;
constexpr double kFooterTop = kMargin + (279.4 - 20) * 3.77953 - 26.45671;

void expectRect(const QRectF& r, double x, double y, double w, double h) {
    EXPECT_NEAR(r.x(), x, 1e-6);
    EXPECT_NEAR(r.y(), y, 1e-6);
    EXPECT_NEAR(r.width(), w, 1e-6);
    EXPECT_NEAR(r.height(), h, 1e-6);
}

// A small template: one page header and a data band on frxDBDataset1.
QByteArray miniTemplate(const QByteArray& headerObjects, const QByteArray& more = {},
                        double dataHeight = 20, const QByteArray& dataObjects = {}) {
    return R"({"format": "tovenal-report", "version": 1, "name": "Prueba", )" + more +
           R"("page": {"bands": [{"kind": "pageHeader", "width": 700, "height": 40, "objects": [)" +
           headerObjects +
           R"(]}, {"kind": "masterData", "dataSet": "frxDBDataset1", "width": 700, "height": )" +
           QByteArray::number(dataHeight) + R"(, "objects": [)" + dataObjects + "]}]}}";
}

QByteArray textObject(const char* name, const char* text, double left = 0, double top = 0) {
    return QByteArray(R"({"name": ")") + name + R"(", "text": ")" + text + R"(", "left": )" +
           QByteArray::number(left) + R"(, "top": )" + QByteArray::number(top) +
           R"(, "width": 600, "height": 20})";
}

std::vector<const PageItem*> items(const report::PreparedPage& page, const QString& name) {
    std::vector<const PageItem*> out;
    for (const PageItem& item : page.items) {
        if (item.name == name) {
            out.push_back(&item);
        }
    }
    return out;
}

class Preparation : public ::testing::Test {
protected:
    PlanData data;
};

}  // namespace

TEST_F(Preparation, EveryObjectLandsWhereTheTemplatePutsIt) {
    data.openPlan(PlanData::rows(2));
    Printout out(data);
    ASSERT_TRUE(out.print(QStringLiteral("L"), QStringLiteral("1.00"), QStringLiteral("2.00")));
    ASSERT_EQ(out.report.pageCount(), 1);
    const report::PreparedPage& page = out.report.page(0);
    EXPECT_NEAR(page.size.width(), 816, 1e-3);
    EXPECT_NEAR(page.size.height(), 1056, 1e-2);

    expectRect(page.find(QStringLiteral("Memo1"))->rect, kMargin + 136.06308, kMargin, 468.66172,
               22.67718);
    expectRect(page.find(QStringLiteral("Picture2"))->rect, kMargin, kMargin + 7.55906, 136.06308,
               41.57483);
    expectRect(page.find(QStringLiteral("Picture2"))->imageRect, kMargin, kMargin + 7.55906,
               136.06308, 136.06308 * 324 / 1142);
    expectRect(page.find(QStringLiteral("Picture1"))->imageRect, kMargin + 604.7248, kMargin,
               136.06308, 136.06308 * 111 / 242);
    expectRect(page.find(QStringLiteral("Memo31"))->rect, kMargin + 7.55906, kMargin + 196.53556,
               128.50402, 18.89765);
    expectRect(page.find(QStringLiteral("Memo2"))->rect, kMargin, kRowsTopFirst - 22.67718,
               740.7874015748032, 22.67718);
    EXPECT_TRUE(page.find(QStringLiteral("Memo2"))->frame.bottom);
    EXPECT_DOUBLE_EQ(page.find(QStringLiteral("Memo2"))->frame.width, 2);
    const auto rows = items(page, QStringLiteral("Memo22"));
    ASSERT_EQ(rows.size(), 2u);
    expectRect(rows[0]->rect, kMargin + 346.88461488, kRowsTopFirst, 390.12325669, 18.89765);
    expectRect(rows[1]->rect, kMargin + 346.88461488, kRowsTopFirst + 18.89765, 390.12325669,
               18.89765);
    // The footer at the bottom of the printable area: the rule across the band, the page
    // number against its right edge, the date as wide as its text.
    expectRect(page.find(QStringLiteral("Memo23"))->rect, kMargin, kFooterTop, 740.409927, 0);
    EXPECT_TRUE(page.find(QStringLiteral("Memo23"))->frame.top);
    expectRect(page.find(QStringLiteral("Memo25"))->rect, kMargin + 664.819327, kFooterTop + 1,
               75.5906, 22.67718);
    const PageItem* stamp = page.find(QStringLiteral("Memo24"));
    EXPECT_EQ(stamp->text, QStringLiteral("07/03/2025 14:05:09"));
    EXPECT_GT(stamp->rect.width(), 100);
    EXPECT_LT(stamp->rect.width(), 130);
    ASSERT_EQ(stamp->lines.size(), 1u);
    EXPECT_DOUBLE_EQ(stamp->lines[0].origin.x(), 2);

    // Fonts in report units; Arial is served by its metric twin.
    const PageItem* title = page.find(QStringLiteral("Memo1"));
    EXPECT_EQ(title->font.pixelSize(), 16);
    EXPECT_TRUE(title->font.bold());
    EXPECT_EQ(page.find(QStringLiteral("Memo4"))->font.pixelSize(), 13);
    EXPECT_TRUE(page.find(QStringLiteral("Memo4"))->font.bold());
    EXPECT_FALSE(page.find(QStringLiteral("Memo16"))->font.bold());
    EXPECT_EQ(QFontInfo(page.find(QStringLiteral("Memo16"))->font).family(),
              QStringLiteral("Liberation Sans"));
    EXPECT_EQ(page.find(QStringLiteral("Memo16"))->color, QColor(Qt::black));
}

TEST_F(Preparation, ServerErrorWhileTheCalendarOpensIsOneMessageAndNoPages) {
    FixedProvider server;
    server.failure = "Servidor no disponible";
    data.plan.setProvider(&server);
    Printout out(data);
    EXPECT_FALSE(out.print(QStringLiteral("L"), QStringLiteral("1.00"), QStringLiteral("2.00")));
    ASSERT_EQ(out.errors.size(), 1);
    EXPECT_EQ(out.errors[0], QStringLiteral("frxDBDataset1: Servidor no disponible"));
    EXPECT_EQ(out.report.pageCount(), 0);
    EXPECT_EQ(server.calls, 1);
    EXPECT_FALSE(data.plan.active());
}

TEST_F(Preparation, DivisionErrorWhileRowsAreReadStopsThePrint) {
    data.openPlan(PlanData::rows(3));
    data.flow = 0;  // typed after the plan was shown
    Printout out(data);
    EXPECT_FALSE(out.print(QStringLiteral("L"), QStringLiteral("1.00"), QStringLiteral("0.00")));
    ASSERT_EQ(out.errors.size(), 1);
    EXPECT_EQ(out.errors[0], QStringLiteral("frxDBDataset1: Floating point division by zero"));
    EXPECT_EQ(out.report.pageCount(), 0);
}

TEST_F(Preparation, AllErrorsOfOneRunGoInOneMessage) {
    data.openPlan(PlanData::rows(2));
    Printout out(data);
    out.ds4.setDataSource(nullptr);
    const QByteArray objects =
        textObject("A", R"([frxDBDataset4.\"NOMBRE\"])") + "," +
        textObject("B", "[Nada] y [frxDBDataset2.\\\"CLAVE\\\"]") + "," +
        textObject("C", R"([frxDBDataset2.\"REQUERIMIENTO\"] [frxDBDataset9.\"X\"])");
    out.report.loadFromData(
        miniTemplate(
            objects, {}, 20,
            R"({"name": "D", "dataSet": "frxDBDataset1", "dataField": "NADA", "width": 50, "height": 20})"),
        resourceDir());
    EXPECT_FALSE(out.print(QStringLiteral("L"), QStringLiteral("1"), QStringLiteral("2")));
    ASSERT_EQ(out.errors.size(), 1);  // the sink was called once
    EXPECT_EQ(
        out.report.lastErrors(),
        (QStringList{u"frxDBDataset4: el conjunto de datos no está enlazado a un origen de datos"_s,
                     u"B: no se puede evaluar la expresión «Nada»"_s,
                     u"B: frxDBDataset2 no tiene el campo «CLAVE»"_s,
                     u"C: no se puede evaluar la expresión «frxDBDataset9.\"X\"»"_s,
                     u"D: frxDBDataset1 no tiene el campo «NADA»"_s}));
    EXPECT_EQ(out.errors[0], out.report.lastErrors().join(u'\n'));
}

TEST_F(Preparation, NamesAreLookedUpInOrder) {
    data.openPlan(PlanData::rows(1));
    Printout out(data);
    const QByteArray objects =
        textObject("A", "[Date]|[Gasto]|[lote]|[frxDBDataset2.\\\"REQUERIMIENTO\\\"]|[Page#]");
    out.report.loadFromData(
        miniTemplate(objects, R"("variables": [{"name": "Gasto", "value": "de la plantilla"}], )"),
        resourceDir());
    out.report.setScriptVariable(QStringLiteral("Date"), QStringLiteral("del script"));
    out.report.setScriptVariable(QStringLiteral("LOTE"), QStringLiteral("primero"));
    ASSERT_TRUE(
        out.print(QStringLiteral("segundo"), QStringLiteral("1"), QStringLiteral("del script")));
    EXPECT_TRUE(out.report.hasScriptVariable(QStringLiteral("Lote")));
    EXPECT_EQ(out.report.scriptVariable(QStringLiteral("lote")), QStringLiteral("segundo"));
    EXPECT_EQ(out.report.page(0).find(QStringLiteral("A"))->text,
              QStringLiteral("07/03/2025|de la plantilla|segundo|400|1"));
}

TEST_F(Preparation, WidthAlignedObjectsFillTheRoomBetweenTheirNeighbours) {
    data.openPlan(PlanData::rows(1));
    Printout out(data);
    const QByteArray objects =
        R"({"name": "L", "left": 0, "top": 5, "width": 100, "height": 20},
           {"name": "R", "left": 300, "top": 0, "width": 50, "height": 10},
           {"name": "Below", "left": 400, "top": 30, "width": 50, "height": 10},
           {"name": "W", "align": "width", "left": 150, "top": 0, "width": 10, "height": 20},
           {"name": "Alone", "align": "width", "left": 380, "top": 25, "width": 10, "height": 2},
           {"name": "Right", "align": "right", "left": 0, "top": 30, "width": 70, "height": 5})";
    out.report.loadFromData(miniTemplate(objects), resourceDir());
    ASSERT_TRUE(out.print(QStringLiteral("L"), QStringLiteral("1"), QStringLiteral("2")));
    const report::PreparedPage& page = out.report.page(0);
    expectRect(page.find(QStringLiteral("W"))->rect, kMargin + 100, kMargin, 200, 20);
    expectRect(page.find(QStringLiteral("Alone"))->rect, kMargin, kMargin + 25, 700, 2);
    expectRect(page.find(QStringLiteral("Right"))->rect, kMargin + 630, kMargin + 30, 70, 5);
}

TEST_F(Preparation, PagesOfAnEarlierRunStayWhenNotCleared) {
    data.openPlan(PlanData::rows(1));
    Printout out(data);
    ASSERT_TRUE(out.print(QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("2")));
    ASSERT_TRUE(out.report.prepareReport(false));
    ASSERT_EQ(out.report.pageCount(), 2);
    EXPECT_EQ(out.report.page(1).find(QStringLiteral("Memo25"))->text, QStringLiteral("Página 2"));
    EXPECT_NE(out.report.page(1).find(QStringLiteral("Memo1")), nullptr);
    ASSERT_TRUE(out.report.prepareReport(true));
    EXPECT_EQ(out.report.pageCount(), 1);
}

TEST_F(Preparation, BandTallerThanThePageTakesOnePagePerRow) {
    data.openPlan(PlanData::rows(3));
    Printout out(data);
    out.report.loadFromData(miniTemplate({}, {}, 5000), resourceDir());
    ASSERT_TRUE(out.print(QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("2")));
    EXPECT_EQ(out.report.pageCount(), 3);
}

TEST_F(Preparation, EmptyPlanWithoutPrintIfEmptyHasNoPages) {
    data.openPlan({});
    Printout out(data);
    QByteArray json = miniTemplate(textObject("A", "x"));
    json.replace(R"("page": {)", R"("page": {"printIfEmpty": false, )");
    out.report.loadFromData(json, resourceDir());
    EXPECT_TRUE(out.print(QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("2")));
    EXPECT_EQ(out.report.pageCount(), 0);
}

TEST_F(Preparation, BadTemplateKeepsTheOneLoaded) {
    data.openPlan(PlanData::rows(1));
    Printout out(data);
    EXPECT_THROW(out.report.loadFromFile(resourceDir() + QStringLiteral("/logo-derecho.png")),
                 report::TemplateError);
    EXPECT_THROW(out.report.loadFromData("{}", resourceDir()), report::TemplateError);
    EXPECT_EQ(out.report.reportTemplate().name, QStringLiteral("Calendario de riego guía"));
    EXPECT_TRUE(out.print(QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("2")));
}

TEST_F(Preparation, PdfThatCannotBeWrittenRaises) {
    data.openPlan(PlanData::rows(1));
    Printout out(data);
    EXPECT_THROW(out.report.exportToPdf(QStringLiteral("/tmp/no-such-folder-for-tovenal/x.pdf")),
                 report::ReportError);
    ASSERT_TRUE(out.print(QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("2")));
    QTemporaryDir dir;
    EXPECT_THROW(out.report.exportToPdf(dir.filePath(QStringLiteral("missing/x.pdf"))),
                 report::ReportError);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("missing/x.pdf"))));
    const QString path = out.pdf(dir);
    EXPECT_EQ(readPdf(path).pages, 1);
}

// The report summary follows the last row, or opens a page of its own under the page header when
// it does not fit above the bottom of the page.
TEST_F(Preparation, SummaryFollowsTheLastRowOrTakesTheNextPage) {
    const struct {
        double rowHeight;
        int pages;
        double summaryTop;  // on the last page, from the printable area's top
    } cases[] = {
        {20, 1, 40 + 3 * 20}, {300, 2, 40},  // 40 + 3 x 300 leaves 80 units, the summary needs 100
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rowHeight);
        data.openPlan(PlanData::rows(3));
        Printout out(data);
        QByteArray json = miniTemplate(textObject("Cabecera", "x"), {}, c.rowHeight);
        json.chop(5);  // "]}]}}": the data band's objects, the band, the bands, page, root
        json += R"(]}, {"kind": "reportSummary", "width": 700, "height": 100, "objects": [)" +
                textObject("Total", "Totales") + "]}]}}";
        out.report.loadFromData(json, resourceDir());
        ASSERT_TRUE(out.print(QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("2")))
            << out.errors.join(u'\n').toStdString();
        ASSERT_EQ(out.report.pageCount(), c.pages);
        const report::PreparedPage& last = out.report.page(c.pages - 1);
        ASSERT_EQ(items(last, QStringLiteral("Total")).size(), 1u);
        EXPECT_NEAR(last.find(QStringLiteral("Total"))->rect.y(), kMargin + c.summaryTop, 1e-6);
        for (int p = 0; p + 1 < c.pages; ++p)
            EXPECT_TRUE(items(out.report.page(p), QStringLiteral("Total")).empty());
    }
}
