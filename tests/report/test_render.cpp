// The printed calendar as a user gets it: PDFs written by the engine and read back with poppler.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "fixture.h"

using namespace Qt::StringLiterals;

using namespace fixture;

namespace {

// Band tops on the paper, report units.
constexpr double kTitleTop = kMargin;
constexpr double kHeaderTopFirst = kMargin + 332.59864;
constexpr double kRowsTopFirst = kHeaderTopFirst + 22.67718;
constexpr double kRowHeight = 18.89765;
constexpr double kFooterTop = kMargin + (279.4 - 20) * 3.77953 - 26.45671;

// Where poppler puts the top of a line of text that starts at a box's top, in points: one unit
// of gap above the text.
double textTop(double boxTop) {
    return pt(boxTop + 1);
}
double textLeft(double boxLeft) {
    return pt(kMargin + boxLeft + 2);
}

const std::vector<std::pair<QString, double>> kHeadings = {
    {u"No."_s, 1.53066741},     {u"Fecha"_s, 37.7953},   {u"Ln"_s, 123.08972741},
    {u"Lb"_s, 179.47445572},    {u"Tr"_s, 235.56103572}, {u"GDA"_s, 281.50837573},
    {u"Etapa"_s, 346.88461488},
};

class PrintedCalendar : public ::testing::Test {
protected:
    PlanData data;
    QTemporaryDir dir;

    PdfText printed(Printout& out, const QString& lote = QStringLiteral("Parcela 7"),
                    const QString& area = QStringLiteral("12.50"),
                    const QString& flow = QStringLiteral("80.00")) {
        EXPECT_TRUE(out.print(lote, area, flow)) << out.errors.join(u'\n').toStdString();
        return readPdf(out.pdf(dir));
    }
};

}  // namespace

