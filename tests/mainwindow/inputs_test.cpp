// The window as it opens, its input panel, the lists it fills itself and the dependent selectors.
#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include "configuracionregional.h"
#include "fixture.h"
#include "udmdataplan.h"
#include "widgets/combobox.h"
#include "widgets/currencyedit.h"
#include "widgets/dbgrid.h"
#include "widgets/dblookupcombobox.h"
#include "widgets/radiogroup.h"
#include "widgets/ribbonbar.h"

namespace {

QString upperName(data::Field* f) {
    return QString::fromStdString(f->asString()).toUpper();
}

QStringList items(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

TEST_F(MainWindow, StateRightAfterShow) {
    EXPECT_EQ(frm->windowTitle(), QStringLiteral("Plan"));
    showWindow(QDate(2025, 6, 10));
    EXPECT_EQ(frm->windowTitle(), QStringLiteral("Tovenal 1.0.0.0"));
    EXPECT_EQ(rgMetodo()->itemIndex(), 0);
    EXPECT_EQ(items(cmbMetodo()),
              QStringList({QStringLiteral("2024"), QStringLiteral("2023"), QStringLiteral("2022"),
                           QStringLiteral("2021"), QStringLiteral("2020"), QStringLiteral("2019"),
                           QStringLiteral("2018"), QStringLiteral("2017"), QStringLiteral("2016"),
                           QStringLiteral("2015")}));
    EXPECT_EQ(cmbMetodo()->currentText(), QStringLiteral("2024"));
    EXPECT_EQ(cmbMes()->currentText(), QStringLiteral("Enero"));
    EXPECT_EQ(cmbMes()->count(), 12);
    EXPECT_EQ(cmbMes()->itemText(11), QStringLiteral("Diciembre"));
    EXPECT_EQ(cmbDia()->count(), 31);
    EXPECT_EQ(cmbDia()->currentText(), QStringLiteral("1"));
    EXPECT_EQ(txtSuperficie()->text(), QStringLiteral("0.00"));
    EXPECT_EQ(txtGasto()->text(), QStringLiteral("0.00"));
    EXPECT_EQ(txtHumedad()->text(), QStringLiteral("100"));
    EXPECT_EQ(txtHumedad()->value(), 100);
    EXPECT_EQ(txtLote()->text(), QStringLiteral(""));

    // Every selector on its dataset's first row, in capitals.
    EXPECT_EQ(cmbCultivo()->currentText(), upperName(dmData->Campo("cdsCultivoNOMBRE")));
    EXPECT_EQ(cmbTipo()->currentText(), upperName(dmData->Campo("cdsTipoTIPO")));
    EXPECT_EQ(cmbSuelos()->currentText(), upperName(dmData->Campo("cdsSueloNOMBRE")));
    EXPECT_EQ(cmbEstado()->currentText(), upperName(dmData->Campo("cdsEstadoNOMBRE")));
    EXPECT_EQ(cmbEstacion()->currentText(), upperName(dmData->Campo("cdsEstacionNOMBRE")));
    EXPECT_EQ(cmbSubsistema()->currentText(), upperName(dmData->Campo("cdsSubsistemaNOMBRE")));
    EXPECT_FALSE(cmbCultivo()->currentText().isEmpty());

    // Maximised; restored it is 990 x 643, centred.
    EXPECT_TRUE(frm->windowState() & Qt::WindowMaximized);
    frm->showNormal();
    QApplication::processEvents();
    EXPECT_EQ(frm->size(), QSize(990, 643));
    EXPECT_EQ(frm->font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(frm->font().pixelSize(), 11);

    EXPECT_FALSE(frm->Calendario().active());
    EXPECT_EQ(rows(), 0);
}

TEST_F(MainWindow, RibbonHoldsTheThreeCommands) {
    showWindow();
    EXPECT_EQ(dxRibbon1()->height(), 122);
    EXPECT_EQ(dxRibbon1()->tabBar()->count(), 1);
    EXPECT_EQ(dxRibbon1()->tabBar()->tabText(0), QStringLiteral("Opciones"));
    auto* group = qobject_cast<widgets::RibbonGroup*>(btnPlanificar()->parentWidget());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->caption(), QStringLiteral("Cálculo"));
    const QToolButton* buttons[] = {btnPlanificar(), dxBarLargeButton1(), dxBarLargeButton2()};
    const char* captions[] = {"Planificar", "Exportar", "Imprimir"};
    // Each hint names the command's key.
    const QKeySequence keys[] = {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_E),
                                 QKeySequence(QKeySequence::Print)};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(buttons[i]->text(), QString::fromUtf8(captions[i]));
        EXPECT_EQ(buttons[i]->toolTip(), QString::fromUtf8(captions[i]) + QStringLiteral(" (") +
                                             keys[i].toString(QKeySequence::NativeText) +
                                             QStringLiteral(")"));
        EXPECT_FALSE(buttons[i]->icon().pixmap(32, 32).isNull());
        if (i > 0) {
            EXPECT_LT(buttons[i - 1]->x(), buttons[i]->x());
        }
    }
    EXPECT_EQ(frm->Imagenes16().count(), 3);
    EXPECT_EQ(frm->Imagenes32().count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(frm->Imagenes16().pixmap(i).size(), QSize(16, 16));
        EXPECT_EQ(frm->Imagenes32().pixmap(i).size(), QSize(32, 32));
    }
    EXPECT_EQ(dxBarLargeButton2()->icon().availableSizes(),
              QList<QSize>({QSize(32, 32), QSize(16, 16)}));
}

