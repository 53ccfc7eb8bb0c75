// One dataset on its own: opening, packet loading, navigation, Locate, calculated fields, editing
// and the events and listeners.

#include "data/dataset.h"

#include <gtest/gtest.h>

#include <memory>

#include "formats/formats.h"
#include "testutil.h"

using namespace data;
using namespace datatest;

namespace {

std::vector<values::FieldDef> soilDefs() {
    return {def("ID_SUELO", values::FieldType::String, 38),
            def("NOMBRE", values::FieldType::String, 50), def("ARENA", values::FieldType::Double),
            def("ARCILLA", values::FieldType::Double)};
}

values::Packet soils() {
    return packet(soilDefs(), {{std::string("S1"), std::string("Arenoso"), 80.0, 10.0},
                               {std::string("S2"), std::string("Franco"), 40.0, 20.0},
                               {std::string("S3"), std::string("arenoso"), 20.0, 50.0}});
}

// A soil dataset with persistent fields and a calc field LIMO = 100 - (ARCILLA + ARENA), counting
// the handler's calls and remembering which rows it saw.
struct SoilFixture {
    Dataset ds{"cdsSuelo"};
    RecordingProvider provider;
    std::vector<std::string> seen;
    SoilFixture() {
        values::FieldDef id = def("ID_SUELO", values::FieldType::String, 38);
        id.required = true;
        id.key = true;
        ds.addField(id);
        ds.addField(def("NOMBRE", values::FieldType::String, 50));
        ds.addField(def("ARENA", values::FieldType::Double));
        ds.addField(def("ARCILLA", values::FieldType::Double));
        ds.addField(calcDef("LIMO", values::FieldType::Double));
        ds.onCalcFields = [this](Dataset& d) {
            seen.push_back(d.fieldByName("ID_SUELO").asString());
            // The handler always starts from nulls.
            EXPECT_TRUE(d.fieldByName("LIMO").isNull());
            EXPECT_EQ(d.state(), DatasetState::CalcFields);
            if (d.fieldByName("ARENA").isNull())
                return;
            d.fieldByName("LIMO").setAsFloat(
                100 - (d.fieldByName("ARCILLA").asFloat() + d.fieldByName("ARENA").asFloat()));
        };
        provider.records = soils();
        ds.setProvider(&provider);
    }
    double limo() { return ds.fieldByName("LIMO").asFloat(); }
};

}  // namespace

TEST(DatasetOpen, ClosedDatasetsRefuseOperations) {
    SoilFixture f;
    EXPECT_FALSE(f.ds.active());
    for (auto op : std::vector<std::function<void()>>{
             [&] { f.ds.first(); }, [&] { f.ds.next(); }, [&] { f.ds.edit(); },
             [&] { f.ds.append(); }, [&] { f.ds.locate("ID_SUELO", std::string("S1")); },
             [&] { (void)f.ds.valueAt(0, 0); },
             [&] { (void)f.ds.fieldByName("NOMBRE").asString(); }}) {
        EXPECT_EQ(messageOf<values::DatabaseError>(op),
                  "cdsSuelo: Cannot perform this operation on a closed dataset");
    }
    EXPECT_TRUE(f.ds.eof());
    EXPECT_EQ(f.ds.recordCount(), 0);
}

TEST(DatasetOpen, OpenFetchesFromTheProviderWithParamsAndStandsOnTheFirstRow) {
    SoilFixture f;
    f.ds.params()
        .createParam(values::ParamType::WideString, "ID_CULTIVO", values::ParamDirection::Input)
        .setAsString("C1");
    f.ds.open();
    EXPECT_EQ(f.provider.getCalls, 1);
    EXPECT_EQ(f.provider.paramsSeen, std::vector<std::string>{"ID_CULTIVO=C1"});
    EXPECT_EQ(f.ds.state(), DatasetState::Browse);
    EXPECT_EQ(f.ds.recordCount(), 3);
    EXPECT_EQ(f.ds.recNo(), 0);
    EXPECT_TRUE(f.ds.bof());
    EXPECT_FALSE(f.ds.eof());
    EXPECT_EQ(f.ds.fieldByName("NOMBRE").asString(), std::string("Arenoso"));
    f.ds.open();  // already open: nothing is fetched again
    EXPECT_EQ(f.provider.getCalls, 1);
}

