#include "wire/codec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <unordered_map>

#include "formats/formats.h"
#include "text/hex.h"

namespace wire {

using nlohmann::json;

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw Error("Respuesta no válida del protocolo: " + what);
}

constexpr int kMetaSize = 13;

// A JSON integer as it stands, or nothing when it is not an integer or does not fit 64 bits.
std::optional<std::int64_t> exactInteger(const json& v) {
    if (!v.is_number_integer() ||
        (v.is_number_unsigned() &&
         v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
        return std::nullopt;
    }
    return v.get<std::int64_t>();
}

bool validType(std::int64_t code) {
    switch (code) {
        case 1:
        case 5:
        case 6:
        case 7:
        case 11:
        case 23:
            return true;
        default:
            return false;
    }
}

// A field's name as the messages quote it.
const std::string& nameOf(const values::FieldDef& f) {
    return f.name;
}

json metaEntry(const values::FieldDef& f, int ordinal) {
    const int type = static_cast<int>(f.type);
    const int size = f.type == values::FieldType::String ? f.size : 0;
    return json::array(
        {f.name, type, ordinal, 0, 0, size, 0, 0, !f.required, false, 0, false, false});
}

json encodeValue(const values::FieldDef& f, const values::Value& v) {
    if (values::isNull(v)) {
        return nullptr;
    }
    switch (f.type) {
        case values::FieldType::String:
            if (const auto* s = std::get_if<std::string>(&v)) {
                return *s;
            }
            break;
        case values::FieldType::SmallInt:
        case values::FieldType::Integer:
            if (const auto* i = std::get_if<std::int32_t>(&v)) {
                return *i;
            }
            break;
        case values::FieldType::Double:
            if (const auto* d = std::get_if<double>(&v)) {
                if (!std::isfinite(*d)) {
                    return nullptr;
                }
                return *d;
            }
            break;
        case values::FieldType::DateTime:
            if (const auto* d = std::get_if<double>(&v)) {
                return formatDateTime(*d);
            }
            break;
        case values::FieldType::Nested:
            if (const auto* p = std::get_if<std::shared_ptr<values::Packet>>(&v)) {
                return *p ? encodeTable(**p) : json(nullptr);
            }
            break;
    }
    throw Error("El valor del campo " + nameOf(f) + " no corresponde a su tipo");
}

// What one decode has taken so far against its limits: nested cells share their parent's.
struct Budget {
    const TableLimits& limits;
    std::size_t rows = 0;
    std::size_t cells = 0;

    // Charged before the rows are read, from the sizes of their arrays alone.
    void take(std::size_t tableRows, std::size_t columns) {
        rows += tableRows;
        if (rows > limits.rows) {
            fail("la tabla trae más de " + std::to_string(limits.rows) +
                 " filas (contando las de detalle)");
        }
        // Compared by division: rows times columns may not fit.
        if (columns > 0 && tableRows > (limits.cells - std::min(cells, limits.cells)) / columns) {
            fail("la tabla trae más de " + std::to_string(limits.cells) +
                 " valores (contando los de detalle)");
        }
        cells += tableRows * columns;
    }
};

values::Packet decodeTableIn(const json& table, Budget& budget);

values::Value decodeValue(const values::FieldDef& f, const json& v, Budget& budget) {
    if (v.is_null()) {
        return std::monostate{};
    }
    switch (f.type) {
        case values::FieldType::String:
            if (!v.is_string()) {
                fail("el campo " + nameOf(f) + " debe ser texto");
            }
            return v.get_ref<const std::string&>();
        case values::FieldType::SmallInt:
        case values::FieldType::Integer: {
            if (!v.is_number_integer()) {
                fail("el campo " + nameOf(f) + " debe ser un número entero");
            }
            const auto n = v.get<std::int64_t>();
            const std::int64_t lo = f.type == values::FieldType::SmallInt ? -32768 : INT32_MIN;
            const std::int64_t hi = f.type == values::FieldType::SmallInt ? 32767 : INT32_MAX;
            if (n < lo || n > hi ||
                (v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX)) {
                fail("el campo " + nameOf(f) + " está fuera de rango");
            }
            return static_cast<std::int32_t>(n);
        }
        case values::FieldType::Double:
            if (!v.is_number()) {
                fail("el campo " + nameOf(f) + " debe ser un número");
            }
            return v.get<double>();
        case values::FieldType::DateTime:
            if (!v.is_string()) {
                fail("el campo " + nameOf(f) + " debe ser una fecha");
            }
            return parseDateTime(v.get_ref<const std::string&>());
        case values::FieldType::Nested:
            return std::make_shared<values::Packet>(decodeTableIn(v, budget));
    }
    fail("tipo desconocido en el campo " + nameOf(f));
}

struct Columns {
    std::vector<values::FieldDef> defs;
    std::vector<const json*> values;
    std::size_t rows = 0;
};

// Reads the metadata and the column arrays of a table object. Every check here is on the sizes
// and names of the arrays; no value is read yet.
Columns readColumns(const json& table, int depth, const TableLimits& limits) {
    if (depth > 16) {
        fail("anidamiento demasiado profundo");
    }
    if (!table.is_object()) {
        fail("se esperaba una tabla");
    }
    const auto meta = table.find("table");
    if (meta == table.end() || !meta->is_array()) {
        fail("falta la descripción de columnas de la tabla");
    }
    if (meta->size() > limits.columns) {
        fail("la tabla trae " + std::to_string(meta->size()) + " columnas; se admiten a lo sumo " +
             std::to_string(limits.columns));
    }
    Columns c;
    c.defs.reserve(meta->size());
    c.values.reserve(meta->size());
    // Names to their column: repeats and keys are found in one pass each.
    std::unordered_map<std::string, std::size_t> index;
    index.reserve(meta->size());
    bool first = true;
    for (const auto& m : *meta) {
        if (!m.is_array() || m.size() != kMetaSize || !m[0].is_string() ||
            !m[1].is_number_integer() || !m[5].is_number_integer() || !m[8].is_boolean()) {
            fail("descripción de columna mal formada");
        }
        const std::string& wireName = m[0].get_ref<const std::string&>();
        values::FieldDef f;
        f.name = wireName;
        // Codes are compared as the integers they are: a value beyond 32 bits is no code.
        const auto code = exactInteger(m[1]);
        if (!code || !validType(*code) || f.name.empty()) {
            fail("tipo de columna desconocido en " + wireName);
        }
        f.type = static_cast<values::FieldType>(*code);
        if (f.type == values::FieldType::String) {
            const auto size = m[5].get<std::int64_t>();
            if (size < 1 || size > 65535) {
                fail("tamaño no válido en la columna " + nameOf(f));
            }
            f.size = static_cast<int>(size);
        }
        f.required = !m[8].get<bool>();
        if (!index.emplace(f.name, c.defs.size()).second) {
            fail("columna repetida " + nameOf(f));
        }
        const auto col = table.find(wireName);
        if (col == table.end() || !col->is_array()) {
            fail("faltan los valores de la columna " + nameOf(f));
        }
        if (first) {
            c.rows = col->size();
            first = false;
        } else if (col->size() != c.rows) {
            fail("las columnas no tienen el mismo número de filas");
        }
        c.defs.push_back(std::move(f));
        c.values.push_back(&*col);
    }
    if (const auto keys = table.find("keys"); keys != table.end()) {
        if (!keys->is_array()) {
            fail("lista de claves mal formada");
        }
        if (keys->size() > c.defs.size()) {
            fail("la tabla nombra " + std::to_string(keys->size()) + " claves y sólo tiene " +
                 std::to_string(c.defs.size()) + " columnas");
        }
        for (const auto& k : *keys) {
            if (!k.is_string()) {
                fail("lista de claves mal formada");
            }
            const auto it = index.find(k.get_ref<const std::string&>());
            if (it != index.end()) {
                c.defs[it->second].key = true;
            }
        }
    }
    return c;
}

// A nested column's detail fields: from the "children" member, else from the first nested cell.
void readChildren(const json& table, Columns& c, int depth, const TableLimits& limits) {
    const auto children = table.find("children");
    for (std::size_t i = 0; i < c.defs.size(); ++i) {
        auto& def = c.defs[i];
        if (def.type != values::FieldType::Nested) {
            continue;
        }
        const json* shape = nullptr;
        if (children != table.end() && children->is_object()) {
            const auto it = children->find(def.name);
            if (it != children->end()) {
                shape = &*it;
            }
        }
        if (shape == nullptr) {
            for (const auto& cell : *c.values[i]) {
                if (!cell.is_null()) {
                    shape = &cell;
                    break;
                }
            }
        }
        if (shape != nullptr) {
            Columns sub = readColumns(*shape, depth + 1, limits);
            readChildren(*shape, sub, depth + 1, limits);
            def.children = std::move(sub.defs);
        }
    }
}

// decodeTable recursion guard for nested cells; per thread, because the server decodes on many.
thread_local int g_depth = 0;

struct DepthGuard {
    DepthGuard() {
        if (++g_depth > 16) {
            --g_depth;
            fail("anidamiento demasiado profundo");
        }
    }
    ~DepthGuard() { --g_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

json encodeColumns(const std::vector<values::FieldDef>& defs,
                   const std::vector<const values::Row*>& rows, const std::vector<int>* states) {
    json out = json::object();
    json meta = json::array();
    json keys = json::array();
    json children = json::object();
    int ordinal = 1;
    if (states != nullptr) {
        values::FieldDef rs;
        rs.name = "RowState";
        rs.type = values::FieldType::Integer;
        rs.required = true;
        meta.push_back(metaEntry(rs, ordinal++));
        json col = json::array();
        for (const int s : *states) {
            col.push_back(s);
        }
        out["RowState"] = std::move(col);
    }
    std::size_t index = 0;
    for (const auto& f : defs) {
        if (f.calculated) {
            continue;
        }
        meta.push_back(metaEntry(f, ordinal++));
        const std::string& name = f.name;
        if (f.key) {
            keys.push_back(name);
        }
        if (f.type == values::FieldType::Nested) {
            values::Packet shape;
            shape.fields = f.children;
            children[name] = encodeTable(shape);
        }
        json col = json::array();
        for (const auto* row : rows) {
            if (index >= row->values.size()) {
                throw Error("La fila no tiene valor para el campo " + nameOf(f));
            }
            col.push_back(encodeValue(f, row->values[index]));
        }
        out[name] = std::move(col);
        ++index;
    }
    out["table"] = std::move(meta);
    if (!keys.empty()) {
        out["keys"] = std::move(keys);
    }
    if (!children.empty()) {
        out["children"] = std::move(children);
    }
    return out;
}

}  // namespace

// ------------------------------------------------------------------------------------------
std::string formatDateTime(formats::DateTime value) {
    if (!std::isfinite(value)) {
        throw Error("Fecha no válida");
    }
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    formats::decodeDate(value, y, mo, d);
    formats::decodeTime(value, h, mi, s, ms);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
    return buf;
}

formats::DateTime parseDateTime(std::string_view text) {
    // yyyy-MM-dd HH:mm:ss.SSS; the time part may be left out.
    auto num = [&](std::size_t pos, std::size_t len) {
        if (pos + len > text.size()) {
            throw Error("Fecha no válida: " + std::string(text));
        }
        int v = 0;
        for (std::size_t i = pos; i < pos + len; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                throw Error("Fecha no válida: " + std::string(text));
            }
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    auto sep = [&](std::size_t pos, char c) {
        if (pos >= text.size() || text[pos] != c) {
            throw Error("Fecha no válida: " + std::string(text));
        }
    };
    const int y = num(0, 4);
    sep(4, '-');
    const int mo = num(5, 2);
    sep(7, '-');
    const int d = num(8, 2);
    int h = 0, mi = 0, s = 0, ms = 0;
    if (text.size() != 10) {
        sep(10, ' ');
        h = num(11, 2);
        sep(13, ':');
        mi = num(14, 2);
        sep(16, ':');
        s = num(17, 2);
        if (text.size() != 19) {
            sep(19, '.');
            ms = num(20, 3);
            if (text.size() != 23) {
                throw Error("Fecha no válida: " + std::string(text));
            }
        }
    }
    if (h > 23 || mi > 59 || s > 59) {
        throw Error("Fecha no válida: " + std::string(text));
    }
    try {
        const formats::DateTime date = formats::encodeDate(y, mo, d);
        const formats::DateTime time = formats::encodeTime(h, mi, s, ms);
        return date >= 0 ? date + time : date - time;
    } catch (const std::exception&) {
        throw Error("Fecha no válida: " + std::string(text));
    }
}

std::string formatDouble(double value) {
    if (!std::isfinite(value)) {
        throw Error("Número no válido");
    }
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

double parseDouble(std::string_view text) {
    double v = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v);
    if (text.empty() || r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) {
        throw Error("'" + std::string(text) + "' no es un número válido");
    }
    return v;
}

std::int32_t parseInt(std::string_view text) {
    std::int32_t v = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v);
    if (text.empty() || r.ec != std::errc() || r.ptr != end) {
        throw Error("'" + std::string(text) + "' no es un número entero válido");
    }
    return v;
}

// ------------------------------------------------------------------------------------------
json encodeTable(const values::Packet& packet) {
    std::vector<const values::Row*> rows;
    rows.reserve(packet.rows.size());
    for (const auto& r : packet.rows) {
        rows.push_back(&r);
    }
    return encodeColumns(packet.fields, rows, nullptr);
}

values::Packet decodeTable(const json& table, const TableLimits& limits) {
    Budget budget{limits};
    return decodeTableIn(table, budget);
}

namespace {

values::Packet decodeTableIn(const json& table, Budget& budget) {
    DepthGuard guard;
    Columns c = readColumns(table, 0, budget.limits);
    readChildren(table, c, 0, budget.limits);
    budget.take(c.rows, c.defs.size());
    values::Packet p;
    p.rows.resize(c.rows);
    for (std::size_t r = 0; r < c.rows; ++r) {
        auto& row = p.rows[r].values;
        row.reserve(c.defs.size());
        for (std::size_t i = 0; i < c.defs.size(); ++i) {
            row.push_back(decodeValue(c.defs[i], (*c.values[i])[r], budget));
        }
    }
    p.fields = std::move(c.defs);
    return p;
}

values::Packet decodeDeltaIn(const json& table, Budget& budget) {
    DepthGuard guard;
    Columns c = readColumns(table, 0, budget.limits);
    readChildren(table, c, 0, budget.limits);
    if (c.defs.empty() || c.defs.front().name != "RowState") {
        fail("el delta no tiene la columna RowState");
    }
    budget.take(c.rows, c.defs.size());
    values::Packet p;
    p.fields.assign(c.defs.begin() + 1, c.defs.end());
    values::Row* lastModified = nullptr;
    for (std::size_t r = 0; r < c.rows; ++r) {
        const json& st = (*c.values[0])[r];
        const auto state = exactInteger(st);
        if (!state || (*state != 0 && *state != 1 && *state != 2 && *state != 4)) {
            fail("RowState no válido");
        }
        const int s = static_cast<int>(*state);
        std::vector<values::Value> values;
        values.reserve(c.defs.size() - 1);
        for (std::size_t i = 1; i < c.defs.size(); ++i) {
            const json& cell = (*c.values[i])[r];
            if (c.defs[i].type == values::FieldType::Nested && !cell.is_null()) {
                values.emplace_back(std::make_shared<values::Packet>(decodeDeltaIn(cell, budget)));
            } else {
                values.push_back(decodeValue(c.defs[i], cell, budget));
            }
        }
        if (s == 0 && lastModified != nullptr) {
            lastModified->original = std::move(values);
            lastModified = nullptr;
            continue;
        }
        values::Row row;
        row.values = std::move(values);
        row.state = static_cast<values::RowState>(s);
        p.rows.push_back(std::move(row));
        lastModified = s == 4 ? &p.rows.back() : nullptr;
    }
    if (lastModified != nullptr) {
        fail("falta el valor original de una fila modificada");
    }
    return p;
}

}  // namespace

json encodeDelta(const values::Packet& delta) {
    // Nested cells of a delta carry detail deltas, so encode them as deltas too.
    std::vector<values::Row> rows;
    std::vector<int> states;
    for (const auto& r : delta.rows) {
        values::Row out = r;
        rows.push_back(std::move(out));
        states.push_back(static_cast<int>(r.state));
        if (r.state == values::RowState::Modified) {
            values::Row orig;
            orig.values = r.original;
            orig.values.resize(r.values.size());
            rows.push_back(std::move(orig));
            states.push_back(0);
        }
    }
    std::vector<const values::Row*> ptrs;
    for (const auto& r : rows) {
        ptrs.push_back(&r);
    }
    json out = encodeColumns(delta.fields, ptrs, &states);
    // Re-encode nested cells as deltas (encodeColumns wrote them as plain tables).
    std::size_t fi = 0;
    for (const auto& f : delta.fields) {
        if (f.calculated) {
            continue;
        }
        if (f.type == values::FieldType::Nested) {
            auto& col = out[f.name];
            for (std::size_t r = 0; r < rows.size(); ++r) {
                const auto& v = rows[r].values[fi];
                if (const auto* p = std::get_if<std::shared_ptr<values::Packet>>(&v); p && *p) {
                    col[r] = encodeDelta(**p);
                }
            }
        }
        ++fi;
    }
    return out;
}

values::Packet decodeDelta(const json& table, const TableLimits& limits) {
    Budget budget{limits};
    return decodeDeltaIn(table, budget);
}

json encodeRejected(const std::vector<values::RejectedRow>& rows) {
    json path = json::array(), kind = json::array(), msg = json::array(), skipped = json::array();
    for (const auto& r : rows) {
        std::string p;
        for (std::size_t i = 0; i < r.path.size(); ++i) {
            if (i > 0) {
                p += '.';
            }
            p += std::to_string(r.path[i]);
        }
        path.push_back(p);
        kind.push_back(static_cast<int>(r.kind));
        msg.push_back(r.message);
        skipped.push_back(r.skipped ? 1 : 0);
    }
    auto def = [](const char* name, values::FieldType type, int size) {
        values::FieldDef f;
        f.name = name;
        f.type = type;
        f.size = size;
        return f;
    };
    const values::FieldDef fp = def("ERROR_PATH", values::FieldType::String, 255);
    const values::FieldDef fk = def("UPDATE_KIND", values::FieldType::Integer, 0);
    const values::FieldDef fm = def("MESSAGE", values::FieldType::String, 1024);
    const values::FieldDef fs = def("SKIPPED", values::FieldType::Integer, 0);
    return json{{"table", json::array({metaEntry(fp, 1), metaEntry(fk, 2), metaEntry(fm, 3),
                                       metaEntry(fs, 4)})},
                {"ERROR_PATH", path},
                {"UPDATE_KIND", kind},
                {"MESSAGE", msg},
                {"SKIPPED", skipped}};
}

std::vector<values::RejectedRow> decodeRejected(const json& table) {
    const values::Packet p = decodeTable(table);
    auto col = [&](const char* name) {
        for (std::size_t i = 0; i < p.fields.size(); ++i) {
            if (p.fields[i].name == name) {
                return i;
            }
        }
        fail(std::string("falta la columna ") + name);
    };
    const auto ip = col("ERROR_PATH"), ik = col("UPDATE_KIND"), im = col("MESSAGE"),
               is = col("SKIPPED");
    // decodeTable has checked that this column holds a text or a null for every row.
    const json& messages = table.at("MESSAGE");
    std::vector<values::RejectedRow> out;
    for (std::size_t index = 0; index < p.rows.size(); ++index) {
        const values::Row& row = p.rows[index];
        values::RejectedRow r;
        const auto* path = std::get_if<std::string>(&row.values[ip]);
        if (path == nullptr) {
            fail("ERROR_PATH vacío");
        }
        std::size_t start = 0;
        while (start <= path->size()) {
            const auto dot = path->find('.', start);
            const auto part =
                path->substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            try {
                r.path.push_back(parseInt(part));
            } catch (const Error&) {
                fail("ERROR_PATH no válido");
            }
            if (dot == std::string::npos) {
                break;
            }
            start = dot + 1;
        }
        const auto* k = std::get_if<std::int32_t>(&row.values[ik]);
        if (k == nullptr || (*k != 1 && *k != 2 && *k != 4)) {
            fail("UPDATE_KIND no válido");
        }
        r.kind = static_cast<values::RowState>(*k);
        // The message as the server wrote it: the table's cells are kept in the code page, which
        // would turn a character it lacks into '?'.
        if (std::holds_alternative<std::string>(row.values[im])) {
            r.message = messages[index].get<std::string>();
        }
        const auto* s = std::get_if<std::int32_t>(&row.values[is]);
        r.skipped = s != nullptr && *s != 0;
        out.push_back(std::move(r));
    }
    return out;
}

// ------------------------------------------------------------------------------------------
std::string percentEncode(std::string_view utf8) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(utf8.size());
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

namespace {

// Decodes text into out (room for text.size() bytes at least); returns the end.
char* decodeInto(std::string_view text, char* out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            // The run up to the next escape in one copy.
            const std::size_t next = std::min(text.find('%', i), text.size());
            out = std::copy(text.data() + i, text.data() + next, out);
            i = next - 1;
            continue;
        }
        if (i + 2 >= text.size()) {
            throw Error("Ruta mal codificada");
        }
        const int hi = text::hexDigitValue(text[i + 1]);
        const int lo = text::hexDigitValue(text[i + 2]);
        if (hi < 0 || lo < 0) {
            throw Error("Ruta mal codificada");
        }
        *out++ = static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// Calls f with each segment of path, not yet decoded.
template <class F>
void eachSegment(std::string_view path, F&& f) {
    if (path.empty()) {
        return;
    }
    std::size_t start = path.front() == '/' ? 1 : 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            if (start < path.size()) {
                f(path.substr(start));
            }
            break;
        }
        f(path.substr(start, slash - start));
        start = slash + 1;
    }
}

}  // namespace