TEST_F(MainWindow, InputsStandWhereTheLayoutPutsThem) {
    showWindow();
    EXPECT_EQ(pnlEntrada()->width(), 257);
    EXPECT_EQ(pnlEntrada()->x(), 0);
    EXPECT_EQ(pnlEntrada()->mapTo(frm.get(), QPoint()).y(), dxRibbon1()->height());
    EXPECT_EQ(sbEntrada()->widget(), txtLote()->parentWidget());
    EXPECT_GT(cxGrid1()->mapTo(frm.get(), QPoint()).x(), pnlEntrada()->geometry().right());

    const struct {
        QWidget* control;
        int left, top, width;
    } places[] = {
        {txtLote(), 16, 32, 226},     {txtSuperficie(), 91, 59, 151},  {txtGasto(), 91, 86, 151},
        {cmbCultivo(), 57, 109, 185}, {cmbTipo(), 57, 135, 185},       {cmbSuelos(), 57, 160, 185},
        {cmbEstado(), 16, 207, 226},  {cmbEstacion(), 16, 246, 226},   {cmbMes(), 91, 269, 80},
        {cmbDia(), 177, 269, 65},     {cmbSubsistema(), 16, 319, 226}, {txtHumedad(), 162, 346, 80},
        {rgMetodo(), 16, 373, 226},   {cmbMetodo(), 177, 373, 65},
    };
    for (const auto& p : places) {
        SCOPED_TRACE(p.control->objectName().toStdString());
        EXPECT_EQ(p.control->geometry().topLeft(), QPoint(p.left, p.top));
        EXPECT_EQ(p.control->width(), p.width);
    }
    EXPECT_EQ(rgMetodo()->height(), 67);
    EXPECT_EQ(rgMetodo()->title(), QStringLiteral("Método de cálculo"));
    EXPECT_EQ(rgMetodo()->count(), 3);
    EXPECT_EQ(rgMetodo()->button(2)->text(), QStringLiteral("Cambio climático"));

    // Labels above their control, or on its line to its left; none cut short.
    const struct {
        QLabel* label;
        const char* text;
        int top;  // -1: on the control's line
        QWidget* control;
    } labels[] = {
        {lblLote(), "Lote / Parcela / Siembra", 11, txtLote()},
        {lblSuperficie(), "Superficie (ha)", -1, txtSuperficie()},
        {lblGasto(), "Gasto (lps)", -1, txtGasto()},
        {lblCultivo(), "Cultivo", -1, cmbCultivo()},
        {lblTipo(), "Tipo", -1, cmbTipo()},
        {lblSuelo(), "Suelo", -1, cmbSuelos()},
        {lblEstado(), "Estado", 185, cmbEstado()},
        {lblEstacion(), "Estación", 229, cmbEstacion()},
        {lblFechaSiembra(), "F. de siembra", -1, cmbMes()},
        {lblSubsistema(), "Subsistema de riego", 296, cmbSubsistema()},
        {lblHumedad(), "Humedad de siembra (%HA)", -1, txtHumedad()},
    };
    for (const auto& l : labels) {
        SCOPED_TRACE(l.text);
        EXPECT_EQ(l.label->text(), QString::fromUtf8(l.text));
        EXPECT_GE(l.label->x(), 16);
        EXPECT_LE(l.label->x(), 18);
        EXPECT_GE(l.label->width(), l.label->sizeHint().width());
        if (l.top >= 0) {
            EXPECT_EQ(l.label->y(), l.top);
        } else {
            EXPECT_EQ(l.label->geometry().center().y(), l.control->geometry().center().y());
            EXPECT_LT(l.label->geometry().right(), l.control->x());
        }
        // Clear of every box, not only its own.
        for (QWidget* box :
             sbEntrada()->widget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (qobject_cast<QLabel*>(box) == nullptr) {
                EXPECT_FALSE(l.label->geometry().intersects(box->geometry()))
                    << box->objectName().toStdString();
            }
        }
    }

    // Tab order: the panel's controls from top to bottom, the method entry last, then the
    // ribbon's commands and the calendar.
    QWidget* order[] = {txtLote(),
                        txtSuperficie(),
                        txtGasto(),
                        cmbCultivo(),
                        cmbTipo(),
                        cmbSuelos(),
                        cmbEstado(),
                        cmbEstacion(),
                        cmbMes(),
                        cmbDia(),
                        cmbSubsistema(),
                        txtHumedad(),
                        rgMetodo()->button(0),
                        cmbMetodo(),
                        btnPlanificar(),
                        dxBarLargeButton1(),
                        dxBarLargeButton2(),
                        cxGrid1()};
    for (std::size_t i = 1; i < std::size(order); ++i) {
        QWidget* next = order[i - 1]->nextInFocusChain();
        while (next != order[i] && !(next->focusPolicy() & Qt::TabFocus) && next != order[0])
            next = next->nextInFocusChain();
        EXPECT_EQ(next, order[i]) << order[i - 1]->objectName().toStdString() << " -> "
                                  << next->objectName().toStdString() << " "
                                  << next->metaObject()->className();
    }
}

