// Nested detail datasets: following the master, details of details, opening and closing with the
// master, and calc handlers that move other datasets (the crop-type label locating its system).

#include "data/dataset.h"

#include <gtest/gtest.h>

#include "formats/formats.h"
#include "testutil.h"

using namespace data;
using namespace datatest;

namespace {

std::vector<values::FieldDef> subsystemDefs() {
    return {def("ID_SUBSISTEMA", values::FieldType::String, 38),
            def("NOMBRE", values::FieldType::String, 50), def("MAXIMO", values::FieldType::Double)};
}
std::vector<values::FieldDef> typeDefs() {
    return {def("ID_TIPO", values::FieldType::String, 38),
            def("NOMBRE", values::FieldType::String, 50),
            def("ID_SISTEMA", values::FieldType::String, 38)};
}

values::Value subsystems(std::vector<std::vector<values::Value>> rows) {
    return nested(packet(subsystemDefs(), std::move(rows)));
}
values::Value types(std::vector<std::vector<values::Value>> rows) {
    return nested(packet(typeDefs(), std::move(rows)));
}

std::vector<values::Value> sub(const char* id, const char* name, double maximo) {
    return {std::string(id), std::string(name), maximo};
}
std::vector<values::Value> type(const char* id, const char* name, const char* system) {
    return {std::string(id), std::string(name), std::string(system)};
}

// The catalogues of the data module: systems with subsystems, crops with types whose calc field
// TIPO locates the type's system.
struct Catalogues {
    Dataset cdsSistema{"cdsSistema"};
    Dataset cdsSubsistema{"cdsSubsistema"};
    Dataset cdsCultivo{"cdsCultivo"};
    Dataset cdsTipo{"cdsTipo"};
    RecordingProvider dspSistemas;
    RecordingProvider dspCultivo;
    std::vector<std::string> labelled;  // ID_TIPO of every TIPO computation

    Catalogues() {
        cdsSistema.addField(def("ID_SISTEMA", values::FieldType::String, 38));
        cdsSistema.addField(def("NOMBRE", values::FieldType::String, 50));
        cdsSubsistema.setDataSetField(&cdsSistema.addField(nestedDef("dtsSubsistemas", {})));
        for (const values::FieldDef& d : subsystemDefs())
            cdsSubsistema.addField(d);
        cdsCultivo.addField(def("ID_CULTIVO", values::FieldType::String, 38));
        cdsCultivo.addField(def("NOMBRE", values::FieldType::String, 50));
        cdsTipo.setDataSetField(&cdsCultivo.addField(nestedDef("dtsTipo", {})));
        for (const values::FieldDef& d : typeDefs())
            cdsTipo.addField(d);
        cdsTipo.addField(calcDef("TIPO", values::FieldType::String, 50));
        cdsTipo.onCalcFields = [this](Dataset& d) {
            labelled.push_back(d.fieldByName("ID_TIPO").asString());
            cdsSistema.locate("ID_SISTEMA", d.fieldByName("ID_SISTEMA").asString());
            d.fieldByName("TIPO").setAsString(d.fieldByName("NOMBRE").asString() +
                                              std::string(" - ") +
                                              cdsSistema.fieldByName("NOMBRE").asString());
        };
        const std::vector<values::FieldDef> systemDefs = {
            def("ID_SISTEMA", values::FieldType::String, 38),
            def("NOMBRE", values::FieldType::String, 50),
            nestedDef("dtsSubsistemas", subsystemDefs())};
        dspSistemas.records = packet(
            systemDefs,
            {
                {std::string("G"), std::string("Gravedad"),
                 subsystems({sub("G1", "Surcos", 65), sub("G2", "Melgas", 70)})},
                {std::string("A"), std::string("Aspersion"), subsystems({sub("A1", "Pivote", 85)})},
                {std::string("V"), std::string("Vacio"), subsystems({})},
            });
        const std::vector<values::FieldDef> cropDefs = {
            def("ID_CULTIVO", values::FieldType::String, 38),
            def("NOMBRE", values::FieldType::String, 50), nestedDef("dtsTipo", typeDefs())};
        dspCultivo.records = packet(
            cropDefs,
            {
                {std::string("MAIZ"), std::string("Maiz"),
                 types({type("T1", "Grano", "A"), type("T2", "Elote", "G")})},
                {std::string("PAPA"), std::string("Papa"), types({type("T3", "Temprana", "V")})},
                {std::string("NADA"), std::string("Sin tipos"), types({})},
            });
        cdsSistema.setProvider(&dspSistemas);
        cdsCultivo.setProvider(&dspCultivo);
    }
    void open() {
        cdsSistema.open();
        cdsCultivo.open();
    }
    std::string s(Dataset& d, const char* f) { return d.fieldByName(f).asString(); }
};

}  // namespace

