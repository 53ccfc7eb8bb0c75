/*
 * Builds the daily weather of a climate scenario at a station: the station's mean calendar over
 * the baseline years, shifted by twelve monthly changes read for the region that holds the
 * station. scenarioWeather gets the costly part from buildSetup, shares it through the cache's
 * current generation under that generation's mutex, and adds the sowing day of the request. The
 * ScenarioWeather it returns then yields a season by copying slices of two prepared years, or day
 * by day when there are none. loadScenarioSeeds fills the scenario, region and change tables that
 * the other functions read, and its checks give them the complete months and closed polygons they
 * count on.
 */
#include "server/plan/scenarios.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

#include "server/base/csv.h"
#include "server/plan/errors.h"
#include "server/plan/plancache.h"
#include "server/plan/tablefields.h"
#include "text/utf8.h"

namespace server {

namespace {

// Outside input shown in a message: cut and stripped of control characters.
std::string shown(const std::string& s) {
    std::string out;
    for (const char c : s.substr(0, 40)) {
        // The cast keeps the bytes of accented UTF-8 letters: where char is signed they are
        // negative and would compare as below 0x20.
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    }
    return "'" + out + (s.size() > 40 ? "...'" : "'");
}

// snprintf writes the minus sign by itself, so only the plus is added here: 1.42 with "%.2f" gives
// "+1.42", -3.5 with "%.1f" gives "-3.5", and zero counts as positive.
std::string signedText(double v, const char* f) {
    char buf[32];
    std::snprintf(buf, sizeof buf, f, v);
    std::string out = v >= 0 ? "+" : "";
    out += buf;
    return out;
}

// The columns are read by position into Scenario's members, in the same order as in listScenarios:
// a column added to one query must be added to the other and to both initialisers.
std::optional<Scenario> findScenario(Connection& db, const std::string& key) {
    auto s = db.cached(
        "SELECT CLAVE, NOMBRE, PERIODO_INICIO, PERIODO_FIN, ANIO, CALENTAMIENTO_GLOBAL FROM "
        "ESCENARIO WHERE CLAVE = ?");
    s->bind(1, key);
    if (!s->step()) {
        return std::nullopt;
    }
    return Scenario{s->text(0),
                    s->text(1),
                    static_cast<int>(s->integer(2)),
                    static_cast<int>(s->integer(3)),
                    static_cast<int>(s->integer(4)),
                    s->real(5)};
}

// Serves the refusal of an unknown key, so the message lists what the client could have sent, in
// catalogue order.
std::string knownKeys(Connection& db) {
    std::string out;
    for (const auto& sc : listScenarios(db)) {
        out += (out.empty() ? "" : ", ") + sc.key;
    }
    return out;
}

// "+1.42 C" when every month has the same change, "+0.90 a +1.42 C" otherwise.
std::string changeText(const std::array<MonthlyChange, 12>& c, double MonthlyChange::*member,
                       const char* format, const char* unit) {
    // The pointer to member lets one scan serve tmax, tmin and precipPercent. Rain changes running
    // from -12.5 to 8 come out as "-12.5 a +8.0 %"; the unit carries its own leading space and is
    // written once, after the upper end.
    double lo = c[0].*member;
    double hi = lo;
    for (const auto& m : c) {
        lo = std::min(lo, m.*member);
        hi = std::max(hi, m.*member);
    }
    if (lo == hi) {
        return signedText(lo, format) + unit;
    }
    return signedText(lo, format) + " a " + signedText(hi, format) + unit;
}

// from_chars ignores the locale, so the decimal sign is a point on any machine. The whole cell
// must be consumed, which refuses "12abc" and "1,5"; isfinite is needed because from_chars reads
// "inf" and "nan" as numbers.
double number(const CsvTable& t, const CsvRow& r, const char* col) {
    const std::string& s = r[t.column(col)];
    double v = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size() || !std::isfinite(v)) {
        throw std::runtime_error(t.path() + ": " + col + " no es un número: '" + s + "'");
    }
    return v;
}

int wholeNumber(const CsvTable& t, const CsvRow& r, const char* col) {
    const double v = number(t, r, col);
    // "2050.0" passes as 2050 and "2050.5" is refused. The limit of 1e6 keeps the cast to int
    // within range, since converting a larger double than int can hold is undefined.
    if (v != std::trunc(v) || std::abs(v) > 1e6) {
        throw std::runtime_error(t.path() + ": " + col + " no es un entero: '" + r[t.column(col)] +
                                 "'");
    }
    return static_cast<int>(v);
}

}  // namespace

