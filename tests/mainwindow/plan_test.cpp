// "Planificar": the request, the two client-side calculations, the grid and its footer, the
// failures; and the print command over the same calendar.
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

#include "configuracionregional.h"
#include "fixture.h"
#include "formats/formats.h"
#include "remote/servermethodprovider.h"
#include "report/report.h"
#include "tapplication.h"
#include "tarranque.h"
#include "udmdataplan.h"
#include "values/errors.h"
#include "widgets/combobox.h"
#include "widgets/currencyedit.h"
#include "widgets/dbgrid.h"
#include "widgets/dblookupcombobox.h"
#include "widgets/radiogroup.h"

namespace {

const double Day1 = formats::encodeDate(2024, 4, 2);

TEST_F(MainWindow, WorkedExample) {
    FixedPlan plan({{1, Day1, 6.5, 120.5, "Emergencia"}});
    frm->setProveedorDelCalendario(&plan);
    showWindow();
    setMaximo(65);
    setBoxes("12.5", "80");
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    ASSERT_EQ(rows(), 1);
    EXPECT_TRUE(plan.hourglassShown);
    const data::Dataset& cds = frm->Calendario();
    EXPECT_DOUBLE_EQ(std::get<double>(cds.valueAt(0, cds.fieldByName("LAMINA_BRUTA").index())),
                     10.0);
    EXPECT_EQ(std::get<double>(cds.valueAt(0, cds.fieldByName("TIEMPO").index())),
              ((6.5 / (65.0 / 100) * 12.5) / 80) * 27.77777777777778);
    EXPECT_NEAR(std::get<double>(cds.valueAt(0, cds.fieldByName("TIEMPO").index())),
                43.40277777777778, 1e-12);
    EXPECT_EQ(cell(0, "NUMERO_RIEGO"), QStringLiteral("1"));
    EXPECT_EQ(cell(0, "FECHA_RIEGO"),
              QString::fromStdString(formats::dateToString(Day1, formats::formatSettings())));
    EXPECT_EQ(cell(0, "LAMINA"), QStringLiteral("6.50"));
    EXPECT_EQ(cell(0, "LAMINA_BRUTA"), QStringLiteral("10.00"));
    EXPECT_EQ(cell(0, "TIEMPO"), QStringLiteral("43.40"));
    EXPECT_EQ(cell(0, "DGCA"), QStringLiteral("120.50"));
    EXPECT_EQ(cell(0, "ETAPA"), QStringLiteral("EMERGENCIA"));

    // A subsystem without MAXIMO: no gross depth, and so no time.
    setMaximo(std::nullopt);
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    EXPECT_EQ(cell(0, "LAMINA_BRUTA"), QStringLiteral(""));
    EXPECT_EQ(cell(0, "TIEMPO"), QStringLiteral("0.00"));

    // Another efficiency and area: (6.5 / 0.8 x 1 / 80) x 27.78 = 2.82 hours.
    setMaximo(80);
    setBoxes("1", "80");
    press(btnPlanificar());
    EXPECT_EQ(cell(0, "LAMINA_BRUTA"), QStringLiteral("8.13"));
    EXPECT_EQ(cell(0, "TIEMPO"), QStringLiteral("2.82"));
    EXPECT_EQ(plan.requests, 3);
    // Where the weather came from, under the calendar.
    EXPECT_EQ(
        lblFuenteClima()->text(),
        QStringLiteral("Clima diario modelado a partir de las normales 1991-2020 de la OMM."));
}

TEST_F(MainWindow, GridShowsTheCalendarColumnsAndFooter) {
    FixedPlan plan({{1, Day1, 1000.5, 150.4, "Desarrollo vegetativo"},
                    {2, Day1 + 0.75, 2.25, 1234.56, "Floración"},
                    {3, Day1 + 30, std::nullopt, 980.0, "Madurez"}});
    frm->setProveedorDelCalendario(&plan);
    showWindow();
    setMaximo(80);
    setBoxes("10", "50");
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    ASSERT_EQ(rows(), 3);

    QAbstractItemModel* model = cxGrid1()->model();
    const struct {
        const char* caption;
        int width;  // -1: the default
        const char* hintStart;
    } columns[] = {
        {"No. de riego", -1, nullptr},
        {"Fecha", 60, nullptr},
        {"Lamina neta (cm)", 91, "Representa el requerimiento del agua"},
        {"Lamina bruta (cm)", 95, "Cantidad de agua aplicada a una siembra expresada en cm "},
        {"Tiempo de riego (h)", 98, "Tiempo necesario para aplicar una lámina bruta"},
        {"GDA (°C)", 57, "Es la suma de los grados días diarios"},
        {"Etapa fenológica", -1, "Es el nombre de los diferentes estados de desarrollo"},
    };
    ASSERT_EQ(model->columnCount(), 7);  // no column for MENSAJE
    for (int c = 0; c < 7; ++c) {
        SCOPED_TRACE(columns[c].caption);
        EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(),
                  QString::fromUtf8(columns[c].caption));
        if (columns[c].width > 0) {
            EXPECT_EQ(cxGrid1()->columnWidth(c), columns[c].width);
        }
        const QString hint = model->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString();
        if (columns[c].hintStart) {
            EXPECT_TRUE(hint.startsWith(QString::fromUtf8(columns[c].hintStart)))
                << hint.toStdString();
        } else {
            EXPECT_TRUE(hint.isEmpty());
        }
    }
    EXPECT_EQ(cxGrid1()->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The date without its time; the stage in capitals.
    EXPECT_EQ(cell(1, "FECHA_RIEGO"), cell(0, "FECHA_RIEGO"));
    EXPECT_EQ(cell(1, "ETAPA"), QStringLiteral("FLORACIÓN"));
    EXPECT_EQ(cell(0, "LAMINA"), QStringLiteral("1,000.50"));
    EXPECT_EQ(cell(0, "LAMINA_BRUTA"), QStringLiteral("1,250.63"));

    // Sums, count and maximum under their columns, formatted like them, "Totales" under the
    // date; nothing under the stage.
    EXPECT_EQ(footer("LAMINA"), QStringLiteral("1,002.75"));
    EXPECT_EQ(footer("LAMINA_BRUTA"), QStringLiteral("1,253.44"));
    EXPECT_EQ(footer("NUMERO_RIEGO"), QStringLiteral("3"));
    EXPECT_EQ(footer("DGCA"), QStringLiteral("1,234.56"));
    // 1,253.4375 cm x 10 ha / 50 l/s x 27.78
    EXPECT_EQ(footer("TIEMPO"), QStringLiteral("6,963.54"));
    EXPECT_EQ(footer("FECHA_RIEGO"), QStringLiteral("Totales"));
    EXPECT_EQ(footer("ETAPA"), QStringLiteral(""));

    // What a spreadsheet writer gets: the view as displayed.
    const widgets::GridSnapshot s = cxGrid1()->snapshot();
    ASSERT_EQ(s.columns.size(), 7u);
    EXPECT_EQ(s.columns[1].kind, widgets::ColumnKind::Date);
    EXPECT_EQ(std::get<double>(s.rows[1][1]), Day1 + 0.75);
    EXPECT_EQ(std::get<std::string>(s.rows[1][6]), "FLORACIÓN");
    EXPECT_EQ(std::get<double>(s.footer[0]), 3.0);
}

// What would end in a division error, or in a date that does not exist, is refused before the
// request, in Spanish, and the calendar shown stays.
TEST_F(MainWindow, ChecksBeforeTheRequestSayWhatToCorrect) {
    FixedPlan plan({{1, Day1, 4.0, 100, "Emergencia"}});
    frm->setProveedorDelCalendario(&plan);
    showWindow();
    setMaximo(80);
    // Right after start area and flow are 0.
    press(btnPlanificar());
    EXPECT_EQ(shown, QStringList({QStringLiteral("La superficie debe ser mayor que cero.")}));
    EXPECT_EQ(plan.requests, 0);
    setBoxes("5", "40");
    shown.clear();
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    ASSERT_EQ(rows(), 1);

    const QString subsistema =
        QString::fromStdString(dmData->Campo("cdsSubsistemaNOMBRE")->asString());
    const struct {
        const char* area;
        const char* flow;
        double maximo;
        QString message;
        const char* control;  // where the cursor goes to correct it
    } cases[] = {
        {"0", "0", 80, QStringLiteral("La superficie debe ser mayor que cero."), "txtSuperficie"},
        {"5", "0", 80, QStringLiteral("El gasto debe ser mayor que cero."), "txtGasto"},
        {"0", "40", 80, QStringLiteral("La superficie debe ser mayor que cero."), "txtSuperficie"},
        {"5", "40", 0,
         QStringLiteral("El subsistema de riego «") + subsistema +
             QStringLiteral(
                 "» no tiene una eficiencia máxima mayor que cero: elija otro subsistema."),
         "cmbSubsistema"},
        {"5", "40", -20,
         QStringLiteral("El subsistema de riego «") + subsistema +
             QStringLiteral(
                 "» no tiene una eficiencia máxima mayor que cero: elija otro subsistema."),
         "cmbSubsistema"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        setMaximo(c.maximo);
        setBoxes(c.area, c.flow);
        txtLote()->setFocus();
        shown.clear();
        press(btnPlanificar());
        EXPECT_EQ(shown, QStringList({c.message}));
        ASSERT_NE(frm->focusWidget(), nullptr);
        EXPECT_EQ(frm->focusWidget()->objectName(), QLatin1String(c.control));
        if (auto* box = qobject_cast<QLineEdit*>(frm->focusWidget())) {
            EXPECT_EQ(box->selectedText(), box->text());
        }
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(plan.requests, 1);
        EXPECT_EQ(rows(), 1);
        EXPECT_TRUE(btnPlanificar()->isEnabled());
    }
    // Corrected, the same request shows its plan.
    setMaximo(80);
    setBoxes("5", "40");
    shown.clear();
    press(btnPlanificar());
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_EQ(plan.requests, 2);
}

// The platform's own messages, where they still reach the user, are in Spanish and name no
// component of the program.
// Times that cannot be kept (an irrigation longer than the days to the next one) are named under
// the calendar with what to check; a sound calendar, or none, says nothing.
TEST_F(MainWindow, IrrigationsThatOutlastTheirIntervalsAreFlagged) {
    FixedPlan plan({{1, Day1, 6.5, 100, "Emergencia"}, {2, Day1 + 9, 3.0, 200, "Floración"}});
    frm->setProveedorDelCalendario(&plan);
    showWindow();
    setMaximo(65);
    auto* aviso = frm->findChild<QLabel*>(QStringLiteral("lblAviso"));
    ASSERT_NE(aviso, nullptr);
    const struct {
        const char* area;
        const char* flow;
        const char* warning;  // empty: none
    } cases[] = {
        {"12.5", "80", ""},
        // 10 cm x 100 000 ha / 0.5 l/s x 27.78 h
        {"100000", "0.5",
         "Aviso: el riego 1 dura 55,555,555.56 h (2,314,814.8 días) y el intervalo entre riegos "
         "es de 9 días: con 0.50 l/s no se alcanza a regar 100000.00 ha. Revise la superficie y el "
         "gasto."},
        // 10 cm x 40 ha / 20 l/s x 27.78 = 555.6 h, 23 days: the 9 days do not hold it.
        {"40", "20", "Aviso: el riego 1 dura 555.56 h (23.1 días)"},
        {"10", "20", ""},  // 138.9 h, under 9 days
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.area) + " ha, " + c.flow + " l/s");
        setBoxes(c.area, c.flow);
        press(btnPlanificar());
        ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
        EXPECT_EQ(aviso->isVisibleTo(frm.get()), *c.warning != 0);
        if (*c.warning == 0) {
            EXPECT_TRUE(aviso->text().isEmpty()) << aviso->text().toStdString();
        } else {
            EXPECT_TRUE(aviso->text().startsWith(QString::fromUtf8(c.warning)))
                << aviso->text().toStdString();
        }
    }
    // A request that fails takes the warning of the calendar before it away.
    setBoxes("100000", "0.5");
    press(btnPlanificar());
    ASSERT_TRUE(aviso->isVisibleTo(frm.get()));
    planWithARefusedSoil();
    EXPECT_FALSE(aviso->isVisibleTo(frm.get()));
}

