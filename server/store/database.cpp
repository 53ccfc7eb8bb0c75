#include "server/store/database.h"

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "server/base/paths.h"

#if TOVENAL_POSTGRES
#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <unistd.h>
#endif
#endif

namespace server {

namespace {

[[noreturn]] void raise(sqlite3* db, int rc) {
    const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int ext = db != nullptr ? sqlite3_extended_errcode(db) : rc;
    throw SqlError(rc & 0xff, ext, msg != nullptr ? msg : "error de SQLite");
}

// The planning database this server understands, and how an older one becomes it. Each step
// runs in one transaction with the version it leads to; the builder writes the latest version.
constexpr int kSchemaVersion = 5;

// METADATOS 'cambios_clima' counts the writes to CLIMA (a row trigger in SQLite, a statement
// trigger in PostgreSQL), so that a server keeps its copy of the stations' weather across the
// catalogue's other writes while the count stays. The same text makes a new store and migrates
// an older one: it keeps what is already there.
constexpr const char* kWeatherCountSqlite =
    "INSERT INTO METADATOS (CLAVE, VALOR) SELECT 'cambios_clima', '0' WHERE NOT EXISTS (SELECT 1 "
    "FROM METADATOS WHERE CLAVE = 'cambios_clima');"
    "CREATE TRIGGER IF NOT EXISTS CLIMA_INSERTADO AFTER INSERT ON CLIMA BEGIN UPDATE METADATOS "
    "SET VALOR = VALOR + 1 WHERE CLAVE = 'cambios_clima'; END;"
    "CREATE TRIGGER IF NOT EXISTS CLIMA_CAMBIADO AFTER UPDATE ON CLIMA BEGIN UPDATE METADATOS "
    "SET VALOR = VALOR + 1 WHERE CLAVE = 'cambios_clima'; END;"
    "CREATE TRIGGER IF NOT EXISTS CLIMA_BORRADO AFTER DELETE ON CLIMA BEGIN UPDATE METADATOS "
    "SET VALOR = VALOR + 1 WHERE CLAVE = 'cambios_clima'; END;";
constexpr const char* kWeatherCountPostgres =
    "INSERT INTO METADATOS (CLAVE, VALOR) SELECT 'cambios_clima', '0' WHERE NOT EXISTS (SELECT 1 "
    "FROM METADATOS WHERE CLAVE = 'cambios_clima');"
    "CREATE OR REPLACE FUNCTION TOVENAL_CAMBIO_CLIMA() RETURNS trigger LANGUAGE plpgsql AS "
    "$f$ BEGIN UPDATE METADATOS SET VALOR = (VALOR::bigint + 1)::text WHERE CLAVE = "
    "'cambios_clima'; RETURN NULL; END $f$;"
    "DROP TRIGGER IF EXISTS CAMBIO_CLIMA ON CLIMA;"
    "CREATE TRIGGER CAMBIO_CLIMA AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON CLIMA FOR EACH "
    "STATEMENT EXECUTE FUNCTION TOVENAL_CAMBIO_CLIMA();";

struct Migration {
    int to;
    const char* sqlite;
    const char* postgres;
};

const Migration kMigrations[] = {
    // 2: a station's weather days no longer go with the station (no ON DELETE CASCADE): a
    // station that has weather is not deleted. SQLite rebuilds the table to change a reference.
    {2,
     "CREATE TABLE CLIMA_NUEVO (ID_ESTACION INTEGER NOT NULL REFERENCES ESTACION (ID_ESTACION), "
     "FECHA INTEGER NOT NULL, TMAX10 INTEGER, TMIN10 INTEGER, PRECIP10 INTEGER, MODELADO INTEGER "
     "NOT NULL, PRIMARY KEY (ID_ESTACION, FECHA)) WITHOUT ROWID;"
     "INSERT INTO CLIMA_NUEVO SELECT ID_ESTACION, FECHA, TMAX10, TMIN10, PRECIP10, MODELADO FROM "
     "CLIMA;"
     "DROP TABLE CLIMA;"
     "ALTER TABLE CLIMA_NUEVO RENAME TO CLIMA;",
     "ALTER TABLE CLIMA DROP CONSTRAINT IF EXISTS clima_id_estacion_fkey;"
     "ALTER TABLE CLIMA ADD CONSTRAINT clima_id_estacion_fkey FOREIGN KEY (ID_ESTACION) "
     "REFERENCES ESTACION (ID_ESTACION);"},
    // 3: the plan model's root start, table season and drip's wetted fraction (MODELO), drip's
    // interval (SISTEMA), and calendar-day development. The defaults keep an older model's
    // calendars: roots growing from the start, no calibration notice, drip as sprinklers.
    // SQLite cannot widen the TERMICO check in place; its older files hold no calendar-day model.
    {3,
     "ALTER TABLE MODELO ADD COLUMN X_RAIZ_INICIO REAL NOT NULL DEFAULT 0;"
     "ALTER TABLE MODELO ADD COLUMN DIAS_TABLA INTEGER NOT NULL DEFAULT 0;"
     "ALTER TABLE MODELO ADD COLUMN PW REAL NOT NULL DEFAULT 100;"
     "ALTER TABLE SISTEMA ADD COLUMN INTERVALO INTEGER NOT NULL DEFAULT 0;",
     "ALTER TABLE MODELO ADD COLUMN X_RAIZ_INICIO DOUBLE PRECISION NOT NULL DEFAULT 0;"
     "ALTER TABLE MODELO ADD COLUMN DIAS_TABLA INTEGER NOT NULL DEFAULT 0;"
     "ALTER TABLE MODELO ADD COLUMN PW DOUBLE PRECISION NOT NULL DEFAULT 100;"
     "ALTER TABLE SISTEMA ADD COLUMN INTERVALO INTEGER NOT NULL DEFAULT 0;"
     "ALTER TABLE MODELO DROP CONSTRAINT IF EXISTS modelo_termico_check;"
     "ALTER TABLE MODELO ADD CONSTRAINT modelo_termico_check CHECK (TERMICO IN ('GD', 'DP', "
     "'DC'));"},
    // 4: PostgreSQL's write counter also tells listening servers of each change (pg_notify), so
    // that they need not ask on every request. Nothing changes in SQLite.
    {4, "",
     "CREATE OR REPLACE FUNCTION TOVENAL_CAMBIO() RETURNS trigger LANGUAGE plpgsql AS "
     "$f$ BEGIN UPDATE CAMBIOS SET N = N + 1; PERFORM pg_notify('tovenal_cambios', ''); "
     "RETURN NULL; END $f$;"},
    // 5: the count of weather writes (kWeatherCountSqlite).
    {5, kWeatherCountSqlite, kWeatherCountPostgres},
};

// Below this version a file lacks columns the planner reads: it is not served until migrated.
constexpr int kReadableFrom = 3;

// The schema version of an open database, brought up to date when it may be written.
void migrate(Connection& c, bool writable) {
    int version = 0;
    {
        Statement s = c.prepare("SELECT VALOR FROM METADATOS WHERE CLAVE = 'esquema'");
        if (!s.step()) {
            throw std::runtime_error("versión de esquema desconocida");
        }
        try {
            version = std::stoi(s.text(0));
        } catch (const std::exception&) {
            throw std::runtime_error("versión de esquema desconocida");
        }
    }
    if (version > kSchemaVersion || version < 1) {
        throw std::runtime_error("versión de esquema " + std::to_string(version) +
                                 " desconocida (este servidor conoce hasta la " +
                                 std::to_string(kSchemaVersion) + ")");
    }
    if (version == kSchemaVersion) {
        return;
    }
    if (!writable) {
        if (version >= kReadableFrom) {
            return;  // an older file served read-only reads the same
        }
        throw std::runtime_error("la base de datos tiene la versión de esquema " +
                                 std::to_string(version) + " y este servidor lee desde la " +
                                 std::to_string(kReadableFrom) +
                                 ": ábrala una vez con escritura para actualizarla");
    }
    if (!c.postgres()) {
        c.exec("PRAGMA foreign_keys = OFF");  // only outside a transaction
    }
    for (const Migration& m : kMigrations) {
        if (m.to <= version) {
            continue;
        }
        Transaction tx(c);
        c.exec(c.postgres() ? m.postgres : m.sqlite);
        auto v = c.prepare("UPDATE METADATOS SET VALOR = ? WHERE CLAVE = 'esquema'");
        v.bind(1, std::to_string(m.to)).run();
        tx.commit();
        version = m.to;
    }
    if (!c.postgres()) {
        c.exec("PRAGMA foreign_keys = ON");
    }
}

// SQLite's memory statistics take one process-wide mutex on every allocation, which serialises
// the request threads; nothing here reads them. Must run before the library initialises.
void configureOnce() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

// --- PostgreSQL -----------------------------------------------------------------------------
// A failed PostgreSQL call as the SQLite code the callers already understand (SQLSTATE classes
// of PostgreSQL's error codes appendix).
[[noreturn]] void raisePg(PGconn* c, const PGresult* r) {
    const char* state = r != nullptr ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    std::string msg = r != nullptr ? PQresultErrorMessage(r) : PQerrorMessage(c);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) {
        msg.pop_back();
    }
    const std::string st = state != nullptr ? state : "";
    int code = SQLITE_ERROR, ext = SQLITE_ERROR;
    if (st == "23505") {
        code = SQLITE_CONSTRAINT, ext = SQLITE_CONSTRAINT_PRIMARYKEY;
    } else if (st == "23503") {
        code = SQLITE_CONSTRAINT, ext = SQLITE_CONSTRAINT_FOREIGNKEY;
    } else if (st == "23502") {
        code = SQLITE_CONSTRAINT, ext = SQLITE_CONSTRAINT_NOTNULL;
    } else if (st.rfind("23", 0) == 0) {
        code = SQLITE_CONSTRAINT, ext = SQLITE_CONSTRAINT;
    } else if (st == "40001" || st == "40P01" || st == "55P03") {
        code = SQLITE_BUSY, ext = SQLITE_BUSY;
    } else if (st == "25006" || st == "42501") {
        code = SQLITE_READONLY, ext = SQLITE_READONLY;
    } else if (PQstatus(c) != CONNECTION_OK || st.rfind("08", 0) == 0) {
        code = SQLITE_IOERR, ext = SQLITE_IOERR;
    }
    throw SqlError(code, ext, msg.empty() ? "error de PostgreSQL" : msg);
}

// The failure of a result as raisePg says it, the result freed on the way out.
[[noreturn]] void raiseFreeing(PGconn* c, PGresult* r) {
    try {
        raisePg(c, r);
    } catch (...) {
        PQclear(r);
        throw;
    }
}

// The status of a statement's result; a failed one is raised and freed.
ExecStatusType checkedStatus(PGconn* c, PGresult* r) {
    const auto status = PQresultStatus(r);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        raiseFreeing(c, r);
    }
    return status;
}