std::vector<Scenario> listScenarios(Connection& db) {
    std::vector<Scenario> out;
    // CLAVE breaks ties between equal ORDEN values, so the list comes out in the same order each
    // time.
    auto s = db.prepare(
        "SELECT CLAVE, NOMBRE, PERIODO_INICIO, PERIODO_FIN, ANIO, CALENTAMIENTO_GLOBAL FROM "
        "ESCENARIO ORDER BY ORDEN, CLAVE");
    while (s.step()) {
        out.push_back(Scenario{s.text(0), s.text(1), static_cast<int>(s.integer(2)),
                               static_cast<int>(s.integer(3)), static_cast<int>(s.integer(4)),
                               s.real(5)});
    }
    return out;
}

std::vector<values::FieldDef> scenarioFields() {
    using FT = values::FieldType;
    // The widths of 20 and 60 are the limits loadScenarioSeeds puts on a key and a name; 9 fits
    // two four-digit years and a hyphen, as in "2041-2060". The order is that of the cells in
    // scenarioCatalogue.
    return {requiredField("CLAVE", FT::String, 20), requiredField("NOMBRE", FT::String, 60),
            requiredField("ANIO", FT::Integer), requiredField("PERIODO", FT::String, 9)};
}

values::Packet scenarioCatalogue(Connection& db) {
    values::Packet out;
    out.fields = scenarioFields();
    for (const auto& sc : listScenarios(db)) {
        // Cells match the fields by position. The year is given as a 32-bit integer for the
        // Integer field, while the period is joined into one text.
        out.rows.push_back(
            values::Row{{sc.key, sc.name, std::int32_t{sc.year},
                         std::to_string(sc.firstYear) + "-" + std::to_string(sc.lastYear)},
                        values::RowState::Unmodified,
                        {}});
    }
    return out;
}

model::DayWeather applyChange(const model::DayWeather& day, const MonthlyChange& change) {
    // Temperatures shift by degrees and rain scales by percent: 10 mm with a change of -20 becomes
    // 8 mm. The floor of 0 stops a change below -100 from giving negative rain.
    return model::DayWeather{day.tmax + change.tmax, day.tmin + change.tmin,
                             std::max(0.0, day.precip * (1.0 + change.precipPercent / 100.0))};
}

std::string regionOf(Connection& db, double latitude, double longitude) {
    auto s =
        db.prepare("SELECT REGION, LONGITUD, LATITUD FROM REGION_VERTICE ORDER BY REGION, ORDEN");
    std::map<std::string, std::vector<std::pair<double, double>>> polygons;
    std::vector<std::string> order;
    while (s.step()) {
        auto& p = polygons[s.text(0)];
        // A region enters the list at its first vertex, so each polygon looked at below has at
        // least one point and p.size() - 1 cannot wrap around.
        if (p.empty()) {
            order.push_back(s.text(0));
        }
        p.emplace_back(s.real(1), s.real(2));
    }
    // The first polygon that holds the point wins, so where two overlap the query's order by
    // REGION decides.
    for (const auto& name : order) {
        // Even-odd ray casting on (longitude, latitude): the regions are small enough that the
        // polygon's straight edges in degrees are the regions' own definition.
        const auto& p = polygons[name];
        bool inside = false;
        // j trails i and starts at the last vertex, which makes the closing edge part of the walk
        // without the first vertex being repeated in the table.
        for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
            const auto [xi, yi] = p[i];
            const auto [xj, yj] = p[j];
            // An edge counts when its ends lie on different sides of the latitude and it crosses
            // that latitude east of the point. For the edge (0,0)-(10,10) and latitude 4 the
            // crossing is at longitude 4: a point at 3 flips the flag, one at 5 does not. The
            // first test also skips horizontal edges, which keeps yj - yi from being zero, and
            // counts a vertex lying exactly on the latitude as being on one side only.
            if ((yi > latitude) != (yj > latitude) &&
                longitude < (xj - xi) * (latitude - yi) / (yj - yi) + xi) {
                inside = !inside;
            }
        }
        if (inside) {
            return name;
        }
    }
    // An empty name means outside all polygons; buildSetup turns it into a MethodError.
    return {};
}