TEST(DatasetOpen, NoProviderMeansNoRows) {
    Dataset ds("cdsX");
    EXPECT_EQ(messageOf<values::DatabaseError>([&] { ds.open(); }),
              "cdsX: Missing data provider or data packet");
}

TEST(DatasetOpen, WithoutPersistentFieldsTheFieldsComeFromThePacket) {
    Dataset ds("cdsPlan");
    values::Packet p = soils();
    p.fields[0].required = true;
    p.fields[1].displayLabel = "Nombre";
    ds.openWith(p);
    ASSERT_EQ(ds.fieldCount(), 4);
    EXPECT_EQ(ds.field(2).fieldName(), "ARENA");
    EXPECT_EQ(ds.field(2).dataType(), values::FieldType::Double);
    EXPECT_TRUE(ds.field(0).required());
    EXPECT_EQ(ds.field(1).displayLabel(), std::string("Nombre"));
    ds.close();
    EXPECT_EQ(ds.fieldCount(), 0);  // fields made from a packet go with it
    ds.openWith(packet({def("OTRO", values::FieldType::Integer)}, {{std::int32_t{5}}}));
    EXPECT_EQ(ds.fieldByName("otro").asInteger(), 5);
}

TEST(PacketLoading, ColumnsMatchByNameAndConvertToTheFieldTypes) {
    Dataset ds("cdsPredicciones");
    ds.addField(def("NUMERO_RIEGO", values::FieldType::Integer));
    ds.addField(def("LAMINA", values::FieldType::Double));
    ds.addField(def("ETAPA", values::FieldType::String, 5));
    ds.addField(def("CHICO", values::FieldType::SmallInt));
    // Columns in another order, other case, other types, and an extra one.
    ds.openWith(packet(
        {def("etapa", values::FieldType::String, 51), def("EXTRA", values::FieldType::String, 5),
         def("lamina", values::FieldType::Integer), def("Numero_Riego", values::FieldType::Double),
         def("CHICO", values::FieldType::String, 6)},
        {{std::string("Emergencia"), std::string("x"), std::int32_t{6}, 3.0, std::string("-12")}}));
    EXPECT_EQ(ds.fieldByName("ETAPA").asString(), std::string("Emerg"));
    EXPECT_EQ(ds.fieldByName("LAMINA").value(), values::Value(6.0));
    EXPECT_EQ(ds.fieldByName("NUMERO_RIEGO").value(), values::Value(std::int32_t{3}));
    EXPECT_EQ(ds.fieldByName("CHICO").value(), values::Value(std::int32_t{-12}));
}

TEST(PacketLoading, WhatDoesNotConvertRaisesNamingTheFieldAndLeavesTheDatasetClosed) {
    struct Case {
        values::FieldType fieldType;
        values::Value cell;
        values::FieldType columnType;
        const char* message;
    };
    const Case cases[] = {
        {values::FieldType::Integer, 2.5, values::FieldType::Double,
         "cdsX: '2.5' is not a valid integer value for field 'F'"},
        {values::FieldType::Integer, std::string("abc"), values::FieldType::String,
         "cdsX: 'abc' is not a valid integer value for field 'F'"},
        {values::FieldType::SmallInt, std::int32_t{40000}, values::FieldType::Integer,
         "cdsX: 40000 is not a valid value for field 'F'. The allowed range is -32768 to 32767"},
        {values::FieldType::Double, std::string("1,5,"), values::FieldType::String,
         "cdsX: '1,5,' is not a valid floating point value for field 'F'"},
        {values::FieldType::Double, nested(values::Packet{}), values::FieldType::Nested,
         "cdsX: Type mismatch for field 'F', expecting: Float actual: DataSet"},
    };
    for (const Case& c : cases) {
        Dataset ds("cdsX");
        ds.addField(def("F", c.fieldType));
        const std::string message = [&]() -> std::string {
            try {
                ds.openWith(packet({def("F", c.columnType)}, {{c.cell}}));
            } catch (const formats::Exception& e) {
                return e.what();
            }
            return "<no exception>";
        }();
        EXPECT_EQ(message, c.message);
        EXPECT_FALSE(ds.active());
    }
    Dataset ds("cdsX");
    ds.addField(def("FALTA", values::FieldType::Double));
    EXPECT_EQ(messageOf<values::DatabaseError>([&] { ds.openWith(soils()); }),
              "cdsX: Field 'FALTA' not found");
    EXPECT_FALSE(ds.active());
}