// SQLite's ? and ?N parameters as PostgreSQL's $N, outside quoted text.
std::string numberedParameters(std::string_view sql) {
    std::string out;
    out.reserve(sql.size() + 16);
    int next = 0;
    char quote = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (quote != 0) {
            quote = c == quote ? 0 : quote;
            out += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            out += c;
        } else if (c == '?') {
            std::size_t j = i + 1;
            while (j < sql.size() && sql[j] >= '0' && sql[j] <= '9') {
                ++j;
            }
            out += '$';
            if (j > i + 1) {
                out.append(sql.substr(i + 1, j - i - 1));
                i = j - 1;
            } else {
                out += std::to_string(++next);
            }
        } else {
            out += c;
        }
    }
    return out;
}

// Constant SQL written for SQLite (the schema, transactions, pragmas) as PostgreSQL takes it:
// pragmas have no meaning there, REAL is a double, rows have no rowid to leave out, and a
// writing transaction waits for the others as SQLite's BEGIN IMMEDIATE does (a transaction-wide
// advisory lock), so the stored-row check of an apply sees no other writer in between.
std::string postgresSql(std::string_view sql) {
    if (sql == "BEGIN IMMEDIATE") {
        return "BEGIN; SELECT pg_advisory_xact_lock(7463)";
    }
    std::string out;
    std::size_t start = 0;
    while (start < sql.size()) {
        auto end = sql.find('\n', start);
        if (end == std::string_view::npos) {
            end = sql.size();
        }
        std::string_view line = sql.substr(start, end - start);
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line.substr(first, 6) != "PRAGMA") {
            out.append(line);
            out += '\n';
        }
        start = end + 1;
    }
    auto replaceAll = [&](std::string_view from, std::string_view to, bool word) {
        for (std::size_t at = out.find(from); at != std::string::npos;
             at = out.find(from, at + to.size())) {
            const auto isWord = [&](std::size_t i) {
                const char c = out[i];
                return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
                       (c >= '0' && c <= '9');
            };
            if (word && ((at > 0 && isWord(at - 1)) ||
                         (at + from.size() < out.size() && isWord(at + from.size())))) {
                continue;
            }
            out.replace(at, from.size(), to);
        }
    };
    replaceAll(" WITHOUT ROWID", "", false);
    replaceAll("REAL", "DOUBLE PRECISION", true);
    return out;
}

}  // namespace

