#include "wire/codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "formats/formats.h"

namespace {

using nlohmann::json;

values::FieldDef field(const char* name, values::FieldType type, int size = 0,
                       bool required = false, bool key = false) {
    values::FieldDef f;
    f.name = name;
    f.type = type;
    f.size = size;
    f.required = required;
    f.key = key;
    return f;
}

values::Row row(std::vector<values::Value> values) {
    values::Row r;
    r.values = std::move(values);
    return r;
}

// A state with its stations: the shape of the richest catalogue.
values::Packet statesPacket() {
    values::Packet stations;
    stations.fields = {field("ID_ESTACION", values::FieldType::Integer, 0, true),
                       field("NOMBRE", values::FieldType::String, 50)};
    stations.rows.push_back(row({std::int32_t{76675}, std::string("Toluca 日本 🌽")}));
    stations.rows.push_back(row({std::int32_t{76680}, std::monostate{}}));

    values::Packet states;
    auto nested = field("dtsEstacion", values::FieldType::Nested);
    nested.children = stations.fields;
    states.fields = {field("ID_ESTADO", values::FieldType::SmallInt, 0, true, true),
                     field("NOMBRE", values::FieldType::String, 20), nested,
                     field("ALTA", values::FieldType::DateTime),
                     field("AREA", values::FieldType::Double)};
    states.rows.push_back(
        row({std::int32_t{15}, std::string("México"), std::make_shared<values::Packet>(stations),
             formats::encodeDate(2024, 2, 29), 0.1 + 0.2}));
    values::Packet empty;
    empty.fields = stations.fields;
    states.rows.push_back(
        row({std::int32_t{-7}, std::monostate{}, std::make_shared<values::Packet>(empty),
             std::monostate{}, std::monostate{}}));
    return states;
}

TEST(WireTable, RoundTripKeepsTypesNullsNestingAndFlags) {
    const values::Packet in = statesPacket();
    const json j = wire::encodeTable(in);
    // The published column layout: 13 metadata elements, one value array per column.
    ASSERT_EQ(j["table"].size(), 5u);
    EXPECT_EQ(j["table"][0].size(), 13u);
    EXPECT_EQ(j["table"][1][5], 20);
    EXPECT_EQ(j["table"][0][8], false);  // required travels as Nullable false
    EXPECT_EQ(j["keys"], json::array({"ID_ESTADO"}));
    // UTF-8 on the wire as in the packet, whatever the script.
    EXPECT_EQ(j["NOMBRE"][0], "México");
    EXPECT_EQ(j["dtsEstacion"][0]["NOMBRE"][0], "Toluca 日本 🌽");
    EXPECT_EQ(j["ALTA"][0], "2024-02-29 00:00:00.000");

    const values::Packet out = wire::decodeTable(json::parse(j.dump()));
    ASSERT_EQ(out.fields.size(), 5u);
    EXPECT_TRUE(out.fields[0].key);
    EXPECT_TRUE(out.fields[0].required);
    EXPECT_FALSE(out.fields[1].required);
    EXPECT_EQ(out.fields[1].size, 20);
    ASSERT_EQ(out.fields[2].children.size(), 2u);
    EXPECT_EQ(out.fields[2].children[1].name, "NOMBRE");
    ASSERT_EQ(out.rows.size(), 2u);
    EXPECT_EQ(std::get<std::string>(out.rows[0].values[1]), "México");
    EXPECT_EQ(std::get<double>(out.rows[0].values[4]), 0.1 + 0.2);  // shortest round trip is exact
    const auto& detail = *std::get<std::shared_ptr<values::Packet>>(out.rows[0].values[2]);
    ASSERT_EQ(detail.rows.size(), 2u);
    EXPECT_EQ(std::get<std::int32_t>(detail.rows[0].values[0]), 76675);
    EXPECT_EQ(std::get<std::string>(detail.rows[0].values[1]), "Toluca 日本 🌽");
    EXPECT_TRUE(values::isNull(detail.rows[1].values[1]));
    EXPECT_EQ(std::get<std::shared_ptr<values::Packet>>(out.rows[1].values[2])->rows.size(), 0u);
    EXPECT_TRUE(values::isNull(out.rows[1].values[3]));
}

TEST(WireTable, EmptyMasterStillDescribesItsDetailFields) {
    values::Packet in = statesPacket();
    in.rows.clear();
    const values::Packet out = wire::decodeTable(wire::encodeTable(in));
    EXPECT_EQ(out.fields[2].children.size(), 2u);
    EXPECT_TRUE(out.rows.empty());
}

TEST(WireTable, MalformedTablesAreRefusedWithAMessage) {
    const char* meta = R"(["N",6,1,0,0,0,0,0,true,false,0,false,false])";
    const std::vector<std::string> bad = {
        R"([])",
        R"({"N":[1]})",
        R"({"table":{}})",
        std::string(R"({"table":[["N",6]],"N":[1]})"),
        std::string(R"({"table":[)") + meta + "]}",                               // no values
        std::string(R"({"table":[)") + meta + R"(],"N":["x"]})",                  // wrong type
        std::string(R"({"table":[)") + meta + R"(],"N":[1.5]})",                  // not an integer
        std::string(R"({"table":[)") + meta + R"(],"N":[4294967296]})",           // out of range
        R"({"table":[["S",1,1,0,0,0,0,0,true,false,0,false,false]],"S":["a"]})",  // size 0
        R"({"table":[["D",11,1,0,0,0,0,0,true,false,0,false,false]],"D":["2024-02-30 00:00:00.000"]})",
        R"({"table":[["X",99,1,0,0,0,0,0,true,false,0,false,false]],"X":[1]})",
        R"({"table":[["A",6,1,0,0,0,0,0,true,false,0,false,false],["B",6,2,0,0,0,0,0,true,false,0,false,false]],"A":[1],"B":[1,2]})",
        R"({"table":[["T",23,1,0,0,0,0,0,true,false,0,false,false]],"T":[5]})",
    };
    for (const auto& text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(wire::decodeTable(json::parse(text)), wire::Error);
    }
}

TEST(WireTable, DeeplyNestedInputIsRefusedNotRecursedForever) {
    std::string inner = R"({"table":[["T",23,1,0,0,0,0,0,true,false,0,false,false]],"T":[)";
    std::string nested;
    for (int i = 0; i < 40; ++i) {
        nested += inner;
    }
    nested += R"({"table":[]})";
    for (int i = 0; i < 40; ++i) {
        nested += "]}";
    }
    EXPECT_THROW(wire::decodeTable(json::parse(nested)), wire::Error);
}

// A table of n integer columns C0..C(n-1), each with `rows` zeros, and these "keys".
json wideTable(std::size_t n, std::size_t rows, const json& keys, bool delta = false) {
    json t = json::object();
    json meta = json::array();
    if (delta) {
        meta.push_back(
            json::array({"RowState", 6, 0, 0, 0, 0, 0, 0, false, false, 0, false, false}));
        t["RowState"] = json(std::vector<int>(rows, 1));
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::string name = "C" + std::to_string(i);
        meta.push_back(json::array({name, 6, i + 1, 0, 0, 0, 0, 0, true, false, 0, false, false}));
        t[name] = json(std::vector<int>(rows, 0));
    }
    t["table"] = std::move(meta);
    if (!keys.is_null()) {
        t["keys"] = keys;
    }
    return t;
}

TEST(WireTable, SizesBeyondTheLimitsAreRefusedBeforeAnyValueIsRead) {
    wire::TableLimits small;
    small.columns = 8;
    small.rows = 10;
    small.cells = 40;
    json nested = wideTable(2, 6, nullptr);  // 6 detail rows under each of 2 masters: 14 in all
    json master = json::object();
    master["table"] =
        json::array({json::array({"M", 6, 1, 0, 0, 0, 0, 0, true, false, 0, false, false}),
                     json::array({"D", 23, 2, 0, 0, 0, 0, 0, true, false, 0, false, false})});
    master["M"] = json::array({1, 2});
    master["D"] = json::array({nested, nested});
    struct Case {
        const char* what;
        json table;
        bool delta;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"columns", wideTable(9, 1, nullptr), false, "9 columnas; se admiten a lo sumo 8"},
        {"rows", wideTable(1, 11, nullptr), false, "más de 10 filas"},
        {"detail rows count too", master, false, "más de 10 filas"},
        {"cells", wideTable(5, 9, nullptr), false, "más de 40 valores"},
        {"more keys than columns", wideTable(2, 1, json::array({"C0", "C1", "C0"})), false,
         "3 claves y sólo tiene 2 columnas"},
        {"delta rows", wideTable(1, 11, nullptr, true), true, "más de 10 filas"},
    };
    for (const auto& c : cases) {
        try {
            c.delta ? wire::decodeDelta(c.table, small) : wire::decodeTable(c.table, small);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const wire::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
    // At the limits themselves everything is read, keys included.
    const values::Packet p = wire::decodeTable(wideTable(4, 10, json::array({"C3", "C1"})), small);
    EXPECT_EQ(p.rows.size(), 10u);
    EXPECT_TRUE(p.fields[3].key && p.fields[1].key && !p.fields[0].key);
    EXPECT_EQ(wire::decodeDelta(wideTable(3, 10, nullptr, true), small).rows.size(), 10u);
    // A repeated column is found among thousands, whatever its place.
    json repeated = wideTable(3000, 1, nullptr);
    repeated["table"].push_back(repeated["table"][1234]);
    EXPECT_THROW(wire::decodeTable(repeated), wire::Error);
}

TEST(WireDelta, RoundTripWithOriginalsAndNestedChanges) {
    values::Packet delta = statesPacket();
    delta.rows[0].state = values::RowState::Modified;
    delta.rows[0].original = delta.rows[0].values;
    delta.rows[0].original[1] = std::string("Edomex");
    auto& detail = *std::get<std::shared_ptr<values::Packet>>(delta.rows[0].values[2]);
    detail.rows[1].state = values::RowState::Deleted;
    delta.rows[1].state = values::RowState::Inserted;

    const json j = wire::encodeDelta(delta);
    EXPECT_EQ(j["RowState"], json::array({4, 0, 1}));
    const values::Packet out = wire::decodeDelta(json::parse(j.dump()));
    ASSERT_EQ(out.rows.size(), 2u);
    EXPECT_EQ(out.rows[0].state, values::RowState::Modified);
    EXPECT_EQ(std::get<std::string>(out.rows[0].original[1]), "Edomex");
    EXPECT_EQ(out.rows[1].state, values::RowState::Inserted);
    const auto& d = *std::get<std::shared_ptr<values::Packet>>(out.rows[0].values[2]);
    EXPECT_EQ(d.rows[1].state, values::RowState::Deleted);
}

TEST(WireDelta, ModifiedRowWithoutOriginalIsRefused) {
    const auto text =
        R"({"table":[["RowState",6,1,0,0,0,0,0,false,false,0,false,false],["N",6,2,0,0,0,0,0,true,false,0,false,false]],"RowState":[4],"N":[1]})";
    EXPECT_THROW(wire::decodeDelta(json::parse(text)), wire::Error);
}

TEST(WireRejected, RoundTrip) {
    std::vector<values::RejectedRow> rows(2);
    rows[0] = {{0}, values::RowState::Deleted, "No se puede", true};
    // Messages are UTF-8 end to end, a character the code page lacks too.
    rows[1] = {{2, 2, 1}, values::RowState::Inserted, "Clave repetida → ¿sólo una?", false};
    const auto out = wire::decodeRejected(json::parse(wire::encodeRejected(rows).dump()));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].path, (std::vector<int>{2, 2, 1}));
    EXPECT_EQ(out[1].kind, values::RowState::Inserted);
    EXPECT_EQ(out[0].message, "No se puede");
    EXPECT_EQ(out[1].message, "Clave repetida → ¿sólo una?");
    EXPECT_TRUE(out[0].skipped);
    EXPECT_FALSE(out[1].skipped);
}