TEST_F(PrintedCalendar, TitleBlockHeadingsRowsAndFooterOnOnePage) {
    data.openPlan(PlanData::rows(3));
    Printout out(data);
    const PdfText pdf = printed(out);
    ASSERT_EQ(pdf.pages, 1);
    EXPECT_NEAR(pdf.pageWidth, 612, 0.01);  // US Letter
    EXPECT_NEAR(pdf.pageHeight, 792, 0.01);

    // The title, centred between the two logos.
    const Word* first = pdf.find(0, QStringLiteral("Calendario"));
    const Word* last = pdf.find(0, QStringLiteral("guía"));
    ASSERT_TRUE(first && last);
    EXPECT_NEAR((first->xMin + last->xMax) / 2, pt(kMargin + 136.06308 + 468.66172 / 2), 0.6);
    EXPECT_NEAR((first->yMin + first->yMax) / 2, pt(kTitleTop + 22.67718 / 2), 1.0);
    EXPECT_EQ(pdf.lineAt(0, first->yMin), QStringLiteral("Calendario de riego guía"));

    // Caption and value of every line of the title block: the current record of each catalogue.
    const std::vector<std::tuple<double, QString, QString>> block = {
        {64.25201, u"Lote:"_s, u"Lote: Parcela 7"_s},
        {83.14966, u"Superficie:"_s, u"Superficie: 12.50 ha"_s},
        {102.04731, u"Gasto"_s, u"Gasto 80.00 l/s"_s},
        {120.94496, u"Cultivo"_s, u"Cultivo Frijol"_s},
        {139.84261, u"Tipo:"_s, u"Tipo: Ciclo corto"_s},
        {158.74026, u"Suelo:"_s, u"Suelo: Arcilla"_s},
        {177.63791, u"Estación:"_s, u"Estación: Culiacán"_s},
        {196.53556, u"Subsistema"_s, u"Subsistema de riego: Goteo"_s},
        {215.43321, u"Estado:"_s, u"Estado: SONORA"_s},
        {234.33086, u"Fecha"_s, u"Fecha de siembra: 1 de enero de 2024"_s},
        {253.22851, u"Humedad"_s, u"Humedad de siembra: 100 % de HA"_s},
        {272.12616, u"Método"_s, u"Método de cálculo: Año 2024"_s},
        {291.02381, u"Clima:"_s,
         u"Clima: Clima diario modelado a partir de las normales 1991-2020 de la OMM."_s},
    };
    for (const auto& [top, caption, line] : block) {
        SCOPED_TRACE(line.toStdString());
        const Word* w = pdf.find(0, caption);
        ASSERT_NE(w, nullptr);
        EXPECT_NEAR(w->xMin, textLeft(7.55906), 0.1);
        EXPECT_NEAR(w->yMin, textTop(kTitleTop + top), 0.3);
        EXPECT_EQ(pdf.lineAt(0, w->yMin), line);
        // The value is the first word that starts at the values' edge on that line.
        const Word* v = nullptr;
        for (const Word& o : pdf.words)
            if (o.page == 0 && std::abs(o.yMin - w->yMin) < 0.3 && o.xMin > textLeft(100) &&
                (v == nullptr || o.xMin < v->xMin))
                v = &o;
        ASSERT_NE(v, nullptr);
        EXPECT_NEAR(v->xMin, textLeft(151.1812), 0.1);
    }

    // Headings, each over its column; the rows under them.
    const Word* no = pdf.find(0, QStringLiteral("No."));
    ASSERT_NE(no, nullptr);
    EXPECT_NEAR(no->yMin, textTop(kHeaderTopFirst), 0.3);
    EXPECT_EQ(pdf.lineAt(0, no->yMin),
              QStringLiteral("No. Fecha Ln (cm) Lb (cm) Tr (h) GDA (°C) Etapa fenológica"));
    for (int row = 0; row < 3; ++row) {
        const double y = textTop(kRowsTopFirst + row * kRowHeight);
        const QString date = QStringLiteral("%1/03/2024").arg(15 + 7 * row);
        EXPECT_EQ(pdf.lineAt(0, y, 0.3), QStringLiteral("%1 %2 6.50 10.00 43.40 %3.00 Floración")
                                             .arg(row + 1)
                                             .arg(date)
                                             .arg(100 + row));
    }
    const double firstRow = textTop(kRowsTopFirst);
    std::vector<const Word*> cells;
    for (const Word& w : pdf.words) {
        if (std::abs(w.yMin - firstRow) < 0.3) {
            cells.push_back(&w);
        }
    }
    ASSERT_EQ(cells.size(), kHeadings.size());
    std::sort(cells.begin(), cells.end(),
              [](const Word* a, const Word* b) { return a->xMin < b->xMin; });
    for (std::size_t i = 0; i < cells.size(); ++i) {
        EXPECT_NEAR(cells[i]->xMin, textLeft(kHeadings[i].second), 0.1)
            << kHeadings[i].first.toStdString();
        const Word* heading = nullptr;
        for (const Word& o : pdf.words)
            if (o.page == 0 && std::abs(o.yMin - no->yMin) < 0.3 && o.text == kHeadings[i].first)
                heading = &o;
        ASSERT_NE(heading, nullptr) << kHeadings[i].first.toStdString();
        EXPECT_NEAR(heading->xMin, textLeft(kHeadings[i].second), 0.1);
    }
    EXPECT_EQ(pdf.count(0, QStringLiteral("MENSAJE-NO-IMPRESO")), 0);

    // The totals line right under the last row, each total under its column.
    const double totals = textTop(kRowsTopFirst + 3 * kRowHeight + 2);
    EXPECT_EQ(pdf.lineAt(0, totals, 0.3), QStringLiteral("0 Totales 0.00 0.00 0.00"));
    const Word* total = pdf.find(0, QStringLiteral("Totales"));
    ASSERT_NE(total, nullptr);
    EXPECT_NEAR(total->xMin, textLeft(37.7953), 0.1);

    // Footer: date and time of the preparation on the left, the page number on the right.
    const Word* date = pdf.find(0, QStringLiteral("07/03/2025"));
    ASSERT_NE(date, nullptr);
    EXPECT_NEAR(date->xMin, textLeft(0), 0.1);
    EXPECT_NEAR(date->yMin, textTop(kFooterTop + 1), 0.3);
    EXPECT_EQ(pdf.lineAt(0, date->yMin), QStringLiteral("07/03/2025 14:05:09 Página 1"));
    const Word* pageWord = pdf.find(0, QStringLiteral("Página"));
    ASSERT_NE(pageWord, nullptr);
    double right = 0;
    for (const Word& w : pdf.words) {
        if (std::abs(w.yMin - pageWord->yMin) < 0.3) {
            right = std::max(right, w.xMax);
        }
    }
    EXPECT_NEAR(right, pt(kMargin + 740.409927 - 2), 0.3);

    // The walk leaves the calendar on its last row; the catalogues stay where they were.
    EXPECT_TRUE(data.plan.active());
    EXPECT_EQ(data.plan.recNo(), 2);
    EXPECT_EQ(data.cultivo.recNo(), 1);
    EXPECT_EQ(data.suelo.recNo(), 1);
}

