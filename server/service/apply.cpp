#include "server/service/apply.h"

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

#include "server/plan/errors.h"
#include "text/utf8.h"

namespace server {

namespace {

using FT = values::FieldType;

// A row that cannot be applied; the message goes back to the client.
class RowError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where each delta column lands in the table.
struct Layout {
    std::vector<int> column;  // per delta field: index in TableDesc::columns, or -1 (nested)
    int keyField = -1;        // delta field of columns[0]
    int nestedField = -1;     // delta field of the nested details
};

bool compatible(FT column, FT field) {
    const auto isInt = [](FT t) { return t == FT::SmallInt || t == FT::Integer; };
    return column == field || (isInt(column) && isInt(field));
}

Layout layoutOf(const TableDesc& t, const std::vector<values::FieldDef>& fields,
                const std::string& provider) {
    Layout l;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const auto& def = fields[f];
        int found = -1;
        for (std::size_t c = 0; c < t.columns.size(); ++c) {
            if (def.name == t.columns[c].name) {
                found = static_cast<int>(c);
            }
        }
        if (found < 0 && t.nestedField != nullptr && def.name == t.nestedField &&
            def.type == FT::Nested) {
            l.nestedField = static_cast<int>(f);
        } else if (found < 0 ||
                   !compatible(t.columns[static_cast<std::size_t>(found)].type, def.type)) {
            throw BadRequest("El delta de " + provider + " trae la columna '" + def.name +
                             "', que no es de " + t.table + " o no es de su tipo");
        }
        l.column.push_back(found);
        if (found == 0) {
            l.keyField = static_cast<int>(f);
        }
    }
    if (l.keyField < 0) {
        throw BadRequest(std::string("El delta de ") + provider + " no trae la columna clave " +
                         t.columns[0].name);
    }
    return l;
}

struct Change {
    const TableDesc* table;
    const TableDesc* parent;  // the master's table for a detail row
    const Layout* layout;
    const values::Row* row;
    std::vector<int> path;
    values::Value parentKey;
};

struct Collector {
    const std::string& provider;
    std::vector<std::unique_ptr<Layout>> layouts;
    std::vector<Change> changes;

    void collect(const TableDesc& t, const TableDesc* parent, const values::Packet& p,
                 const std::vector<int>& prefix, const values::Value& parentKey) {
        layouts.push_back(std::make_unique<Layout>(layoutOf(t, p.fields, provider)));
        const Layout* l = layouts.back().get();
        for (std::size_t i = 0; i < p.rows.size(); ++i) {
            const values::Row& row = p.rows[i];
            std::vector<int> path = prefix;
            path.push_back(static_cast<int>(i));
            const Change self{&t, parent, l, &row, path, parentKey};
            const bool deleted = row.state == values::RowState::Deleted;
            if (!deleted && row.state != values::RowState::Unmodified) {
                changes.push_back(self);
            }
            if (l->nestedField >= 0) {
                const auto& cell = row.values.at(static_cast<std::size_t>(l->nestedField));
                if (const auto* sub = std::get_if<std::shared_ptr<values::Packet>>(&cell);
                    sub && *sub) {
                    path.push_back(l->nestedField);
                    collect(*t.child, &t, **sub, path,
                            row.values.at(static_cast<std::size_t>(l->keyField)));
                }
            }
            // Details go before their master when the master itself goes.
            if (deleted) {
                changes.push_back(self);
            }
        }
    }
};

std::string keyUtf8(const values::Value& v) {
    if (const auto* i = std::get_if<std::int32_t>(&v)) {
        return std::to_string(*i);
    }
    if (const auto* s = std::get_if<std::string>(&v)) {
        return *s;
    }
    return {};
}

std::string shown(const values::Value& v) {
    if (const auto* i = std::get_if<std::int32_t>(&v)) {
        return std::to_string(*i);
    }
    if (const auto* s = std::get_if<std::string>(&v)) {
        // Sixty characters, cut between two of them; control characters shown as '?' so that a
        // message cannot move the cursor of whoever reads the log.
        const std::size_t keep = text::utf8PrefixBytes(*s, 60);
        std::string t = keep < s->size() ? s->substr(0, keep) + "..." : *s;
        for (char& c : t) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                c = '?';
            }
        }
        return t;
    }
    return "(vacía)";
}