// What a scenario plan at a station takes beyond its sowing date: the same for every request of
// one generation of the data, so it is read and built once per generation (the scenario's row, the
// station's region among the polygons, the twelve changes, the baseline's means and the notice).
struct ScenarioSetup {
    Scenario scenario;
    std::string region;
    // Indexed by month less one, January at 0.
    std::array<MonthlyChange, 12> changes{};
    std::shared_ptr<const CalendarMeans> baseline;
    std::string notice;
    // Index 0 holds the common year and 1 the leap year; null when the station has no latitude.
    std::shared_ptr<const ScenarioWeather::YearDays> yearDays;
};

namespace {

// Both ends of the period are allowed. It stands apart from buildSetup because a setup found in
// the cache may have been built for another sowing date, so scenarioWeather must run it again.
void checkSowing(const Scenario& sc, const CivilDate& sowing) {
    if (sowing.year < sc.firstYear || sowing.year > sc.lastYear) {
        throw MethodError("La fecha de siembra del escenario " + sc.name + " debe caer en " +
                          std::to_string(sc.firstYear) + "-" + std::to_string(sc.lastYear) +
                          " y su año es " + std::to_string(sowing.year));
    }
}

// Every check in the order a request meets them, the sowing date's among them.
std::shared_ptr<const ScenarioSetup> buildSetup(Connection& db, const StationInfo& station,
                                                const CivilDate& sowing, const std::string& key) {
    // A refusal leaves by exception, so scenarioWeather stores only setups that passed the whole
    // sequence; a failed request is worked out again the next time.
    const auto sc = findScenario(db, key);
    if (!sc) {
        throw MethodError("No existe el escenario climático " + shown(key) +
                          " (escenarios: " + knownKeys(db) + ")");
    }
    auto w = std::make_shared<ScenarioSetup>();
    w->scenario = *sc;
    checkSowing(*sc, sowing);
    auto ll = db.cached("SELECT LATITUD, LONGITUD FROM ESTACION WHERE ID_ESTACION = ?");
    ll->bind(1, station.id);
    if (!ll->step() || ll->isNull(0) || ll->isNull(1)) {
        throw MethodError("La estación " + station.name + " no tiene latitud y longitud");
    }
    w->region = regionOf(db, ll->real(0), ll->real(1));
    if (w->region.empty()) {
        throw MethodError("La estación " + station.name + " (" + std::to_string(station.id) +
                          ") está fuera de las regiones de los escenarios climáticos");
    }
    auto d = db.cached(
        "SELECT MES, DTMAX, DTMIN, DPRECIP FROM ESCENARIO_DELTA WHERE CLAVE = ? AND REGION = ?");
    d->bind(1, sc->key).bind(2, w->region);
    int months = 0;
    while (d->step()) {
        const auto m = static_cast<std::size_t>(d->integer(0) - 1);
        // MES 1 goes to index 0. at() guards the array: a MES of 0 becomes a huge unsigned index
        // and throws instead of writing outside it.
        w->changes.at(m) = MonthlyChange{d->real(1), d->real(2), d->real(3)};
        ++months;
    }
    // Counting rows is enough because loadScenarioSeeds refuses a repeated month. Without this
    // check a month lacking its row would keep the zeros of the initialiser and pass for an
    // unchanged climate.
    if (months != 12) {
        throw MethodError("El escenario " + sc->name +
                          " no tiene los cambios de los 12 meses de la "
                          "región " +
                          w->region);
    }
    std::vector<int> years;
    for (const int y :
         lastCompleteYears(db, station.id, kBaselineLast + 1, kBaselineLast - kBaselineFirst + 1)) {
        // Asking for a number of complete years can reach back before the baseline when some of
        // its years are incomplete. Those older years are dropped, so a station with gaps is
        // averaged over fewer years, one at the least.
        if (y >= kBaselineFirst) {
            years.push_back(y);
        }
    }
    if (years.empty()) {
        throw MethodError("La estación " + station.name + " (" + std::to_string(station.id) +
                          ") no tiene ningún año completo de clima en " +
                          std::to_string(kBaselineFirst) + "-" + std::to_string(kBaselineLast) +
                          ", la línea base de los escenarios");
    }
    w->baseline = calendarMeans(db, station.id, years);
    const CalendarMeans* base = w->baseline.get();
    const std::string origin = base->observed
                                   ? (base->modelled ? "observado y modelado" : "observado")
                                   : "modelado de normales OMM, no observado";
    // The years come newest first, so back() to front() prints the oldest and then the newest; the
    // filter above keeps that order.
    w->notice = "Clima: escenario " + sc->name + " (región " + w->region + "), promedio " +
                std::to_string(years.back()) + "-" + std::to_string(years.front()) + " " + origin +
                ", Tmax " + changeText(w->changes, &MonthlyChange::tmax, "%.2f", " °C") +
                ", Tmin " + changeText(w->changes, &MonthlyChange::tmin, "%.2f", " °C") +
                ", lluvia " + changeText(w->changes, &MonthlyChange::precipPercent, "%.1f", " %") +
                ".";
    // deriveWeatherTerms needs the latitude. Without one yearDays stays null and season builds its
    // days singly.
    if (station.latitude) {
        // A day's weather depends on its date alone, its derived terms on its day of the year:
        // any common year and any leap year give every season's days.
        ScenarioWeather days;
        // The changes and the baseline are the only members day() reads, so this partly filled
        // object can already produce days.
        days.changes = w->changes;
        days.baseline = w->baseline;
        auto years = std::make_shared<ScenarioWeather::YearDays>();
        for (const int leap : {0, 1}) {
            // The slot must agree with season, which picks index 1 for leap years: 2000 goes to 1
            // and 2001 to 0.
            const int year = leap != 0 ? 2000 : 2001;
            auto& v = (*years)[static_cast<std::size_t>(leap)];
            // The walk ends when nextDay passes into the following year, leaving 365 or 366
            // entries with day of year k at index k - 1, the position season computes.
            for (CivilDate c{year, 1, 1}; c.year == year; c = nextDay(c)) {
                v.push_back(days.day(c));
            }
            model::deriveWeatherTerms(*station.latitude, serialFromCivil(year, 1, 1), v);
        }
        w->yearDays = std::move(years);
    }
    return w;
}

}  // namespace