TEST_F(PrintedCalendar, LongPlanRepeatsHeadingsAndFooterOnEveryPage) {
    data.openPlan(PlanData::rows(100));
    Printout out(data);
    const PdfText pdf = printed(out);
    ASSERT_EQ(pdf.pages, 3);
    // 31 rows fit under the title block, 49 on a page with headings only.
    const std::vector<std::pair<int, int>> rows = {{1, 31}, {32, 80}, {81, 100}};
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE(p);
        const double headerTop = p == 0 ? kHeaderTopFirst : kMargin;
        const Word* no = pdf.find(p, QStringLiteral("No."));
        ASSERT_NE(no, nullptr);
        EXPECT_NEAR(no->yMin, textTop(headerTop), 0.3);
        EXPECT_EQ(pdf.count(p, QStringLiteral("fenológica")), 1);
        EXPECT_EQ(pdf.count(p, QStringLiteral("Calendario")), p == 0 ? 1 : 0);
        EXPECT_EQ(pdf.count(p, QStringLiteral("Lote:")), p == 0 ? 1 : 0);
        // The totals close the last page only.
        EXPECT_EQ(pdf.count(p, QStringLiteral("Totales")), p == 2 ? 1 : 0);
        EXPECT_EQ(pdf.lineAt(p, textTop(kFooterTop + 1)),
                  QStringLiteral("07/03/2025 14:05:09 Página %1").arg(p + 1));
        const auto [from, to] = rows[p];
        EXPECT_EQ(pdf.count(p, QStringLiteral("Floración")), to - from + 1);
        for (int n = from; n <= to; ++n) {
            const double y = textTop(headerTop + 22.67718 + (n - from) * kRowHeight);
            EXPECT_TRUE(pdf.lineAt(p, y, 0.3).startsWith(QStringLiteral("%1 ").arg(n))) << n;
        }
    }
}

TEST_F(PrintedCalendar, PlanWithoutRowsIsOnePage) {
    // Printing before any plan: the engine opens the calendar, the server has no rows.
    FixedProvider server;
    server.packet = PlanData::planPacket({});
    data.plan.setProvider(&server);
    ASSERT_FALSE(data.plan.active());
    Printout out(data);
    const PdfText pdf = printed(out);
    EXPECT_EQ(server.calls, 1);
    EXPECT_TRUE(data.plan.active());
    ASSERT_EQ(pdf.pages, 1);
    const QStringList lines = pdf.lines(0);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), QStringLiteral("Calendario de riego guía"));
    EXPECT_EQ(lines.at(lines.size() - 4),
              QStringLiteral("No. Fecha Ln (cm) Lb (cm) Tr (h) GDA (°C) Etapa fenológica"));
    EXPECT_EQ(lines.at(lines.size() - 3), QStringLiteral("0 Totales 0.00 0.00 0.00"));
    // What the headings' abbreviations stand for, under the totals.
    EXPECT_EQ(lines.at(lines.size() - 2),
              QStringLiteral("Ln: lámina neta. Lb: lámina bruta. Tr: tiempo de riego. GDA: grados "
                             "día acumulados."));
    EXPECT_EQ(lines.last(), QStringLiteral("07/03/2025 14:05:09 Página 1"));
    // Title, thirteen lines of the block, headings, totals, legend, footer.
    EXPECT_EQ(lines.size(), 1 + 13 + 1 + 1 + 1 + 1);
}

TEST_F(PrintedCalendar, LotTextPrintsLiterally) {
    data.openPlan(PlanData::rows(1));
    Printout out(data);
    const QString lote =
        QStringLiteral("Norte [Date] \"A\" [frxDBDataset1.\"ETAPA\"] <b>&amp; 'x' [Lote]");
    const PdfText pdf = printed(out, lote);
    const Word* caption = pdf.find(0, QStringLiteral("Lote:"));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(pdf.lineAt(0, caption->yMin), QStringLiteral("Lote: ") + lote);
    // Blanks print as typed too (the PDF reader folds them, the page does not).
    ASSERT_TRUE(out.print(QStringLiteral("  dos  blancos "), QStringLiteral("1.00"),
                          QStringLiteral("2.00")));
    const report::PageItem* value = out.report.page(0).find(QStringLiteral("Memo32"));
    ASSERT_EQ(value->lines.size(), 1u);
    EXPECT_EQ(value->lines[0].text, QStringLiteral("  dos  blancos"));
}

