// The data module's own rules over catalogues held in memory: the soil water properties to the
// last bit, the crop-type label and the current system it leaves, the conventions AsignarEventos
// attaches (new keys, apply after delete, the reconcile box), and the module's fixed layout.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>

#include "../support/loopback.h"
#include "formats/formats.h"
#include "startupfixture.h"
#include "tapplication.h"

namespace {

// Nothing listens here: start-up fails at once and leaves the datasets closed for the test to fill.
const char* const kNobody = testnet::loopback(40);

using Opt = std::optional<double>;

values::Row row(std::vector<values::Value> values) {
    values::Row r;
    r.values = std::move(values);
    return r;
}

values::Value num(Opt v) {
    return v ? values::Value(*v) : values::Value();
}
values::Value str(const std::string& s) {
    return values::Value(s);
}

// A packet shaped like the server's: the dataset's stored fields, nested ones with their detail's.
values::Packet packetOf(const data::Dataset& ds) {
    values::Packet p;
    for (const auto& f : ds.fields()) {
        if (f->calculated()) {
            continue;
        }
        values::FieldDef def = f->def();
        if (def.type == values::FieldType::Nested && f->nestedDataset() != nullptr) {
            def.children = packetOf(*f->nestedDataset()).fields;
        }
        p.fields.push_back(def);
    }
    return p;
}

std::shared_ptr<values::Packet> detail(const data::Dataset& ds, std::vector<values::Row> rows) {
    auto p = std::make_shared<values::Packet>(packetOf(ds));
    p->rows = std::move(rows);
    return p;
}

// Keeps the delta it is sent and rejects the rows it is told to.
class MemoryProvider final : public values::Provider {
public:
    explicit MemoryProvider(values::Packet rows) : m_rows(std::move(rows)) {}
    values::Packet getRecords(const values::Params&) override { return m_rows; }
    values::ApplyResult applyUpdates(const values::Packet& delta, int maxErrors) override {
        deltas.push_back(delta);
        lastMaxErrors = maxErrors;
        values::ApplyResult r;
        r.rejected = reject;
        r.errorCount = static_cast<int>(reject.size());
        return r;
    }
    std::vector<values::Packet> deltas;
    std::vector<values::RejectedRow> reject;
    int lastMaxErrors = -99;

private:
    values::Packet m_rows;
};

class Conventions : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_module =
            startupfixture::createModule({QStringLiteral("tovenal"), QStringLiteral("ToveGranos")},
                                         QLatin1String(kNobody))
                .release();
    }
    static void TearDownTestSuite() {
        delete s_module;
        s_module = nullptr;
    }
    void TearDown() override {
        for (data::Dataset* ds : dm().Datasets()) {
            if (ds->master() == nullptr) {
                ds->close();
                ds->setProvider(nullptr);
            }
        }
    }
    static TdmData& dm() { return *s_module; }

    // Opens cdsSuelo on one soil and returns its five calculated values.
    struct Soil {
        Opt limo, cc, pmp, sat, ha;
    };
    static Opt read(const data::Field* f) { return f->isNull() ? Opt() : Opt(f->asFloat()); }
    Soil soil(Opt arcilla, Opt arena, Opt mo, Opt da) {
        values::Packet p = packetOf(dm().Catalogo("cdsSuelo"));
        // Field order: ID_SUELO, ARCILLA, ARENA, NOMBRE, MO, DA.
        p.rows.push_back(
            row({str("{S}"), num(arcilla), num(arena), str("Suelo"), num(mo), num(da)}));
        dm().Catalogo("cdsSuelo").openWith(p);
        const auto& d = dm();
        return {read(d.Campo("cdsSueloLIMO")), read(d.Campo("cdsSueloCC")),
                read(d.Campo("cdsSueloPMP")), read(d.Campo("cdsSueloSATURACION")),
                read(d.Campo("cdsSueloHA"))};
    }

    static TdmData* s_module;
};

TdmData* Conventions::s_module = nullptr;

// Exact: a double compared bit for bit (the expectations are the doubles the steps give).
void expectExactly(Opt actual, Opt expected, const char* what) {
    ASSERT_EQ(actual.has_value(), expected.has_value()) << what;
    if (expected) {
        EXPECT_EQ(std::signbit(*actual), std::signbit(*expected)) << what;
        EXPECT_EQ(*actual, *expected) << what << ": " << *actual;
    }
}

}  // namespace