// The platform's errors read in Spanish by their codes, raised where they are raised; their
// English messages are never read for it.
TEST_F(MainWindow, PlatformMessagesReadInSpanish) {
    values::FieldDef lamina;
    lamina.name = "LAMINA";
    lamina.type = values::FieldType::Double;
    lamina.required = true;
    data::Dataset cds("cdsPredicciones");
    cds.addField(lamina);
    cds.openWith(values::Packet{{lamina}, {}});
    const struct {
        std::function<void()> raise;
        const char* user;
    } cases[] = {
        {[] { (void)formats::checkedDivide(1, 0); }, "División de punto flotante entre cero"},
        {[] { (void)formats::checkedDivide(0, 0); }, "Operación de punto flotante no válida"},
        {[] { (void)formats::encodeDate(2025, 2, 30); },
         "Argumento no válido para formar una fecha"},
        {[] { (void)formats::strToInt("Método X"); }, "'Método X' no es un valor entero válido"},
        {[&] {
             cds.append();
             cds.post();
         },
         "El campo 'LAMINA' debe tener un valor"},
        // An error without a code is shown as it is, without the component's name.
        {[] { throw values::DatabaseError("frxDBDataset1: Servidor no disponible"); },
         "Servidor no disponible"},
        // The words of a message are not read: an English text without a code stays as it is.
        {[] { throw formats::MathError("Floating point division by zero"); },
         "Floating point division by zero"},
    };
    for (const auto& c : cases) {
        try {
            c.raise();
            ADD_FAILURE() << "nothing raised for " << c.user;
        } catch (const std::exception& e) {
            EXPECT_EQ(TApplication::ParaElUsuario(e), QString::fromUtf8(c.user)) << e.what();
        }
    }
    cds.cancel();
    // Through a handler: the box shows the Spanish text.
    QToolButton button;
    TApplication::Conectar(&button, &QToolButton::clicked, &button,
                           [] { (void)formats::checkedDivide(2, 0); });
    button.click();
    EXPECT_EQ(shown, QStringList({QStringLiteral("División de punto flotante entre cero.")}));
}