// Shortest text of a number, for messages.
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

// The first control character of s (below U+0020, or DEL), as a message names it ("U+001B"); none
// when it has none. Any other character is kept as it is: the stores are UTF-8.
std::optional<std::string> controlIn(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const char32_t c = text::nextCodePoint(s, i);
        if (c < 0x20 || c == 0x7f) {
            char name[8];
            std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
            return std::string(name);
        }
    }
    return std::nullopt;
}

// Key and reference columns of text hold GUIDs; the others are names.
bool isGuidColumn(const ColumnDesc& c) {
    return c.type == FT::String && std::string_view(c.name).substr(0, 3) == "ID_";
}

// Rows of other tables that keep a row from being deleted, in the words of the message.
struct Dependent {
    const char* table;      // the row's table
    const char* dependent;  // the table whose rows point at it
    const char* column;     // the pointing column
    const char* one;
    const char* many;
};

constexpr Dependent kDependents[] = {
    {"SISTEMA", "SUBSISTEMA", "ID_SISTEMA", "subsistema", "subsistemas"},
    {"SISTEMA", "TIPO", "ID_SISTEMA", "tipo de cultivo", "tipos de cultivo"},
    {"CULTIVO", "TIPO", "ID_CULTIVO", "tipo de cultivo", "tipos de cultivo"},
    {"ESTADO", "ESTACION", "ID_ESTADO", "estación", "estaciones"},
    {"ESTACION", "CLIMA", "ID_ESTACION", "día de clima", "días de clima"},
};

void bindValue(Statement& s, int index, const values::Value& v) {
    if (const auto* i = std::get_if<std::int32_t>(&v)) {
        s.bind(index, std::int64_t{*i});
    } else if (const auto* d = std::get_if<double>(&v)) {
        s.bind(index, *d);
    } else if (const auto* t = std::get_if<std::string>(&v)) {
        s.bind(index, *t);
    } else {
        s.bindNull(index);
    }
}

values::Value readValue(const Statement& s, int col, FT type) {
    if (s.isNull(col)) {
        return std::monostate{};
    }
    if (type == FT::String) {
        return s.text(col);
    }
    if (type == FT::SmallInt || type == FT::Integer) {
        return static_cast<std::int32_t>(s.integer(col));
    }
    return s.real(col);
}