TEST_F(Conventions, SoilWaterPropertiesFollowTheStepsBitForBit) {
    struct Case {
        const char* what;
        Opt arcilla, arena, mo, da;
        Opt limo, cc, pmp, sat, ha;
    };
    const Opt none;
    const Case cases[] = {
        {"worked example", 20, 40, 2, 1.4, 40, 0.29688000000000003, 0.15632000000000001,
         1 - 1.4 / 2.65, 0.14056000000000002},
        // Here the bracket's order of evaluation shows in the last bit.
        {"bracket order", 5, 10, 0.5, 1.25, 85, 0.26925, 0.08675000000000001, 0.5283018867924528,
         0.1825},
        // And here the sum of clay and sand taken first.
        {"sum first", 50.15, 25.97, none, none, 23.879999999999995, none, none, none, none},
        {"wilting point above field capacity", 0, 100, 0, 2.3, 0, -0.0011399999999999744,
         0.0035400000000000015, 0.1320754716981133, -0.004679999999999976},
        {"all inputs zero", 0, 0, 0, 0, 100, 0.3486, 0.0854, 1, 0.2632},
        {"texture over 100", 50, 60, 1, 3, -10, 0.237, 0.239, -0.13207547169811318,
         -0.0020000000000000018},
        {"no clay", none, 40, 2, 1.4, none, none, none, none, none},
        {"no sand", 20, none, 2, 1.4, none, none, none, none, none},
        {"no organic matter: saturation stays null too", 20, 40, none, 1.4, 40, none, none, none,
         none},
        {"no density", 20, 40, 2, none, 40, none, none, none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Soil s = soil(c.arcilla, c.arena, c.mo, c.da);
        expectExactly(s.limo, c.limo, "LIMO");
        expectExactly(s.cc, c.cc, "CC");
        expectExactly(s.pmp, c.pmp, "PMP");
        expectExactly(s.sat, c.sat, "SATURACION");
        expectExactly(s.ha, c.ha, "HA");
    }
    // A null HA reads as 0, which is what a plan request would send.
    soil(20, 40, std::nullopt, 1.4);
    EXPECT_EQ(dm().Campo("cdsSueloHA")->asFloat(), 0.0);
}

TEST_F(Conventions, SoilValuesFollowTheCurrentRow) {
    values::Packet p = packetOf(dm().Catalogo("cdsSuelo"));
    p.rows.push_back(row({str("{A}"), num(20), num(40), str("A"), num(2), num(1.4)}));
    p.rows.push_back(row({str("{B}"), num(5), num(10), str("B"), num(0.5), num(1.25)}));
    p.rows.push_back(row({str("{C}"), num(std::nullopt), num(10), str("C"), num(0.5), num(1.25)}));
    dm().Catalogo("cdsSuelo").openWith(p);
    EXPECT_EQ(dm().Campo("cdsSueloHA")->asFloat(), 0.14056000000000002);
    dm().Catalogo("cdsSuelo").next();
    EXPECT_EQ(dm().Campo("cdsSueloHA")->asFloat(), 0.1825);
    dm().Catalogo("cdsSuelo").next();
    EXPECT_TRUE(dm().Campo("cdsSueloHA")->isNull());
    EXPECT_TRUE(dm().Campo("cdsSueloLIMO")->isNull());
    dm().Catalogo("cdsSuelo").first();
    EXPECT_EQ(dm().Campo("cdsSueloCC")->asFloat(), 0.29688000000000003);
}

namespace {

// Systems: S1 "Gravedad" with two subsystems, S2 "Aspersión" with none.
values::Packet systems(const TdmData& d) {
    values::Packet p = packetOf(d.Catalogo("cdsSistema"));
    const std::string asp = "Aspersión";
    p.rows.push_back(
        row({str("S1"), str("Gravedad"),
             detail(d.Catalogo("cdsSubsistema"),
                    {row({str("SS1"), str("Surcos"), num(65), num(80), num(70), str("S1")}),
                     row({str("SS2"), str("Melgas"), num(65), num(85), num(75), str("S1")})})}));
    p.rows.push_back(row({str("S2"), str(asp), detail(d.Catalogo("cdsSubsistema"), {})}));
    return p;
}

values::Row crop(const TdmData& d, const char* id, const char* name,
                 std::vector<values::Row> types) {
    return row({str(id), str(name), detail(d.Catalogo("cdsTipo"), std::move(types))});
}

values::Row type(const char* id, const std::string& name, const char* system) {
    return row({str(id), str(name), num(1.2), num(30), num(10), str(system)});
}

}  // namespace

TEST_F(Conventions, CropTypeLabelsJoinTheStoredTextsAndMoveTheSystem) {
    auto& d = dm();
    const std::string fifty(50, 'x');
    // 45 characters in 46 bytes: the field counts characters.
    const std::string near = std::string(44, 'n') + "ñ";
    const std::string accented = "Ciclo corto año";
    values::Packet crops = packetOf(d.Catalogo("cdsCultivo"));
    crops.rows.push_back(
        crop(d, "C1", "Maíz", {type("T1", "Grano", "S1"), type("T2", accented, "S2")}));
    crops.rows.push_back(crop(d, "C2", "Trigo", {}));
    crops.rows.push_back(crop(d, "C3", "Sorgo", {type("T3", fifty, "S1"), type("T4", near, "S2")}));
    crops.rows.push_back(crop(d, "C4", "Avena", {type("T5", "Huerfano", "S9")}));
    MemoryProvider sistemas(systems(d));
    MemoryProvider cultivos(crops);
    d.Catalogo("cdsSistema").setProvider(&sistemas);
    d.Catalogo("cdsCultivo").setProvider(&cultivos);
    d.Catalogo("cdsSistema").open();
    d.Catalogo("cdsCultivo").open();

    // Loaded: every type's label computed in row order, ending with the current (first) row, so
    // the system is that row's and the subsystems are its system's.
    EXPECT_EQ(d.Campo("cdsTipoTIPO")->asString(), std::string("Grano - Gravedad"));
    EXPECT_EQ(d.Campo("cdsSistemaID_SISTEMA")->asString(), std::string("S1"));
    EXPECT_EQ(d.Catalogo("cdsSubsistema").recordCount(), 2);
    EXPECT_EQ(d.Campo("cdsSubsistemaNOMBRE")->asString(), std::string("Surcos"));
    EXPECT_EQ(d.Catalogo("cdsTipo").displayTextAt(1, d.Campo("cdsTipoTIPO")->index()),
              accented + " - Aspersión");

    // Moving onto a type of another system moves the system; its subsystem list is empty.
    d.Catalogo("cdsTipo").next();
    EXPECT_EQ(d.Campo("cdsTipoTIPO")->asString(), accented + " - Aspersión");
    EXPECT_EQ(d.Campo("cdsSistemaID_SISTEMA")->asString(), std::string("S2"));
    EXPECT_TRUE(d.Catalogo("cdsSubsistema").isEmpty());

    // A crop without types: no label is computed and the system stays where it was.
    d.Catalogo("cdsCultivo").next();
    EXPECT_TRUE(d.Catalogo("cdsTipo").isEmpty());
    EXPECT_EQ(d.Campo("cdsSistemaID_SISTEMA")->asString(), std::string("S2"));

    // 50 characters of name: the label is the name, cut there; 45 keep " - " and two letters.
    d.Catalogo("cdsCultivo").next();
    EXPECT_EQ(d.Campo("cdsTipoTIPO")->asString(), fifty);
    EXPECT_EQ(d.Catalogo("cdsTipo").displayTextAt(1, d.Campo("cdsTipoTIPO")->index()),
              near + " - As");
    EXPECT_EQ(d.Campo("cdsSistemaID_SISTEMA")->asString(),
              std::string("S1"));  // the current (first) row's, computed last

    // A system that is not in the catalogue: the locate fails and the label takes the current one.
    d.Catalogo("cdsCultivo").next();
    EXPECT_EQ(d.Campo("cdsTipoTIPO")->asString(), std::string("Huerfano - Gravedad"));
    EXPECT_EQ(d.Campo("cdsSistemaID_SISTEMA")->asString(), std::string("S1"));

    // Every system and subsystem is visible although both datasets are marked as filtered.
    EXPECT_TRUE(d.Catalogo("cdsSistema").filtered());
    EXPECT_TRUE(d.Catalogo("cdsSubsistema").filtered());
    EXPECT_EQ(d.Catalogo("cdsSistema").recordCount(), 2);
}

TEST_F(Conventions, NewRowsGetAGuidKeyNamedAfterTheDataset) {
    auto& d = dm();
    MemoryProvider suelos(packetOf(d.Catalogo("cdsSuelo")));
    d.Catalogo("cdsSuelo").setProvider(&suelos);
    d.Catalogo("cdsSuelo").open();
    const QRegularExpression guid(
        QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));
    QStringList keys;
    for (int i = 0; i < 3; ++i) {
        d.Catalogo("cdsSuelo").append();
        keys.append(QString::fromStdString(d.Campo("cdsSueloID_SUELO")->asString()));
        d.Catalogo("cdsSuelo").cancel();
    }
    for (const QString& k : keys) {
        EXPECT_EQ(k.size(), 38) << k.toStdString();
        EXPECT_TRUE(guid.match(k).hasMatch()) << k.toStdString();
    }
    EXPECT_NE(keys[0], keys[1]);
    EXPECT_NE(keys[1], keys[2]);

    // A detail dataset: cdsSubsistema gives ID_SUBSISTEMA.
    MemoryProvider sistemas(systems(d));
    d.Catalogo("cdsSistema").setProvider(&sistemas);
    d.Catalogo("cdsSistema").open();
    d.Catalogo("cdsSubsistema").append();
    EXPECT_TRUE(
        guid.match(QString::fromStdString(d.Campo("cdsSubsistemaID_SUBSISTEMA")->asString()))
            .hasMatch());
    d.Catalogo("cdsSubsistema").cancel();

    // Integer keys reject the GUID text with the data layer's conversion error, and nothing is
    // added.
    values::Packet states = packetOf(d.Catalogo("cdsEstado"));
    states.rows.push_back(row(
        {values::Value(std::int32_t{5}), str("Coahuila"), detail(d.Catalogo("cdsEstacion"), {})}));
    MemoryProvider estados(states);
    d.Catalogo("cdsEstado").setProvider(&estados);
    d.Catalogo("cdsEstado").open();
    try {
        d.Catalogo("cdsEstado").append();
        FAIL() << "no error";
    } catch (const formats::ConvertError& e) {
        EXPECT_TRUE(std::string(e.what()).find("is not a valid integer value") != std::string::npos)
            << e.what();
    }
    if (d.Catalogo("cdsEstado").state() == data::DatasetState::Insert) {
        d.Catalogo("cdsEstado").cancel();
    }
    EXPECT_EQ(d.Catalogo("cdsEstado").recordCount(), 1);
}

