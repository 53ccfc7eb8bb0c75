// Fields (definitions, typed reads and writes, conversions, display texts) and parameters.

#include "data/field.h"

#include <gtest/gtest.h>

#include "data/dataset.h"
#include "formats/formats.h"
#include "testutil.h"

using namespace data;
using namespace datatest;

namespace {

// A dataset with one field of every stored type, opened on one row of nulls and put in edit.
class FieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        ds.addField(def("NOMBRE", values::FieldType::String, 5));
        ds.addField(def("CHICO", values::FieldType::SmallInt));
        ds.addField(def("ENTERO", values::FieldType::Integer));
        ds.addField(def("REAL", values::FieldType::Double));
        ds.addField(def("FECHA", values::FieldType::DateTime));
        ds.openWith(packet(
            {def("NOMBRE", values::FieldType::String, 5), def("CHICO", values::FieldType::SmallInt),
             def("ENTERO", values::FieldType::Integer), def("REAL", values::FieldType::Double),
             def("FECHA", values::FieldType::DateTime)},
            {{{}, {}, {}, {}, {}}}));
        ds.edit();
    }
    Field& f(const char* name) { return ds.fieldByName(name); }
    Dataset ds{"cdsPrueba"};
};

}  // namespace

TEST_F(FieldTest, NamesAreFoundWithoutRegardToCaseAndMissingOnesRaise) {
    EXPECT_EQ(&ds.fieldByName("nombre"), &f("NOMBRE"));
    EXPECT_EQ(ds.findField("Real"), &f("REAL"));
    EXPECT_EQ(ds.findField("NADA"), nullptr);
    EXPECT_EQ(messageOf<values::DatabaseError>([&] { ds.fieldByName("NADA"); }),
              "cdsPrueba: Field 'NADA' not found");
}

TEST_F(FieldTest, NullsReadAsZeroAndEmptyText) {
    for (const char* name : {"NOMBRE", "CHICO", "ENTERO", "REAL", "FECHA"}) {
        EXPECT_TRUE(f(name).isNull()) << name;
        EXPECT_EQ(f(name).asString(), std::string("")) << name;
        EXPECT_EQ(f(name).displayText(), std::string("")) << name;
    }
    EXPECT_EQ(f("ENTERO").asInteger(), 0);
    EXPECT_EQ(f("REAL").asFloat(), 0.0);
    EXPECT_EQ(f("CHICO").asFloat(), 0.0);
    EXPECT_EQ(f("FECHA").asDateTime(), 0.0);
}

TEST_F(FieldTest, StringsAreCutToTheirSizeInCharactersNeverInsideOne) {
    struct Case {
        const char* text;
        const char* kept;
    };
    for (const Case& c :
         {Case{"abcdefgh", "abcde"}, Case{"ñandúes", "ñandú"},
          Case{"日本語のテキスト", "日本語のテ"}, Case{"a🌽b🌽cd", "a🌽b🌽c"}, Case{"日本", "日本"}}) {
        f("NOMBRE").setAsString(c.text);
        EXPECT_EQ(f("NOMBRE").asString(), c.kept) << c.text;
    }
    f("NOMBRE").setValue(std::string("123456"));
    EXPECT_EQ(f("NOMBRE").asString(), std::string("12345"));
    f("NOMBRE").setAsInteger(1234567);
    EXPECT_EQ(f("NOMBRE").asString(), std::string("12345"));
}

TEST_F(FieldTest, IntegerFieldsRejectNonIntegerTextAndSmallIntChecksItsRange) {
    f("ENTERO").setAsString(std::string("42"));
    EXPECT_EQ(f("ENTERO").asInteger(), 42);
    EXPECT_EQ(messageOf<formats::ConvertError>(
                  [&] { f("ENTERO").setAsString(std::string("{8F1A7B2C-1111-4000}")); }),
              "'{8F1A7B2C-1111-4000}' is not a valid integer value");
    EXPECT_EQ(
        messageOf<formats::ConvertError>([&] { f("ENTERO").setAsString(std::string("2.5")); }),
        "'2.5' is not a valid integer value");
    EXPECT_EQ(f("ENTERO").asInteger(), 42);  // a rejected value leaves the old one
    f("CHICO").setAsInteger(-32768);
    EXPECT_EQ(f("CHICO").asInteger(), -32768);
    EXPECT_EQ(messageOf<formats::ConvertError>([&] { f("CHICO").setAsInteger(32768); }),
              "32768 is not a valid value for field 'CHICO'. The allowed range is -32768 to 32767");
    EXPECT_THROW(f("CHICO").setAsString(std::string("-40000")), formats::ConvertError);
    EXPECT_THROW(f("CHICO").setAsFloat(1e6), formats::ConvertError);
    f("ENTERO").setAsString(std::string(""));
    EXPECT_TRUE(f("ENTERO").isNull());
}

