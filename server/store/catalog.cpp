#include "server/store/catalog.h"

#include <map>
#include <memory>

#include "text/utf8.h"

namespace server {

namespace {

using FT = values::FieldType;

const TableDesc kSubsistema{"SUBSISTEMA",
                            {{"ID_SUBSISTEMA", FT::String, 38, true, true},
                             {"NOMBRE", FT::String, 50, false, false},
                             // Efficiencies (typical and attainable) and distribution
                             // uniformity, in % (subsistemas.csv).
                             {"PROMEDIO", FT::Double, 0, false, false, 0, 100, " %"},
                             {"MAXIMO", FT::Double, 0, false, false, 0, 100, " %"},
                             {"UD", FT::Double, 0, false, false, 0, 100, " %"},
                             {"ID_SISTEMA", FT::String, 38, false, false}},
                            nullptr,
                            nullptr,
                            "ID_SISTEMA",
                            true,
                            false};

const TableDesc kSistema{
    "SISTEMA",
    {{"ID_SISTEMA", FT::String, 38, true, true}, {"NOMBRE", FT::String, 50, false, false}},
    "dtsSubsistemas",
    &kSubsistema,
    nullptr,
    false,
    false};

const TableDesc kSuelo{"SUELO",
                       {{"ID_SUELO", FT::String, 38, true, true},
                        // Clay, sand and organic matter in % of the soil's mass; bulk density
                        // in g/cm3, wider than any mineral soil (USDA-NRCS 2008, Soil Quality
                        // Indicators: Bulk Density, 1.0-1.8 across textures).
                        {"ARCILLA", FT::Double, 0, false, false, 0, 100, " %"},
                        {"ARENA", FT::Double, 0, false, false, 0, 100, " %"},
                        {"NOMBRE", FT::String, 50, false, false},
                        {"MO", FT::Double, 0, false, false, 0, 100, " %"},
                        {"DA", FT::Double, 0, false, false, 0.5, 2.5, " g/cm3"}},
                       nullptr,
                       nullptr,
                       nullptr,
                       false,
                       false};

const TableDesc kTipo{"TIPO",
                      {{"ID_TIPO", FT::String, 38, true, true},
                       {"NOMBRE", FT::String, 50, false, false},
                       // Deepest roots in m, as the model accepts them; degree-day thresholds
                       // in C, far beyond the crops' 0-35 C (McMaster and Wilhelm 1997).
                       {"PRMAX", FT::Double, 0, false, false, 0.01, 10, " m"},
                       {"TUMAX", FT::Double, 0, false, false, -20, 60, " C"},
                       {"TUMIN", FT::Double, 0, false, false, -20, 60, " C"},
                       {"ID_SISTEMA", FT::String, 38, false, false}},
                      nullptr,
                      nullptr,
                      "ID_CULTIVO",
                      false,
                      false};

const TableDesc kCultivo{
    "CULTIVO",
    {{"ID_CULTIVO", FT::String, 38, true, true}, {"NOMBRE", FT::String, 50, false, false}},
    "dtsTipo",
    &kTipo,
    nullptr,
    false,
    true};

// The station key identifies the row on the server, but the client does not flag it as a key.
const TableDesc kEstacion{"ESTACION",
                          // WMO station numbers have five digits; ACTIVO is a flag.
                          {{"ID_ESTACION", FT::Integer, 0, true, false, 1, 99999},
                           {"ID_ESTADO", FT::SmallInt, 0, false, false, 1, 32},
                           {"NOMBRE", FT::String, 50, false, false},
                           {"ACTIVO", FT::SmallInt, 0, false, false, 0, 1}},
                          nullptr,
                          nullptr,
                          "ID_ESTADO",
                          true,
                          false};

const TableDesc kEstado{
    "ESTADO",
    // The 32 federal entities of INEGI's geostatistical framework.
    {{"ID_ESTADO", FT::SmallInt, 0, true, true, 1, 32}, {"NOMBRE", FT::String, 20, false, false}},
    "dtsEstacion",
    &kEstacion,
    nullptr,
    false,
    false};

const std::vector<ProviderDesc> kProviders{
    {"dspSuelos", &kSuelo},
    {"dspSistemas", &kSistema},
    {"dspCultivo", &kCultivo},
    {"dspEstado", &kEstado},
};

std::string columnList(const TableDesc& t) {
    std::string s;
    for (const auto& c : t.columns) {
        s += (s.empty() ? "" : ", ") + std::string(c.name);
    }
    return s;
}

values::Value readValue(const Statement& s, int col, const ColumnDesc& c) {
    if (s.isNull(col)) {
        return std::monostate{};
    }
    switch (c.type) {
        case FT::String: {
            // The store keeps any text; the field shows its first `size` characters.
            std::string v = s.text(col);
            v.resize(text::utf8PrefixBytes(v, static_cast<std::size_t>(c.size)));
            return v;
        }
        case FT::SmallInt:
        case FT::Integer:
            return static_cast<std::int32_t>(s.integer(col));
        default:
            return s.real(col);
    }
}

// The text by which detail rows find their master row.
std::string keyText(const values::Value& v) {
    if (const auto* i = std::get_if<std::int32_t>(&v)) {
        return std::to_string(*i);
    }
    if (const auto* s = std::get_if<std::string>(&v)) {
        return *s;
    }
    return {};
}

// All rows of a detail table, grouped by the master key.
std::map<std::string, std::vector<values::Row>> readDetails(Connection& db, const TableDesc& t) {
    std::map<std::string, std::vector<values::Row>> out;
    const std::string sql = "SELECT " + columnList(t) + ", " + t.parentColumn + " FROM " + t.table +
                            " ORDER BY NOMBRE, " + t.columns[0].name;
    auto s = db.prepare(sql);
    const int parentCol = static_cast<int>(t.columns.size());
    while (s.step()) {
        values::Row row;
        for (std::size_t i = 0; i < t.columns.size(); ++i) {
            row.values.push_back(readValue(s, static_cast<int>(i), t.columns[i]));
        }
        const std::string parent = s.isNull(parentCol) ? std::string() : s.text(parentCol);
        out[parent].push_back(std::move(row));
    }
    return out;
}

}  // namespace

const std::vector<ProviderDesc>& providers() {
    return kProviders;
}

const ProviderDesc* findProvider(const std::string& name) {
    for (const auto& p : kProviders) {
        if (name == p.name) {
            return &p;
        }
    }
    return nullptr;
}

std::vector<values::FieldDef> fieldDefs(const TableDesc& t) {
    std::vector<values::FieldDef> defs;
    for (const auto& c : t.columns) {
        values::FieldDef f;
        f.name = c.name;
        f.type = c.type;
        f.size = c.type == FT::String ? c.size : 0;
        f.required = c.required;
        f.key = c.key;
        defs.push_back(std::move(f));
    }
    if (t.nestedField != nullptr) {
        values::FieldDef f;
        f.name = t.nestedField;
        f.type = FT::Nested;
        f.children = fieldDefs(*t.child);
        defs.push_back(std::move(f));
    }
    return defs;
}

values::Packet getRecords(Connection& db, const ProviderDesc& p, const std::string& edition,
                          int count) {
    const TableDesc& t = *p.master;
    values::Packet packet;
    packet.fields = fieldDefs(t);
    std::string sql = "SELECT " + columnList(t) + " FROM " + t.table;
    if (t.editionScoped) {
        sql += " WHERE EDICION = ?";
    }
    sql += " ORDER BY NOMBRE, " + std::string(t.columns[0].name);
    auto s = db.prepare(sql);
    if (t.editionScoped) {
        s.bind(1, edition);
    }
    while (s.step() && (count < 0 || static_cast<int>(packet.rows.size()) < count)) {
        values::Row row;
        for (std::size_t i = 0; i < t.columns.size(); ++i) {
            row.values.push_back(readValue(s, static_cast<int>(i), t.columns[i]));
        }
        packet.rows.push_back(std::move(row));
    }
    if (t.child != nullptr) {
        auto details = readDetails(db, *t.child);
        for (auto& row : packet.rows) {
            auto nested = std::make_shared<values::Packet>();
            nested->fields = fieldDefs(*t.child);
            if (auto it = details.find(keyText(row.values[0])); it != details.end()) {
                nested->rows = std::move(it->second);
            }
            row.values.emplace_back(std::move(nested));
        }
    }
    return packet;
}

bool isGuidText(const std::string& s) {
    if (s.size() != 38 || s.front() != '{' || s.back() != '}') {
        return false;
    }
    for (std::size_t i = 1; i < 37; ++i) {
        const char c = s[i];
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (c != '-') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

}  // namespace server