TEST(Nested, DetailOpensAndClosesWithItsMaster) {
    Catalogues c;
    c.cdsSistema.open();
    EXPECT_TRUE(c.cdsSubsistema.active());
    EXPECT_EQ(c.cdsSubsistema.recordCount(), 2);
    EXPECT_EQ(c.s(c.cdsSubsistema, "NOMBRE"), "Surcos");
    c.cdsSistema.close();
    EXPECT_FALSE(c.cdsSubsistema.active());
    // A detail needs an open master.
    EXPECT_EQ(messageOf<values::DatabaseError>([&] { c.cdsSubsistema.open(); }),
              "cdsSistema: Cannot perform this operation on a closed dataset");
    EXPECT_EQ(&c.cdsSubsistema.root(), &c.cdsSistema);
    EXPECT_EQ(c.cdsSubsistema.master(), &c.cdsSistema);
}

TEST(Nested, DetailFollowsTheMasterAndStandsOnItsFirstRow) {
    Catalogues c;
    c.cdsSistema.open();
    c.cdsSubsistema.last();
    EXPECT_EQ(c.s(c.cdsSubsistema, "ID_SUBSISTEMA"), "G2");
    c.cdsSistema.next();
    EXPECT_EQ(c.cdsSubsistema.recordCount(), 1);
    EXPECT_EQ(c.cdsSubsistema.recNo(), 0);
    EXPECT_EQ(c.s(c.cdsSubsistema, "ID_SUBSISTEMA"), "A1");
    c.cdsSistema.next();
    EXPECT_TRUE(c.cdsSubsistema.isEmpty());
    EXPECT_TRUE(c.cdsSubsistema.fieldByName("MAXIMO").isNull());
    EXPECT_EQ(c.cdsSubsistema.fieldByName("MAXIMO").asFloat(), 0.0);
    c.cdsSistema.first();
    EXPECT_EQ(c.s(c.cdsSubsistema, "ID_SUBSISTEMA"), "G1");  // back on the first row, not G2
    c.cdsSistema.locate("ID_SISTEMA", std::string("A"));
    EXPECT_EQ(c.s(c.cdsSubsistema, "ID_SUBSISTEMA"), "A1");
    c.cdsSistema.setRecNo(0);
    EXPECT_EQ(c.cdsSubsistema.recordCount(), 2);
}

TEST(Nested, DetailListenersAreToldWhenTheMasterMoves) {
    int replaced = 0;  // outlives the datasets, which tell their listeners as they die
    Catalogues c;
    c.cdsSistema.open();
    c.cdsSubsistema.addListener(
        [&](DatasetEvent e) { replaced += e == DatasetEvent::RowsReplaced; });
    c.cdsSistema.next();
    c.cdsSistema.next();
    EXPECT_EQ(replaced, 2);
}

TEST(Nested, TypeLabelsLocateTheirSystemAndTheCurrentRowIsComputedLast) {
    Catalogues c;
    c.open();
    // Every crop-type row of the first crop, then the current one once more.
    EXPECT_EQ(c.labelled, (std::vector<std::string>{"T1", "T2", "T1"}));
    EXPECT_EQ(c.s(c.cdsTipo, "TIPO"), "Grano - Aspersion");
    EXPECT_EQ(c.cdsTipo.displayTextAt(1, c.cdsTipo.fieldByName("TIPO").index()),
              std::string("Elote - Gravedad"));
    // The system is the one of the row computed last, with its subsystems.
    EXPECT_EQ(c.s(c.cdsSistema, "ID_SISTEMA"), "A");
    EXPECT_EQ(c.s(c.cdsSubsistema, "ID_SUBSISTEMA"), "A1");

    c.labelled.clear();
    c.cdsTipo.next();
    EXPECT_EQ(c.labelled, std::vector<std::string>{"T2"});
    EXPECT_EQ(c.s(c.cdsSistema, "ID_SISTEMA"), "G");
    EXPECT_EQ(c.s(c.cdsSubsistema, "NOMBRE"), "Surcos");

    c.labelled.clear();
    c.cdsCultivo.next();  // the types follow the crop and relabel
    EXPECT_EQ(c.labelled, (std::vector<std::string>{"T3", "T3"}));
    EXPECT_EQ(c.s(c.cdsTipo, "TIPO"), "Temprana - Vacio");
    EXPECT_TRUE(c.cdsSubsistema.isEmpty());  // a system without subsystems

    c.labelled.clear();
    c.cdsCultivo.next();  // a crop without types: nothing computed, the system stays
    EXPECT_TRUE(c.labelled.empty());
    EXPECT_TRUE(c.cdsTipo.isEmpty());
    EXPECT_EQ(c.s(c.cdsSistema, "ID_SISTEMA"), "V");
}