std::string percentDecode(std::string_view text) {
    std::string out(text.size(), '\0');
    out.resize(static_cast<std::size_t>(decodeInto(text, out.data()) - out.data()));
    return out;
}

std::vector<std::string> splitPath(std::string_view path) {
    std::vector<std::string> out;
    eachSegment(path, [&](std::string_view s) { out.push_back(percentDecode(s)); });
    return out;
}

PathSegments::PathSegments(std::string_view path) {
    // Decoded text is never longer than the path, so the buffer never moves once set.
    if (path.size() <= kInlineChars) {
        m_next = m_chars.data();
    } else {
        m_heap.resize(path.size());
        m_next = m_heap.data();
    }
    eachSegment(path, [&](std::string_view s) {
        const std::string_view v = add(s);
        if (m_count < kInline) {
            m_inline[m_count] = v;
        } else {
            if (m_more.empty()) {
                m_more.assign(m_inline.begin(), m_inline.end());
            }
            m_more.push_back(v);
        }
        ++m_count;
    });
}

std::string_view PathSegments::add(std::string_view segment) {
    if (segment.find('%') == std::string_view::npos) {
        return segment;
    }
    char* start = m_next;
    m_next = decodeInto(segment, start);
    return {start, static_cast<std::size_t>(m_next - start)};
}