// A calendar without rows is a plan that needs no irrigation, and the grid says so, with the
// weather it was planned with under it; no calendar at all is only empty.
TEST_F(MainWindow, EmptyCalendarNeedsNoCalculationAndSaysNoIrrigationIsNeeded) {
    remote::AsyncProvider* const server = frm->ProveedorDelCalendario();
    FixedPlan plan({});
    frm->setProveedorDelCalendario(&plan);
    showWindow(QDate(2025, 6, 10));
    const QString nothing = cxGrid1()->emptyText();
    EXPECT_EQ(nothing, QStringLiteral("<No hay datos para mostrar>"));
    setBoxes("5", "40");
    press(btnPlanificar());
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_TRUE(frm->Calendario().active());
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(footer("NUMERO_RIEGO"), QStringLiteral("0"));
    EXPECT_EQ(footer("LAMINA"), QStringLiteral(""));
    EXPECT_EQ(cxGrid1()->emptyText(),
              QStringLiteral("Este plan no necesita riegos: la humedad de siembra y la lluvia "
                             "cubren lo que el cultivo consume en todo su ciclo."));
    EXPECT_EQ(lblFuenteClima()->text(),
              QStringLiteral("Clima de «Año 2024» en la estación ") +
                  QString::fromStdString(dmData->Campo("cdsEstacionNOMBRE")->asString()) +
                  QStringLiteral("."));
    // A refused request leaves no calendar: empty, and no word of irrigation.
    frm->setProveedorDelCalendario(server);
    planWithARefusedSoil();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_FALSE(frm->Calendario().active());
    shown.clear();
    EXPECT_EQ(cxGrid1()->emptyText(), nothing);
}