void checkValue(const ColumnDesc& c, const values::Value& v) {
    if (values::isNull(v)) {
        if (c.required) {
            throw RowError(std::string("Falta el valor de ") + c.name);
        }
        return;
    }
    if (const auto* s = std::get_if<std::string>(&v)) {
        if (text::utf8Length(*s) > static_cast<std::size_t>(c.size)) {
            throw RowError(std::string("El valor de ") + c.name + " excede " +
                           std::to_string(c.size) + " caracteres");
        }
        if (const auto control = controlIn(*s)) {
            throw RowError(std::string("El valor de ") + c.name + " tiene caracteres de control (" +
                           *control + ")");
        }
        if (isGuidColumn(c) && !isGuidText(*s)) {
            throw RowError("El valor de " + std::string(c.name) + ", " + shown(v) +
                           ", no es un GUID de 38 caracteres "
                           "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
        }
        return;
    }
    if (const auto* i = std::get_if<std::int32_t>(&v);
        i && c.type == FT::SmallInt && (*i < -32768 || *i > 32767)) {
        throw RowError(std::string("El valor de ") + c.name +
                       " está fuera del intervalo de un "
                       "entero de 16 bits");
    }
    double n = 0;
    if (const auto* i = std::get_if<std::int32_t>(&v)) {
        n = *i;
    } else if (const auto* d = std::get_if<double>(&v)) {
        n = *d;
    } else {
        return;
    }
    if (!(n >= c.min && n <= c.max)) {
        throw RowError(std::string("El valor de ") + c.name + " (" + number(n) +
                       ") debe estar entre " + number(c.min) + " y " + number(c.max) + c.unit);
    }
}

// Rules between the columns of one row.
void checkRow(const TableDesc& t,
              const std::vector<std::pair<std::string, values::Value>>& values) {
    const auto get = [&](const char* name) -> std::optional<double> {
        for (const auto& [n, v] : values) {
            if (n == name) {
                if (const auto* d = std::get_if<double>(&v)) {
                    return *d;
                }
            }
        }
        return std::nullopt;
    };
    const std::string table = t.table;
    if (table == "SUELO") {
        const auto sand = get("ARENA"), clay = get("ARCILLA");
        if (sand && clay && *sand + *clay > 100) {
            throw RowError("La arena (" + number(*sand) + " %) y la arcilla (" + number(*clay) +
                           " %) suman más de 100 %");
        }
    } else if (table == "TIPO") {
        const auto hi = get("TUMAX"), lo = get("TUMIN");
        if (hi && lo && !(*hi > *lo)) {
            throw RowError("TUMAX (" + number(*hi) + " C) debe ser mayor que TUMIN (" +
                           number(*lo) + " C)");
        }
    }
}

class Writer {
public:
    Writer(Connection& db, const ApplyRights& rights) : m_db(db), m_rights(rights) {}

    void apply(const Change& c) {
        switch (c.row->state) {
            case values::RowState::Inserted:
                insert(c);
                break;
            case values::RowState::Modified:
                modify(c);
                break;
            case values::RowState::Deleted:
                remove(c);
                break;
            case values::RowState::Unmodified:
                break;
        }
    }

private:
    // The master of a detail row must be one the session may change.
    void checkParent(const Change& c) {
        if (c.parent == nullptr || !c.parent->editionScoped) {
            return;
        }
        auto s = m_db.prepare(std::string("SELECT 1 FROM ") + c.parent->table + " WHERE " +
                              c.parent->columns[0].name + " = ? AND EDICION = ?");
        bindValue(s, 1, c.parentKey);
        s.bind(2, m_rights.edition);
        if (!s.step()) {
            throw RowError("El registro maestro " + shown(c.parentKey) +
                           " no pertenece a la "
                           "edición " +
                           m_rights.edition);
        }
    }

    // The values to write: the delta's columns, with the master key and edition filled in.
    std::vector<std::pair<std::string, values::Value>> newValues(const Change& c) {
        const TableDesc& t = *c.table;
        std::vector<std::pair<std::string, values::Value>> out;
        for (std::size_t f = 0; f < c.layout->column.size(); ++f) {
            const int col = c.layout->column[f];
            if (col < 0) {
                continue;
            }
            const ColumnDesc& cd = t.columns[static_cast<std::size_t>(col)];
            values::Value v = c.row->values.at(f);
            if (t.parentColumn != nullptr && t.parentVisible &&
                cd.name == std::string(t.parentColumn)) {
                v = c.parentKey;  // a detail row belongs to the master it travels in
            }
            checkValue(cd, v);
            out.emplace_back(cd.name, std::move(v));
        }
        if (t.parentColumn != nullptr && !t.parentVisible) {
            out.emplace_back(t.parentColumn, c.parentKey);
        }
        checkRow(t, out);
        return out;
    }

    void insert(const Change& c) {
        checkParent(c);
        const TableDesc& t = *c.table;
        const values::Value& key = c.row->values.at(static_cast<std::size_t>(c.layout->keyField));
        if (const auto* s = std::get_if<std::string>(&key); s && !isGuidText(*s)) {
            throw RowError("La clave " + shown(key) +
                           " no es un GUID de 38 caracteres "
                           "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
        }
        auto values = newValues(c);
        if (t.editionScoped) {
            values.emplace_back("EDICION", std::string(m_rights.edition));
        }
        std::string names, marks;
        for (const auto& [name, v] : values) {
            names += (names.empty() ? "" : ", ") + name;
            marks += marks.empty() ? "?" : ", ?";
        }
        auto s = m_db.prepare(std::string("INSERT INTO ") + t.table + " (" + names + ") VALUES (" +
                              marks + ")");
        for (std::size_t i = 0; i < values.size(); ++i) {
            bindValue(s, static_cast<int>(i + 1), values[i].second);
        }
        run(s, c, key);
    }

    // The stored row must still hold the values the client read; otherwise someone changed it.
    void checkUnchanged(const Change& c, const std::vector<values::Value>& before) {
        const TableDesc& t = *c.table;
        std::string sql = "SELECT ";
        for (std::size_t i = 0; i < t.columns.size(); ++i) {
            sql += (i ? ", " : "") + std::string(t.columns[i].name);
        }
        const char* owner =
            t.editionScoped ? "EDICION" : (t.parentColumn ? t.parentColumn : nullptr);
        if (owner != nullptr) {
            sql += std::string(", ") + owner;
        }
        sql += std::string(" FROM ") + t.table + " WHERE " + t.columns[0].name + " = ?";
        auto s = m_db.prepare(sql);
        const values::Value& key = before.at(static_cast<std::size_t>(c.layout->keyField));
        bindValue(s, 1, key);
        if (!s.step()) {
            throw RowError("El registro " + shown(key) + " ya no existe en el servidor");
        }
        if (owner != nullptr) {
            const std::string stored = s.text(static_cast<int>(t.columns.size()));
            const bool mine =
                t.editionScoped ? stored == m_rights.edition : stored == keyUtf8(c.parentKey);
            if (!mine) {
                throw RowError("El registro " + shown(key) + " no pertenece a " +
                               (t.editionScoped ? "la edición " + m_rights.edition
                                                : std::string("su registro maestro")));
            }
        }
        for (std::size_t f = 0; f < c.layout->column.size(); ++f) {
            const int col = c.layout->column[f];
            if (col < 0) {
                continue;
            }
            const auto& cd = t.columns[static_cast<std::size_t>(col)];
            if (readValue(s, col, cd.type) != before.at(f)) {
                throw RowError("El registro " + shown(key) +
                               " cambió en el servidor desde que se "
                               "leyó; vuelva a cargar el catálogo");
            }
        }
    }

    void modify(const Change& c) {
        checkParent(c);
        const auto& before = c.row->original;
        if (before.size() != c.row->values.size()) {
            throw RowError("La fila modificada no trae sus valores originales");
        }
        checkUnchanged(c, before);
        const auto keyField = static_cast<std::size_t>(c.layout->keyField);
        if (c.row->values.at(keyField) != before.at(keyField)) {
            throw RowError("La clave " + shown(before.at(keyField)) +
                           " de un registro no se puede cambiar (a " +
                           shown(c.row->values.at(keyField)) + "): borre el registro y cree otro");
        }
        const auto values = newValues(c);
        std::string sets;
        for (const auto& [name, v] : values) {
            sets += (sets.empty() ? "" : ", ") + name + " = ?";
        }
        const TableDesc& t = *c.table;
        auto s = m_db.prepare(std::string("UPDATE ") + t.table + " SET " + sets + " WHERE " +
                              t.columns[0].name + " = ?");
        for (std::size_t i = 0; i < values.size(); ++i) {
            bindValue(s, static_cast<int>(i + 1), values[i].second);
        }
        const auto& key = before.at(static_cast<std::size_t>(c.layout->keyField));
        bindValue(s, static_cast<int>(values.size() + 1), key);
        run(s, c, key);
    }

    void remove(const Change& c) {
        checkParent(c);
        checkUnchanged(c, c.row->values);
        checkNoDependents(c);
        const TableDesc& t = *c.table;
        auto s = m_db.prepare(std::string("DELETE FROM ") + t.table + " WHERE " +
                              t.columns[0].name + " = ?");
        const auto& key = c.row->values.at(static_cast<std::size_t>(c.layout->keyField));
        bindValue(s, 1, key);
        run(s, c, key);
    }

    // A row that other data points at stays, and the message says what points at it. Details
    // deleted earlier in the same delta are already gone.
    void checkNoDependents(const Change& c) {
        const TableDesc& t = *c.table;
        const values::Value& key = c.row->values.at(static_cast<std::size_t>(c.layout->keyField));
        std::string what;
        for (const Dependent& d : kDependents) {
            if (std::string_view(d.table) != t.table) {
                continue;
            }
            auto s = m_db.prepare(std::string("SELECT COUNT(*) FROM ") + d.dependent + " WHERE " +
                                  d.column + " = ?");
            bindValue(s, 1, key);
            const std::int64_t n = s.step() ? s.integer(0) : 0;
            if (n > 0) {
                what += (what.empty() ? "" : " y ") + std::to_string(n) + " " +
                        (n == 1 ? d.one : d.many);
            }
        }
        if (what.empty()) {
            return;
        }
        std::string name;
        for (std::size_t f = 0; f < c.layout->column.size(); ++f) {
            const int col = c.layout->column[f];
            if (col >= 0 &&
                std::string_view(t.columns[static_cast<std::size_t>(col)].name) == "NOMBRE") {
                if (const auto* n = std::get_if<std::string>(&c.row->values.at(f)); n) {
                    name = " (" + shown(*n) + ")";
                }
            }
        }
        throw RowError("No se puede borrar el registro " + shown(key) + name + " de " + t.table +
                       ": dependen de él " + what);
    }

    void run(Statement& s, const Change& c, const values::Value& key) {
        try {
            s.run();
        } catch (const SqlError& e) {
            throw RowError(explain(e, c, key));
        }
    }

    static std::string explain(const SqlError& e, const Change& c, const values::Value& key) {
        const std::string k = shown(key);
        switch (e.extendedCode()) {
            case SQLITE_CONSTRAINT_PRIMARYKEY:
            case SQLITE_CONSTRAINT_UNIQUE:
                return "Ya existe un registro con la clave " + k + " en " + c.table->table;
            case SQLITE_CONSTRAINT_FOREIGNKEY:
                return c.row->state == values::RowState::Deleted
                           ? "No se puede borrar el registro " + k +
                                 ": otros registros dependen de él"
                           : "El registro " + k + " hace referencia a un registro que no existe";
            case SQLITE_CONSTRAINT_NOTNULL:
                return "Falta un valor obligatorio en el registro " + k;
            default:
                break;
        }
        if (e.code() == SQLITE_READONLY) {
            return "La base de datos del servidor es de sólo lectura: no se guardó el cambio";
        }
        if (e.code() == SQLITE_BUSY) {
            return "La base de datos está ocupada; intente de nuevo";
        }
        // SQLite's own words name tables and internals: they go to the log, not to the client.
        std::cerr << "tovenal-server: error de la base de datos al guardar " << k << " en "
                  << c.table->table << ": " << e.what() << '\n';
        return "Error de la base de datos al guardar el registro " + k +
               "; el detalle está en el registro del servidor";
    }

    Connection& m_db;
    const ApplyRights& m_rights;
};

values::RejectedRow rejected(const Change& c, const std::string& message, bool skipped) {
    values::RejectedRow r;
    r.path = c.path;
    r.kind = c.row->state;
    r.message = message;
    r.skipped = skipped;
    return r;
}

}  // namespace

values::ApplyResult applyUpdates(Connection& db, const ProviderDesc& provider,
                                 const values::Packet& delta, int maxErrors,
                                 const ApplyRights& rights) {
    if (maxErrors < -1) {
        throw BadRequest("MaxErrors debe ser -1 o mayor: " + std::to_string(maxErrors));
    }
    Collector collector{provider.name, {}, {}};
    collector.collect(*provider.master, nullptr, delta, {}, std::monostate{});
    values::ApplyResult result;
    if (!rights.editor || rights.readOnlyDb) {
        const std::string why =
            !rights.editor
                ? "Los catálogos son de sólo lectura para esta sesión: conéctese como editor de "
                  "catálogos para modificarlos"
                : "La base de datos del servidor es de sólo lectura: no se guardó ningún cambio";
        for (const auto& c : collector.changes) {
            result.rejected.push_back(rejected(c, why, true));
        }
        result.errorCount = static_cast<int>(result.rejected.size());
        return result;
    }
    Transaction tx(db);
    Writer writer(db, rights);
    // PostgreSQL ends a transaction at its first failed statement; a savepoint per row keeps
    // the others, as SQLite does by itself.
    const bool savepoints = db.postgres();
    for (const auto& c : collector.changes) {
        try {
            if (savepoints) {
                db.exec("SAVEPOINT FILA");
            }
            writer.apply(c);
            if (savepoints) {
                db.exec("RELEASE SAVEPOINT FILA");
            }
        } catch (const RowError& e) {
            if (savepoints) {
                db.exec("ROLLBACK TO SAVEPOINT FILA");
            }
            ++result.errorCount;
            const bool stop = maxErrors >= 0 && result.errorCount > maxErrors;
            result.rejected.push_back(rejected(c, e.what(), !stop));
            if (stop) {
                tx.rollback();
                return result;
            }
        }
    }
    tx.commit();
    return result;
}

}  // namespace server