bool isPostgresAddress(std::string_view where) {
    return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

// --- Statement ------------------------------------------------------------------------------
Statement::Statement(PGconn* db, std::string_view sql, std::int64_t* writes)
    : m_pg(db), m_sql(numberedParameters(sql)), m_writes(writes) {}

Statement::Statement(sqlite3* db, std::string_view sql) : m_db(db) {
    const int rc =
        sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr);
    if (rc != SQLITE_OK) {
        raise(db, rc);
    }
}

Statement::~Statement() {
    sqlite3_finalize(m_stmt);
    PQclear(m_result);
}

Statement::Statement(Statement&& other) noexcept
    : m_db(other.m_db),
      m_stmt(other.m_stmt),
      m_pg(other.m_pg),
      m_sql(std::move(other.m_sql)),
      m_params(std::move(other.m_params)),
      m_result(other.m_result),
      m_row(other.m_row),
      m_writes(other.m_writes) {
    other.m_stmt = nullptr;
    other.m_result = nullptr;
}

namespace {

void setParam(std::vector<std::optional<std::string>>& params, int index,
              std::optional<std::string> v) {
    if (index < 1) {
        throw SqlError(SQLITE_RANGE, SQLITE_RANGE, "parámetro fuera de rango");
    }
    if (params.size() < static_cast<std::size_t>(index)) {
        params.resize(static_cast<std::size_t>(index));
    }
    params[static_cast<std::size_t>(index - 1)] = std::move(v);
}

}  // namespace

Statement& Statement::bind(int index, std::int64_t value) {
    if (m_pg != nullptr) {
        setParam(m_params, index, std::to_string(value));
        return *this;
    }
    if (const int rc = sqlite3_bind_int64(m_stmt, index, value); rc != SQLITE_OK) {
        raise(m_db, rc);
    }
    return *this;
}