TEST_F(Conventions, ADeletionAppliesThePendingChangesOfTheWholeChain) {
    auto& d = dm();
    values::Packet states = packetOf(d.Catalogo("cdsEstado"));
    states.rows.push_back(
        row({values::Value(std::int32_t{5}), str("Coahuila"),
             detail(d.Catalogo("cdsEstacion"),
                    {row({values::Value(std::int32_t{76390}), values::Value(std::int32_t{5}),
                          str("Saltillo"), values::Value(std::int32_t{1})}),
                     row({values::Value(std::int32_t{76382}), values::Value(std::int32_t{5}),
                          str("Torreon"), values::Value(std::int32_t{0})})})}));
    MemoryProvider estados(states);
    d.Catalogo("cdsEstado").setProvider(&estados);
    d.Catalogo("cdsEstado").open();
    // An inactive station is listed like the others.
    EXPECT_EQ(d.Catalogo("cdsEstacion").recordCount(), 2);

    // Posting an edit sends nothing by itself.
    d.Catalogo("cdsEstacion").edit();
    d.Campo("cdsEstacionNOMBRE")->setAsString(std::string("Saltillo Centro"));
    d.Catalogo("cdsEstacion").post();
    EXPECT_TRUE(estados.deltas.empty());

    // Deleting in the detail sends the state catalogue's changes, with a maximum of 0 errors.
    d.Catalogo("cdsEstacion").last();
    d.Catalogo("cdsEstacion").deleteRecord();
    ASSERT_EQ(estados.deltas.size(), 1u);
    EXPECT_EQ(estados.lastMaxErrors, 0);
    const values::Packet& delta = estados.deltas[0];
    ASSERT_EQ(delta.rows.size(), 1u);
    const auto& nestedCell = std::get<std::shared_ptr<values::Packet>>(delta.rows[0].values[2]);
    int modified = 0, deleted = 0;
    for (const auto& r : nestedCell->rows) {
        modified += r.state == values::RowState::Modified;
        deleted += r.state == values::RowState::Deleted;
    }
    EXPECT_EQ(modified, 1);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(d.Catalogo("cdsEstado").changeCount(), 0);
}