TEST(Navigation, MovesAndFlags) {
    SoilFixture f;
    f.ds.open();
    f.ds.next();
    EXPECT_EQ(f.ds.recNo(), 1);
    EXPECT_FALSE(f.ds.bof());
    f.ds.last();
    EXPECT_EQ(f.ds.recNo(), 2);
    EXPECT_TRUE(f.ds.eof());
    f.ds.next();
    EXPECT_EQ(f.ds.recNo(), 2);
    EXPECT_TRUE(f.ds.eof());
    f.ds.prior();
    f.ds.prior();
    EXPECT_EQ(f.ds.recNo(), 0);
    EXPECT_FALSE(f.ds.bof());
    f.ds.prior();
    EXPECT_TRUE(f.ds.bof());
    f.ds.setRecNo(99);
    EXPECT_EQ(f.ds.recNo(), 2);
    f.ds.setRecNo(-5);
    EXPECT_EQ(f.ds.recNo(), 0);
    int visited = 0;
    for (f.ds.first(); !f.ds.eof(); f.ds.next())
        ++visited;
    EXPECT_EQ(visited, 3);
}

TEST(Navigation, EmptyDatasetIsBofAndEof) {
    Dataset ds("cdsVacio");
    ds.openWith(packet(soilDefs(), {}));
    EXPECT_TRUE(ds.isEmpty());
    EXPECT_TRUE(ds.bof());
    EXPECT_TRUE(ds.eof());
    EXPECT_EQ(ds.recNo(), -1);
    ds.next();
    ds.last();
    EXPECT_TRUE(ds.eof());
    EXPECT_TRUE(ds.fieldByName("ARENA").isNull());
    EXPECT_EQ(messageOf<values::DatabaseError>([&] { ds.deleteRecord(); }),
              "cdsVacio: Cannot perform this operation on an empty dataset");
}

TEST(Locate, FindsTheFirstExactMatchWithCase) {
    SoilFixture f;
    f.ds.open();
    EXPECT_TRUE(f.ds.locate("nombre", std::string("arenoso")));
    EXPECT_EQ(f.ds.recNo(), 2);
    EXPECT_TRUE(f.ds.locate("NOMBRE", std::string("Arenoso")));
    EXPECT_EQ(f.ds.recNo(), 0);
    // No partial, case-blind or longer-than-the-field match; the cursor stays where it was.
    f.ds.setRecNo(1);
    for (const char* miss : {"ARENOSO", "Aren", "Arenoso ", ""}) {
        EXPECT_FALSE(f.ds.locate("NOMBRE", std::string(miss))) << miss;
        EXPECT_EQ(f.ds.recNo(), 1);
    }
    EXPECT_TRUE(f.ds.locate("ARENA", std::int32_t{20}));  // numbers compare by value
    EXPECT_EQ(f.ds.recNo(), 2);
    EXPECT_TRUE(f.ds.locate("LIMO", 40.0));  // calculated fields can be searched too
    EXPECT_EQ(f.ds.recNo(), 1);
    EXPECT_FALSE(f.ds.locate("ARENA", std::string("abc")));
    EXPECT_THROW(f.ds.locate("NADA", std::string("x")), values::DatabaseError);
}