Statement& Statement::bind(int index, double value) {
    if (m_pg != nullptr) {
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, value);  // shortest exact text
        setParam(m_params, index, std::string(buf, r.ptr));
        return *this;
    }
    if (const int rc = sqlite3_bind_double(m_stmt, index, value); rc != SQLITE_OK) {
        raise(m_db, rc);
    }
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    if (m_pg != nullptr) {
        setParam(m_params, index, std::string(text));
        return *this;
    }
    const int rc =
        sqlite3_bind_text64(m_stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) {
        raise(m_db, rc);
    }
    return *this;
}

Statement& Statement::bindNull(int index) {
    if (m_pg != nullptr) {
        setParam(m_params, index, std::nullopt);
        return *this;
    }
    if (const int rc = sqlite3_bind_null(m_stmt, index); rc != SQLITE_OK) {
        raise(m_db, rc);
    }
    return *this;
}

bool Statement::step() {
    if (m_pg != nullptr) {
        if (m_result == nullptr) {
            std::vector<const char*> values(m_params.size());
            for (std::size_t i = 0; i < m_params.size(); ++i) {
                values[i] = m_params[i] ? m_params[i]->c_str() : nullptr;
            }
            PGresult* r = PQexecParams(m_pg, m_sql.c_str(), static_cast<int>(values.size()),
                                       nullptr, values.data(), nullptr, nullptr, 0);
            const auto status = checkedStatus(m_pg, r);
            if (status == PGRES_COMMAND_OK && m_writes != nullptr) {
                ++*m_writes;
            }
            m_result = r;
            m_row = -1;
        }
        ++m_row;
        return m_row < PQntuples(m_result);
    }
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    // Leave the statement usable for a retry or a reset after a constraint failure.
    sqlite3_reset(m_stmt);
    raise(m_db, rc);
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() {
    if (m_pg != nullptr) {
        PQclear(m_result);
        m_result = nullptr;
        m_params.clear();
        return;
    }
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

const char* Statement::pgValue(int column) const {
    if (m_result == nullptr || m_row < 0 || m_row >= PQntuples(m_result) || column < 0 ||
        column >= PQnfields(m_result) || PQgetisnull(m_result, m_row, column) != 0) {
        return nullptr;
    }
    return PQgetvalue(m_result, m_row, column);
}

bool Statement::isNull(int column) const {
    if (m_pg != nullptr) {
        return pgValue(column) == nullptr;
    }
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

std::int64_t Statement::integer(int column) const {
    if (m_pg != nullptr) {
        const char* v = pgValue(column);
        return v != nullptr ? std::strtoll(v, nullptr, 10) : 0;
    }
    return sqlite3_column_int64(m_stmt, column);
}

double Statement::real(int column) const {
    if (m_pg != nullptr) {
        const char* v = pgValue(column);
        return v != nullptr ? std::strtod(v, nullptr) : 0.0;
    }
    return sqlite3_column_double(m_stmt, column);
}

std::string Statement::text(int column) const {
    if (m_pg != nullptr) {
        const char* v = pgValue(column);
        return v != nullptr ? std::string(v) : std::string();
    }
    const auto* p = sqlite3_column_text(m_stmt, column);
    const int n = sqlite3_column_bytes(m_stmt, column);
    return p != nullptr ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
                        : std::string();
}

std::optional<double> Statement::optReal(int column) const {
    if (isNull(column)) {
        return std::nullopt;
    }
    return real(column);
}

std::optional<std::int64_t> Statement::optInteger(int column) const {
    if (isNull(column)) {
        return std::nullopt;
    }
    return integer(column);
}

// --- Connection -----------------------------------------------------------------------------
Connection::Connection(const std::string& path, bool readOnly) {
    if (isPostgresAddress(path)) {
        m_pg = PQconnectdb(path.c_str());
        if (PQstatus(m_pg) != CONNECTION_OK) {
            std::string msg = PQerrorMessage(m_pg);
            while (!msg.empty() && msg.back() == '\n') {
                msg.pop_back();
            }
            PQfinish(m_pg);
            m_pg = nullptr;
            throw SqlError(SQLITE_CANTOPEN, SQLITE_CANTOPEN, msg);
        }
        m_pgReadOnly = readOnly;
        try {
            exec("SET client_encoding = 'UTF8'");
            // Text is stored as it was written, whatever its script: a database of an 8-bit
            // encoding would refuse, at the first write, the characters it lacks, so it is not
            // used at all.
            std::string encoding;
            {
                auto s = prepare("SELECT current_setting('server_encoding')");
                encoding = s.step() ? s.text(0) : std::string();
            }
            if (encoding != "UTF8") {
                throw SqlError(SQLITE_CANTOPEN, SQLITE_CANTOPEN,
                               "la base de datos usa la codificación " + encoding +
                                   " y Tovenal guarda el texto en UTF-8, tal como se escribe: "
                                   "créela con ENCODING 'UTF8'");
            }
            if (readOnly) {
                exec("SET default_transaction_read_only = on");
            }
        } catch (...) {
            PQfinish(m_pg);
            m_pg = nullptr;
            throw;
        }
        return;
    }
    configureOnce();
    const int flags =
        (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const std::string msg = m_db != nullptr ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw SqlError(rc, rc, msg);
    }
    sqlite3_extended_result_codes(m_db, 1);
    // Readers wait for a writer's commit instead of failing at once.
    sqlite3_busy_timeout(m_db, 5000);
    exec("PRAGMA foreign_keys = ON");
}

std::unique_ptr<Connection> Connection::create(const std::string& path) {
    if (isPostgresAddress(path)) {
        return std::make_unique<Connection>(path, false);
    }
    configureOnce();
    std::remove(path.c_str());
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        const std::string msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        throw SqlError(rc, rc, msg);
    }
    std::unique_ptr<Connection> c(new Connection(db));
    c->exec("PRAGMA foreign_keys = ON");
    return c;
}

Connection::~Connection() {
    m_cached.clear();  // a connection with live statements does not close
    if (m_pg != nullptr) {
        PQfinish(m_pg);
        return;
    }
    sqlite3_close(m_db);
}

void Connection::exec(const std::string& sql) {
    if (m_pg != nullptr) {
        const std::string translated = postgresSql(sql);
        if (translated.find_first_not_of(" \t\n;") == std::string::npos) {
            return;  // only pragmas
        }
        PGresult* r = PQexec(m_pg, translated.c_str());
        checkedStatus(m_pg, r);
        PQclear(r);
        ++m_writes;
        return;
    }
    char* err = nullptr;
    const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const std::string msg = err != nullptr ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw SqlError(rc & 0xff, sqlite3_extended_errcode(m_db), msg);
    }
}

CachedStatement Connection::cached(std::string_view sql) {
    auto it = m_cached.find(std::string(sql));
    if (it == m_cached.end()) {
        it = m_cached.emplace(std::string(sql), std::make_unique<Statement>(prepare(sql))).first;
    }
    it->second->reset();
    return CachedStatement(*it->second);
}

std::uint64_t Connection::generation() {
    if (m_owner == nullptr) {
        return 0;
    }
    const std::int64_t changes = totalWrites();
    if (!m_generationKnown || changes != m_changesAtGeneration) {
        if (changes != m_changesAtGeneration) {
            m_owner->wrote();  // this connection's own commit, seen at once
        }
        m_generation = m_owner->generation(*this);
        m_changesAtGeneration = totalWrites();
        m_generationKnown = true;
    }
    return m_generation;
}

bool Connection::readOnly() const {
    if (m_pg != nullptr) {
        return m_pgReadOnly;
    }
    return sqlite3_db_readonly(m_db, "main") == 1;
}

// --- Database -------------------------------------------------------------------------------

namespace {

// How stale the file's other writers may find a plan: their commits show within this time.
constexpr std::int64_t kLookIntervalNs = 1'000'000;

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace
namespace {

// A file nobody may write is served read-only, even to a superuser who could write it anyway:
// that is what the administrator asked for by taking the write bits away.
bool fileIsReadOnly(const std::string& path) {
    const FileStatus st = fileStatus(path);
    return st.exists && st.readOnly;
}

}  // namespace

// A PostgreSQL address as messages may show it: without its password.
std::string shownAddress(const std::string& where) {
    if (!isPostgresAddress(where)) {
        return where;
    }
    std::string out = where;
    const auto scheme = out.find("://") + 3;
    const auto at = out.find('@', scheme);
    const auto colon = out.find(':', scheme);
    if (at != std::string::npos && colon != std::string::npos && colon < at) {
        out.replace(colon + 1, at - colon - 1, "***");
    }
    for (auto p = out.find("password="); p != std::string::npos; p = out.find("password=", p + 1)) {
        const auto end = out.find('&', p);
        out.replace(p + 9, (end == std::string::npos ? out.size() : end) - p - 9, "***");
    }
    return out;
}

Database::Database(std::string path, std::size_t maxConnections)
    : m_path(std::move(path)), m_max(maxConnections == 0 ? 1 : maxConnections) {
    if (isPostgresAddress(m_path)) {
        openPostgres();
        return;
    }
    const FileStatus st = fileStatus(m_path);
    if (!st.exists) {
        throw std::runtime_error("No se encontró la base de datos " + m_path);
    }
    if (!st.regular) {
        throw std::runtime_error("La base de datos " + m_path + " no es un archivo");
    }
    if (!st.readable) {
        throw std::runtime_error("No se puede leer la base de datos " + m_path +
                                 ": permiso denegado");
    }
    m_readOnly = fileIsReadOnly(m_path);
    std::unique_ptr<Connection> first;
    try {
        first = openOne();
        if (first->readOnly()) {
            m_readOnly = true;
        }
        migrate(*first, !m_readOnly);
        if (!m_readOnly) {
            // Readers never wait for a writer and writers queue behind each other (busy
            // timeout), also across servers sharing the file. A file system without shared
            // memory keeps the rollback journal: still correct, only slower under writes.
            try {
                first->exec("PRAGMA journal_mode = WAL");
            } catch (const SqlError&) {
                // Another server holds the file in the old mode right now; it switches later.
            }
        }
    } catch (const std::exception& e) {
        throw std::runtime_error("No se puede leer la base de datos " + m_path +
                                 ": no es una base de datos de planeación válida (" + e.what() +
                                 ")");
    }
    m_open = 1;
    m_free.push_back(std::move(first));
    m_watcher = std::make_unique<Connection>(m_path, true);
    look();
    m_lastLook.store(steadyNs(), std::memory_order_release);
}

void Database::openPostgres() {
    std::unique_ptr<Connection> first;
    try {
        first = openOne();
        migrate(*first, true);
        m_watcher = std::make_unique<Connection>(m_path, true);
    } catch (const std::exception& e) {
        throw std::runtime_error("No se puede usar la base de datos " + shownAddress(m_path) +
                                 ": no es una base de datos de planeación válida o no responde (" +
                                 e.what() + ")");
    }
    m_open = 1;
    m_free.push_back(std::move(first));
    startListening();
}

std::unique_ptr<Connection> Database::openOne() {
    auto c = std::make_unique<Connection>(m_path, m_readOnly);
    c->m_owner = this;
    return c;
}

Database::~Database() {
    stopListening();
    // The connections set aside in the slots join the pool's, to be closed with them after the
    // attachment (the plan cache, whose statements they prepared): a connection closed while a
    // statement of it lives stays open, and the file's -wal and -shm are then left behind.
    while (auto c = takeFromSlots()) {
        m_free.push_back(std::move(c));
    }
}

std::uint64_t Database::generation(Connection& c) {
    if (c.postgres()) {
        if (m_listening.load(std::memory_order_acquire)) {
            return currentGeneration();  // the listener counts every commit it is told of
        }
        // No listener (it lost its connection, or the store's trigger does not notify): ask
        // the count of writes on the request's own connection, as it is one number for every
        // server.
        auto s = c.cached("SELECT N FROM CAMBIOS");
        const std::int64_t n = s->step() ? s->integer(0) : -1;
        s->reset();
        std::lock_guard lock(m_watchMutex);
        if (n != m_dataVersion) {
            m_dataVersion = n;
            m_generation.fetch_add(1, std::memory_order_acq_rel);
        }
        return currentGeneration();
    }
    // SQLite: one look for the whole process per interval, by whichever request comes first
    // after it; the others take the number as it stands rather than wait for the look.
    const std::int64_t now = steadyNs();
    if (now - m_lastLook.load(std::memory_order_acquire) >= kLookIntervalNs) {
        std::unique_lock lock(m_watchMutex, std::try_to_lock);
        if (lock.owns_lock()) {
            look();
            m_lastLook.store(steadyNs(), std::memory_order_release);
        }
    }
    return currentGeneration();
}

void Database::look() {
    // The watcher never writes, so its data_version changes exactly when anybody committed since
    // it last looked: one increment per change, however many connections took part.
    auto s = m_watcher->cached("PRAGMA data_version");
    const std::int64_t v = s->step() ? s->integer(0) : -1;
    s->reset();
    if (v != m_dataVersion) {
        m_dataVersion = v;
        m_generation.fetch_add(1, std::memory_order_acq_rel);
    }
}

void Database::wrote() {
    if (m_watcher->postgres()) {
        // The listener hears of this commit too, a moment later; one more new generation then
        // costs a reload after a write, which is rare.
        m_generation.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    // Looked at now, so that the commit is counted once, here, and not again by the next look.
    std::lock_guard lock(m_watchMutex);
    const std::int64_t before = m_dataVersion;
    look();
    if (m_dataVersion == before) {
        m_generation.fetch_add(1, std::memory_order_acq_rel);  // a write the watcher cannot see yet
    }
    m_lastLook.store(steadyNs(), std::memory_order_release);
}

// PostgreSQL tells of commits: every writing statement's trigger calls pg_notify (prepareStore),
// and one thread of this database waits for those messages on the watcher connection, so a
// request needs no round trip to know whether the data changed.
#if TOVENAL_POSTGRES
void Database::startListening() {
    {
        // A store whose trigger only counts writes (made before it told of them, and left so
        // by a read-only server) is asked per request instead.
        auto s = m_watcher->prepare("SELECT prosrc FROM pg_proc WHERE proname = 'tovenal_cambio'");
        if (!s.step() || s.text(0).find("pg_notify") == std::string::npos) {
            return;
        }
    }
#ifndef _WIN32
    if (::pipe(m_wake.data()) != 0) {
        return;
    }
#endif
    m_listener = std::thread([this] { listen(); });
}

// 1 when the socket has something to read, 0 when the database is being closed, -1 on a timeout
// or a failure.
int Database::waitFor(int socket, int timeoutMs) {
#ifdef _WIN32
    // No pipe to wake it: it wakes every 200 ms to see whether it must stop.
    WSAPOLLFD fd{static_cast<SOCKET>(socket), POLLRDNORM, 0};
    const int slice = timeoutMs < 0 || timeoutMs > 200 ? 200 : timeoutMs;
    const int r = socket < 0 ? (Sleep(static_cast<DWORD>(slice)), 0) : WSAPoll(&fd, 1, slice);
    if (m_stop.load(std::memory_order_acquire)) {
        return 0;
    }
    return r > 0 ? 1 : -1;
#else
    std::array<pollfd, 2> fds{pollfd{m_wake[0], POLLIN, 0}, pollfd{socket, POLLIN, 0}};
    const int r = ::poll(fds.data(), socket < 0 ? 1 : 2, timeoutMs);
    if (m_stop.load(std::memory_order_acquire) || (r > 0 && fds[0].revents != 0)) {
        return 0;
    }
    return r > 0 ? 1 : -1;
#endif
}

void Database::listen() {
    PGconn* pg = m_watcher->m_pg;
    bool subscribed = false;
    while (!m_stop.load(std::memory_order_acquire)) {
        if (!subscribed) {
            if (PQstatus(pg) != CONNECTION_OK) {
                PQreset(pg);
            }
            PGresult* r =
                PQstatus(pg) == CONNECTION_OK ? PQexec(pg, "LISTEN tovenal_cambios") : nullptr;
            subscribed = r != nullptr && PQresultStatus(r) == PGRES_COMMAND_OK;
            PQclear(r);
            if (!subscribed) {
                if (waitFor(-1, 1000) == 0) {
                    break;
                }
                continue;
            }
            // What was committed while nobody listened is not told again.
            m_generation.fetch_add(1, std::memory_order_acq_rel);
            m_listening.store(true, std::memory_order_release);
        }
        const int ready = waitFor(PQsocket(pg), -1);
        if (ready == 0) {
            break;
        }
        if (ready < 0) {
            continue;
        }
        if (PQconsumeInput(pg) == 0) {
            // The connection broke: requests ask per request until it is back.
            m_listening.store(false, std::memory_order_release);
            subscribed = false;
            continue;
        }
        bool told = false;
        while (PGnotify* n = PQnotifies(pg)) {
            PQfreemem(n);
            told = true;
        }
        if (told) {
            m_generation.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    m_listening.store(false, std::memory_order_release);
}

void Database::stopListening() {
    if (!m_listener.joinable()) {
        return;
    }
    m_stop.store(true, std::memory_order_release);
#ifndef _WIN32
    const char wake = 0;
    [[maybe_unused]] const auto n = ::write(m_wake[1], &wake, 1);
#endif
    m_listener.join();
#ifndef _WIN32
    ::close(m_wake[0]);
    ::close(m_wake[1]);
#endif
}
#else
void Database::startListening() {}
void Database::stopListening() {}
#endif

Database::Slot& Database::slotOfThisThread() {
    static std::atomic<std::size_t> threads{0};
    thread_local const std::size_t index = threads.fetch_add(1, std::memory_order_relaxed);
    return m_slots[index % kSlots];
}

std::unique_ptr<Connection> Database::takeFromSlots() {
    for (Slot& s : m_slots) {
        if (Connection* c = s.connection.exchange(nullptr, std::memory_order_seq_cst)) {
            return std::unique_ptr<Connection>(c);
        }
    }
    return nullptr;
}

Database::Lease Database::acquire() {
    if (Connection* c =
            slotOfThisThread().connection.exchange(nullptr, std::memory_order_acquire)) {
        c->m_generationKnown = false;  // a new request: ask whether the data changed
        return Lease(*this, std::unique_ptr<Connection>(c));
    }
    std::unique_lock lock(m_mutex);
    for (;;) {
        std::unique_ptr<Connection> c;
        if (!m_free.empty()) {
            c = std::move(m_free.back());
            m_free.pop_back();
        } else {
            // An idle connection set aside by another thread rather than one more opened: the
            // pool keeps as many connections as requests ran at once, not one per thread.
            c = takeFromSlots();
        }
        if (!c && m_open < m_max) {
            ++m_open;
            lock.unlock();
            try {
                return Lease(*this, openOne());
            } catch (...) {
                lock.lock();
                --m_open;
                throw;
            }
        }
        if (!c) {
            // Every connection is lent: counted as waiting, then the slots looked at again, so
            // that a connection given back to a slot after this look goes to the pool instead
            // and wakes this request (release).
            m_waiting.fetch_add(1, std::memory_order_seq_cst);
            c = takeFromSlots();
            if (!c) {
                m_cv.wait(lock);
            }
            m_waiting.fetch_sub(1, std::memory_order_seq_cst);
        }
        if (c) {
            c->m_generationKnown = false;
            return Lease(*this, std::move(c));
        }
    }
}

void Database::release(std::unique_ptr<Connection> c) {
    c->m_leaseHeld.clear();  // the request is done with what it read through this lease
    if (c->totalWrites() != c->m_changesAtGeneration) {
        // A write this lease made is seen by the next request on any connection, not only by
        // the next one on this connection.
        wrote();
        c->m_changesAtGeneration = c->totalWrites();
    }
    Slot& slot = slotOfThisThread();
    Connection* raw = c.release();
    Connection* empty = nullptr;
    if (!slot.connection.compare_exchange_strong(empty, raw, std::memory_order_seq_cst)) {
        c.reset(raw);  // the slot is taken: back to the pool
    } else {
        if (m_waiting.load(std::memory_order_seq_cst) == 0) {
            return;
        }
        // A request may have looked at the slots before this one was put there: the pool's
        // waiters are woken for it instead.
        c.reset(slot.connection.exchange(nullptr, std::memory_order_seq_cst));
        if (!c) {
            return;  // somebody took it meanwhile
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_free.push_back(std::move(c));
    }
    m_cv.notify_one();
}

Database::Lease::~Lease() {
    if (m_conn) {
        m_db->release(std::move(m_conn));
    }
}

// --- Transaction ----------------------------------------------------------------------------
Transaction::Transaction(Connection& c) : m_conn(c) {
    m_conn.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (!m_done) {
        try {
            m_conn.exec("ROLLBACK");
        } catch (const SqlError&) {
            // Nothing more to undo: SQLite already rolled back on the failure.
        }
    }
}

void Transaction::commit() {
    m_conn.exec("COMMIT");
    m_done = true;
}

void Transaction::rollback() {
    m_done = true;
    m_conn.exec("ROLLBACK");
}

void prepareStore(Connection& c) {
    if (!c.postgres()) {
        c.exec(kWeatherCountSqlite);
        return;
    }
    c.exec(kWeatherCountPostgres);
    c.exec(
        "CREATE TABLE CAMBIOS (N BIGINT NOT NULL);"
        "INSERT INTO CAMBIOS VALUES (0);"
        "CREATE FUNCTION TOVENAL_CAMBIO() RETURNS trigger LANGUAGE plpgsql AS "
        "$f$ BEGIN UPDATE CAMBIOS SET N = N + 1; PERFORM pg_notify('tovenal_cambios', ''); "
        "RETURN NULL; END $f$;"
        "DO $d$ DECLARE t text; BEGIN FOR t IN SELECT tablename FROM pg_tables WHERE "
        "schemaname = current_schema() AND tablename <> 'cambios' LOOP EXECUTE format("
        "'CREATE TRIGGER CAMBIO AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON %I FOR EACH "
        "STATEMENT EXECUTE FUNCTION TOVENAL_CAMBIO()', t); END LOOP; END $d$;");
}

void copyTables(Connection& source, Connection& target) {
    std::vector<std::string> tables;
    {
        auto t = source.prepare(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
            "ORDER BY rowid");
        while (t.step()) {
            tables.push_back(t.text(0));
        }
    }
    for (const std::string& table : tables) {
        sqlite3_stmt* rows = nullptr;
        const std::string select = "SELECT * FROM \"" + table + "\"";
        if (sqlite3_prepare_v2(source.m_db, select.c_str(), -1, &rows, nullptr) != SQLITE_OK) {
            raise(source.m_db, sqlite3_errcode(source.m_db));
        }
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> keep(rows, sqlite3_finalize);
        const int n = sqlite3_column_count(rows);
        std::string columns;
        for (int i = 0; i < n; ++i) {
            columns += (i ? ", " : "") + std::string(sqlite3_column_name(rows, i));
        }
        PGresult* r =
            PQexec(target.m_pg, ("COPY " + table + " (" + columns + ") FROM STDIN").c_str());
        if (PQresultStatus(r) != PGRES_COPY_IN) {
            raiseFreeing(target.m_pg, r);
        }
        PQclear(r);
        std::string buf;
        const auto flush = [&] {
            if (PQputCopyData(target.m_pg, buf.data(), static_cast<int>(buf.size())) != 1) {
                raisePg(target.m_pg, nullptr);
            }
            buf.clear();
        };
        while (sqlite3_step(rows) == SQLITE_ROW) {
            for (int i = 0; i < n; ++i) {
                buf += i ? "\t" : "";
                switch (sqlite3_column_type(rows, i)) {
                    case SQLITE_NULL:
                        buf += "\\N";
                        break;
                    case SQLITE_FLOAT: {
                        char num[32];
                        const auto e =
                            std::to_chars(num, num + sizeof num, sqlite3_column_double(rows, i));
                        buf.append(num, e.ptr);
                        break;
                    }
                    default: {
                        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(rows, i));
                        for (const char* c = t; c != nullptr && *c != 0; ++c) {
                            switch (*c) {
                                case '\\':
                                    buf += "\\\\";
                                    break;
                                case '\t':
                                    buf += "\\t";
                                    break;
                                case '\n':
                                    buf += "\\n";
                                    break;
                                case '\r':
                                    buf += "\\r";
                                    break;
                                default:
                                    buf += *c;
                            }
                        }
                    }
                }
            }
            buf += '\n';
            if (buf.size() > (1 << 16)) {
                flush();
            }
        }
        flush();
        if (PQputCopyEnd(target.m_pg, nullptr) != 1) {
            raisePg(target.m_pg, nullptr);
        }
        PGresult* done = PQgetResult(target.m_pg);
        const bool ok = PQresultStatus(done) == PGRES_COMMAND_OK;
        if (!ok) {
            try {
                raisePg(target.m_pg, done);
            } catch (...) {
                PQclear(done);
                while (PGresult* rest = PQgetResult(target.m_pg)) {
                    PQclear(rest);
                }
                throw;
            }
        }
        PQclear(done);
        while (PGresult* rest = PQgetResult(target.m_pg)) {
            PQclear(rest);
        }
    }
}

int schemaVersion() {
    return kSchemaVersion;
}

}  // namespace server