TEST(WireValues, DateTimes) {
    struct Case {
        int y, m, d, h, mi, s, ms;
        const char* text;
    };
    for (const Case& c : {Case{5, 3, 15, 0, 0, 0, 0, "0005-03-15 00:00:00.000"},
                          Case{1899, 12, 30, 0, 0, 0, 0, "1899-12-30 00:00:00.000"},
                          Case{2025, 1, 1, 13, 45, 30, 250, "2025-01-01 13:45:30.250"},
                          Case{9999, 12, 31, 23, 59, 59, 999, "9999-12-31 23:59:59.999"}}) {
        SCOPED_TRACE(c.text);
        const formats::DateTime v =
            formats::encodeDate(c.y, c.m, c.d) + formats::encodeTime(c.h, c.mi, c.s, c.ms);
        EXPECT_EQ(wire::formatDateTime(v), c.text);
        EXPECT_EQ(wire::formatDateTime(wire::parseDateTime(c.text)), c.text);
    }
    for (const char* bad : {"", "2025-13-01 00:00:00.000", "2025-02-29", "2025-01-01T00:00:00",
                            "2025-01-01 24:00:00.000", "0000-01-01 00:00:00.000", "2025-1-1"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(wire::parseDateTime(bad), wire::Error);
    }
}

TEST(WireValues, NumbersAreShortestAndStrict) {
    EXPECT_EQ(wire::formatDouble(0.14056000000000002), "0.14056000000000002");
    EXPECT_EQ(wire::formatDouble(100), "100");
    EXPECT_EQ(wire::parseDouble("0.14056000000000002"), 0.14056000000000002);
    EXPECT_EQ(wire::parseInt("-76675"), -76675);
    for (const char* bad : {"", "1,5", "1.5x", "nan", "inf", " 1"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(wire::parseDouble(bad), wire::Error);
    }
    for (const char* bad : {"", "1.0", "99999999999", "x"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(wire::parseInt(bad), wire::Error);
    }
    EXPECT_THROW(wire::formatDouble(std::numeric_limits<double>::infinity()), wire::Error);
}

TEST(WirePaths, EncodeSplitAndEmptySegments) {
    const auto path = wire::methodPath("datasnap/", "TsmModulo", "GetPlan",
                                       {"{AB-1}", "", "0005-03-15 00:00:00.000", "ñ/'"});
    EXPECT_EQ(path,
              "/datasnap/rest/TsmModulo/GetPlan/%7BAB-1%7D//0005-03-15%2000%3A00%3A00.000/"
              "%C3%B1%2F%27/");
    const auto parts = wire::splitPath(path);
    ASSERT_EQ(parts.size(), 8u);
    EXPECT_EQ(parts[4], "{AB-1}");
    EXPECT_EQ(parts[5], "");
    EXPECT_EQ(parts[7], "ñ/'");
    EXPECT_EQ(wire::methodPath("datasnap/", "DSAdmin", "Connect", {}, true),
              "/datasnap/rest/DSAdmin/%22Connect%22/");
    EXPECT_THROW(wire::percentDecode("%4"), wire::Error);
    EXPECT_THROW(wire::percentDecode("%zz"), wire::Error);
}

// The server's allocation-free split gives what splitPath gives, past its inline room too.
TEST(WirePaths, SegmentViewsAgreeWithTheSplit) {
    std::string many = "/datasnap/rest/TsmModulo/GetPlan/";
    for (int i = 0; i < 20; ++i) {
        many += "p%20" + std::to_string(i) + "/";
    }
    const std::string longOne =
        "/datasnap/rest/a/" + std::string(600, 'x') + "%2F" + std::string(300, 'y') + "/%C3%B1/";
    for (const std::string& path :
         {std::string(), std::string("/"), std::string("a"), std::string("//"),
          std::string("/datasnap/rest/TsmModulo/GetPlan/%7BAB-1%7D//0005-03-15%2000%3A00/x"), many,
          longOne}) {
        SCOPED_TRACE(path.substr(0, 60));
        const auto split = wire::splitPath(path);
        const wire::PathSegments views(path);
        ASSERT_EQ(views.size(), split.size());
        for (std::size_t i = 0; i < split.size(); ++i) {
            EXPECT_EQ(views[i], split[i]) << i;
        }
    }
    for (const char* bad : {"/a/%4", "/a/%zz/b", "/%"}) {
        EXPECT_THROW(wire::PathSegments{bad}, wire::Error) << bad;
    }
}

TEST(WireSession, PragmaRoundTrip) {
    EXPECT_EQ(wire::sessionFromPragma(wire::sessionPragma("abc", 1200000)), "abc");
    EXPECT_EQ(wire::sessionPragma("abc", 1200000), "dssession=abc,dssessionexpires=1200000");
    EXPECT_EQ(wire::sessionFromPragma("no-cache, dssession=xyz"), "xyz");
    EXPECT_FALSE(wire::sessionFromPragma("no-cache").has_value());
    EXPECT_FALSE(wire::sessionFromPragma("dssession=").has_value());
}

TEST(WireEnvelope, AnswersAndFailures) {
    EXPECT_EQ(wire::parseAnswer(wire::resultEnvelope(json::array({1, "x"})), 200),
              json::array({1, "x"}));
    try {
        wire::parseAnswer(wire::errorEnvelope("Estación desconocida: 1"), 500);
        FAIL();
    } catch (const wire::SessionExpired&) {
        FAIL();
    } catch (const wire::RemoteError& e) {
        EXPECT_STREQ(e.what(), "Estación desconocida: 1");
    }
    EXPECT_THROW(wire::parseAnswer(wire::sessionExpiredEnvelope("caducada"), 403),
                 wire::SessionExpired);
    for (const char* bad : {"", "<html>", "[1]", "{\"result\":1}", "{\"result\":[1]"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(wire::parseAnswer(bad, 200), wire::Error);
    }
    EXPECT_THROW(wire::parseAnswer(R"({"result":[1]})", 502), wire::Error);
}

// A hostile server's answers that used to crash the client (recursion over a deep value) or show
// a structure as the message.
TEST(WireEnvelope, DeepOrStructuredAnswersAreRefusedWithoutRecursion) {
    const auto nested = [](std::size_t depth, const char* open, const char* close) {
        std::string s;
        for (std::size_t i = 0; i < depth; ++i) {
            s += open;
        }
        for (std::size_t i = 0; i < depth; ++i) {
            s += close;
        }
        return s;
    };
    const std::string deepError = R"({"error":)" + nested(100000, "[", "]") + "}";
    const std::string deepResult = R"({"result":[)" + nested(100000, "{\"a\":", "}") + "]}";
    for (const std::string* body : {&deepError, &deepResult}) {
        try {
            wire::parseAnswer(*body, 500);
            ADD_FAILURE() << "accepted";
        } catch (const wire::Error& e) {
            EXPECT_STREQ(e.what(),
                         "la respuesta del servidor anida más de 64 niveles (estado "
                         "HTTP 500)");
        }
    }
    // Brackets inside strings, escaped quotes included, are text, not nesting; the deepest
    // nesting allowed still parses.
    const std::string text = "\\\"" + nested(1000, "[", "]");
    const json inString = json::array({text});
    EXPECT_EQ(wire::parseAnswer(wire::resultEnvelope(inString), 200), inString);
    EXPECT_TRUE(wire::nestingWithin(nested(64, "[", "]")));
    EXPECT_FALSE(wire::nestingWithin(nested(65, "[", "]")));
    EXPECT_EQ(wire::parseAnswer(R"({"result":)" + nested(63, "[", "]") + "}", 200).size(), 1u);

    const std::vector<std::pair<std::string, std::string>> errors = {
        {R"({"error":[["x"]]})",
         "El servidor informó de un error sin explicarlo (estado HTTP 500)"},
        {R"({"error":{"a":1}})",
         "El servidor informó de un error sin explicarlo (estado HTTP 500)"},
        {R"({"error":42})", "42"},
    };
    for (const auto& [body, message] : errors) {
        SCOPED_TRACE(body);
        try {
            wire::parseAnswer(body, 500);
            ADD_FAILURE() << "no error raised";
        } catch (const wire::RemoteError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

}  // namespace