TEST_F(MainWindow, SowingDateFailuresKeepTheEarlierCalendarAndSendNothing) {
    FixedPlan plan({{1, Day1, 4.0, 100, "Emergencia"}, {2, Day1 + 9, 3.0, 200, "Emergencia"}});
    frm->setProveedorDelCalendario(&plan);
    showWindow(QDate(2025, 3, 1));
    setBoxes("5", "40");
    // 29 February 2024, then years without it: the day list becomes the 28th. A 29th put back
    // into the list (no pick offers it) is still refused before anything is sent.
    cmbMes()->setCurrentIndex(1);
    pick(cmbDia(), QStringLiteral("29"));
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    ASSERT_EQ(rows(), 2);

    const struct {
        int method;
        const char* entry;  // empty: the method's first
        int year;
    } years[] = {{0, "2023", 2023}, {1, "", 2}, {2, "", 2005}};  // 2005: the reference scenario
    QStringList expected;
    for (const auto& c : years) {
        SCOPED_TRACE(c.year);
        rgMetodo()->setItemIndex(c.method);
        if (c.method == 2)
            waitForTheScenarios();
        if (*c.entry != 0)
            pick(cmbMetodo(), QString::fromUtf8(c.entry));
        EXPECT_EQ(cmbDia()->currentText(), QStringLiteral("28"));
        cmbDia()->addItem(QStringLiteral("29"));
        cmbDia()->setCurrentIndex(cmbDia()->count() - 1);
        press(btnPlanificar());
        expected << QStringLiteral(
                        "El 29 de febrero no existe en el año %1: elija otro día de "
                        "siembra.")
                        .arg(c.year);
    }
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(plan.requests, 1);
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(footer("NUMERO_RIEGO"), QStringLiteral("2"));
    // No day at all.
    shown.clear();
    rgMetodo()->setItemIndex(0);
    cmbDia()->clear();
    press(btnPlanificar());
    EXPECT_EQ(shown, QStringList({QStringLiteral("Elija el día de siembra.")}));
    EXPECT_EQ(plan.requests, 1);

    // A method whose entry list came empty (a year list, or the server's scenarios that could not
    // be read) names what cannot be calculated, before the day is looked at.
    const struct {
        int method;
        QString message;
    } emptyLists[] = {
        {0, QStringLiteral("La entrada «» de «Año» no se puede calcular: elija otra entrada u otro "
                           "método de cálculo.")},
        {1, QStringLiteral("La entrada «» de «Promedio» no se puede calcular: elija otra entrada u "
                           "otro método de cálculo.")},
        {2, QStringLiteral("No hay un escenario climático elegido: la lista de escenarios del "
                           "servidor está vacía.")},
    };
    for (const auto& c : emptyLists) {
        SCOPED_TRACE(c.method);
        rgMetodo()->setItemIndex(c.method);
        cmbMetodo()->clear();
        shown.clear();
        press(btnPlanificar());
        EXPECT_EQ(shown, QStringList({c.message}));
        EXPECT_EQ(plan.requests, 1);
        EXPECT_EQ(rows(), 2);
    }
}