TEST_F(Conventions, ARejectedRowShowsTheErrorBoxAndStaysPending) {
    auto& d = dm();
    values::Packet soils = packetOf(d.Catalogo("cdsSuelo"));
    soils.rows.push_back(row({str("{A}"), num(20), num(40), str("A"), num(2), num(1.4)}));
    soils.rows.push_back(row({str("{B}"), num(5), num(10), str("B"), num(0.5), num(1.25)}));
    MemoryProvider suelos(soils);
    values::RejectedRow rejected;
    rejected.path = {0};
    rejected.kind = values::RowState::Deleted;
    rejected.message = "La sesión no puede modificar catálogos";
    rejected.skipped = true;
    suelos.reject = {rejected};
    d.Catalogo("cdsSuelo").setProvider(&suelos);
    d.Catalogo("cdsSuelo").open();
    startupfixture::trace().messages.clear();
    d.Catalogo("cdsSuelo").deleteRecord();
    ASSERT_EQ(suelos.deltas.size(), 1u);
    EXPECT_EQ(startupfixture::trace().messages,
              QStringList{QStringLiteral("Error: La sesión no puede modificar catálogos")});
    EXPECT_EQ(d.Catalogo("cdsSuelo").changeCount(), 1);
}

// A stored value quoted by an error reaches the user as it was written, whatever its script: the
// datasets keep it in UTF-8 as the message quotes it, and the box shows it in Spanish.
TEST_F(Conventions, AStoredValueQuotedInAnErrorReachesTheUserAsWritten) {
    auto& d = dm();
    const std::string name = "Migajón de Peñasco 日本";
    values::Packet soils = packetOf(d.Catalogo("cdsSuelo"));
    soils.rows.push_back(row({str("{A}"), num(20), num(40), str(name), num(2), num(1.4)}));
    MemoryProvider suelos(soils);
    d.Catalogo("cdsSuelo").setProvider(&suelos);
    d.Catalogo("cdsSuelo").open();
    QStringList shown;
    TApplication::CapturaDeExcepciones = [&](const QString& text) { shown.append(text); };
    auto show = [](const auto& action) {
        try {
            action();
        } catch (const std::exception& e) {
            TApplication::ShowException(e);
        }
    };
    show([&] { (void)d.Campo("cdsSueloNOMBRE")->asFloat(); });
    d.Catalogo("cdsSuelo").edit();
    show([&] { d.Campo("cdsSueloMO")->setAsString(d.Campo("cdsSueloNOMBRE")->asString()); });
    d.Catalogo("cdsSuelo").cancel();
    // Loaded into a numeric field, the message names the field too.
    values::Packet wrong = soils;
    wrong.fields[1].type = values::FieldType::String;
    wrong.fields[1].size = 50;
    wrong.rows[0].values[1] = str(name);
    MemoryProvider mal(wrong);
    d.Catalogo("cdsSuelo").close();
    d.Catalogo("cdsSuelo").setProvider(&mal);
    show([&] { d.Catalogo("cdsSuelo").open(); });
    TApplication::CapturaDeExcepciones = nullptr;
    EXPECT_EQ(shown.join(QLatin1Char('\n')).toStdString(),
              "'Migajón de Peñasco 日本' no es un valor numérico válido.\n"
              "'Migajón de Peñasco 日本' no es un valor numérico válido.\n"
              // No period after a closing quote: it sorts below one.
              "'Migajón de Peñasco 日本' no es un valor numérico válido para el campo 'ARCILLA'");
}