TEST(Nested, TypeLabelIsCutAtFiftyBytes) {
    Catalogues c;
    const std::string fifty(50, 'n');
    const std::string fortyEight(48, 'x');
    const std::vector<values::FieldDef> cropDefs = {
        def("ID_CULTIVO", values::FieldType::String, 38),
        def("NOMBRE", values::FieldType::String, 50), nestedDef("dtsTipo", typeDefs())};
    c.dspCultivo.records = packet(
        cropDefs, {{std::string("C"), std::string("C"),
                    types({type("T1", fifty.c_str(), "A"), type("T2", fortyEight.c_str(), "G")})}});
    c.open();
    EXPECT_EQ(c.s(c.cdsTipo, "TIPO"), fifty);
    c.cdsTipo.next();
    EXPECT_EQ(c.s(c.cdsTipo, "TIPO"), fortyEight + " -");
}

TEST(Nested, ATypeWhoseSystemIsUnknownLeavesTheCurrentSystem) {
    Catalogues c;
    const std::vector<values::FieldDef> cropDefs = {
        def("ID_CULTIVO", values::FieldType::String, 38),
        def("NOMBRE", values::FieldType::String, 50), nestedDef("dtsTipo", typeDefs())};
    c.dspCultivo.records = packet(
        cropDefs, {{std::string("C"), std::string("C"),
                    types({type("T1", "Uno", "A"), type("T2", "Dos", "a")})}});  // "a" is not "A"
    c.open();
    c.cdsTipo.next();
    EXPECT_EQ(c.s(c.cdsTipo, "TIPO"), "Dos - Aspersion");
}

TEST(Nested, DetailEditsStayWithTheirMasterRow) {
    Catalogues c;
    c.cdsSistema.open();
    c.cdsSubsistema.next();
    c.cdsSubsistema.edit();
    c.cdsSubsistema.fieldByName("MAXIMO").setAsFloat(71);
    c.cdsSubsistema.post();
    c.cdsSubsistema.append();
    c.cdsSubsistema.fieldByName("ID_SUBSISTEMA").setAsString(std::string("G3"));
    c.cdsSubsistema.post();
    c.cdsSistema.next();
    EXPECT_EQ(c.cdsSubsistema.recordCount(), 1);
    c.cdsSistema.first();
    ASSERT_EQ(c.cdsSubsistema.recordCount(), 3);
    EXPECT_EQ(c.cdsSubsistema.valueAt(1, 2), values::Value(71.0));
    EXPECT_EQ(c.cdsSubsistema.displayTextAt(2, 0), std::string("G3"));
    EXPECT_EQ(c.cdsSistema.changeCount(), 2);
    EXPECT_EQ(c.cdsSubsistema.changeCount(), 2);  // counted from the root
    // The master's nested value shows the detail rows as they are now.
    const auto& cell = std::get<std::shared_ptr<values::Packet>>(
        c.cdsSistema.fieldByName("dtsSubsistemas").value());
    ASSERT_EQ(cell->rows.size(), 3u);
    EXPECT_EQ(cell->rows[1].values[2], values::Value(71.0));
}

TEST(Nested, InsertingAMasterRowGivesItEmptyDetails) {
    Catalogues c;
    c.cdsSistema.open();
    c.cdsSistema.append();
    EXPECT_TRUE(c.cdsSubsistema.isEmpty());
    c.cdsSistema.fieldByName("ID_SISTEMA").setAsString(std::string("N"));
    c.cdsSubsistema.append();
    c.cdsSubsistema.fieldByName("ID_SUBSISTEMA").setAsString(std::string("N1"));
    c.cdsSubsistema.post();
    c.cdsSistema.post();
    c.cdsSistema.first();
    c.cdsSistema.last();
    EXPECT_EQ(c.s(c.cdsSistema, "ID_SISTEMA"), "N");
    ASSERT_EQ(c.cdsSubsistema.recordCount(), 1);
    EXPECT_EQ(c.s(c.cdsSubsistema, "ID_SUBSISTEMA"), "N1");
    c.cdsSistema.append();
    c.cdsSistema.cancel();  // back on the row it came from, with its details
    EXPECT_EQ(c.s(c.cdsSubsistema, "ID_SUBSISTEMA"), "N1");
}