TEST_F(MainWindow, RequestSendsTheChoiceToTheServer) {
    RecordingProvider recorder(*frm->ProveedorDelCalendario());
    frm->setProveedorDelCalendario(&recorder);
    showWindow();
    setBoxes("10", "50");
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    ASSERT_EQ(recorder.sent.size(), 1u);
    const RecordingProvider::Sent& s = recorder.sent[0];
    EXPECT_EQ(s.idTipo, dmData->Campo("cdsTipoID_TIPO")->asString());
    EXPECT_EQ(s.idTipo.size(), 38u);
    EXPECT_EQ(s.idEstacion, std::to_string(dmData->Campo("cdsEstacionID_ESTACION")->asInteger()));
    EXPECT_EQ(s.fechaSiembra, formats::encodeDate(QDate::currentDate().year() - 1, 1, 1));
    EXPECT_EQ(s.ha, dmData->Campo("cdsSueloHA")->asFloat());
    EXPECT_GT(s.ha, 0);
    EXPECT_LT(s.ha, 1);
    EXPECT_EQ(s.humedad, 100);
    // The bundled stations' weather is modelled, and the window says so under the calendar.
    EXPECT_TRUE(lblFuenteClima()->text().startsWith(QStringLiteral("Clima")))
        << lblFuenteClima()->text().toStdString();
    EXPECT_TRUE(lblFuenteClima()->text().contains(QStringLiteral("normales 1991-2020 de la OMM")));

    // The server's calendar, with the client's two calculations on every row.
    ASSERT_GT(rows(), 0);
    const double maximo = dmData->Campo("cdsSubsistemaMAXIMO")->asFloat();
    const data::Dataset& cds = frm->Calendario();
    for (int r = 0; r < rows(); ++r) {
        const double lamina = std::get<double>(cds.valueAt(r, cds.fieldByName("LAMINA").index()));
        const double bruta =
            std::get<double>(cds.valueAt(r, cds.fieldByName("LAMINA_BRUTA").index()));
        EXPECT_EQ(bruta, lamina / (maximo / 100));
        EXPECT_EQ(std::get<double>(cds.valueAt(r, cds.fieldByName("TIEMPO").index())),
                  ((bruta * 10) / 50) * 27.77777777777778);
        EXPECT_EQ(std::get<std::int32_t>(cds.valueAt(r, cds.fieldByName("NUMERO_RIEGO").index())),
                  r + 1);
    }

    // Another soil, another station, "Promedio" entry 10 on 15 March, a moisture of 55.
    pick(cmbSuelos(), dmData->Catalogo("cdsSuelo").recordCount() - 1);
    pick(cmbEstado(), dmData->Catalogo("cdsEstado").recordCount() - 1);
    rgMetodo()->setItemIndex(1);
    pick(cmbMetodo(), QStringLiteral("10"));
    cmbMes()->setCurrentIndex(2);
    openAndCloseMonths();
    pick(cmbDia(), QStringLiteral("15"));
    txtHumedad()->setText(QStringLiteral("55"));
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    ASSERT_EQ(recorder.sent.size(), 2u);
    EXPECT_EQ(recorder.sent[1].fechaSiembra, formats::encodeDate(10, 3, 15));
    EXPECT_EQ(recorder.sent[1].humedad, 55);
    EXPECT_EQ(recorder.sent[1].ha, dmData->Campo("cdsSueloHA")->asFloat());
    EXPECT_EQ(recorder.sent[1].idEstacion,
              std::to_string(dmData->Campo("cdsEstacionID_ESTACION")->asInteger()));
    EXPECT_GT(rows(), 0);
}