TEST_F(MainWindow, InputsCarryTheirHintsAndSelectorsTheirLists) {
    showWindow();
    EXPECT_EQ(txtSuperficie()->toolTip(),
              QStringLiteral("Superficie de la siembra a planificar (ha)."));
    EXPECT_EQ(
        cmbEstado()->toolTip(),
        QStringLiteral("Zona de riego donde se encuentra ubicada la parcela. La nomenclatura  "
                       "corresponde a la utilizada por la CONAGUA"));
    EXPECT_EQ(
        cmbSubsistema()->toolTip(),
        QStringLiteral("Es una variante de cualquiera de los tres sistemas de riego más comunes "));
    EXPECT_EQ(cmbMes()->toolTip(), cmbDia()->toolTip());
    EXPECT_TRUE(cmbMetodo()->toolTip().endsWith(QStringLiteral("plan de riegos ")));
    for (QWidget* w :
         std::initializer_list<QWidget*>{txtLote(), txtGasto(), cmbCultivo(), cmbTipo(),
                                         cmbSuelos(), cmbEstacion(), txtHumedad()})
        EXPECT_FALSE(w->toolTip().isEmpty()) << w->objectName().toStdString();

    const struct {
        widgets::DBLookupComboBox* box;
        data::DataSource* source;
        const char* key;
        const char* list;
        bool sizeable;
    } selectors[] = {
        {cmbCultivo(), &dmData->FuenteDeDatos("dsCultivo"), "ID_CULTIVO", "NOMBRE", true},
        {cmbTipo(), &dmData->FuenteDeDatos("dsTipo"), "ID_TIPO", "TIPO", true},
        {cmbSuelos(), &dmData->FuenteDeDatos("dsSuelo"), "ID_SUELO", "NOMBRE", false},
        {cmbEstado(), &dmData->FuenteDeDatos("dsEstado"), "ID_ESTADO", "NOMBRE", true},
        {cmbEstacion(), &dmData->FuenteDeDatos("dsEstacion"), "ID_ESTACION", "NOMBRE", true},
        {cmbSubsistema(), &dmData->FuenteDeDatos("dsSubsistema"), "ID_SUBSISTEMA", "NOMBRE", true},
    };
    for (const auto& s : selectors) {
        SCOPED_TRACE(s.box->objectName().toStdString());
        EXPECT_EQ(s.box->listSource(), s.source);
        EXPECT_EQ(s.box->keyField(), s.key);
        EXPECT_EQ(s.box->listField(), s.list);
        EXPECT_TRUE(s.box->upperCase());
        EXPECT_TRUE(s.box->dropDownAutoWidth());
        EXPECT_EQ(s.box->dropDownSizeable(), s.sizeable);
        EXPECT_EQ(s.box->count(), s.source->dataSet()->recordCount());
    }
    EXPECT_TRUE(cmbMetodo()->dropDownSizeable());

    // A box too narrow for its entry shows the whole entry in its tooltip, under the hint.
    for (widgets::DBLookupComboBox* box : {cmbTipo(), cmbCultivo(), cmbEstacion()}) {
        SCOPED_TRACE(box->objectName().toStdString());
        const bool cut = box->fontMetrics().horizontalAdvance(box->currentText()) > box->width();
        EXPECT_EQ(box->textCut() || !cut, true);
        if (box->textCut()) {
            EXPECT_EQ(box->fullToolTip(),
                      box->toolTip() + QStringLiteral("\n\n") + box->currentText());
        } else {
            EXPECT_EQ(box->fullToolTip(), box->toolTip());
        }
    }
    // The crop type with its system is the longest entry of the panel: find one that is cut.
    bool someTypeCut = false;
    for (int i = 0; i < cmbTipo()->count() && !someTypeCut; ++i) {
        pick(cmbTipo(), i);
        someTypeCut = cmbTipo()->textCut();
    }
    if (someTypeCut) {
        EXPECT_TRUE(cmbTipo()->fullToolTip().endsWith(cmbTipo()->currentText()));
    }
    dmData->Catalogo("cdsTipo").first();

    // The footer's totals say what they are.
    EXPECT_EQ(cxGrid1()->footerHint(0), QStringLiteral("Número de riegos"));
    EXPECT_EQ(cxGrid1()->footerHint(2), QStringLiteral("Lámina neta total (cm)"));
    EXPECT_EQ(cxGrid1()->footerHint(3), QStringLiteral("Lámina bruta total (cm)"));
    EXPECT_FALSE(cxGrid1()->footerHint(5).isEmpty());

    // The lot is typed in capitals.
    txtLote()->setFocus();
    QTest::keyClicks(txtLote(), QStringLiteral("lote norte 3"));
    EXPECT_EQ(txtLote()->text(), QStringLiteral("LOTE NORTE 3"));
}

