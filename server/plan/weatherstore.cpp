#include "server/plan/weatherstore.h"

#include <algorithm>

#include "server/base/calendar.h"
#include "server/plan/plancache.h"

namespace server {

namespace {

std::optional<model::DayWeather> readDay(const Statement& s) {
    if (s.isNull(1) || s.isNull(2) || s.isNull(3)) {
        return std::nullopt;
    }
    return model::DayWeather{s.integer(1) / 10.0, s.integer(2) / 10.0, s.integer(3) / 10.0};
}

constexpr const char* kDays =
    "SELECT FECHA, TMAX10, TMIN10, PRECIP10, MODELADO FROM CLIMA "
    "WHERE ID_ESTACION = ? AND FECHA BETWEEN ? AND ? ORDER BY FECHA";

}  // namespace

std::optional<StationInfo> findStation(Connection& db, int id) {
    if (PlanCache* cache = planCache(db)) {
        const auto g = cache->current(db);
        const auto it = g->stations.find(id);
        if (it == g->stations.end()) {
            return std::nullopt;
        }
        return StationInfo{id, it->second.name, it->second.latitude};
    }
    auto s = db.cached("SELECT NOMBRE, LATITUD FROM ESTACION WHERE ID_ESTACION = ?");
    s->bind(1, id);
    if (!s->step()) {
        return std::nullopt;
    }
    return StationInfo{id, s->text(0), s->optReal(1)};
}

namespace {

std::shared_ptr<const StationWeather> cachedWeather(Connection& db, int station) {
    PlanCache* cache = planCache(db);
    if (cache == nullptr) {
        return nullptr;
    }
    return stationWeather(db, *cache->current(db), station);
}

// A cached day as the table holds it: the day's own values, without the derived terms.
model::DayWeather stored(const model::DayWeather& d) {
    return model::DayWeather{d.tmax, d.tmin, d.precip};
}

}  // namespace

Series loadSeries(Connection& db, int station, int from, int to) {
    Series out;
    out.first = from;
    out.days.resize(static_cast<std::size_t>(to - from) + 1);
    if (const auto w = cachedWeather(db, station)) {
        for (int d = from; d <= to; ++d) {
            const int i = w->index(d);
            if (w->present(i)) {
                out.days[static_cast<std::size_t>(d - from)] =
                    stored(w->days[static_cast<std::size_t>(i)]);
                (w->modelled(i) ? out.modelledDays : out.observedDays) += 1;
            }
        }
        return out;
    }
    auto s = db.cached(kDays);
    s->bind(1, station).bind(2, from).bind(3, to);
    while (s->step()) {
        const auto day = readDay(*s);
        out.days[static_cast<std::size_t>(s->integer(0) - from)] = day;
        if (day) {
            (s->integer(4) != 0 ? out.modelledDays : out.observedDays) += 1;
        }
    }
    return out;
}

SeasonWeather seasonWeather(Connection& db, int station, int from, int to) {
    SeasonWeather out;
    const auto w = cachedWeather(db, station);
    if (!w) {
        const Series series = loadSeries(db, station, from, to);
        auto days = std::make_shared<std::vector<model::DayWeather>>();
        days->reserve(series.days.size());
        for (const auto& day : series.days) {
            if (!day) {
                break;
            }
            days->push_back(*day);
        }
        out.days = *days;
        out.holder = std::move(days);
        out.modelledDays = series.modelledDays;
        out.observedDays = series.observedDays;
        return out;
    }
    const int a = w->index(from);
    const int b = w->index(to) + 1;
    const int present = w->presentIn(a, b);
    out.modelledDays = w->modelledIn(a, b);
    out.observedDays = present - out.modelledDays;
    // The span runs while its days are all present: up to the first one lacking (the first day
    // itself when it lies outside the record).
    int end = a;
    if (a >= 0 && a < w->size()) {
        const int whole = std::min(b, w->size());
        if (w->presentIn(a, whole) == whole - a) {
            end = whole;
        } else {
            while (end < whole && w->present(end)) {
                ++end;
            }
        }
    }
    if (end > a) {
        out.days = std::span(w->days).subspan(static_cast<std::size_t>(a),
                                              static_cast<std::size_t>(end - a));
    }
    out.holder = w;
    return out;
}

std::vector<int> lastCompleteYears(Connection& db, int station, int beforeYear, int n) {
    std::vector<int> years;
    if (const auto w = cachedWeather(db, station)) {
        for (auto y = w->completeYears.rbegin();
             y != w->completeYears.rend() && static_cast<int>(years.size()) < n; ++y) {
            if (*y < beforeYear) {
                years.push_back(*y);
            }
        }
        return years;
    }
    // Two lookups at the ends of the station's key range, not a scan of its days.
    auto range = db.cached(
        "SELECT (SELECT MIN(FECHA) FROM CLIMA WHERE ID_ESTACION = ?1), (SELECT MAX(FECHA) FROM "
        "CLIMA WHERE ID_ESTACION = ?1)");
    range->bind(1, station);
    if (!range->step() || range->isNull(0)) {
        return years;
    }
    const int firstYear = civilFromSerial(static_cast<int>(range->integer(0))).year;
    const int lastYear =
        std::min(beforeYear - 1, civilFromSerial(static_cast<int>(range->integer(1))).year);
    auto count = db.cached(
        "SELECT COUNT(*) FROM CLIMA WHERE ID_ESTACION = ? AND FECHA BETWEEN ? AND ? AND "
        "TMAX10 IS NOT NULL AND TMIN10 IS NOT NULL AND PRECIP10 IS NOT NULL");
    for (int y = lastYear; y >= firstYear && static_cast<int>(years.size()) < n; --y) {
        const int from = serialFromCivil(y, 1, 1);
        const int to = serialFromCivil(y, 12, 31);
        count->bind(1, station).bind(2, from).bind(3, to);
        if (count->step() && count->integer(0) == to - from + 1) {
            years.push_back(y);
        }
        count->reset();
    }
    return years;
}

int calendarIndex(int month, int day) {
    return serialFromCivil(2000, month, day) - serialFromCivil(2000, 1, 1);
}

namespace {

// The same sums in the same order as from the table, so that both give the same bits.
void addDay(CalendarMeans& out, std::array<int, 366>& counts, int serial,
            const model::DayWeather& day, bool modelled) {
    const CivilDate c = civilFromSerial(serial);
    const auto i = static_cast<std::size_t>(calendarIndex(c.month, c.day));
    out.byDay[i].tmax += day.tmax;
    out.byDay[i].tmin += day.tmin;
    out.byDay[i].precip += day.precip;
    out.monthPrecip[static_cast<std::size_t>(c.month - 1)] += day.precip;
    counts[i] += 1;
    (modelled ? out.modelled : out.observed) = true;
}

CalendarMeans computeMeans(Connection& db, int station, const std::vector<int>& years,
                           const StationWeather* w);

}  // namespace

std::shared_ptr<const CalendarMeans> calendarMeans(Connection& db, int station,
                                                   const std::vector<int>& years) {
    PlanCache* cache = planCache(db);
    if (cache == nullptr) {
        return std::make_shared<const CalendarMeans>(computeMeans(db, station, years, nullptr));
    }
    const auto g = cache->current(db);
    const auto w = stationWeather(db, *g, station);
    auto key = std::make_pair(station, years);
    {
        std::lock_guard lock(g->mutex);
        if (auto it = g->means.find(key); it != g->means.end()) {
            return it->second;
        }
    }
    auto means = std::make_shared<const CalendarMeans>(computeMeans(db, station, years, w.get()));
    std::lock_guard lock(g->mutex);
    return g->means.emplace(std::move(key), std::move(means)).first->second;
}

namespace {

CalendarMeans computeMeans(Connection& db, int station, const std::vector<int>& years,
                           const StationWeather* w) {
    CalendarMeans out;
    std::array<int, 366> counts{};
    if (w != nullptr) {
        for (const int y : years) {
            for (int d = serialFromCivil(y, 1, 1); d <= serialFromCivil(y, 12, 31); ++d) {
                const int i = w->index(d);
                if (w->present(i)) {
                    addDay(out, counts, d, w->days[static_cast<std::size_t>(i)], w->modelled(i));
                }
            }
        }
    } else {
        auto s = db.cached(kDays);
        for (const int y : years) {
            s->bind(1, station)
                .bind(2, serialFromCivil(y, 1, 1))
                .bind(3, serialFromCivil(y, 12, 31));
            while (s->step()) {
                if (const auto day = readDay(*s)) {
                    addDay(out, counts, static_cast<int>(s->integer(0)), *day, s->integer(4) != 0);
                }
            }
            s->reset();
        }
    }
    for (std::size_t i = 0; i < out.byDay.size(); ++i) {
        if (counts[i] > 0) {
            out.byDay[i].tmax /= counts[i];
            out.byDay[i].tmin /= counts[i];
            out.byDay[i].precip /= counts[i];
        }
    }
    for (double& m : out.monthPrecip) {
        m = years.empty() ? 0.0 : m / static_cast<double>(years.size());
    }
    const auto feb29 = static_cast<std::size_t>(calendarIndex(2, 29));
    if (counts[feb29] == 0) {
        out.byDay[feb29] = out.byDay[feb29 - 1];
    }
    return out;
}

}  // namespace

double usdaScsEffectiveRain(double p) {
    if (p <= 0) {
        return 0.0;
    }
    return p <= 250.0 ? p * (125.0 - 0.2 * p) / 125.0 : 125.0 + 0.1 * p;
}

model::DayWeather averagedDay(const CalendarMeans& means, int month, int day, double rainFactor) {
    model::DayWeather w = means.byDay[static_cast<std::size_t>(calendarIndex(month, day))];
    const double total =
        std::max(0.0, means.monthPrecip[static_cast<std::size_t>(month - 1)] * rainFactor);
    // February's rain over its 28 days; a leap year's 29th takes the same daily share.
    const int days = month == 2 ? 28 : monthDays(2001, month);
    w.precip = total / days;
    w.effectivePrecip = usdaScsEffectiveRain(total) / days;
    return w;
}

std::shared_ptr<const AveragedYears> averagedYears(Connection& db, int station,
                                                   std::optional<double> latitude,
                                                   const std::vector<int>& years, int firstYear) {
    PlanCache* cache = planCache(db);
    PlanCache::Generation* g = cache != nullptr ? cache->current(db) : nullptr;
    auto key = std::make_tuple(station, years, firstYear);
    if (g) {
        std::lock_guard lock(g->mutex);
        if (auto it = g->averaged.find(key); it != g->averaged.end()) {
            return it->second;
        }
    }
    auto a = std::make_shared<AveragedYears>();
    a->means = calendarMeans(db, station, years);
    a->first = serialFromCivil(firstYear, 1, 1);
    const int end = serialFromCivil(firstYear + AveragedYears::kYears, 1, 1);
    a->days.reserve(static_cast<std::size_t>(end - a->first));
    for (CivilDate c = civilFromSerial(a->first); c.year < firstYear + AveragedYears::kYears;
         c = nextDay(c)) {
        a->days.push_back(averagedDay(*a->means, c.month, c.day));
    }
    if (latitude) {
        model::deriveWeatherTerms(*latitude, a->first, a->days);
    }
    if (!g) {
        return a;
    }
    std::lock_guard lock(g->mutex);
    return g->averaged.emplace(std::move(key), std::move(a)).first->second;
}

}  // namespace server
