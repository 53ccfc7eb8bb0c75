// The "Balance hídrico" tab against the real planning server: what the chart draws is the
// server's daily balance, day for day, and its irrigations are the calendar's.
#include <QAreaSeries>
#include <QFile>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QImage>
#include <QLegendMarker>
#include <QLineSeries>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QValueAxis>
#include <cmath>

#include <QApplication>
#include <QCategoryAxis>
#include <map>
#include <memory>

#include "charts/balancechart.h"
#include "fixture.h"
#include "remote/servermethod.h"
#include "report/report.h"
#include "udmdataplan.h"
#include "widgets/combobox.h"
#include "widgets/currencyedit.h"
#include "wire/methods.h"

namespace {

class Balance : public MainWindow {
protected:
    void SetUp() override {
        MainWindow::SetUp();
        showWindow();
        txtSuperficie()->setText(QStringLiteral("12.5"));
        emit txtSuperficie()->editingFinished();
        txtGasto()->setText(QStringLiteral("80"));
        emit txtGasto()->editingFinished();
    }
    void TearDown() override {
        charts::BalanceChartPanel::PedirArchivo = nullptr;
        MainWindow::TearDown();
    }

    // The answer of a server method for the parameters of the last request, asked anew.
    values::Packet ask(const wire::ServerMethodDef& method) {
        remote::ServerMethod m(dmData->Conexion());
        m.declare(method);
        const values::Params& sent = frm->Calendario().params();
        for (const char* name : {"idTipo", "idEstacion", "FechaSiembra", "ha", "humedad"}) {
            const values::Value& v = sent.paramByName(name).value();
            if (const auto* s = std::get_if<std::string>(&v))
                m.params().paramByName(name).setAsString(*s);
            else
                m.params().paramByName(name).setAsFloat(std::get<double>(v));
        }
        return m.executeAndWait();
    }