TEST_F(MainWindow, ServerRefusalLeavesTheCalendarClosed) {
    showWindow();
    setBoxes("10", "50");
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    ASSERT_GT(rows(), 0);
    // A soil whose wilting point lies above its field capacity has a negative available water,
    // which the server refuses.
    planWithARefusedSoil();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_FALSE(shown[0].isEmpty());
    EXPECT_FALSE(frm->Calendario().active());
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainWindow, PrintTakesTheBoxTextsAndTheCalendar) {
    FixedPlan plan({{1, Day1, 4.0, 100, "Emergencia"}, {2, Day1 + 9, 3.0, 200, "Floración"}});
    frm->setProveedorDelCalendario(&plan);
    int previews = 0, pages = 0;
    QStringList reportErrors;
    frm->Informe().setPreviewHandler([&](report::Report& r, QWidget* parent) {
        ++previews;
        pages = r.pageCount();
        EXPECT_EQ(parent, frm.get());
    });
    frm->Informe().setErrorSink([&](const QString& m) { reportErrors << m; });
    showWindow();

    // Without a calendar: no request, no preview, a plain message.
    press(dxBarLargeButton2());
    EXPECT_EQ(plan.requests, 0);
    EXPECT_EQ(previews, 0);
    EXPECT_EQ(shown, QStringList({QStringLiteral("Primero planifique un calendario.")}));
    shown.clear();

    txtLote()->setText(QStringLiteral("LOTE [3] \"NORTE\""));
    setBoxes("12.5", "1234.5");
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    press(dxBarLargeButton2());
    EXPECT_TRUE(reportErrors.isEmpty()) << reportErrors.join(u'\n').toStdString();
    EXPECT_EQ(previews, 1);
    EXPECT_EQ(pages, 2);  // the calendar, then the water balance the server sent with it
    EXPECT_EQ(frm->Informe().scriptVariable(QStringLiteral("Lote")),
              QStringLiteral("LOTE [3] \"NORTE\""));
    EXPECT_EQ(frm->Informe().scriptVariable(QStringLiteral("Superficie")), QStringLiteral("12.50"));
    EXPECT_EQ(frm->Informe().scriptVariable(QStringLiteral("Gasto")), QStringLiteral("1234.50"));
    EXPECT_EQ(plan.requests, 1);

    EXPECT_TRUE(reportErrors.isEmpty());
}

