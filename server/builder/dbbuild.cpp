#include "server/builder/dbbuild.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "server/base/csv.h"
#include "server/base/paths.h"
#include "server/plan/normals.h"
#include "server/plan/scenarios.h"
#include "server/plan/weathergen.h"
#include "server/store/database.h"
#include "text/utf8.h"

namespace server {

namespace {

double number(const CsvTable& t, const CsvRow& r, const char* col) {
    const std::string& s = r[t.column(col)];
    double v = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size()) {
        throw std::runtime_error(t.path() + ": " + col + " no es un número: '" + s + "'");
    }
    return v;
}

const std::string& text(const CsvTable& t, const CsvRow& r, const char* col) {
    return r[t.column(col)];
}

// Names travel to the client in fixed-size fields, sized in characters.
void checkSize(const CsvTable& t, const std::string& value, std::size_t size) {
    if (text::utf8Length(value) > size) {
        throw std::runtime_error(t.path() + ": '" + value + "' excede " + std::to_string(size) +
                                 " caracteres");
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(pathFromUtf8(path), std::ios::binary);
    if (!in) {
        throw std::runtime_error("No se puede leer " + path);
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Builder {
    std::string dir;
    Connection& db;
    std::map<std::string, std::string> systems;      // seed code -> key
    std::map<std::string, std::string> systemNames;  // key -> name
    std::map<std::string, std::string> crops;        // seed code -> key

    CsvTable table(const char* name) const { return CsvTable(dir + "/" + name); }

    void editions() {
        const auto t = table("ediciones.csv");
        auto s = db.prepare("INSERT INTO EDICION (NOMBRE, PRODUCTO) VALUES (?, ?)");
        for (const auto& r : t.rows()) {
            s.bind(1, text(t, r, "EDICION")).bind(2, text(t, r, "PRODUCTO")).run();
            s.reset();
        }
    }

    void soils() {
        const auto t = table("suelos.csv");
        auto s = db.prepare(
            "INSERT INTO SUELO (ID_SUELO, NOMBRE, ARCILLA, ARENA, MO, DA, FUENTE) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)");
        for (const auto& r : t.rows()) {
            const double sand = number(t, r, "ARENA"), clay = number(t, r, "ARCILLA");
            const double mo = number(t, r, "MO"), da = number(t, r, "DA");
            const double ha = availableWater(sand, clay, mo, da);
            if (!(ha > 0 && ha <= 0.6)) {
                throw std::runtime_error(t.path() + ": el suelo " + text(t, r, "NOMBRE") +
                                         " da HA = " + std::to_string(ha) + ", fuera de (0, 0.6]");
            }
            checkSize(t, text(t, r, "NOMBRE"), 50);
            s.bind(1, text(t, r, "ID_SUELO")).bind(2, text(t, r, "NOMBRE")).bind(3, clay);
            s.bind(4, sand).bind(5, mo).bind(6, da).bind(7, text(t, r, "FUENTE")).run();
            s.reset();
        }
    }

    void irrigationSystems() {
        const auto t = table("sistemas.csv");
        auto s = db.prepare(
            "INSERT INTO SISTEMA (ID_SISTEMA, NOMBRE, LAMINA_MIN, INTERVALO, FUENTE) VALUES (?, ?, "
            "?, ?, ?)");
        for (const auto& r : t.rows()) {
            checkSize(t, text(t, r, "NOMBRE"), 50);
            s.bind(1, text(t, r, "ID_SISTEMA")).bind(2, text(t, r, "NOMBRE"));
            s.bind(3, number(t, r, "LAMINA_MIN")).bind(4, number(t, r, "INTERVALO"));
            s.bind(5, text(t, r, "FUENTE")).run();
            s.reset();
            systems[text(t, r, "CLAVE")] = text(t, r, "ID_SISTEMA");
            systemNames[text(t, r, "ID_SISTEMA")] = text(t, r, "NOMBRE");
        }
        const auto u = table("subsistemas.csv");
        auto ss = db.prepare(
            "INSERT INTO SUBSISTEMA (ID_SUBSISTEMA, ID_SISTEMA, NOMBRE, PROMEDIO, MAXIMO, UD, "
            "FUENTE) VALUES (?, ?, ?, ?, ?, ?, ?)");
        for (const auto& r : u.rows()) {
            checkSize(u, text(u, r, "NOMBRE"), 50);
            ss.bind(1, text(u, r, "ID_SUBSISTEMA")).bind(2, systemKey(u, text(u, r, "SISTEMA")));
            ss.bind(3, text(u, r, "NOMBRE")).bind(4, number(u, r, "PROMEDIO"));
            ss.bind(5, number(u, r, "MAXIMO")).bind(6, number(u, r, "UD"));
            ss.bind(7, text(u, r, "FUENTE")).run();
            ss.reset();
        }
    }

    const std::string& systemKey(const CsvTable& t, const std::string& code) const {
        const auto it = systems.find(code);
        if (it == systems.end()) {
            throw std::runtime_error(t.path() + ": sistema desconocido " + code);
        }
        return it->second;
    }

    void models() {
        const auto t = table("modelos.csv");
        auto s = db.prepare(
            "INSERT INTO MODELO (ID_MODELO, DESCRIPCION, ZR0, GDD_TOTAL, X_RAIZ, P_TABLA, "
            "X_SIN_RIEGO, TERMICO, DIAS_MIN, DIAS_MAX, FUENTE, X_RAIZ_INICIO, DIAS_TABLA, PW) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (const auto& r : t.rows()) {
            s.bind(1, text(t, r, "ID_MODELO")).bind(2, text(t, r, "DESCRIPCION"));
            s.bind(3, number(t, r, "ZR0")).bind(4, number(t, r, "GDD_TOTAL"));
            s.bind(5, number(t, r, "X_RAIZ")).bind(6, number(t, r, "P_TABLA"));
            s.bind(7, number(t, r, "X_SIN_RIEGO")).bind(8, text(t, r, "TERMICO"));
            s.bind(9, number(t, r, "DIAS_MIN")).bind(10, number(t, r, "DIAS_MAX"));
            s.bind(11, text(t, r, "FUENTE")).bind(12, number(t, r, "X_RAIZ_INICIO"));
            s.bind(13, number(t, r, "DIAS_TABLA")).bind(14, number(t, r, "PW")).run();
            s.reset();
        }
        const auto k = table("modelo_kc.csv");
        auto sk =
            db.prepare("INSERT INTO MODELO_KC (ID_MODELO, X, KC, FUENTE) VALUES (?, ?, ?, ?)");
        for (const auto& r : k.rows()) {
            sk.bind(1, text(k, r, "ID_MODELO")).bind(2, number(k, r, "X"));
            sk.bind(3, number(k, r, "KC")).bind(4, text(k, r, "FUENTE")).run();
            sk.reset();
        }
        const auto e = table("modelo_etapas.csv");
        auto se = db.prepare(
            "INSERT INTO MODELO_ETAPA (ID_MODELO, GDD_INICIO, NOMBRE, FUENTE) VALUES (?, ?, ?, ?)");
        for (const auto& r : e.rows()) {
            checkSize(e, text(e, r, "NOMBRE"), 51);
            se.bind(1, text(e, r, "ID_MODELO")).bind(2, number(e, r, "GDD_INICIO"));
            se.bind(3, text(e, r, "NOMBRE")).bind(4, text(e, r, "FUENTE")).run();
            se.reset();
        }
    }

    void cropsAndTypes() {
        const auto c = table("cultivos.csv");
        auto sc = db.prepare("INSERT INTO CULTIVO (ID_CULTIVO, EDICION, NOMBRE) VALUES (?, ?, ?)");
        for (const auto& r : c.rows()) {
            checkSize(c, text(c, r, "NOMBRE"), 50);
            sc.bind(1, text(c, r, "ID_CULTIVO")).bind(2, text(c, r, "EDICION"));
            sc.bind(3, text(c, r, "NOMBRE")).run();
            sc.reset();
            crops[text(c, r, "CLAVE")] = text(c, r, "ID_CULTIVO");
        }
        const auto t = table("tipos.csv");
        // The type's visible crop figures come from its model's seed row.
        const auto m = table("modelos.csv");
        std::map<std::string, const CsvRow*> model;
        for (const auto& r : m.rows()) {
            model[text(m, r, "ID_MODELO")] = &r;
        }
        auto st = db.prepare(
            "INSERT INTO TIPO (ID_TIPO, ID_CULTIVO, NOMBRE, PRMAX, TUMAX, TUMIN, ID_SISTEMA, "
            "ID_MODELO) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        for (const auto& r : t.rows()) {
            const auto mi = model.find(text(t, r, "ID_MODELO"));
            const auto ci = crops.find(text(t, r, "CULTIVO"));
            if (mi == model.end() || ci == crops.end()) {
                throw std::runtime_error(t.path() + ": modelo o cultivo desconocido en " +
                                         text(t, r, "ID_TIPO"));
            }
            const std::string& sys = systemKey(t, text(t, r, "SISTEMA"));
            checkSize(t, text(t, r, "NOMBRE") + " - " + systemNames[sys], 50);
            st.bind(1, text(t, r, "ID_TIPO")).bind(2, ci->second).bind(3, text(t, r, "NOMBRE"));
            st.bind(4, number(m, *mi->second, "PRMAX")).bind(5, number(m, *mi->second, "TUMAX"));
            st.bind(6, number(m, *mi->second, "TUMIN")).bind(7, sys).bind(8, mi->first).run();
            st.reset();
        }
    }

    void statesAndStations() {
        const auto e = table("estados.csv");
        auto se = db.prepare("INSERT INTO ESTADO (ID_ESTADO, NOMBRE) VALUES (?, ?)");
        for (const auto& r : e.rows()) {
            checkSize(e, text(e, r, "NOMBRE"), 20);
            se.bind(1, static_cast<std::int64_t>(number(e, r, "ID_ESTADO")));
            se.bind(2, text(e, r, "NOMBRE")).run();
            se.reset();
        }
        const ModelSettings cfg = modelSettings();
        const auto t = table("estaciones.csv");
        auto ss = db.prepare(
            "INSERT INTO ESTACION (ID_ESTACION, ID_ESTADO, NOMBRE, ACTIVO, LATITUD, LONGITUD, "
            "ALTITUD, ORIGEN, FUENTE) VALUES (?, ?, ?, ?, ?, ?, ?, 'modelado', ?)");
        for (const auto& r : t.rows()) {
            const std::string file = dir + "/normales/" + text(t, r, "ARCHIVO");
            const StationNormals n = readNormals(file);
            const auto id = static_cast<std::int64_t>(number(t, r, "ID_ESTACION"));
            if (n.wmo != id) {
                throw std::runtime_error(file + ": el número OMM no es " + std::to_string(id));
            }
            checkSize(t, text(t, r, "NOMBRE"), 50);
            ss.bind(1, id).bind(2, static_cast<std::int64_t>(number(t, r, "ID_ESTADO")));
            ss.bind(3, text(t, r, "NOMBRE"))
                .bind(4, static_cast<std::int64_t>(number(t, r, "ACTIVO")));
            ss.bind(5, n.latitude).bind(6, n.longitude).bind(7, n.elevation);
            ss.bind(8,
                    "Clima diario modelado a partir de las normales climatológicas 1991-2020 de "
                    "la OMM (" +
                        text(t, r, "ARCHIVO") + "); no son observaciones")
                .run();
            ss.reset();
            weather(n, cfg);
        }
    }

    struct ModelSettings {
        int first = 0;
        int last = 0;
        std::uint64_t seed = 0;
        GeneratorSettings generator;
    };

    ModelSettings modelSettings() const {
        const auto t = table("clima_modelo.csv");
        std::map<std::string, double> v;
        for (const auto& r : t.rows()) {
            v[text(t, r, "PARAMETRO")] = number(t, r, "VALOR");
        }
        auto get = [&](const char* name) {
            const auto it = v.find(name);
            if (it == v.end()) {
                throw std::runtime_error(t.path() + ": falta el parámetro " + name);
            }
            return it->second;
        };
        ModelSettings m;
        m.first = static_cast<int>(get("PRIMER_ANIO"));
        m.last = static_cast<int>(get("ULTIMO_ANIO"));
        m.seed = static_cast<std::uint64_t>(get("SEMILLA"));
        m.generator.persistence = get("PERSISTENCIA");
        m.generator.sdTmax = get("DE_TMAX");
        m.generator.sdTmin = get("DE_TMIN");
        m.generator.crossCorrelation = get("CORRELACION");
        m.generator.wetPersistence = get("PERSISTENCIA_LLUVIA");
        m.generator.wetDayCooling = get("ENFRIAMIENTO_LLUVIA");
        m.generator.gammaShape = get("FORMA_GAMMA_LLUVIA");
        if (m.first < 1900 || m.last < m.first || m.last > 2100) {
            throw std::runtime_error(t.path() + ": intervalo de años no válido");
        }
        return m;
    }

    void weather(const StationNormals& n, const ModelSettings& cfg) {
        auto s = db.prepare(
            "INSERT INTO CLIMA (ID_ESTACION, FECHA, TMAX10, TMIN10, PRECIP10, MODELADO) "
            "VALUES (?, ?, ?, ?, ?, 1)");
        // Fitted on the normals' own 30 years, whatever years the database holds.
        GeneratorSettings generator = cfg.generator;
        generator.rainScale = calibrateRain(n, cfg.seed, 1991, 2020, generator);
        for (int year = cfg.first; year <= cfg.last; ++year) {
            for (const auto& d :
                 generateYear(n, year, yearSeed(cfg.seed, n.wmo, year), generator)) {
                s.bind(1, std::int64_t{n.wmo}).bind(2, d.serial).bind(3, d.tmax10);
                s.bind(4, d.tmin10).bind(5, d.precip10).run();
                s.reset();
            }
        }
    }
};

}  // namespace

double availableWater(double sand, double clay, double om, double da) {
    // The client's field capacity and wilting point, evaluated as it does.
    const double cc = 0.3486 - (sand * 0.0018 - clay * 0.0039 - om * 0.0228 + da * 0.0738);
    const double pmp = 0.0854 - (sand * 0.0004 - clay * 0.0044 - om * 0.0122 + da * 0.0182);
    return cc - pmp;
}

namespace {

void fill(Connection& database, const std::string& seedDir) {
    Connection* db = &database;
    {
        Builder b{seedDir, *db, {}, {}, {}};
        auto meta = db->prepare("INSERT INTO METADATOS (CLAVE, VALOR) VALUES (?, ?)");
        meta.bind(1, "esquema").bind(2, std::to_string(schemaVersion())).run();
        meta.reset();
        meta.bind(1, "clima")
            .bind(2, "modelado a partir de las normales OMM 1991-2020; no observado")
            .run();
        b.editions();
        b.soils();
        b.irrigationSystems();
        b.models();
        b.cropsAndTypes();
        b.statesAndStations();
        loadScenarioSeeds(*db, seedDir);
    }
}

}  // namespace

void buildDatabase(const std::string& seedDir, const std::string& outPath) {
    if (isPostgresAddress(outPath)) {
        // Built as a file first (the same checks), then its rows copied in bulk; the tables of
        // that database are replaced in one transaction, so a failed build leaves the old ones.
        const std::string dir = makeTemporaryFolder("tovenal-dbbuild-");
        const std::string file = dir + "/tovenal.db";
        try {
            buildDatabase(seedDir, file);
            Connection source(file, true);
            auto db = Connection::create(outPath);
            db->exec("BEGIN");
            db->exec("DROP SCHEMA IF EXISTS public CASCADE; CREATE SCHEMA public");
            db->exec(readFile(seedDir + "/schema.sql"));
            copyTables(source, *db);
            prepareStore(*db);
            db->exec("COMMIT");
            db->exec("ANALYZE");
        } catch (...) {
            removeFolderQuietly(dir);
            throw;
        }
        removeFolderQuietly(dir);
        return;
    }
    const std::string tmp = outPath + ".tmp";
    try {
        auto db = Connection::create(tmp);
        db->exec(readFile(seedDir + "/schema.sql"));
        db->exec("BEGIN");
        fill(*db, seedDir);
        prepareStore(*db);  // after the weather rows, so that its triggers count only later writes
        db->exec("COMMIT");
        db->exec("ANALYZE");
    } catch (...) {
        removeFileQuietly(tmp);
        throw;
    }
    try {
        replaceFile(tmp, outPath);
    } catch (...) {
        removeFileQuietly(tmp);
        throw;
    }
}

}  // namespace server