TEST(Nested, DetailsOfDetailsFollowBothLevels) {
    Dataset states("cdsEstado");
    Dataset stations("cdsEstacion");
    Dataset sensors("cdsSensor");
    const std::vector<values::FieldDef> sensorDefs = {def("ID_SENSOR", values::FieldType::Integer)};
    const std::vector<values::FieldDef> stationDefs = {
        def("ID_ESTACION", values::FieldType::Integer), nestedDef("dtsSensor", sensorDefs)};
    const std::vector<values::FieldDef> stateDefs = {def("ID_ESTADO", values::FieldType::SmallInt),
                                                     nestedDef("dtsEstacion", stationDefs)};
    auto sensorRows = [&](std::vector<int> ids) {
        std::vector<std::vector<values::Value>> rows;
        for (int id : ids)
            rows.push_back({std::int32_t{id}});
        return nested(packet(sensorDefs, rows));
    };
    values::Packet p = packet(
        stateDefs,
        {
            {std::int32_t{1},
             nested(packet(stationDefs, {{std::int32_t{10}, sensorRows({100, 101})},
                                         {std::int32_t{11}, sensorRows({110})}}))},
            {std::int32_t{2}, nested(packet(stationDefs, {{std::int32_t{20}, sensorRows({200})}}))},
        });
    // Without persistent fields: the master from the packet, the details from the field
    // definitions, attached as soon as the master's fields exist.
    states.openWith(p);
    states.close();
    states.addField(def("ID_ESTADO", values::FieldType::SmallInt));
    stations.setDataSetField(&states.addField(nestedDef("dtsEstacion", {})));
    states.openWith(p);
    ASSERT_TRUE(stations.active());
    sensors.setDataSetField(&stations.fieldByName("dtsSensor"));
    sensors.open();
    EXPECT_EQ(sensors.recordCount(), 2);
    stations.next();
    EXPECT_EQ(sensors.fieldByName("ID_SENSOR").asInteger(), 110);
    states.next();
    EXPECT_EQ(stations.fieldByName("ID_ESTACION").asInteger(), 20);
    EXPECT_EQ(sensors.fieldByName("ID_SENSOR").asInteger(), 200);
    states.first();
    EXPECT_EQ(stations.fieldByName("ID_ESTACION").asInteger(), 10);
    EXPECT_EQ(sensors.fieldByName("ID_SENSOR").asInteger(), 100);
    EXPECT_EQ(&sensors.root(), &states);
    states.close();
    EXPECT_FALSE(sensors.active());
    EXPECT_EQ(sensors.dataSetField(), nullptr);  // its master field came from the packet
}

TEST(Nested, BadDetailDataFailsTheMastersOpen) {
    Catalogues c;
    c.dspSistemas.records.rows[1].values[2] =
        nested(packet({def("ID_SUBSISTEMA", values::FieldType::String, 38),
                       def("NOMBRE", values::FieldType::String, 50)},
                      {{std::string("A1"), std::string("x")}}));
    EXPECT_EQ(messageOf<values::DatabaseError>([&] { c.cdsSistema.open(); }),
              "cdsSubsistema: Field 'MAXIMO' not found");
    EXPECT_FALSE(c.cdsSistema.active());
    EXPECT_FALSE(c.cdsSubsistema.active());
}

TEST(Nested, AFailingDetailHandlerStillLetsTheMasterMoveAndTheDetailFollow) {
    int scrolled = 0;  // outlives the datasets, which tell their listeners as they die
    Catalogues c;
    c.cdsSubsistema.addField(calcDef("BRUTA", values::FieldType::Double));
    c.cdsSubsistema.onCalcFields = [](Dataset& d) {
        d.fieldByName("BRUTA").setAsFloat(
            formats::checkedDivide(6.5, d.fieldByName("MAXIMO").asFloat() - 85));
    };
    c.cdsSistema.open();
    c.cdsSistema.addListener([&](DatasetEvent e) { scrolled += e == DatasetEvent::Scrolled; });
    EXPECT_EQ(messageOf<formats::MathError>([&] { c.cdsSistema.next(); }),
              "Floating point division by zero");
    EXPECT_EQ(c.cdsSistema.recNo(), 1);
    EXPECT_EQ(scrolled, 1);
    EXPECT_EQ(c.s(c.cdsSubsistema, "ID_SUBSISTEMA"), "A1");
    EXPECT_TRUE(c.cdsSubsistema.fieldByName("BRUTA").isNull());
    c.cdsSistema.first();
    EXPECT_EQ(c.cdsSubsistema.fieldByName("BRUTA").asFloat(), -0.325);
}