// The template is read at the first print, not with the window: one that cannot be read leaves
// the window working and says why in Spanish when the user prints; once it reads, the print
// goes on as usual and the template is not read again.
TEST_F(MainWindow, TheReportTemplateIsReadAtTheFirstPrint) {
    EXPECT_TRUE(frm->Informe().reportTemplate().bands.empty());
    FixedPlan plan({{1, Day1, 4.0, 100, "Emergencia"}});
    frm->setProveedorDelCalendario(&plan);
    int previews = 0;
    frm->Informe().setPreviewHandler([&](report::Report&, QWidget*) { ++previews; });
    showWindow();
    setBoxes("12.5", "80");
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    EXPECT_TRUE(frm->Informe().reportTemplate().bands.empty());

    QTemporaryDir dir;
    struct Case {
        const char* file;
        QByteArray content;  // none: the file is missing
        const char* message;
    };
    const Case cases[] = {
        {"roto.json", "{\"page\": ", "La plantilla del informe no es válida"},
        {"falta.json", {}, "No se pudo abrir la plantilla del informe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        if (!c.content.isNull()) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.content);
        }
        frm->setPlantillaDelInforme(path);
        shown.clear();
        press(dxBarLargeButton2());
        ASSERT_EQ(shown.size(), 1);
        EXPECT_TRUE(shown[0].startsWith(QString::fromUtf8(c.message))) << shown[0].toStdString();
        EXPECT_EQ(previews, 0);
        EXPECT_TRUE(frm->Informe().reportTemplate().bands.empty());
    }

    frm->setPlantillaDelInforme(QStringLiteral(":/report/calendario.json"));
    shown.clear();
    press(dxBarLargeButton2());
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    EXPECT_EQ(previews, 1);
    EXPECT_FALSE(frm->Informe().reportTemplate().bands.empty());
    // Read once, so that a page setup made in the preview stays for the next print: a path
    // changed afterwards is not read.
    frm->setPlantillaDelInforme(dir.filePath(QStringLiteral("roto.json")));
    press(dxBarLargeButton2());
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    EXPECT_EQ(previews, 2);
}

}  // namespace

