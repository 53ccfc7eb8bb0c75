#include "server/plan/plancache.h"

#include <algorithm>
#include <stdexcept>

#include "server/base/calendar.h"

namespace server {

namespace {

constexpr const char* kCropColumns =
    "SELECT T.NOMBRE, T.PRMAX, T.TUMAX, T.TUMIN, C.EDICION, M.ID_MODELO, M.ZR0, M.GDD_TOTAL, "
    "M.X_RAIZ, M.P_TABLA, M.X_SIN_RIEGO, M.TERMICO, M.DIAS_MIN, M.DIAS_MAX, S.LAMINA_MIN, "
    "T.ID_TIPO, M.X_RAIZ_INICIO, M.DIAS_TABLA, M.PW, S.INTERVALO FROM TIPO T JOIN CULTIVO C ON "
    "C.ID_CULTIVO = T.ID_CULTIVO LEFT JOIN MODELO M ON "
    "M.ID_MODELO = T.ID_MODELO LEFT JOIN SISTEMA S ON S.ID_SISTEMA = T.ID_SISTEMA";

}  // namespace

const std::string kCropTypeSql = std::string(kCropColumns) + " WHERE T.ID_TIPO = ?";

CropType cropType(const Statement& s) {
    CropType r;
    r.name = s.text(0);
    r.edition = s.text(4);
    r.complete = !s.isNull(5) && !s.isNull(1) && !s.isNull(2) && !s.isNull(3);
    if (r.complete) {
        model::CropParams& c = r.params;
        c.prmax = s.real(1);
        c.tumax = s.real(2);
        c.tumin = s.real(3);
        c.zr0 = std::min(s.real(6), c.prmax);  // an editor may have made the roots shallower
        c.gddTotal = s.real(7);
        c.xRoot = s.real(8);
        c.pTable = s.real(9);
        c.xNoIrrigation = s.real(10);
        const std::string thermal = s.text(11);
        c.thermal = thermal == "DP"   ? model::ThermalTime::PDays
                    : thermal == "DC" ? model::ThermalTime::CalendarDays
                                      : model::ThermalTime::DegreeDays;
        c.minSeasonDays = static_cast<int>(s.integer(12));
        c.maxSeasonDays = static_cast<int>(s.integer(13));
        r.minNetDepthMm = s.isNull(14) ? 0.0 : s.real(14);
        c.xRootStart = s.real(16);
        c.tableDays = static_cast<int>(s.integer(17));
        // Drip works on its wetted fraction and interval; other systems wet the whole field.
        r.dripIntervalDays = s.isNull(19) ? 0 : static_cast<int>(s.integer(19));
        r.wettedFraction = r.dripIntervalDays > 0 ? s.real(18) / 100.0 : 1.0;
    }
    return r;
}

void checkCropType(CropType& t) {
    t.invalid.clear();
    if (t.complete) {
        try {
            model::validate(t.params);
        } catch (const std::invalid_argument& e) {
            t.invalid = e.what();
        }
    }
}

namespace {

void loadTypes(Connection& db, PlanCache::Generation& g) {
    std::unordered_map<std::string, std::vector<model::KcPoint>> kc;
    std::unordered_map<std::string, std::vector<model::Stage>> stages;
    {
        auto s = db.cached("SELECT ID_MODELO, X, KC FROM MODELO_KC ORDER BY ID_MODELO, X");
        while (s->step()) {
            kc[s->text(0)].push_back({s->real(1), s->real(2)});
        }
    }
    {
        auto s = db.cached(
            "SELECT ID_MODELO, GDD_INICIO, NOMBRE FROM MODELO_ETAPA ORDER BY ID_MODELO, "
            "GDD_INICIO");
        while (s->step()) {
            stages[s->text(0)].push_back({s->real(1), s->text(2)});
        }
    }
    auto s = db.cached(kCropColumns);
    while (s->step()) {
        CropType r = cropType(*s);
        if (r.complete) {
            const std::string model = s->text(5);
            if (auto it = kc.find(model); it != kc.end()) {
                r.params.kc = it->second;
            }
            if (auto it = stages.find(model); it != stages.end()) {
                r.params.stages = it->second;
            }
        }
        checkCropType(r);
        g.types.emplace(s->text(15), std::move(r));
    }
}

void loadStations(Connection& db, PlanCache::Generation& g) {
    auto s = db.cached("SELECT ID_ESTACION, NOMBRE, LATITUD FROM ESTACION");
    while (s->step()) {
        const int id = static_cast<int>(s->integer(0));
        g.stations.emplace(id, StationRecord{id, s->text(1), s->optReal(2)});
    }
}

std::shared_ptr<const StationWeather> loadWeather(Connection& db, int station,
                                                  std::optional<double> latitude) {
    auto w = std::make_shared<StationWeather>();
    w->latitude = latitude;
    // The record's ends first (two lookups of the key), so that its days are laid out once.
    auto range = db.cached(
        "SELECT (SELECT MIN(FECHA) FROM CLIMA WHERE ID_ESTACION = ?1), (SELECT MAX(FECHA) FROM "
        "CLIMA WHERE ID_ESTACION = ?1)");
    range->bind(1, station);
    if (!range->step() || range->isNull(0)) {
        return w;
    }
    w->first = static_cast<int>(range->integer(0));
    const auto n = static_cast<std::size_t>(range->integer(1) - range->integer(0) + 1);
    w->days.resize(n);
    w->presentBefore.assign(n + 1, 0);
    w->modelledBefore.assign(n + 1, 0);
    // One pass over the rows, in the key's order: a day without a row, or with a value missing,
    // is left as it is (zeros, not present).
    std::vector<std::uint8_t> state(n, 0);  // 1 present, 3 present and modelled
    auto s = db.cached(
        "SELECT FECHA, TMAX10, TMIN10, PRECIP10, MODELADO FROM CLIMA WHERE ID_ESTACION = ? "
        "ORDER BY FECHA");
    s->bind(1, station);
    while (s->step()) {
        const auto i = static_cast<std::size_t>(s->integer(0) - w->first);
        if (i >= n || s->isNull(1) || s->isNull(2) || s->isNull(3)) {
            continue;  // i >= n: a row committed after the ends were read
        }
        w->days[i] =
            model::DayWeather{s->integer(1) / 10.0, s->integer(2) / 10.0, s->integer(3) / 10.0};
        state[i] = s->integer(4) != 0 ? 3 : 1;
    }
    for (std::size_t i = 0; i < n; ++i) {
        w->presentBefore[i + 1] = w->presentBefore[i] + (state[i] & 1);
        w->modelledBefore[i + 1] = w->modelledBefore[i] + (state[i] >> 1);
    }
    const int last = w->first + static_cast<int>(n) - 1;
    for (int y = civilFromSerial(w->first).year; y <= civilFromSerial(last).year; ++y) {
        const int from = serialFromCivil(y, 1, 1);
        const int to = serialFromCivil(y, 12, 31);
        if (w->presentIn(w->index(from), w->index(to) + 1) == to - from + 1) {
            w->completeYears.push_back(y);
        }
    }
    if (latitude) {
        model::deriveWeatherTerms(*latitude, w->first, w->days);
    }
    return w;
}

// The store's count of weather writes (see Generation::weatherWrites).
std::int64_t weatherWrites(Connection& db) {
    auto s = db.cached("SELECT VALOR FROM METADATOS WHERE CLAVE = 'cambios_clima'");
    return s->step() && !s->isNull(0) ? s->integer(0) : -1;
}

// The weather an older generation read, and the means and averaged days made of it, handed on to
// a new one when no weather was written in between: a catalogue write that leaves CLIMA alone
// costs no station a reload. The days' derived terms (and the averaged days') depend on the
// station's latitude, so a station whose latitude changed is read again. A weather write that
// comes while this runs moves the count the next generation reads, which then drops it all.
void keepWeather(PlanCache::Generation& old, PlanCache::Generation& g) {
    if (g.weatherWrites < 0 || old.weatherWrites != g.weatherWrites) {
        return;
    }
    const auto sameLatitude = [&](int id) {
        const auto a = old.stations.find(id);
        const auto b = g.stations.find(id);
        return a != old.stations.end() && b != g.stations.end() &&
               a->second.latitude == b->second.latitude;
    };
    std::lock_guard lock(old.mutex);  // g is not shared yet
    for (const auto& [id, w] : old.weather) {
        if (sameLatitude(id)) {
            g.weather.emplace(id, w);
        }
    }
    g.means = old.means;
    // Only the averaged days of the latest calendar year asked for: last year's are not asked
    // again, and a server that runs for years would otherwise keep every year's.
    int latestYear = 0;
    for (const auto& [key, a] : old.averaged) {
        latestYear = std::max(latestYear, std::get<2>(key));
    }
    for (const auto& [key, a] : old.averaged) {
        if (std::get<2>(key) == latestYear && sameLatitude(std::get<0>(key))) {
            g.averaged.emplace(key, a);
        }
    }
}

}  // namespace

PlanCache::Generation* PlanCache::current(Connection& db) {
    const std::uint64_t number = db.generation();
    auto& held = db.leaseHeld();
    // Generations only grow: a request that saw an older one is served the newer copy, which
    // is as if it had started a moment later.
    if (!held.empty()) {
        auto* g = static_cast<Generation*>(held.back().get());
        if (g->number >= number) {
            return g;
        }
    }
    // A newer one within the lease (it wrote): the older stays held too, since the request may
    // still be reading it.
    held.push_back(latest(db, number));
    return static_cast<Generation*>(held.back().get());
}

std::shared_ptr<PlanCache::Generation> PlanCache::latest(Connection& db, std::uint64_t number) {
    if (auto g = m_current.load(std::memory_order_acquire); g && g->number >= number) {
        return g;
    }
    std::lock_guard lock(m_loadMutex);
    if (auto g = m_current.load(std::memory_order_acquire); g && g->number >= number) {
        return g;  // another request loaded it meanwhile
    }
    auto g = std::make_shared<Generation>();
    g->number = number;
    // The count first: a weather write after it moves it again for the next generation.
    g->weatherWrites = weatherWrites(db);
    loadTypes(db, *g);
    loadStations(db, *g);
    if (const auto old = m_current.load(std::memory_order_acquire)) {
        keepWeather(*old, *g);
    }
    m_current.store(g, std::memory_order_release);
    return g;
}

bool PlanCache::ready(std::uint64_t generation, int station, std::string_view scenario) const {
    const std::shared_ptr<Generation> g = m_current.load(std::memory_order_acquire);
    if (!g || g->number != generation) {
        return false;
    }
    std::lock_guard lock(g->mutex);
    if (g->weather.count(station) == 0) {
        return false;
    }
    return scenario.empty() || g->scenarios.count({std::string(scenario), station}) != 0;
}

PlanCache* planCache(Connection& db) {
    return db.owner() != nullptr ? &db.owner()->attachment<PlanCache>() : nullptr;
}

std::shared_ptr<const StationWeather> stationWeather(Connection& db, PlanCache::Generation& g,
                                                     int station) {
    {
        std::lock_guard lock(g.mutex);
        if (auto it = g.weather.find(station); it != g.weather.end()) {
            return it->second;
        }
    }
    const auto st = g.stations.find(station);
    const std::optional<double> latitude =
        st != g.stations.end() ? st->second.latitude : std::nullopt;
    // Loaded outside the lock: two first requests for one station may both read it, and the
    // second copy is simply dropped.
    auto w = loadWeather(db, station, latitude);
    std::lock_guard lock(g.mutex);
    return g.weather.emplace(station, std::move(w)).first->second;
}

}  // namespace server
