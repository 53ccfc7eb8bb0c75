// The water-balance page of the printed calendar: a page of its own after the table, drawn as
// lines and text (poppler finds its words and no picture), printed only when the balance is there.
#include <gtest/gtest.h>

#include <QProcess>

#include "fixture.h"
#include "report/balancechart.h"

using namespace fixture;

namespace {

values::Packet balancePacket(int days) {
    values::Packet p;
    p.fields = balanceFields();
    const double sowing = formats::encodeDate(2024, 3, 15);
    double dr = 0;
    for (int i = 0; i < days; ++i) {
        const double taw = 40 + i * 0.8;
        const double raw = 0.5 * taw;
        const double rain = i % 23 == 5 ? 18.0 : 0.0;
        double riego = 0;
        if (dr >= raw) {
            riego = dr;
        }
        dr = std::max(0.0, dr - riego - rain + 4.5);
        const char* stage = i < days / 3       ? "Emergencia"
                            : i < 2 * days / 3 ? "Floración"
                                               : "Madurez";
        p.rows.push_back(
            values::Row{{sowing + i, std::int32_t{i}, 12.0, 12.0 * (i + 1), 5.0, 0.9, 4.5, rain,
                         rain, 0.2 + i * 0.01, taw, raw, dr, riego, std::string(stage)},
                        values::RowState::Unmodified,
                        {}});
    }
    return p;
}

// What pdftotext reads on one page (1-based), in reading order.
QString pageText(const QString& pdf, int page) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"),
            {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
             QString::number(page), pdf, QStringLiteral("-")});
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The images pdfimages lists on one page (1-based).
int imagesOnPage(const QString& pdf, int page) {
    QProcess p;
    p.start(QStringLiteral("pdfimages"),
            {QStringLiteral("-list"), QStringLiteral("-f"), QString::number(page),
             QStringLiteral("-l"), QString::number(page), pdf});
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // Two heading lines, then one line per image.
    const QStringList lines =
        QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    return static_cast<int>(lines.size()) - 2;
}

class BalancePage : public ::testing::Test {
protected:
    PlanData data;
    data::Dataset balance{"cdsBalance"};
    data::DataSource dsBalance{&balance};
    QTemporaryDir dir;

    void SetUp() override {
        for (const values::FieldDef& f : balancePacket(0).fields)
            balance.addField(f);
    }
};

}  // namespace

TEST_F(BalancePage, ComesAfterTheTableAsTextAndLinesWithItsTitleAxesAndStages) {
    data.openPlan(PlanData::rows(60));  // two pages of calendar
    balance.openWith(balancePacket(150));
    Printout out(data);
    report::DBDataset ds7{QStringLiteral("frxDBDataset7"), &dsBalance};
    out.report.addDataset(&ds7);
    ASSERT_TRUE(
        out.print(QStringLiteral("Parcela 7"), QStringLiteral("12.50"), QStringLiteral("80.00")))
        << out.errors.join(u'\n').toStdString();
    const QString file = out.pdf(dir);
    const PdfText pdf = readPdf(file);
    ASSERT_EQ(pdf.pages, 3);
    const int last = 2;

    const QString text = pageText(file, last + 1);
    for (const char* words :
         {"Balance hídrico diario", "Lote: Parcela 7", "Fecha", "Agotamiento, AFA y ADT (mm)",
          "Lluvia efectiva y riego (mm)", "AFA (umbral de riego)", "Riego neto",
          "capacidad de campo", "Emergencia", "Floración", "Madurez", "15 mar", "1 abr", "1 ago",
          "Página 3"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(words))) << words << "\n" << text.toStdString();
    // Neither the title block nor the column headings are repeated there.
    EXPECT_EQ(pdf.find(last, QStringLiteral("Calendario")), nullptr);
    EXPECT_EQ(pdf.find(last, QStringLiteral("Ln")), nullptr);

    // The logos are pictures; the chart is not.
    EXPECT_GT(imagesOnPage(file, 1), 0);
    EXPECT_EQ(imagesOnPage(file, 3), 0);
}

TEST_F(BalancePage, OnlyPrintedWhenTheBalanceIsOpenWithRows) {
    data.openPlan(PlanData::rows(3));
    Printout out(data);
    report::DBDataset ds7{QStringLiteral("frxDBDataset7"), &dsBalance};
    out.report.addDataset(&ds7);
    ASSERT_TRUE(out.print(QString(), QString(), QString()));
    EXPECT_EQ(out.report.pageCount(), 1);  // closed: the engine does not ask the server for it
    EXPECT_FALSE(balance.active());
    balance.openWith(balancePacket(0));
    ASSERT_TRUE(out.print(QString(), QString(), QString()));
    EXPECT_EQ(out.report.pageCount(), 1);
    balance.close();
    balance.openWith(balancePacket(10));
    ASSERT_TRUE(out.print(QString(), QString(), QString()));
    ASSERT_EQ(out.report.pageCount(), 2);
    const report::PageItem* chart = out.report.page(1).find(QStringLiteral("ChartBalance1"));
    ASSERT_NE(chart, nullptr);
    ASSERT_TRUE(chart->chart);
    EXPECT_EQ(chart->chart->days.size(), 10u);
    EXPECT_EQ(chart->chart->days[3].dds, 3);
}

TEST_F(BalancePage, ABalanceWithoutItsColumnsIsAnErrorAndNothingPrints) {
    data.openPlan(PlanData::rows(3));
    data::Dataset wrong{"cdsOtro"};
    values::Packet p;
    values::FieldDef f;
    f.name = "FECHA";
    f.type = values::FieldType::DateTime;
    p.fields.push_back(f);
    p.rows.push_back(values::Row{{45000.0}, values::RowState::Unmodified, {}});
    wrong.openWith(p);
    data::DataSource ds{&wrong};
    Printout out(data);
    report::DBDataset ds7{QStringLiteral("frxDBDataset7"), &ds};
    out.report.addDataset(&ds7);
    EXPECT_FALSE(out.print(QString(), QString(), QString()));
    ASSERT_EQ(out.errors.size(), 1);
    EXPECT_TRUE(out.errors[0].contains(QStringLiteral("ChartBalance1")))
        << out.errors[0].toStdString();
    EXPECT_TRUE(out.errors[0].contains(QStringLiteral("DDS"))) << out.errors[0].toStdString();
    EXPECT_EQ(out.report.pageCount(), 0);
}