TEST(Nested, AHandlerMovingItsOwnMasterDoesNotCrash) {
    Catalogues c;
    c.open();
    // A crop-type handler that moves its crop reloads the types under its own feet.
    c.cdsTipo.onCalcFields = [&](Dataset& d) {
        if (c.s(c.cdsCultivo, "ID_CULTIVO") != "PAPA")
            c.cdsCultivo.locate("ID_CULTIVO", std::string("PAPA"));
        d.fieldByName("TIPO").setAsString(std::string("x"));
    };
    EXPECT_NO_THROW(c.cdsCultivo.first());
    EXPECT_EQ(c.s(c.cdsCultivo, "ID_CULTIVO"), "PAPA");
    EXPECT_EQ(c.s(c.cdsTipo, "ID_TIPO"), "T3");
    EXPECT_EQ(c.cdsTipo.state(), DatasetState::Browse);
}

TEST(Nested, AttachingRequiresANestedFieldAndNoCycle) {
    Catalogues c;
    Dataset other("cdsOtro");
    EXPECT_EQ(messageOf<values::DatabaseError>(
                  [&] { other.setDataSetField(&c.cdsSistema.fieldByName("NOMBRE")); }),
              "cdsOtro: Field 'NOMBRE' is not a nested dataset field");
    Dataset loop("cdsLoop");
    Field& own = loop.addField(nestedDef("dtsLoop", {}));
    EXPECT_EQ(messageOf<values::DatabaseError>([&] { loop.setDataSetField(&own); }),
              "cdsLoop: Circular datalinks are not allowed");
}

TEST(Nested, DestroyingEitherSideLeavesTheOtherSound) {
    auto master = std::make_unique<Dataset>("cdsM");
    Field& f = master->addField(nestedDef("dtsD", {def("X", values::FieldType::Integer)}));
    {
        Dataset detail("cdsD");
        detail.setDataSetField(&f);
        master->openWith(packet(
            {nestedDef("dtsD", {def("X", values::FieldType::Integer)})},
            {{nested(packet({def("X", values::FieldType::Integer)}, {{std::int32_t{1}}}))}}));
        EXPECT_EQ(detail.fieldByName("X").asInteger(), 1);
    }
    EXPECT_EQ(f.nestedDataset(), nullptr);
    master->next();
    Dataset orphan("cdsD2");
    master->close();
    orphan.setDataSetField(&master->fieldByName("dtsD"));
    master.reset();
    EXPECT_EQ(orphan.dataSetField(), nullptr);
    EXPECT_FALSE(orphan.active());
}

TEST(Nested, ADetailBeingEditedIsPostedBeforeItsMasterMoves) {
    Catalogues c;
    c.cdsSistema.open();
    c.cdsSubsistema.edit();
    c.cdsSubsistema.fieldByName("NOMBRE").setAsString(std::string("Surcos largos"));
    c.cdsSistema.next();
    EXPECT_EQ(c.cdsSubsistema.state(), DatasetState::Browse);
    c.cdsSistema.first();
    EXPECT_EQ(c.s(c.cdsSubsistema, "NOMBRE"), "Surcos largos");
    EXPECT_EQ(c.cdsSistema.changeCount(), 1);
}

TEST(Nested, DetailRowsOfACancelledMasterInsertionGoWithIt) {
    Catalogues c;
    c.cdsSistema.open();
    c.cdsSistema.append();
    c.cdsSubsistema.append();
    c.cdsSubsistema.fieldByName("NOMBRE").setAsString(std::string("Nuevo"));
    c.cdsSistema.cancel();
    EXPECT_EQ(c.cdsSubsistema.state(), DatasetState::Browse);
    EXPECT_EQ(c.s(c.cdsSubsistema, "ID_SUBSISTEMA"), "G1");
    EXPECT_EQ(c.cdsSistema.changeCount(), 0);
    EXPECT_EQ(messageOf<values::DatabaseError>(
                  [&] { c.cdsSubsistema.fieldByName("NOMBRE").setAsString(std::string("x")); }),
              "cdsSubsistema: Dataset not in edit or insert mode");
}