    charts::BalanceChartView* chart() const { return pnlBalance()->chartView(); }
};

double num(const values::Row& r, std::size_t i) {
    if (const auto* n = std::get_if<std::int32_t>(&r.values[i]))
        return *n;
    return std::get<double>(r.values[i]);
}

// The bars of an area series: day -> height, from the upper edge's rectangles.
std::map<double, double> barsOf(const QAreaSeries* s) {
    std::map<double, double> out;
    const QList<QPointF> p = s->upperSeries()->points();
    for (qsizetype i = 1; i + 2 < p.size(); ++i) {
        // The day is the whole number nearest the bar's middle: a day with rain and an
        // irrigation has half a bar of each.
        if (p[i].y() > 0 && p[i - 1].y() == 0 && p[i].x() == p[i - 1].x())
            out[std::round((p[i].x() + p[i + 1].x()) / 2)] = p[i].y();
    }
    return out;
}

TEST_F(Balance, EveryPointOfTheChartIsTheServersDayAndItsIrrigationsTheCalendar) {
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    ASSERT_GT(rows(), 0);
    ASSERT_EQ(pcCalendario()->count(), 2);
    EXPECT_EQ(pcCalendario()->tabText(0), QStringLiteral("Calendario"));
    EXPECT_EQ(pcCalendario()->tabText(1), QStringLiteral("Balance hídrico"));

    const values::Packet days = ask(wire::getBalanceMethod());
    const values::Packet calendar = ask(wire::getPlanMethod());
    ASSERT_GT(days.rows.size(), 30u);
    const auto depletion = chart()->depletionSeries()->points();
    const auto raw = chart()->rawSeries()->points();
    const auto taw = chart()->tawSeries()->points();
    ASSERT_EQ(depletion.size(), static_cast<qsizetype>(days.rows.size()));
    ASSERT_EQ(raw.size(), depletion.size());
    ASSERT_EQ(taw.size(), depletion.size());
    const auto rain = barsOf(chart()->rainSeries());
    const auto irrigation = barsOf(chart()->irrigationSeries());
    std::size_t rainyDays = 0;
    std::vector<std::pair<double, double>> irrigated;  // date, mm
    for (std::size_t i = 0; i < days.rows.size(); ++i) {
        const values::Row& d = days.rows[i];
        const auto at = static_cast<qsizetype>(i);
        EXPECT_EQ(depletion[at], QPointF(num(d, 0), num(d, 12))) << i;
        EXPECT_EQ(raw[at], QPointF(num(d, 0), num(d, 11))) << i;
        EXPECT_EQ(taw[at], QPointF(num(d, 0), num(d, 10))) << i;
        if (num(d, 8) > 0) {
            ++rainyDays;
            EXPECT_EQ(rain.count(num(d, 0)) ? rain.at(num(d, 0)) : -1, num(d, 8)) << i;
        }
        if (num(d, 13) > 0) {
            irrigated.emplace_back(num(d, 0), num(d, 13));
            EXPECT_EQ(irrigation.count(num(d, 0)) ? irrigation.at(num(d, 0)) : -1, num(d, 13)) << i;
        }
    }
    EXPECT_EQ(rain.size(), rainyDays);
    EXPECT_EQ(irrigation.size(), irrigated.size());

    // The irrigation days and depths are the calendar's rows, the one on screen included.
    ASSERT_EQ(irrigated.size(), calendar.rows.size());
    ASSERT_EQ(rows(), static_cast<int>(calendar.rows.size()));
    for (std::size_t i = 0; i < irrigated.size(); ++i) {
        EXPECT_EQ(irrigated[i].first, num(calendar.rows[i], 1)) << i;
        EXPECT_NEAR(irrigated[i].second, num(calendar.rows[i], 2) * 10, 1e-9) << i;
        EXPECT_EQ(frm->Calendario().valueAt(static_cast<int>(i),
                                            frm->Calendario().fieldByName("FECHA_RIEGO").index()),
                  values::Value(irrigated[i].first));
    }

    // Stages named on the chart, the day's figures in its tooltip, and the zoom.
    QStringList stages;
    for (const values::Row& d : days.rows) {
        const QString s = QString::fromStdString(std::get<std::string>(d.values[14]));
        if (stages.isEmpty() || stages.back() != s)
            stages << s;
    }
    EXPECT_EQ(chart()->stageLabels(), stages);
    const auto first = static_cast<int>(irrigated.front().first - num(days.rows[0], 0));
    const QString tip = chart()->dayText(first);
    EXPECT_TRUE(tip.contains(QStringLiteral("Riego neto"))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QStringLiteral("Agotamiento al final del día"))) << tip.toStdString();
    // Hovering over that day shows the same text.
    pcCalendario()->setCurrentIndex(1);
    QApplication::processEvents();
    const QPointF onChart = chart()->chart()->mapToPosition(QPointF(irrigated.front().first, 10),
                                                            chart()->depletionSeries());
    const QPoint onView = chart()->mapFromScene(chart()->chart()->mapToScene(onChart));
    EXPECT_EQ(chart()->dayAt(onView), first);
    QTest::mouseMove(chart()->viewport(), onView);
    EXPECT_EQ(QToolTip::text(), tip);
    // Resting there, the view's own tooltip event keeps the figures up instead of hiding them.
    QHelpEvent rest(QEvent::ToolTip, onView, chart()->viewport()->mapToGlobal(onView));
    QApplication::sendEvent(chart()->viewport(), &rest);
    QTest::qWait(400);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), tip);
    // The legend names the three lines and the two kinds of bar, not the stage bands.
    QStringList legend;
    for (const QLegendMarker* m : chart()->chart()->legend()->markers())
        if (m->isVisible())
            legend << m->label();
    QStringList named = {chart()->depletionSeries()->name(), chart()->rawSeries()->name(),
                         chart()->tawSeries()->name(), chart()->rainSeries()->name(),
                         chart()->irrigationSeries()->name()};
    legend.sort();
    named.sort();
    EXPECT_EQ(legend, named) << legend.join(u", ").toStdString();
    EXPECT_TRUE(chart()->chart()->legend()->isVisible());
    // Dragging across days 10 to 20 zooms the dates to about that span; the depths stay whole.
    const auto at = [&](std::size_t row) {
        const QPointF p = chart()->chart()->mapToPosition(QPointF(num(days.rows[row], 0), 10),
                                                          chart()->depletionSeries());
        return chart()->mapFromScene(chart()->chart()->mapToScene(p));
    };
    const double depthMin = chart()->depthAxis()->min(), depthMax = chart()->depthAxis()->max();
    QTest::mousePress(chart()->viewport(), Qt::LeftButton, {}, at(10));
    QTest::mouseMove(chart()->viewport(), at(15));
    QTest::mouseMove(chart()->viewport(), at(20));
    QTest::mouseRelease(chart()->viewport(), Qt::LeftButton, {}, at(20));
    EXPECT_NEAR(chart()->dateAxis()->min(), num(days.rows[10], 0), 1.0);
    EXPECT_NEAR(chart()->dateAxis()->max(), num(days.rows[20], 0), 1.0);
    EXPECT_NEAR(chart()->depthAxis()->min(), depthMin, 1e-9);
    EXPECT_NEAR(chart()->depthAxis()->max(), depthMax, 1e-9);
    press(pnlBalance()->resetButton());
    EXPECT_EQ(chart()->dateAxis()->min(), num(days.rows.front(), 0) - 0.5);
    EXPECT_EQ(chart()->dateAxis()->max(), num(days.rows.back(), 0) + 0.5);

    // The print and the chart read the same days: the page after the table holds them.
    int pages = 0;
    std::size_t printedDays = 0;
    frm->Informe().setPreviewHandler([&](report::Report& r, QWidget*) {
        pages = r.pageCount();
        const report::PageItem* item = r.page(pages - 1).find(QStringLiteral("ChartBalance1"));
        printedDays = item != nullptr && item->chart ? item->chart->days.size() : 0;
    });
    press(dxBarLargeButton2());
    EXPECT_GE(pages, 2);
    EXPECT_EQ(printedDays, days.rows.size());
}