ScenarioWeather scenarioWeather(Connection& db, const StationInfo& station, const CivilDate& sowing,
                                const std::string& key) {
    // An empty key is a missing parameter and so a BadRequest; a key that names no scenario is a
    // MethodError from buildSetup.
    if (key.empty()) {
        throw BadRequest("Falta el escenario climático (escenario vacío): elija un escenario");
    }
    PlanCache* cache = planCache(db);
    // Without a cache g stays null, and the setup is built for this request alone.
    PlanCache::Generation* g = cache != nullptr ? cache->current(db) : nullptr;
    std::shared_ptr<const ScenarioSetup> setup;
    if (g) {
        // The lock covers the lookup only: the copied shared_ptr keeps the setup alive after it is
        // released.
        std::lock_guard lock(g->mutex);
        if (auto it = g->scenarios.find({key, station.id}); it != g->scenarios.end()) {
            setup = it->second;
        }
    }
    if (setup) {
        checkSowing(setup->scenario, sowing);  // the one check that depends on the request
    } else {
        // Built with the mutex free, so the database reads do not hold up other requests. Two
        // requests may then build the same setup at once; emplace keeps the first stored and the
        // other request goes on with its own.
        setup = buildSetup(db, station, sowing, key);
        if (g) {
            std::lock_guard lock(g->mutex);
            g->scenarios.emplace(std::make_pair(key, station.id), setup);
        }
    }
    // The setup is shared and const, so the request gets its own object: the baseline and the
    // prepared years are shared by pointer, the rest is copied, and the sowing day is added.
    ScenarioWeather w;
    w.scenario = setup->scenario;
    w.region = setup->region;
    w.changes = setup->changes;
    w.baseline = setup->baseline;
    w.notice = setup->notice;
    w.yearDays = setup->yearDays;
    w.sowingDay = serialFromCivil(sowing.year, sowing.month, sowing.day);
    return w;
}