std::string methodPath(std::string_view context, std::string_view cls, std::string_view method,
                       const std::vector<std::string>& params, bool quoted) {
    std::string out = "/";
    out += context;
    if (out.back() != '/') {
        out += '/';
    }
    out += "rest/";
    out += percentEncode(cls);
    out += '/';
    out += quoted ? "%22" + percentEncode(method) + "%22" : percentEncode(method);
    out += '/';
    for (const auto& p : params) {
        out += percentEncode(p);
        out += '/';
    }
    return out;
}

// ------------------------------------------------------------------------------------------
std::string sessionPragma(std::string_view id, std::int64_t expiresMs) {
    // Every answer on a session carries it: written in one allocation.
    constexpr std::string_view head = "dssession=";
    constexpr std::string_view expires = ",dssessionexpires=";
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), expiresMs).ptr;
    std::string out;
    out.reserve(head.size() + id.size() + expires.size() +
                static_cast<std::size_t>(end - digits.data()));
    out.append(head).append(id).append(expires).append(digits.data(), end);
    return out;
}

std::string sessionRequestPragma(std::string_view id) {
    return "dssession=" + std::string(id);
}

std::optional<std::string> sessionFromPragma(std::string_view pragma) {
    if (const auto id = sessionIn(pragma)) {
        return std::string(*id);
    }
    return std::nullopt;
}