TEST_F(Balance, ARefusedPlanClearsTheChartWithTheCalendar) {
    press(btnPlanificar());
    ASSERT_FALSE(chart()->balance().empty());
    txtHumedad()->setText(QStringLiteral("50"));
    emit txtHumedad()->editingFinished();
    // An input the request cannot use fails before anything is cleared or sent.
    const QString gasto = txtGasto()->text();
    txtGasto()->setText(QStringLiteral("0"));
    emit txtGasto()->editingFinished();
    press(btnPlanificar());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_FALSE(chart()->balance().empty());
    shown.clear();
    txtGasto()->setText(gasto);
    emit txtGasto()->editingFinished();

    // A request the server refuses (a soil whose wilting point lies above its field capacity
    // has a negative available water): both are cleared.
    cmbMes()->setCurrentIndex(2);
    planWithARefusedSoil();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_FALSE(frm->Calendario().active());
    EXPECT_FALSE(frm->BalanceDiario().active());
    EXPECT_TRUE(chart()->balance().empty());
    EXPECT_EQ(chart()->depletionSeries()->count(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The chart is built when its tab is first opened, not with the window: a balance that came
// before is drawn then, and the tab shows the chart in the same frame, not a turn later.
TEST_F(Balance, ABalanceThatCameBeforeTheTabWasOpenedIsDrawnWhenItOpens) {
    EXPECT_FALSE(pnlBalance()->chartBuilt());
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    EXPECT_FALSE(pnlBalance()->chartBuilt());
    EXPECT_EQ(pnlBalance()->findChild<charts::BalanceChartView*>(), nullptr);

    pcCalendario()->setCurrentIndex(1);
    ASSERT_TRUE(pnlBalance()->chartBuilt());
    auto* view = pnlBalance()->findChild<charts::BalanceChartView*>(QStringLiteral("chtBalance"));
    ASSERT_EQ(view, chart());
    EXPECT_TRUE(view->isVisible());
    EXPECT_GT(view->height(), pnlBalance()->height() / 2);
    const values::Packet days = ask(wire::getBalanceMethod());
    ASSERT_GT(days.rows.size(), 30u);
    EXPECT_EQ(view->depletionSeries()->count(), static_cast<qsizetype>(days.rows.size()));
    EXPECT_EQ(view->depletionSeries()->at(0), QPointF(num(days.rows[0], 0), num(days.rows[0], 12)));
}

// A chart whose dataset goes first, as when a data module is freed before a window that shows
// its data: the chart forgets the dataset instead of reading it after it is gone (the sanitizer
// build reports any such read, here or when the view is destroyed).
TEST_F(Balance, AChartWhoseDatasetIsDestroyedFirstForgetsIt) {
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    auto days = std::make_unique<data::Dataset>("cdsCopia");
    days->openWith(ask(wire::getBalanceMethod()));
    data::DataSource source{days.get()};
    auto view = std::make_unique<charts::BalanceChartView>();
    view->setDataSource(&source);
    ASSERT_FALSE(view->balance().empty());
    days.reset();
    EXPECT_TRUE(view->balance().empty());
    EXPECT_EQ(view->depletionSeries()->count(), 0);
    view.reset();
}

TEST_F(Balance, SavesThePictureAsPngOrSvgAndSaysWhenItCannot) {
    press(btnPlanificar());
    pcCalendario()->setCurrentIndex(1);
    QApplication::processEvents();  // the tab's page laid out before its picture is taken
    QTemporaryDir dir;
    QString answer;
    charts::BalanceChartPanel::PedirArchivo = [&](QWidget*) { return answer; };

    answer = dir.filePath(QStringLiteral("balance"));  // no extension: a PNG
    press(pnlBalance()->saveButton());
    const QImage png(dir.filePath(QStringLiteral("balance.png")));
    EXPECT_EQ(png.size(), chart()->size());

    answer = dir.filePath(QStringLiteral("balance.svg"));
    press(pnlBalance()->saveButton());
    QFile svg(answer);
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(svg.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("<svg"))) << text.left(200).toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Balance hídrico diario")));
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();

    answer.clear();  // cancelled: nothing written, nothing said
    press(pnlBalance()->saveButton());
    EXPECT_TRUE(shown.isEmpty());

    answer = dir.filePath(QStringLiteral("no/existe/balance.png"));
    press(pnlBalance()->saveButton());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("No se pudo guardar la imagen")))
        << shown[0].toStdString();
    EXPECT_TRUE(frm->isEnabled());
}