model::DayWeather ScenarioWeather::day(CivilDate c) const {
    const MonthlyChange& change = changes[static_cast<std::size_t>(c.month - 1)];
    // The month's rain is scaled before its effective part is taken, as the baseline's.
    model::DayWeather w =
        averagedDay(*baseline, c.month, c.day, std::max(0.0, 1.0 + change.precipPercent / 100.0));
    // The temperature changes are plain shifts of the averaged day, whereas the rain change had to
    // go into averagedDay as a factor: -20 percent is passed as 0.8.
    w.tmax += change.tmax;
    w.tmin += change.tmin;
    return w;
}

std::vector<model::DayWeather> ScenarioWeather::season(int n) const {
    std::vector<model::DayWeather> out;
    // A zero or negative n gives an empty season.
    const auto want = static_cast<std::size_t>(std::max(0, n));
    out.reserve(want);
    if (yearDays) {
        // The rest of the sowing year, then whole years, each from its own kind of year.
        int year = civilFromSerial(sowingDay).year;
        auto at = static_cast<std::size_t>(dayOfYear(sowingDay) - 1);
        while (out.size() < want) {
            const auto& days = (*yearDays)[isLeap(year) ? 1 : 0];
            // Takes what is left of this year or of the request, whichever is less. Sowing on 1
            // October 2050 for 150 days starts at index 273: the common year gives 365 - 273 = 92
            // days, and 2051 gives the other 58 from index 0. Since at stays below the year's
            // length, each pass adds at least one day and the loop ends.
            const std::size_t take = std::min(want - out.size(), days.size() - at);
            const auto from = days.begin() + static_cast<std::ptrdiff_t>(at);
            out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(take));
            ++year;
            at = 0;
        }
        return out;
    }
    // The same dates built one at a time, with the calendar itself stepping over year ends and 29
    // February.
    CivilDate c = civilFromSerial(sowingDay);
    for (int i = 0; i < n; ++i, c = nextDay(c)) {
        out.push_back(day(c));
    }
    return out;
}