TEST_F(MainWindow, YearListNeverOffersTheCurrentYear) {
    for (QDate today : {QDate(2025, 1, 1), QDate(2025, 12, 31), QDate(2031, 7, 4)}) {
        SCOPED_TRACE(today.toString(Qt::ISODate).toStdString());
        frm->setReloj([today] { return today; });
        frm->rgMetodoPropertiesChange();
        ASSERT_EQ(cmbMetodo()->count(), 10);
        EXPECT_EQ(cmbMetodo()->currentIndex(), 0);
        EXPECT_EQ(cmbMetodo()->itemText(0), QString::number(today.year() - 1));
        EXPECT_EQ(cmbMetodo()->itemText(9), QString::number(today.year() - 10));
    }
}

TEST_F(MainWindow, MethodEntriesFollowTheRadioGroup) {
    showWindow(QDate(2025, 1, 1));
    rgMetodo()->button(1)->click();
    EXPECT_EQ(items(cmbMetodo()),
              QStringList({QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                           QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"),
                           QStringLiteral("8"), QStringLiteral("9"), QStringLiteral("10")}));
    EXPECT_EQ(cmbMetodo()->currentText(), QStringLiteral("2"));
    // QStringLiteral("Cambio climático") lists the server's scenarios by name.
    rgMetodo()->setItemIndex(2);
    waitForTheScenarios();
    EXPECT_EQ(
        items(cmbMetodo()),
        QStringList({QStringLiteral("Referencia 1991-2020"), QStringLiteral("SSP2-4.5 2021-2040"),
                     QStringLiteral("SSP2-4.5 2041-2060"), QStringLiteral("SSP2-4.5 2081-2100"),
                     QStringLiteral("SSP5-8.5 2021-2040"), QStringLiteral("SSP5-8.5 2041-2060"),
                     QStringLiteral("SSP5-8.5 2081-2100")}));
    EXPECT_EQ(cmbMetodo()->currentText(), QStringLiteral("Referencia 1991-2020"));
    // Beside the entries, the entry in words: the scenario's name whole, the years of an average.
    auto* words = frm->findChild<QLabel*>(QStringLiteral("lblMetodo"));
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words->text(), QStringLiteral("Referencia 1991-2020"));
    rgMetodo()->setItemIndex(1);
    pick(cmbMetodo(), QStringLiteral("5"));
    EXPECT_EQ(words->text(), QStringLiteral("Promedio de los últimos 5 años"));
    rgMetodo()->setItemIndex(2);
    // January has 31 days in every method.
    EXPECT_EQ(cmbDia()->count(), 31);
    rgMetodo()->setItemIndex(0);
    EXPECT_EQ(cmbMetodo()->currentText(), QStringLiteral("2024"));
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(MainWindow, DayListFollowsMonthAndYearWhenTheMonthsClose) {
    showWindow(QDate(2025, 6, 10));
    const struct {
        int method;
        const char* entry;
        int month;  // 0 = January
        int days;
    } cases[] = {
        {0, "2024", 1, 29},  {0, "2023", 1, 28}, {0, "2016", 1, 29}, {0, "2024", 3, 30},
        {0, "2023", 11, 31}, {1, "4", 1, 29},    {1, "8", 1, 29},    {1, "5", 1, 28},
        {1, "2", 1, 28},     {1, "10", 1, 28},   {1, "10", 8, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " month " + std::to_string(c.month + 1));
        rgMetodo()->setItemIndex(c.method);
        pick(cmbMetodo(), QString::fromUtf8(c.entry));
        cmbMes()->setCurrentIndex(c.month);
        openAndCloseMonths();
        ASSERT_EQ(cmbDia()->count(), c.days);
        EXPECT_EQ(cmbDia()->itemText(c.days - 1), QString::number(c.days));
        EXPECT_EQ(cmbDia()->currentText(), QStringLiteral("1"));
    }
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(MainWindow, DayListFollowsEveryMonthChangeAndKeepsTheDay) {
    showWindow(QDate(2025, 6, 10));
    pick(cmbDia(), QStringLiteral("15"));
    openAndCloseMonths();
    EXPECT_EQ(cmbDia()->currentText(), QStringLiteral("15"));

    // From the keyboard, in the drop-down or on the closed box, the days follow at once; a day
    // the new month lacks becomes its last.
    pick(cmbDia(), QStringLiteral("31"));
    cmbMes()->showPopup();
    QTest::keyClick(cmbMes()->view(), Qt::Key_Down);
    QTest::keyClick(cmbMes()->view(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(cmbMes()->currentText(), QStringLiteral("Febrero"));
    EXPECT_EQ(cmbDia()->count(), 29);  // 2024
    EXPECT_EQ(cmbDia()->currentText(), QStringLiteral("29"));
    cmbMes()->setFocus();
    QTest::keyClick(cmbMes(), Qt::Key_Down);
    EXPECT_EQ(cmbMes()->currentText(), QStringLiteral("Marzo"));
    EXPECT_EQ(cmbDia()->count(), 31);
    EXPECT_EQ(cmbDia()->currentText(), QStringLiteral("29"));

    // Another year or method has other Februaries.
    cmbMes()->setCurrentIndex(1);
    const struct {
        int method;
        const char* entry;
        int days;
        const char* day;
    } cases[] = {
        {0, "2024", 29, "29"}, {0, "2023", 28, "28"}, {1, "4", 29, "28"}, {1, "5", 28, "28"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        rgMetodo()->setItemIndex(c.method);
        pick(cmbMetodo(), QString::fromUtf8(c.entry));
        EXPECT_EQ(cmbDia()->count(), c.days);
        EXPECT_EQ(cmbDia()->currentText(), QString::fromUtf8(c.day));
    }
    // Back from "Promedio", "Año" shows the year picked before.
    rgMetodo()->setItemIndex(0);
    EXPECT_EQ(cmbMetodo()->currentText(), QStringLiteral("2023"));
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
}

TEST_F(MainWindow, ClimateChangeEntriesGiveTheDaysOfTheScenariosYear) {
    showWindow();
    rgMetodo()->button(2)->click();
    waitForTheScenarios();
    // Each scenario dates its calendar in its own year (2050 here), so the days are those of
    // that year's months.
    pick(cmbMetodo(), QStringLiteral("SSP2-4.5 2041-2060"));
    for (const auto& [month, days] : std::vector<std::pair<int, int>>{{1, 28}, {3, 30}, {0, 31}}) {
        cmbMes()->setCurrentIndex(month);
        openAndCloseMonths();
        EXPECT_EQ(cmbDia()->count(), days) << month;
        EXPECT_EQ(cmbDia()->currentText(), QStringLiteral("1"));
    }
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    // Back to a year, the month list rebuilds the days as before.
    rgMetodo()->button(1)->click();
    pick(cmbMetodo(), QStringLiteral("4"));
    cmbMes()->setCurrentIndex(1);
    openAndCloseMonths();
    EXPECT_EQ(cmbDia()->count(), 29);
}

// What the user types in the number boxes, in the separators of Mexico and of Spain.
TEST_F(MainWindow, NumberBoxesTakeOnlyWhatTheyCanRead) {
    showWindow();
    const struct {
        QLocale locale;
        const char* typed;
        const char* shown;  // after editing
        double value;
    } cases[] = {
        {QLocale(QLocale::Spanish, QLocale::Mexico), "12,5", "12.50", 12.5},
        {QLocale(QLocale::Spanish, QLocale::Mexico), "12.5", "12.50", 12.5},
        {QLocale(QLocale::Spanish, QLocale::Spain), "12,5", "12,50", 12.5},
        {QLocale(QLocale::Spanish, QLocale::Spain), "12.5", "12,50", 12.5},
        {QLocale(QLocale::Spanish, QLocale::Mexico), "-40", "40.00", 40},
        {QLocale(QLocale::Spanish, QLocale::Mexico), "1e6", "16.00", 16},
        {QLocale(QLocale::Spanish, QLocale::Mexico), "8x", "8.00", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " in " + c.locale.name().toStdString());
        AplicarConfiguracionRegional(c.locale);
        for (widgets::CurrencyEdit* box : {txtSuperficie(), txtGasto()}) {
            box->setFocus();
            box->selectAll();
            QTest::keyClicks(box, QString::fromUtf8(c.typed));
            QTest::keyClick(box, Qt::Key_Tab);
            EXPECT_EQ(box->text(), QString::fromUtf8(c.shown)) << box->objectName().toStdString();
            EXPECT_EQ(box->value(), c.value);
        }
    }
    AplicarConfiguracionRegional(QLocale(QLocale::Spanish, QLocale::Mexico));
    // The moisture box: whole percentages from 0 to 100, no letters.
    for (auto [typed, expected] : {std::pair{"8x", "8"}, {"150", "15"}, {"55.4", "55"}}) {
        txtHumedad()->setFocus();
        txtHumedad()->selectAll();
        QTest::keyClicks(txtHumedad(), QString::fromUtf8(typed));
        EXPECT_EQ(txtHumedad()->text(), QString::fromLatin1(expected)) << typed;
    }
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
}

TEST_F(MainWindow, StationsFollowTheStateAndTypesTheCrop) {
    showWindow();
    data::Dataset& estados = dmData->Catalogo("cdsEstado");
    ASSERT_GE(estados.recordCount(), 2);
    for (int state : {1, estados.recordCount() - 1, 0}) {
        pick(cmbEstado(), state);
        EXPECT_EQ(estados.recNo(), state);
        data::Dataset& estaciones = dmData->Catalogo("cdsEstacion");
        ASSERT_EQ(cmbEstacion()->count(), estaciones.recordCount());
        EXPECT_EQ(estaciones.recNo(), 0);
        EXPECT_EQ(cmbEstacion()->currentIndex(), 0);
        const int name = dmData->Campo("cdsEstacionNOMBRE")->index();
        for (int i = 0; i < estaciones.recordCount(); ++i)
            EXPECT_EQ(cmbEstacion()->itemText(i),
                      QString::fromStdString(estaciones.displayTextAt(i, name)).toUpper());
    }
    // A station further down the list is picked and stays picked.
    if (dmData->Catalogo("cdsEstacion").recordCount() > 1) {
        pick(cmbEstacion(), 1);
        EXPECT_EQ(dmData->Catalogo("cdsEstacion").recNo(), 1);
    }

    data::Dataset& cultivos = dmData->Catalogo("cdsCultivo");
    ASSERT_GE(cultivos.recordCount(), 2);
    pick(cmbCultivo(), 1);
    EXPECT_EQ(cultivos.recNo(), 1);
    EXPECT_EQ(dmData->Catalogo("cdsTipo").recNo(), 0);
    EXPECT_EQ(cmbTipo()->count(), dmData->Catalogo("cdsTipo").recordCount());
    EXPECT_EQ(cmbTipo()->currentText(), upperName(dmData->Campo("cdsTipoTIPO")));
}

TEST_F(MainWindow, SubsystemsFollowTheSystemOfTheCropType) {
    showWindow();
    pick(cmbCultivo(), 0);
    ASSERT_GE(cmbTipo()->count(), 2);
    for (int type = 0; type < cmbTipo()->count(); ++type) {
        pick(cmbTipo(), type);
        SCOPED_TRACE(cmbTipo()->currentText().toStdString());
        // The type's label ends with its system's name; the subsystems are that system's.
        const std::string system = dmData->Campo("cdsTipoID_SISTEMA")->asString();
        EXPECT_EQ(dmData->Campo("cdsSistemaID_SISTEMA")->asString(), system);
        ASSERT_EQ(cmbSubsistema()->count(), dmData->Catalogo("cdsSubsistema").recordCount());
        const int owner = dmData->Campo("cdsSubsistemaID_SISTEMA")->index();
        for (int i = 0; i < dmData->Catalogo("cdsSubsistema").recordCount(); ++i)
            EXPECT_EQ(dmData->Catalogo("cdsSubsistema").displayTextAt(i, owner), system);
        EXPECT_EQ(cmbSubsistema()->currentText(), upperName(dmData->Campo("cdsSubsistemaNOMBRE")));
    }
}

// The potato's development column counts P-days: its caption stays, its hints say so.
TEST_F(MainWindow, PotatoDevelopmentColumnSaysItCountsPDays) {
    const QString edition = dmData->Nombre();
    for (const char* name : {"TovePapa", "ToveGranos"}) {
        SCOPED_TRACE(name);
        dmData->SetNombre(QString::fromLatin1(name));
        TfrmMainPlan window(*dmData);
        auto* grid = window.findChild<widgets::DBGrid*>(QStringLiteral("cxGrid1"));
        ASSERT_NE(grid, nullptr);
        const int column = grid->columnByName(QStringLiteral("cxGrid1DBTableView1DGCA"));
        EXPECT_EQ(grid->model()->headerData(column, Qt::Horizontal).toString(),
                  QStringLiteral("GDA (°C)"));
        const QString hint =
            grid->model()->headerData(column, Qt::Horizontal, Qt::ToolTipRole).toString();
        const bool papa = QLatin1String(name) == QLatin1String("TovePapa");
        EXPECT_EQ(hint.contains(QStringLiteral("días P")), papa) << hint.toStdString();
        EXPECT_EQ(grid->footerHint(column).startsWith(QStringLiteral("Días P")), papa);
    }
    dmData->SetNombre(edition);
}

}  // namespace