// A long season as sugarcane's: a last stage of ten days named like the depletion line, rain and
// an irrigation on one day, a year and a half of dates. Every stage is named (the narrow one
// upright, saying it is a stage), no bar hides the other, the date labels fit their axis and name
// the new year, and only the depths draw grid lines.
TEST(BalanceChart, ALongSeasonKeepsEveryNameDateAndBarReadable) {
    class Days final : public values::Provider {
    public:
        values::Packet packet;
        values::Packet getRecords(const values::Params&) override { return packet; }
        values::ApplyResult applyUpdates(const values::Packet&, int) override { return {}; }
    } server;
    data::Dataset balance("cdsBalance");
    const auto field = [&](const char* name, values::FieldType type, int size = 0) {
        values::FieldDef def;
        def.name = name;
        def.type = type;
        def.size = size;
        balance.addField(def);
        server.packet.fields.push_back(def);
    };
    field("FECHA", values::FieldType::DateTime);
    field("DDS", values::FieldType::Integer);
    for (const char* name : {"GD", "DGCA", "ET0", "KC", "ETC", "LLUVIA", "LLUVIA_EFECTIVA", "RAIZ",
                             "ADT", "AFA", "AGOTAMIENTO", "RIEGO"})
        field(name, values::FieldType::Double);
    field("ETAPA", values::FieldType::String, 51);
    const double sowing = formats::encodeDate(2024, 3, 1);
    for (int i = 0; i < 540; ++i) {
        const char* stage = i < 100   ? "Brotación"
                            : i < 300 ? "Amacollamiento"
                            : i < 530 ? "Gran crecimiento"
                                      : "Agotamiento";
        const double rain = i == 50 ? 10.0 : 0.0;
        const double riego = i == 50 || i % 40 == 39 ? 30.0 : 0.0;
        server.packet.rows.push_back(
            values::Row{{sowing + i, std::int32_t{i}, 12.0, 12.0 * i, 5.0, 0.9, 4.5, rain, rain,
                         1.0, 120.0, 60.0, double(i % 40), riego, std::string(stage)},
                        values::RowState::Unmodified,
                        {}});
    }
    balance.setProvider(&server);
    data::DataSource source(&balance);
    charts::BalanceChartView view;
    view.resize(900, 500);
    view.setDataSource(&source);
    balance.open();
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QApplication::processEvents();

    EXPECT_EQ(
        view.stageLabels(),
        QStringList({QStringLiteral("Brotación"), QStringLiteral("Amacollamiento"),
                     QStringLiteral("Gran crecimiento"), QStringLiteral("Etapa: Agotamiento")}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(view.stageLabelShown(i)) << i;
        EXPECT_EQ(view.stageLabelUpright(i), i == 3) << i;
    }

    const auto rain = barsOf(view.rainSeries());
    const auto irrigation = barsOf(view.irrigationSeries());
    EXPECT_EQ(rain.at(sowing + 50), 10.0);
    EXPECT_EQ(irrigation.at(sowing + 50), 30.0);
    // Side by side: the rain's right edge is the irrigation's left one, on the day's middle.
    const QList<QPointF> r = view.rainSeries()->upperSeries()->points();
    const QList<QPointF> g = view.irrigationSeries()->upperSeries()->points();
    EXPECT_TRUE(r.contains(QPointF(sowing + 50, 10.0)));
    EXPECT_TRUE(g.contains(QPointF(sowing + 50, 30.0)));

    const QStringList dates = view.dateAxis()->categoriesLabels();
    ASSERT_GE(dates.size(), 4);
    const double labelWidth = QFontMetricsF(view.dateAxis()->labelsFont())
                                  .horizontalAdvance(QStringLiteral("30 sep 2025"));
    EXPECT_LE(dates.size() * labelWidth, view.chart()->plotArea().width())
        << dates.join(u", ").toStdString();
    EXPECT_TRUE(dates.first().endsWith(QStringLiteral(" 2024"))) << dates.first().toStdString();
    EXPECT_TRUE(dates.contains(QStringLiteral("1 ene 2025")) ||
                std::any_of(dates.begin(), dates.end(),
                            [](const QString& d) { return d.endsWith(QStringLiteral(" 2025")); }))
        << dates.join(u", ").toStdString();

    EXPECT_TRUE(view.depthAxis()->isGridLineVisible());
    EXPECT_FALSE(view.inputAxis()->isGridLineVisible());
}

}  // namespace