// The order of the three files matters: the keys and regions gathered from the first two are what
// the changes in the third are checked against. Rows are inserted as they are read and no
// transaction is opened here, so undoing the earlier ones after a throw is up to the caller.
void loadScenarioSeeds(Connection& db, const std::string& seedDir) {
    const CsvTable sc(seedDir + "/escenarios.csv");
    std::set<std::string> keys;
    auto ins = db.prepare(
        "INSERT INTO ESCENARIO (CLAVE, NOMBRE, ORDEN, PERIODO_INICIO, PERIODO_FIN, ANIO, "
        "CALENTAMIENTO_GLOBAL, FUENTE) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (const auto& r : sc.rows()) {
        const std::string& key = r[sc.column("CLAVE")];
        const std::string& name = r[sc.column("NOMBRE")];
        const int first = wholeNumber(sc, r, "PERIODO_INICIO");
        const int last = wholeNumber(sc, r, "PERIODO_FIN");
        const int year = wholeNumber(sc, r, "ANIO");
        // insert comes last, so a key is recorded only once its length has passed, and its second
        // result tells a repeated key. The length is counted in bytes here, but in characters for
        // the name, where an accented letter takes two bytes.
        if (key.empty() || key.size() > 20 || !keys.insert(key).second) {
            throw std::runtime_error(sc.path() +
                                     ": clave vacía, repetida o de más de 20 "
                                     "caracteres: '" +
                                     key + "'");
        }
        if (name.empty() || text::utf8Length(name) > 60) {
            throw std::runtime_error(sc.path() + ": el nombre '" + name +
                                     "' está vacío o excede 60 caracteres");
        }
        // A period in order holds at least one year, so checkSowing has some sowing date to accept
        // for each scenario loaded.
        if (!(first >= 1900 && first <= last && year >= first && year <= last)) {
            throw std::runtime_error(sc.path() + ": el periodo " + std::to_string(first) + "-" +
                                     std::to_string(last) + " o el año " + std::to_string(year) +
                                     " de " + key + " no es válido");
        }
        if (r[sc.column("FUENTE")].empty()) {
            throw std::runtime_error(sc.path() + ": " + key + " no tiene fuente");
        }
        ins.bind(1, key)
            .bind(2, name)
            .bind(3, wholeNumber(sc, r, "ORDEN"))
            .bind(4, first)
            .bind(5, last)
            .bind(6, year)
            .bind(7, number(sc, r, "CALENTAMIENTO_GLOBAL"))
            .bind(8, r[sc.column("FUENTE")])
            .run();
        // One prepared statement serves the whole file, so it is reset before the next row is
        // bound.
        ins.reset();
    }

    const CsvTable rg(seedDir + "/regiones_ar6.csv");
    std::map<std::string, int> vertices;
    auto iv = db.prepare(
        "INSERT INTO REGION_VERTICE (REGION, NOMBRE, ORDEN, LONGITUD, LATITUD) VALUES (?, ?, ?, ?, "
        "?)");
    for (const auto& r : rg.rows()) {
        const double lon = number(rg, r, "LONGITUD");
        const double lat = number(rg, r, "LATITUD");
        // number has already refused NaN, which would pass both comparisons unnoticed.
        if (std::abs(lon) > 180 || std::abs(lat) > 90) {
            throw std::runtime_error(rg.path() + ": vértice fuera del globo");
        }
        vertices[r[rg.column("REGION")]] += 1;
        iv.bind(1, r[rg.column("REGION")])
            .bind(2, r[rg.column("NOMBRE")])
            .bind(3, wholeNumber(rg, r, "ORDEN"))
            .bind(4, lon)
            .bind(5, lat)
            .run();
        iv.reset();
    }
    // Counted after the loop because a region's vertices are complete only when the file ends.
    // Fewer than three enclose no area, and regionOf could never place a station there.
    for (const auto& [region, n] : vertices) {
        if (n < 3) {
            throw std::runtime_error(rg.path() + ": la región " + region +
                                     " tiene menos de 3 vértices");
        }
    }

    const CsvTable dt(seedDir + "/escenario_deltas.csv");
    std::map<std::pair<std::string, std::string>, std::set<int>> months;
    auto id = db.prepare(
        "INSERT INTO ESCENARIO_DELTA (CLAVE, REGION, MES, DTMAX, DTMIN, DPRECIP, FUENTE) VALUES "
        "(?, ?, ?, ?, ?, ?, ?)");
    for (const auto& r : dt.rows()) {
        const std::string& key = r[dt.column("CLAVE")];
        const std::string& region = r[dt.column("REGION")];
        const int month = wholeNumber(dt, r, "MES");
        const double dtmax = number(dt, r, "DTMAX");
        const double dtmin = number(dt, r, "DTMIN");
        const double dp = number(dt, r, "DPRECIP");
        if (!keys.count(key) || !vertices.count(region)) {
            throw std::runtime_error(dt.path() + ": escenario '" + key + "' o región '" + region +
                                     "' desconocidos");
        }
        // The range is tested before the insert, so each set holds only months 1 to 12 without
        // repeats, and a size of 12 means the whole year.
        if (month < 1 || month > 12 || !months[{key, region}].insert(month).second) {
            throw std::runtime_error(dt.path() + ": mes " + std::to_string(month) +
                                     " no válido o repetido en " + key + " " + region);
        }
        // Plausible bounds: a change outside them is a typing error in the seed, not a climate.
        if (std::abs(dtmax) > 10 || std::abs(dtmin) > 10 || dp <= -100 || dp > 200) {
            throw std::runtime_error(dt.path() + ": cambio fuera de rango en " + key + " " +
                                     region + " mes " + std::to_string(month));
        }
        if (r[dt.column("FUENTE")].empty()) {
            throw std::runtime_error(dt.path() + ": " + key + " " + region + " sin fuente");
        }
        id.bind(1, key)
            .bind(2, region)
            .bind(3, month)
            .bind(4, dtmax)
            .bind(5, dtmin)
            .bind(6, dp)
            .bind(7, r[dt.column("FUENTE")])
            .run();
        id.reset();
    }
    for (const auto& key : keys) {
        for (const auto& [region, n] : vertices) {
            // Each scenario is paired with each region, including pairs the file never mentions:
            // operator[] makes an empty set for those, whose size of 0 fails here. This lets
            // buildSetup find its twelve rows whichever region a station falls in.
            if (months[{key, region}].size() != 12) {
                throw std::runtime_error(dt.path() + ": el escenario " + key +
                                         " no tiene los 12 meses de la región " + region);
            }
        }
    }
}

}  // namespace server