TEST(Locate, DoesNotMatchATextLongerThanTheField) {
    Dataset ds("cdsX");
    ds.addField(def("K", values::FieldType::String, 3));
    ds.openWith(packet({def("K", values::FieldType::String, 10)}, {{std::string("abcdef")}}));
    EXPECT_EQ(ds.fieldByName("K").asString(), std::string("abc"));
    EXPECT_FALSE(ds.locate("K", std::string("abcdef")));
    EXPECT_TRUE(ds.locate("K", std::string("abc")));
}

TEST(CalcFields, ComputedForEveryRowOnOpenThenTheCurrentRowLast) {
    SoilFixture f;
    f.ds.open();
    EXPECT_EQ(f.seen, (std::vector<std::string>{"S1", "S2", "S3", "S1"}));
    EXPECT_EQ(f.limo(), 10.0);
    // valueAt reads the cache of the load without calling the handler again.
    EXPECT_EQ(f.ds.valueAt(2, f.ds.fieldByName("LIMO").index()), values::Value(30.0));
    EXPECT_EQ(f.ds.displayTextAt(1, f.ds.fieldByName("LIMO").index()), std::string("40"));
    EXPECT_EQ(f.seen.size(), 4u);
}

TEST(CalcFields, RecomputedOnEveryMoveOntoARow) {
    SoilFixture f;
    f.ds.open();
    f.seen.clear();
    f.ds.next();
    f.ds.last();
    f.ds.prior();
    f.ds.first();
    f.ds.setRecNo(2);
    f.ds.locate("ID_SUELO", std::string("S2"));
    EXPECT_EQ(f.seen, (std::vector<std::string>{"S2", "S3", "S2", "S1", "S3", "S2"}));
    f.seen.clear();
    f.ds.next();
    f.ds.next();  // already on the last row: no move, no read
    EXPECT_EQ(f.seen, std::vector<std::string>{"S3"});
    f.seen.clear();
    f.ds.resync();
    EXPECT_EQ(f.seen, (std::vector<std::string>{"S1", "S2", "S3", "S3"}));
}

TEST(CalcFields, AreNeverStoredNorSent) {
    SoilFixture f;
    f.ds.open();
    f.ds.edit();
    f.ds.fieldByName("ARENA").setAsFloat(30);
    f.ds.post();
    EXPECT_EQ(f.limo(), 60.0);
    f.ds.applyUpdates(0);
    ASSERT_EQ(f.provider.deltas.size(), 1u);
    const values::Packet& delta = f.provider.deltas[0];
    for (const values::FieldDef& d : delta.fields)
        EXPECT_NE(d.name, "LIMO");
    ASSERT_EQ(delta.rows.size(), 1u);
    EXPECT_EQ(delta.rows[0].values.size(), 4u);
}

TEST(CalcFields, WritesOutsideTheHandlerRaise) {
    SoilFixture f;
    f.ds.open();
    EXPECT_EQ(messageOf<values::DatabaseError>([&] { f.ds.fieldByName("LIMO").setAsFloat(1); }),
              "Field 'LIMO' cannot be modified");
    f.ds.edit();
    EXPECT_THROW(f.ds.fieldByName("LIMO").setAsFloat(1), values::DatabaseError);
    f.ds.cancel();
    // Inside the handler only calculated fields may be written.
    f.ds.onCalcFields = [](Dataset& d) { d.fieldByName("ARENA").setAsFloat(1); };
    EXPECT_EQ(messageOf<values::DatabaseError>([&] { f.ds.next(); }),
              "Field 'ARENA' cannot be modified");
}

TEST(CalcFields, AFailingHandlerOnOpenLeavesTheDatasetClosedAndUsable) {
    SoilFixture f;
    f.ds.onCalcFields = [](Dataset& d) {
        d.fieldByName("LIMO").setAsFloat(
            formats::checkedDivide(d.fieldByName("ARENA").asFloat(), 0));
    };
    EXPECT_EQ(messageOf<formats::MathError>([&] { f.ds.open(); }),
              "Floating point division by zero");
    EXPECT_FALSE(f.ds.active());
    EXPECT_EQ(f.ds.state(), DatasetState::Inactive);
    f.ds.onCalcFields = nullptr;
    f.ds.open();
    EXPECT_EQ(f.ds.recordCount(), 3);
}