TEST_F(FieldTest, NumbersConvertBetweenTypes) {
    f("REAL").setAsInteger(3);
    EXPECT_EQ(f("REAL").value(), values::Value(3.0));
    f("REAL").setAsString(std::string("2.5"));
    EXPECT_EQ(f("REAL").asFloat(), 2.5);
    EXPECT_EQ(f("REAL").asInteger(), 2);  // half to even, as the platform rounds
    f("REAL").setAsFloat(3.5);
    EXPECT_EQ(f("REAL").asInteger(), 4);
    EXPECT_EQ(messageOf<formats::ConvertError>([&] { f("REAL").setAsString(std::string("x")); }),
              "'x' is not a valid floating point value");
    f("ENTERO").setValue(7.0);
    EXPECT_EQ(f("ENTERO").value(), values::Value(std::int32_t{7}));
    EXPECT_THROW(f("ENTERO").setValue(7.5), formats::ConvertError);
    f("NOMBRE").setAsString(std::string("12"));
    EXPECT_EQ(f("NOMBRE").asInteger(), 12);
    EXPECT_EQ(f("NOMBRE").asFloat(), 12.0);
    f("NOMBRE").setAsString(std::string("x"));
    EXPECT_THROW(f("NOMBRE").asInteger(), formats::ConvertError);
}

TEST_F(FieldTest, DisplayTextUsesTheFormatAndTheDateRules) {
    formats::formatSettings() = formats::FormatSettings{};
    f("REAL").setAsFloat(1234.567);
    EXPECT_EQ(f("REAL").displayText(), std::string("1234.567"));
    f("REAL").setDisplayFormat("#,##0.00");
    EXPECT_EQ(f("REAL").displayText(), std::string("1,234.57"));
    f("ENTERO").setAsInteger(1500);
    EXPECT_EQ(f("ENTERO").displayText(), std::string("1500"));
    f("FECHA").setAsDateTime(formats::encodeDate(2024, 3, 15));
    EXPECT_EQ(f("FECHA").displayText(), std::string("15/03/2024"));
    f("FECHA").setAsDateTime(formats::encodeDate(2024, 3, 15) + 0.5);
    EXPECT_EQ(f("FECHA").displayText(), std::string("15/03/2024 12:00:00"));
    EXPECT_EQ(f("FECHA").asString(), std::string("15/03/2024 12:00:00"));
    f("FECHA").setAsString(std::string("01/02/2023"));
    EXPECT_EQ(f("FECHA").asDateTime(), formats::encodeDate(2023, 2, 1));
}

TEST_F(FieldTest, LabelsFallBackToTheName) {
    Dataset other("cdsSuelo");
    values::FieldDef labelled = def("NOMBRE", values::FieldType::String, 50);
    labelled.displayLabel = "Nombre";
    other.addField(labelled);
    other.addField(def("ID_SUELO", values::FieldType::String, 38));
    EXPECT_EQ(other.fieldByName("NOMBRE").displayLabel(), std::string("Nombre"));
    EXPECT_EQ(other.fieldByName("ID_SUELO").displayLabel(), std::string("ID_SUELO"));
}

TEST_F(FieldTest, WritesOutsideEditOrInsertRaise) {
    ds.post();
    EXPECT_EQ(messageOf<values::DatabaseError>([&] { f("REAL").setAsFloat(1); }),
              "cdsPrueba: Dataset not in edit or insert mode");
    ds.close();
    EXPECT_EQ(messageOf<values::DatabaseError>([&] { (void)f("REAL").asFloat(); }),
              "cdsPrueba: Cannot perform this operation on a closed dataset");
}

TEST(Params, AreFoundWithoutRegardToCase) {
    values::Params params;
    params.createParam(values::ParamType::WideString, "idTipo", values::ParamDirection::Input,
                       2000);
    params.createParam(values::ParamType::DateTime, "FechaSiembra", values::ParamDirection::Input);
    params.createParam(values::ParamType::Double, "ha", values::ParamDirection::Input);
    params.createParam(values::ParamType::DataSet, "ReturnParameter",
                       values::ParamDirection::Result);
    EXPECT_EQ(params.count(), 4);
    EXPECT_EQ(&params.paramByName("fechaSiembra"), &params[1]);
    EXPECT_EQ(&params.paramByName("IDTIPO"), &params[0]);
    EXPECT_EQ(params.findParam("humedad"), nullptr);
    EXPECT_EQ(messageOf<values::DatabaseError>([&] { params.paramByName("humedad"); }),
              "Parameter 'humedad' not found");
    EXPECT_EQ(params[0].precision(), 2000);
    EXPECT_EQ(params[3].direction(), values::ParamDirection::Result);
}

TEST(Params, HoldTypedValues) {
    values::Params params;
    values::Param& text = params.createParam(values::ParamType::WideString, "idEstacion",
                                             values::ParamDirection::Input);
    values::Param& number =
        params.createParam(values::ParamType::Double, "ha", values::ParamDirection::Input);
    values::Param& date = params.createParam(values::ParamType::DateTime, "FechaSiembra",
                                             values::ParamDirection::Input);
    EXPECT_TRUE(number.isNull());
    EXPECT_EQ(number.asFloat(), 0.0);
    EXPECT_EQ(text.asString(), "");
    text.setAsString("Año ñ");
    EXPECT_EQ(text.asString(), "Año ñ");  // wide strings stay UTF-8
    number.setAsFloat(0.14056);
    EXPECT_EQ(number.asFloat(), 0.14056);
    date.setAsDateTime(formats::encodeDate(5, 3, 15));
    EXPECT_EQ(std::get<double>(date.value()), formats::encodeDate(5, 3, 15));
    number.clear();
    EXPECT_TRUE(number.isNull());
}