std::optional<std::string_view> sessionIn(std::string_view pragma) {
    std::size_t start = 0;
    while (start < pragma.size()) {
        auto comma = pragma.find(',', start);
        if (comma == std::string_view::npos) {
            comma = pragma.size();
        }
        auto item = pragma.substr(start, comma - start);
        while (!item.empty() && item.front() == ' ') {
            item.remove_prefix(1);
        }
        constexpr std::string_view key = "dssession=";
        if (item.substr(0, key.size()) == key && item.size() > key.size()) {
            return item.substr(key.size());
        }
        start = comma + 1;
    }
    return std::nullopt;
}

std::string resultEnvelope(const json& results) {
    return json{{"result", results}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string errorEnvelope(std::string_view message) {
    return json{{"error", std::string(message)}}.dump(-1, ' ', false,
                                                      json::error_handler_t::replace);
}

std::string sessionExpiredEnvelope(std::string_view message) {
    return json{{"SessionExpired", std::string(message)}}.dump(-1, ' ', false,
                                                               json::error_handler_t::replace);
}

bool nestingWithin(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;  // the escaped character cannot end the string
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

json parseAnswer(std::string_view body, int status) {
    if (!nestingWithin(body)) {
        throw Error("la respuesta del servidor anida más de " + std::to_string(kMaxJsonDepth) +
                    " niveles (estado HTTP " + std::to_string(status) + ")");
    }
    json doc = json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        throw Error("el servidor no respondió con JSON (estado HTTP " + std::to_string(status) +
                    ")");
    }
    if (const auto it = doc.find("SessionExpired"); it != doc.end()) {
        throw SessionExpired(it->is_string() ? it->get<std::string>() : "Sesión caducada");
    }
    if (const auto it = doc.find("error"); it != doc.end()) {
        // Only a scalar is shown as it came; a structure is not a message (and is not dumped).
        if (it->is_string()) {
            throw RemoteError(it->get<std::string>());
        }
        if (it->is_primitive()) {
            throw RemoteError(it->dump(-1, ' ', false, json::error_handler_t::replace));
        }
        throw RemoteError("El servidor informó de un error sin explicarlo (estado HTTP " +
                          std::to_string(status) + ")");
    }
    const auto it = doc.find("result");
    if (it == doc.end() || !it->is_array() || status != 200) {
        throw Error("respuesta sin resultado (estado HTTP " + std::to_string(status) + ")");
    }
    return std::move(*it);
}

}  // namespace wire