TEST(CalcFields, AFailingHandlerOnAMoveLeavesTheMoveDoneAndTheValuesNull) {
    SoilFixture f;
    f.ds.open();
    f.ds.onCalcFields = [](Dataset& d) {
        if (d.fieldByName("ID_SUELO").asString() == std::string("S2"))
            throw formats::MathError("Invalid floating point operation");
        d.fieldByName("LIMO").setAsFloat(1);
    };
    EXPECT_EQ(messageOf<formats::MathError>([&] { f.ds.next(); }),
              "Invalid floating point operation");
    EXPECT_EQ(f.ds.recNo(), 1);
    EXPECT_EQ(f.ds.state(), DatasetState::Browse);
    EXPECT_TRUE(f.ds.fieldByName("LIMO").isNull());
    f.ds.next();
    EXPECT_EQ(f.limo(), 1.0);
}

TEST(CalcFields, AHandlerMayNotMoveItsOwnDataset) {
    SoilFixture f;
    f.ds.onCalcFields = [](Dataset& d) { d.next(); };
    EXPECT_EQ(messageOf<values::DatabaseError>([&] { f.ds.open(); }),
              "cdsSuelo: Cannot perform this operation while calculating fields");
}

TEST(Editing, AppendPostAndRequiredFields) {
    SoilFixture f;
    f.ds.open();
    int newRecords = 0;
    int posts = 0;
    f.ds.onNewRecord = [&](Dataset& d) {
        ++newRecords;
        EXPECT_EQ(d.state(), DatasetState::Insert);
        d.fieldByName("NOMBRE").setAsString(std::string("Nuevo"));
    };
    f.ds.afterPost = [&](Dataset&) { ++posts; };
    f.ds.append();
    EXPECT_EQ(newRecords, 1);
    EXPECT_EQ(f.ds.fieldByName("NOMBRE").asString(), std::string("Nuevo"));
    f.ds.fieldByName("ARENA").setAsFloat(50);
    EXPECT_EQ(f.limo(), 50.0);  // the buffer's calc fields follow its values
    EXPECT_EQ(messageOf<values::DatabaseError>([&] { f.ds.post(); }),
              "Field 'ID_SUELO' must have a value");
    EXPECT_EQ(f.ds.state(), DatasetState::Insert);
    f.ds.fieldByName("ID_SUELO").setAsString(std::string("S4"));
    f.ds.post();
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(f.ds.recordCount(), 4);
    EXPECT_EQ(f.ds.recNo(), 3);
    EXPECT_EQ(f.ds.changeCount(), 1);
    f.ds.first();
    f.ds.insert();
    f.ds.fieldByName("ID_SUELO").setAsString(std::string("S0"));
    f.ds.post();
    EXPECT_EQ(f.ds.recNo(), 0);
    EXPECT_EQ(f.ds.fieldByName("ID_SUELO").asString(), std::string("S0"));
    EXPECT_EQ(f.ds.recordCount(), 5);
}

TEST(Editing, AFailingNewRecordHandlerAbandonsTheInsertion) {
    SoilFixture f;
    f.ds.addField(def("X", values::FieldType::Integer));  // closed still: fields may be added
    f.provider.records = packet(
        {def("ID_SUELO", values::FieldType::String, 38),
         def("NOMBRE", values::FieldType::String, 50), def("ARENA", values::FieldType::Double),
         def("ARCILLA", values::FieldType::Double), def("X", values::FieldType::Integer)},
        {});
    f.ds.open();
    f.ds.onNewRecord = [](Dataset& d) { d.fieldByName("X").setAsString(std::string("{GUID}")); };
    EXPECT_EQ(messageOf<formats::ConvertError>([&] { f.ds.append(); }),
              "'{GUID}' is not a valid integer value");
    EXPECT_EQ(f.ds.state(), DatasetState::Browse);
    EXPECT_EQ(f.ds.recordCount(), 0);
    EXPECT_EQ(f.ds.changeCount(), 0);
}