namespace {

// The printed calendar, read back from the PDF the preview would print.
TEST_F(MainWindow, PrintoutCarriesWhatTheCalendarWasAskedForAndItsTotals) {
    FixedPlan plan({{1, Day1, 6.5, 120.5, "Emergencia"}, {2, Day1 + 9, 3.25, 310, "Floración"}});
    frm->setProveedorDelCalendario(&plan);
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    QTemporaryDir dir;
    QString text;
    frm->Informe().setPreviewHandler([&](report::Report& r, QWidget*) {
        r.exportToPdf(dir.filePath(QStringLiteral("plan.pdf")));
        QProcess p;
        p.start(pdftotext, {QStringLiteral("-layout"), dir.filePath(QStringLiteral("plan.pdf")),
                            QStringLiteral("-")});
        p.waitForFinished();
        text = QString::fromUtf8(p.readAllStandardOutput());
    });
    showWindow(QDate(2025, 6, 10));
    setMaximo(65);
    setBoxes("12.5", "80");
    txtHumedad()->setText(QStringLiteral("70"));
    cmbMes()->setCurrentIndex(2);
    openAndCloseMonths();
    pick(cmbDia(), QStringLiteral("15"));
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    press(dxBarLargeButton2());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    ASSERT_FALSE(text.isEmpty());
    const QString estado = QString::fromStdString(dmData->Campo("cdsEstadoNOMBRE")->asString());
    auto line = [&](const QString& caption) {
        for (const QString& l : text.split(u'\n'))
            if (l.simplified().startsWith(caption))
                return l.simplified();
        return QString();
    };
    EXPECT_EQ(line(QStringLiteral("Superficie:")), QStringLiteral("Superficie: 12.50 ha"));
    EXPECT_EQ(line(QStringLiteral("Gasto")), QStringLiteral("Gasto 80.00 l/s"));
    EXPECT_EQ(line(QStringLiteral("Estado:")), QStringLiteral("Estado: ") + estado);
    EXPECT_EQ(line(QStringLiteral("Fecha de siembra:")),
              QStringLiteral("Fecha de siembra: 15 de marzo de 2024"));
    EXPECT_EQ(line(QStringLiteral("Humedad de siembra:")),
              QStringLiteral("Humedad de siembra: 70 % de HA"));
    EXPECT_EQ(line(QStringLiteral("Método de cálculo:")),
              QStringLiteral("Método de cálculo: Año 2024"));
    // The server's notice under the caption, without saying "Clima" twice.
    EXPECT_EQ(
        line(QStringLiteral("Clima:")),
        QStringLiteral("Clima: Diario modelado a partir de las normales 1991-2020 de la OMM."));
    // 6.5 + 3.25 net; 10 + 5 gross; (15 x 12.5 / 80) x 27.78 = 65.10 hours.
    EXPECT_EQ(line(QStringLiteral("2 Totales")), QStringLiteral("2 Totales 9.75 15.00 65.10"));
}

// A double click on "Planificar" asks for one plan: the second click arrives while the first
// request still blocks the window.
TEST_F(MainWindow, ADoubleClickSendsOneRequest) {
    FixedPlan plan({{1, Day1, 4.0, 100, "Emergencia"}});
    frm->setProveedorDelCalendario(&plan);
    showWindow();
    setBoxes("5", "40");
    bool disabledWhileAsked = false;
    plan.whileAsked = [&] {
        disabledWhileAsked = !btnPlanificar()->isEnabled() && !dxBarLargeButton1()->isEnabled() &&
                             !dxBarLargeButton2()->isEnabled();
        const QPoint at = btnPlanificar()->rect().center();
        const QPoint global = btnPlanificar()->mapToGlobal(at);
        QCoreApplication::postEvent(
            btnPlanificar(), new QMouseEvent(QEvent::MouseButtonDblClick, at, global,
                                             Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(
            btnPlanificar(), new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                             Qt::NoButton, Qt::NoModifier));
    };
    press(btnPlanificar());
    QApplication::processEvents();
    EXPECT_TRUE(disabledWhileAsked);
    EXPECT_EQ(plan.requests, 1);
    EXPECT_TRUE(btnPlanificar()->isEnabled());
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    // Afterwards a click is a request again.
    plan.whileAsked = nullptr;
    press(btnPlanificar());
    EXPECT_EQ(plan.requests, 2);
}

// The calendar in the separators of Spain, as the user's locale asks.
TEST_F(MainWindow, CalendarFollowsTheUsersSeparators) {
    FixedPlan plan({{1, Day1, 1000.5, 150.4, "Emergencia"}});
    frm->setProveedorDelCalendario(&plan);
    showWindow();
    AplicarConfiguracionRegional(QLocale(QLocale::Spanish, QLocale::Spain));
    setMaximo(80);
    txtSuperficie()->setValue(10);
    txtGasto()->setValue(50);
    press(btnPlanificar());
    AplicarConfiguracionRegional(QLocale(QLocale::Spanish, QLocale::Mexico));
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    EXPECT_EQ(txtSuperficie()->text(), QStringLiteral("10,00"));
    // The grid keeps the texts it made; read them under Spain's settings.
    AplicarConfiguracionRegional(QLocale(QLocale::Spanish, QLocale::Spain));
    EXPECT_EQ(cell(0, "LAMINA"), QStringLiteral("1.000,50"));
    EXPECT_EQ(footer("LAMINA_BRUTA"), QStringLiteral("1.250,63"));
    AplicarConfiguracionRegional(QLocale(QLocale::Spanish, QLocale::Mexico));
}

}  // namespace

// The data module freed before a window bound to its datasets, after a plan: the window's
// selectors, grid and chart forget the datasets as they announce their end, and taking the window
// down afterwards reaches nothing that is gone (the sanitizer build reports any such access).
TEST_F(MainWindow, AWindowOutlivesTheDataModuleItShows) {
    // The suite's data module comes back whatever happens below.
    struct Restore {
        TdmData* shared = dmData;
        ~Restore() {
            delete dmData;
            dmData = shared;
        }
    } restore;
    dmData = new TdmData(qApp);
    ASSERT_TRUE(TArranque(*dmData).IniciarYEsperar());
    ASSERT_GT(dmData->Catalogo("cdsCultivo").recordCount(), 0);
    frm = std::make_unique<TfrmMainPlan>(*dmData);
    frm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
    setBoxes("12.5", "80");
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    ASSERT_GT(rows(), 0);
    delete dmData;
    dmData = nullptr;
    EXPECT_EQ(cmbSuelos()->count(), 0);
    frm.reset();
}