TEST_F(PrintedCalendar, AreaAndFlowPrintAsTypedWhileDepthsAreGrouped) {
    // The user's separators: decimal comma, thousands point.
    data.openPlan({{1, formats::encodeDate(2024, 3, 15), 1234.5, 2345.678, "Madurez"}});
    data.flow = 8000;
    Printout out(data);
    formats::formatSettings().decimalSeparator = ',';
    formats::formatSettings().thousandSeparator = '.';
    const PdfText pdf =
        printed(out, QStringLiteral("L"), QStringLiteral("1234,50"), QStringLiteral("8000,00"));
    useTestFormats();
    EXPECT_EQ(pdf.lineAt(0, textTop(kTitleTop + 83.14966), 0.3),
              QStringLiteral("Superficie: 1234,50 ha"));
    EXPECT_EQ(pdf.lineAt(0, textTop(kTitleTop + 102.04731), 0.3),
              QStringLiteral("Gasto 8000,00 l/s"));
    // 1234.5 / 0.65 = 1899.23; (1899.23 x 12.5 / 8000) x 27.78 = 82.43
    EXPECT_EQ(pdf.lineAt(0, textTop(kRowsTopFirst), 0.3),
              QStringLiteral("1 15/03/2024 1.234,50 1.899,23 82,43 2.345,68 Madurez"));
}

TEST_F(PrintedCalendar, DateColumnShowsTheTimeOnlyWhenNotMidnight) {
    const formats::DateTime day = formats::encodeDate(2024, 3, 22);
    data.openPlan(
        {{1, day, 6.5, 1, "A"}, {2, day + formats::encodeTime(18, 30, 0, 0), 6.5, 2, "B"}});
    Printout out(data);
    ASSERT_TRUE(out.print(QStringLiteral("L"), QStringLiteral("1.00"), QStringLiteral("1.00")));
    const report::PreparedPage& page = out.report.page(0);
    std::vector<const report::PageItem*> dates;
    for (const report::PageItem& item : page.items) {
        if (item.name == QLatin1String("Memo13")) {
            dates.push_back(&item);
        }
    }
    ASSERT_EQ(dates.size(), 2u);
    EXPECT_EQ(dates[0]->text, QStringLiteral("22/03/2024"));
    EXPECT_EQ(dates[1]->text, QStringLiteral("22/03/2024 18:30:00"));
    // The column is one line high: the time wraps under the date and is cut off with the box.
    ASSERT_EQ(dates[1]->lines.size(), 1u);
    EXPECT_EQ(dates[1]->lines[0].text, QStringLiteral("22/03/2024"));
    const PdfText pdf = readPdf(out.pdf(dir));
    EXPECT_EQ(pdf.lineAt(0, textTop(kRowsTopFirst + kRowHeight), 0.3),
              QStringLiteral("2 22/03/2024 6.50 10.00 43.40 2.00 B"));
    EXPECT_EQ(pdf.count(0, QStringLiteral("18:30:00")), 0);
}

TEST_F(PrintedCalendar, LongValueWrapsInsideItsBoxAndIsCutOff) {
    data.openPlan(PlanData::rows(1));
    data.estacion.close();
    values::Packet stations;
    stations.fields = {data.estacion.field(0).def(), data.estacion.field(1).def()};
    stations.rows.resize(1);
    stations.rows[0].values = {
        std::int32_t{1},
        std::string("Estación agroclimatológica experimental del valle de Culiacán, "
                    "Sinaloa, junto al canal principal de riego número siete")};
    data.estacion.openWith(std::move(stations));
    Printout out(data);
    const PdfText pdf = printed(out);
    const Word* caption = pdf.find(0, QStringLiteral("Estación:"));
    ASSERT_NE(caption, nullptr);
    const QString line = pdf.lineAt(0, caption->yMin);
    EXPECT_TRUE(
        line.startsWith(QStringLiteral("Estación: Estación agroclimatológica experimental")))
        << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("siete")));
    for (const Word& w : pdf.words) {
        if (std::abs(w.yMin - caption->yMin) < 0.3) {
            EXPECT_LE(w.xMax, pt(kMargin + 151.1812 + 400.63018) + 0.1) << w.text.toStdString();
        }
    }
    // Nothing of it leaks onto the line below (the subsystem).
    EXPECT_EQ(pdf.lineAt(0, textTop(kTitleTop + 196.53556), 0.3),
              QStringLiteral("Subsistema de riego: Goteo"));
    EXPECT_EQ(pdf.count(0, QStringLiteral("siete")), 0);
}