TEST(Editing, EditCancelAndMovingAwayPosts) {
    SoilFixture f;
    f.ds.open();
    f.ds.edit();
    f.ds.fieldByName("NOMBRE").setAsString(std::string("Cambiado"));
    f.ds.cancel();
    EXPECT_EQ(f.ds.fieldByName("NOMBRE").asString(), std::string("Arenoso"));
    EXPECT_EQ(f.ds.changeCount(), 0);
    f.ds.edit();
    f.ds.fieldByName("NOMBRE").setAsString(std::string("Cambiado"));
    f.ds.next();  // leaving a modified row posts it
    EXPECT_EQ(f.ds.state(), DatasetState::Browse);
    EXPECT_EQ(f.ds.changeCount(), 1);
    EXPECT_EQ(f.ds.displayTextAt(0, 1), std::string("Cambiado"));
    f.ds.append();
    f.ds.first();  // an untouched new row is dropped, not posted
    EXPECT_EQ(f.ds.recordCount(), 3);
}

TEST(Editing, DeleteKeepsTheCursorInPlaceAndFiresAfterDelete) {
    SoilFixture f;
    f.ds.open();
    std::vector<std::string> afterDelete;
    f.ds.afterDelete = [&](Dataset& d) {
        afterDelete.push_back(d.fieldByName("ID_SUELO").asString());
    };
    f.ds.setRecNo(1);
    f.ds.deleteRecord();
    EXPECT_EQ(f.ds.recordCount(), 2);
    EXPECT_EQ(afterDelete, std::vector<std::string>{"S3"});
    f.ds.deleteRecord();
    EXPECT_EQ(f.ds.fieldByName("ID_SUELO").asString(), std::string("S1"));
    EXPECT_EQ(f.ds.changeCount(), 2);
    // Deleting a row that was only inserted leaves no change behind.
    f.ds.append();
    f.ds.fieldByName("ID_SUELO").setAsString(std::string("S9"));
    f.ds.post();
    EXPECT_EQ(f.ds.changeCount(), 3);
    f.ds.deleteRecord();
    EXPECT_EQ(f.ds.changeCount(), 2);
}

TEST(Listeners, AreToldAfterEachChangeInOrder) {
    std::vector<std::string> log;  // outlives the dataset, which tells its listeners as it dies
    auto f = std::make_unique<SoilFixture>();
    const int a = f->ds.addListener(
        [&](DatasetEvent e) { log.push_back("a" + std::to_string(static_cast<int>(e))); });
    f->ds.addListener(
        [&](DatasetEvent e) { log.push_back("b" + std::to_string(static_cast<int>(e))); });
    f->ds.open();
    f->ds.next();
    f->ds.removeListener(a);
    f->ds.close();
    EXPECT_EQ(log, (std::vector<std::string>{"a0", "b0", "a3", "b3", "b1"}));
    f.reset();
    EXPECT_EQ(log.back(), "b6");
}

TEST(Listeners, MayRemoveThemselvesWhileBeingTold) {
    SoilFixture f;
    int calls = 0;
    int id = 0;
    id = f.ds.addListener([&](DatasetEvent) {
        ++calls;
        f.ds.removeListener(id);
    });
    f.ds.addListener([&](DatasetEvent) { f.ds.addListener([](DatasetEvent) {}); });
    f.ds.open();
    f.ds.next();
    EXPECT_EQ(calls, 1);
}

TEST(Structure, FieldsAreDefinedWhileClosedAndNamesAreUnique) {
    SoilFixture f;
    EXPECT_EQ(messageOf<values::DatabaseError>(
                  [&] { f.ds.addField(def("arena", values::FieldType::Double)); }),
              "cdsSuelo: Duplicate field name 'arena'");
    f.ds.open();
    EXPECT_EQ(messageOf<values::DatabaseError>(
                  [&] { f.ds.addField(def("OTRO", values::FieldType::Double)); }),
              "cdsSuelo: Cannot perform this operation on an open dataset");
    f.ds.setFiltered(true);
    EXPECT_TRUE(f.ds.filtered());
    EXPECT_EQ(f.ds.recordCount(), 3);  // marked as filtered, no filter: all rows visible
}