TEST_F(Conventions, TheReconcileBoxIsAModalErrorWithOneOkButton) {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    bool modal = false;
    QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            ADD_FAILURE() << "no message box";
            return;
        }
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = static_cast<int>(box->buttons().size());
        modal = box->isModal() && box->parent() == nullptr;
        box->button(QMessageBox::Ok)->click();
    });
    startupfixture::realMessageBox(QStringLiteral("Error"), QStringLiteral("Fila rechazada"));
    EXPECT_EQ(title, QStringLiteral("Error"));
    EXPECT_EQ(text, QStringLiteral("Fila rechazada"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, 1);
    EXPECT_TRUE(modal);
}

TEST_F(Conventions, AsignarEventosReplacesTheHandlersOfEveryCatalogue) {
    auto& d = dm();
    ASSERT_EQ(d.Datasets().size(), 7u);
    int calls = 0;
    for (data::Dataset* ds : d.Datasets()) {
        ds->onNewRecord = [&calls](data::Dataset&) { ++calls; };
        ds->afterDelete = nullptr;
        ds->onReconcileError = nullptr;
    }
    d.AsignarEventos();
    for (data::Dataset* ds : d.Datasets()) {
        EXPECT_TRUE(ds->onNewRecord && ds->afterDelete && ds->onReconcileError) << ds->name();
        EXPECT_FALSE(ds->afterPost) << ds->name();
    }
    MemoryProvider suelos(packetOf(d.Catalogo("cdsSuelo")));
    d.Catalogo("cdsSuelo").setProvider(&suelos);
    d.Catalogo("cdsSuelo").open();
    d.Catalogo("cdsSuelo").append();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(d.Campo("cdsSueloID_SUELO")->asString().size(), 38u);
    d.Catalogo("cdsSuelo").cancel();
}