TEST_F(PrintedCalendar, PrintUsesSelectionsAndInputsCurrentAtPrintTime) {
    data.openPlan(PlanData::rows(2));
    Printout out(data);
    ASSERT_TRUE(
        out.print(QStringLiteral("Primero"), QStringLiteral("12.50"), QStringLiteral("80.00")));
    // After the plan the user picks another soil and subsystem efficiency and types a new flow.
    data.suelo.setRecNo(0);
    data.maximo = 50;
    data.flow = 40;
    const PdfText pdf =
        printed(out, QStringLiteral("Segundo"), QStringLiteral("12.50"), QStringLiteral("40.00"));
    EXPECT_EQ(pdf.lineAt(0, textTop(kTitleTop + 64.25201), 0.3), QStringLiteral("Lote: Segundo"));
    EXPECT_EQ(pdf.lineAt(0, textTop(kTitleTop + 158.74026), 0.3),
              QStringLiteral("Suelo: Franco arenoso"));
    // 6.5 / 0.5 = 13.00; (13 x 12.5 / 40) x 27.78 = 112.85
    EXPECT_EQ(pdf.lineAt(0, textTop(kRowsTopFirst), 0.3),
              QStringLiteral("1 15/03/2024 6.50 13.00 112.85 100.00 Floración"));
    EXPECT_EQ(out.report.scriptVariable(QStringLiteral("Lote")), QStringLiteral("Segundo"));
}

TEST_F(PrintedCalendar, NullDepthPrintsEmptyAndZeroTime) {
    data.maximo.reset();
    data.openPlan({{1, formats::encodeDate(2024, 3, 15), 6.5, 1, "A"},
                   {2, formats::encodeDate(2024, 3, 22), std::nullopt, 2, "B"}});
    Printout out(data);
    const PdfText pdf = printed(out);
    EXPECT_EQ(pdf.lineAt(0, textTop(kRowsTopFirst), 0.3),
              QStringLiteral("1 15/03/2024 6.50 0.00 1.00 A"));
    EXPECT_EQ(pdf.lineAt(0, textTop(kRowsTopFirst + kRowHeight), 0.3),
              QStringLiteral("2 22/03/2024 0.00 2.00 B"));
}

TEST_F(PrintedCalendar, RulesAndLogosOnThePaintedPage) {
    data.openPlan(PlanData::rows(2));
    Printout out(data);
    ASSERT_TRUE(out.print(QStringLiteral("L"), QStringLiteral("1.00"), QStringLiteral("1.00")));
    const double s = 2;  // 192 dpi
    QImage img(QSize(816, 1056) * s, QImage::Format_ARGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        p.scale(s, s);
        out.report.renderPage(0, p);
    }
    auto dark = [&](double x, double y) { return qGray(img.pixel(int(x * s), int(y * s))) < 128; };
    auto blankRow = [&](double x0, double x1, double y) {
        for (double x = x0; x < x1; x += 0.5) {
            if (qGray(img.pixel(int(x * s), int(y * s))) < 250) {
                return false;
            }
        }
        return true;
    };
    // The 2-unit rule under the headings, across the page, and the one over the footer.
    const double headingRule = kRowsTopFirst;
    for (double x : {kMargin + 1, kMargin + 370, kMargin + 739}) {
        EXPECT_TRUE(dark(x, headingRule - 0.5)) << x;
        EXPECT_TRUE(dark(x, kFooterTop + 0.5)) << x;
    }
    EXPECT_FALSE(dark(kMargin + 370, headingRule - 3));
    EXPECT_FALSE(dark(kMargin + 370, kFooterTop + 2.5));
    // Right logo: 242 x 111 scaled into 136.06 x 71.81 keeps its shape, 136.06 x 62.41, at the top.
    const double rightLeft = kMargin + 604.7248;
    EXPECT_FALSE(blankRow(rightLeft, rightLeft + 136, kTitleTop + 30));
    EXPECT_FALSE(blankRow(rightLeft, rightLeft + 136, kTitleTop + 61.5));
    EXPECT_TRUE(blankRow(rightLeft, rightLeft + 136, kTitleTop + 63.5));
    // Left logo: 1142 x 324 into 136.06 x 41.57 gives 136.06 x 38.60, 2 mm down.
    EXPECT_FALSE(blankRow(kMargin, kMargin + 136, kTitleTop + 7.55906 + 20));
    EXPECT_TRUE(blankRow(kMargin, kMargin + 136, kTitleTop + 7.55906 + 39.5));
    EXPECT_TRUE(blankRow(kMargin, kMargin + 136, kTitleTop + 3));
}