TEST_F(Conventions, TheLayoutHoldsEveryFieldWithItsTypeFlagsAndLabel) {
    auto& d = dm();
    struct F {
        const data::Field* field;
        const char* dataset;
        const char* name;
        values::FieldType type;
        int size;
        bool required, key, calculated;
        const char* label;  // the caption, in UTF-8
    };
    using T = values::FieldType;
    const F fields[] = {
        {d.Campo("cdsSueloID_SUELO"), "cdsSuelo", "ID_SUELO", T::String, 38, true, true, false,
         "ID_SUELO"},
        {d.Campo("cdsSueloARCILLA"), "cdsSuelo", "ARCILLA", T::Double, 0, false, false, false,
         "ARCILLA"},
        {d.Campo("cdsSueloARENA"), "cdsSuelo", "ARENA", T::Double, 0, false, false, false, "ARENA"},
        {d.Campo("cdsSueloNOMBRE"), "cdsSuelo", "NOMBRE", T::String, 50, false, false, false,
         "Nombre"},
        {d.Campo("cdsSueloMO"), "cdsSuelo", "MO", T::Double, 0, false, false, false, "MO"},
        {d.Campo("cdsSueloDA"), "cdsSuelo", "DA", T::Double, 0, false, false, false, "DA"},
        {d.Campo("cdsSueloLIMO"), "cdsSuelo", "LIMO", T::Double, 0, false, false, true, "LIMO"},
        {d.Campo("cdsSueloCC"), "cdsSuelo", "CC", T::Double, 0, false, false, true, "CC"},
        {d.Campo("cdsSueloPMP"), "cdsSuelo", "PMP", T::Double, 0, false, false, true, "PMP"},
        {d.Campo("cdsSueloHA"), "cdsSuelo", "HA", T::Double, 0, false, false, true, "HA"},
        {d.Campo("cdsSueloSATURACION"), "cdsSuelo", "SATURACION", T::Double, 0, false, false, true,
         "SATURACION"},
        {d.Campo("cdsSistemaID_SISTEMA"), "cdsSistema", "ID_SISTEMA", T::String, 38, true, true,
         false, "ID_SISTEMA"},
        {d.Campo("cdsSistemaNOMBRE"), "cdsSistema", "NOMBRE", T::String, 50, false, false, false,
         "Nombre"},
        {d.Campo("cdsSistemadtsSubsistemas"), "cdsSistema", "dtsSubsistemas", T::Nested, 0, false,
         false, false, "dtsSubsistemas"},
        {d.Campo("cdsSubsistemaID_SUBSISTEMA"), "cdsSubsistema", "ID_SUBSISTEMA", T::String, 38,
         true, true, false, "ID_SUBSISTEMA"},
        {d.Campo("cdsSubsistemaNOMBRE"), "cdsSubsistema", "NOMBRE", T::String, 50, false, false,
         false, "Nombre"},
        {d.Campo("cdsSubsistemaPROMEDIO"), "cdsSubsistema", "PROMEDIO", T::Double, 0, false, false,
         false, "EA prom (%)"},
        {d.Campo("cdsSubsistemaMAXIMO"), "cdsSubsistema", "MAXIMO", T::Double, 0, false, false,
         false, "EA max (%)"},
        {d.Campo("cdsSubsistemaUD"), "cdsSubsistema", "UD", T::Double, 0, false, false, false,
         "UD prom (%)"},
        {d.Campo("cdsSubsistemaID_SISTEMA"), "cdsSubsistema", "ID_SISTEMA", T::String, 38, false,
         false, false, "ID_SISTEMA"},
        {d.Campo("cdsCultivoID_CULTIVO"), "cdsCultivo", "ID_CULTIVO", T::String, 38, true, true,
         false, "ID_CULTIVO"},
        {d.Campo("cdsCultivoNOMBRE"), "cdsCultivo", "NOMBRE", T::String, 50, false, false, false,
         "Nombre"},
        {d.Campo("cdsCultivodtsTipo"), "cdsCultivo", "dtsTipo", T::Nested, 0, false, false, false,
         "dtsTipo"},
        {d.Campo("cdsTipoID_TIPO"), "cdsTipo", "ID_TIPO", T::String, 38, true, true, false,
         "ID_TIPO"},
        {d.Campo("cdsTipoNOMBRE"), "cdsTipo", "NOMBRE", T::String, 50, false, false, false,
         "Nombre"},
        {d.Campo("cdsTipoPRMAX"), "cdsTipo", "PRMAX", T::Double, 0, false, false, false,
         "Prmáx (m)"},
        {d.Campo("cdsTipoTUMAX"), "cdsTipo", "TUMAX", T::Double, 0, false, false, false,
         "Tc-máx (°C)"},
        {d.Campo("cdsTipoTUMIN"), "cdsTipo", "TUMIN", T::Double, 0, false, false, false,
         "Tc-min (°C)"},
        {d.Campo("cdsTipoID_SISTEMA"), "cdsTipo", "ID_SISTEMA", T::String, 38, false, false, false,
         "ID_SISTEMA"},
        {d.Campo("cdsTipoTIPO"), "cdsTipo", "TIPO", T::String, 50, false, false, true, "TIPO"},
        {d.Campo("cdsEstadoID_ESTADO"), "cdsEstado", "ID_ESTADO", T::SmallInt, 0, true, true, false,
         "Clave"},
        {d.Campo("cdsEstadoNOMBRE"), "cdsEstado", "NOMBRE", T::String, 20, false, false, false,
         "Nombre"},
        {d.Campo("cdsEstadodtsEstacion"), "cdsEstado", "dtsEstacion", T::Nested, 0, false, false,
         false, "dtsEstacion"},
        {d.Campo("cdsEstacionID_ESTACION"), "cdsEstacion", "ID_ESTACION", T::Integer, 0, true,
         false, false, "ID_ESTACION"},
        {d.Campo("cdsEstacionID_ESTADO"), "cdsEstacion", "ID_ESTADO", T::SmallInt, 0, false, false,
         false, "ID_ESTADO"},
        {d.Campo("cdsEstacionNOMBRE"), "cdsEstacion", "NOMBRE", T::String, 50, false, false, false,
         "NOMBRE"},
        {d.Campo("cdsEstacionACTIVO"), "cdsEstacion", "ACTIVO", T::SmallInt, 0, false, false, false,
         "ACTIVO"},
    };
    std::map<std::string, int> perDataset;
    for (const F& f : fields) {
        SCOPED_TRACE(f.name);
        ASSERT_NE(f.field, nullptr);
        EXPECT_EQ(f.field->dataset().name(), f.dataset);
        EXPECT_EQ(f.field->index(), perDataset[f.dataset]++);  // in the layout's order
        EXPECT_EQ(f.field->fieldName(), f.name);
        EXPECT_EQ(f.field->dataType(), f.type);
        EXPECT_EQ(f.field->size(), f.size);
        EXPECT_EQ(f.field->required(), f.required);
        EXPECT_EQ(f.field->isKey(), f.key);
        EXPECT_EQ(f.field->calculated(), f.calculated);
        EXPECT_EQ(f.field->displayLabel(), f.label);
    }
    for (data::Dataset* ds : d.Datasets()) {
        EXPECT_EQ(ds->fieldCount(), perDataset[ds->name()]) << ds->name();
    }
    // Nesting, parameters, providers and data sources.
    EXPECT_EQ(d.Catalogo("cdsSubsistema").master(), &d.Catalogo("cdsSistema"));
    EXPECT_EQ(d.Catalogo("cdsTipo").master(), &d.Catalogo("cdsCultivo"));
    EXPECT_EQ(d.Catalogo("cdsEstacion").master(), &d.Catalogo("cdsEstado"));
    ASSERT_EQ(d.Catalogo("cdsTipo").params().count(), 1);
    EXPECT_EQ(d.Catalogo("cdsTipo").params()[0].name(), "ID_CULTIVO");
    EXPECT_EQ(d.Catalogo("cdsTipo").params()[0].dataType(), values::ParamType::WideString);
    EXPECT_EQ(d.FuenteDeDatos("dsSuelo").dataSet(), &d.Catalogo("cdsSuelo"));
    EXPECT_EQ(d.FuenteDeDatos("dsSubsistema").dataSet(), &d.Catalogo("cdsSubsistema"));
    EXPECT_EQ(d.FuenteDeDatos("dsCultivo").dataSet(), &d.Catalogo("cdsCultivo"));
    EXPECT_EQ(d.FuenteDeDatos("dsTipo").dataSet(), &d.Catalogo("cdsTipo"));
    EXPECT_EQ(d.FuenteDeDatos("dsEstado").dataSet(), &d.Catalogo("cdsEstado"));
    EXPECT_EQ(d.FuenteDeDatos("dsEstacion").dataSet(), &d.Catalogo("cdsEstacion"));
    EXPECT_EQ(d.DialogoDeExcel().Filter, QStringLiteral("Microsoft excel 97/2000/XP (.xls)|*.xls"));
    EXPECT_EQ(d.DialogoDeExcel().QtFilter(),
              QStringLiteral("Microsoft excel 97/2000/XP (.xls) (*.xls)"));
    EXPECT_EQ(d.MetodoDelServidor("ssmPlan").commandText(), "TsmModulo.GetPlan");
    const char* params[] = {"idTipo", "idEstacion", "FechaSiembra",
                            "ha",     "humedad",    "ReturnParameter"};
    const values::ParamType types[] = {values::ParamType::WideString, values::ParamType::WideString,
                                       values::ParamType::DateTime,   values::ParamType::Double,
                                       values::ParamType::Double,     values::ParamType::DataSet};
    ASSERT_EQ(d.MetodoDelServidor("ssmPlan").params().count(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(d.MetodoDelServidor("ssmPlan").params()[i].name(), params[i]);
        EXPECT_EQ(d.MetodoDelServidor("ssmPlan").params()[i].dataType(), types[i]);
    }
    EXPECT_EQ(d.MetodoDelServidor("ssmPlan").params()[5].direction(),
              values::ParamDirection::Result);
    EXPECT_EQ(d.ConexionDeCatalogos().serverClassName(), "TsmModulo");
    EXPECT_EQ(&d.ConexionDeCatalogos().connection(), &d.Conexion());
}

// Callers reach the module's components through their design names; a name it does not have is
// a programming fault that must not hand back some other component.
TEST_F(Conventions, TheComponentsAnswerToTheirNamesAndOnlyToThem) {
    TdmData& d = dm();
    const std::pair<const char*, const char*> methods[] = {
        {"ssmPlan", "TsmModulo.GetPlan"},
        {"ssmBalance", "TsmModulo.GetBalance"},
        {"ssmEscenarios", "TsmModulo.GetEscenarios"},
        {"ssmPlanEscenario", "TsmModulo.GetPlanEscenario"},
        {"ssmBalanceEscenario", "TsmModulo.GetBalanceEscenario"},
    };
    for (const auto& [name, command] : methods) {
        EXPECT_EQ(d.MetodoDelServidor(name).commandText(), command) << name;
    }
    for (data::Dataset* ds : d.Datasets()) {
        EXPECT_EQ(&d.Catalogo(ds->name()), ds);
    }
    EXPECT_THROW(d.Catalogo("cdsSuelos"), std::logic_error);
    EXPECT_THROW(d.Catalogo("cdsSueloNOMBRE"), std::logic_error);
    EXPECT_THROW(d.FuenteDeDatos("dsSistema"), std::logic_error);  // systems have no data source
    EXPECT_THROW(d.Campo("cdsSueloNombre"), std::logic_error);     // names are exact
    EXPECT_THROW(d.Campo("cdsSuelo"), std::logic_error);
    EXPECT_THROW(d.MetodoDelServidor("GetPlan"), std::logic_error);
}

TEST_F(Conventions, TheSaveDialogKeepsTheNameLastConfirmed) {
    QTemporaryDir dir;
    const QString plan = dir.filePath(QStringLiteral("plan.csv"));
    TSaveDialog& sd = dm().DialogoDeExcel();
    sd.FileName.clear();
    QStringList filters;
    bool confirmsOverwrite = true;
    const auto answer = [&](const QString& name) {
        QTimer::singleShot(50, [&, name] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                ADD_FAILURE() << "no file dialog";
                if (QWidget* other = QApplication::activeModalWidget()) {
                    other->close();  // rather than hang
                }
                return;
            }
            filters = dialog->nameFilters();
            confirmsOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
            if (name.isEmpty()) {
                dialog->reject();
            } else {
                // The user types the name and presses Save.
                auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                if (edit == nullptr) {
                    ADD_FAILURE() << "no file name box";
                    dialog->reject();
                    return;
                }
                edit->setText(name);
                QTest::keyClick(edit, Qt::Key_Return);
            }
        });
    };
    answer(QString());
    EXPECT_FALSE(sd.Execute());
    EXPECT_TRUE(sd.FileName.isEmpty());
    answer(plan);
    EXPECT_TRUE(sd.Execute());
    EXPECT_EQ(sd.FileName, plan);  // as confirmed: the export replaces the extension itself
    EXPECT_EQ(filters, QStringList{QStringLiteral("Microsoft excel 97/2000/XP (.xls) (*.xls)")});
    EXPECT_FALSE(confirmsOverwrite);
    // Cancelled the next time, it keeps the name.
    answer(QString());
    EXPECT_FALSE(sd.Execute());
    EXPECT_EQ(sd.FileName, plan);
    sd.FileName.clear();
}
