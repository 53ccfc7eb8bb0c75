#include "server/plan/model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numbers>
#include <shared_mutex>
#include <unordered_map>

#include "server/base/calendar.h"

namespace server::model {

namespace {

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

[[noreturn]] void bad(const std::string& what) {
    throw std::invalid_argument(what);
}

// std::round (half away from zero) without its call into libm, which the target's baseline
// instructions cannot round in: the same value for every double. Below 2^52 in magnitude the
// conversion to an integer drops v's fraction exactly, so v - t is that fraction exactly and the
// comparison with a half is the one std::round makes; the sign is v's, as std::round keeps it
// (-0.4 rounds to -0). From 2^52 on every double is whole, and NaN and the infinities are their
// own rounding.
double roundHalfAway(double v) {
    if (!(std::fabs(v) < 0x1p52)) {
        return v;
    }
    const double t = static_cast<double>(static_cast<std::int64_t>(v));
    const double f = v - t;
    const double r = f >= 0.5 ? t + 1.0 : (f <= -0.5 ? t - 1.0 : t);
    return std::copysign(r, v);
}

double round2(double v) {
    return roundHalfAway(v * 100.0) / 100.0;
}

}  // namespace

double extraterrestrialRadiation(double latitudeDeg, int dayOfYear) {
    constexpr double pi = std::numbers::pi;
    constexpr double gsc = 0.0820;  // solar constant, MJ m-2 min-1
    const double phi = latitudeDeg * pi / 180.0;
    const double j = dayOfYear;
    const double dr = 1.0 + 0.033 * std::cos(2.0 * pi * j / 365.0);      // eq. 23
    const double delta = 0.409 * std::sin(2.0 * pi * j / 365.0 - 1.39);  // eq. 24
    const double arg = std::clamp(-std::tan(phi) * std::tan(delta), -1.0, 1.0);
    const double ws = std::acos(arg);  // eq. 25
    return 24.0 * 60.0 / pi * gsc * dr *
           (ws * std::sin(phi) * std::sin(delta) + std::cos(phi) * std::cos(delta) * std::sin(ws));
}

double hargreavesEt0(double tmax, double tmin, double ra) {
    if (tmax <= tmin) {
        return 0.0;
    }
    const double tmean = (tmax + tmin) / 2.0;
    // 0.408 turns MJ m-2 d-1 into mm/d of evaporated water.
    const double et0 = 0.0023 * (tmean + 17.8) * std::sqrt(tmax - tmin) * 0.408 * ra;
    return std::max(0.0, et0);
}

void validate(const CropParams& c) {
    if (!(c.tumax > c.tumin)) {
        bad("TUMAX (" + num(c.tumax) + ") debe ser mayor que TUMIN (" + num(c.tumin) + ")");
    }
    if (!(c.prmax > 0 && c.prmax <= 10)) {
        bad("PRMAX (" + num(c.prmax) + " m) debe estar entre 0 y 10 m");
    }
    if (!(c.zr0 > 0 && c.zr0 <= c.prmax)) {
        bad("la raíz inicial (" + num(c.zr0) + " m) debe estar entre 0 y PRMAX");
    }
    if (!(c.gddTotal > 0)) {
        bad("los grados día a madurez (" + num(c.gddTotal) + ") deben ser positivos");
    }
    if (!(c.xRoot > 0) || !(c.xRootStart >= 0 && c.xRootStart < c.xRoot) ||
        !(c.pTable > 0 && c.pTable < 1) || !(c.xNoIrrigation > 0 && c.xNoIrrigation <= 1)) {
        bad("los parámetros de raíz, agotamiento o fin de riegos están fuera de rango");
    }
    if (c.thermal == ThermalTime::PDays && !(c.tumin < 21 && c.tumax > 21)) {
        bad("los días-P necesitan TUMIN por debajo y TUMAX por encima de 21 C");
    }
    if (c.tableDays < 0 || c.tableDays > kMaxSeasonDays) {
        bad("la duración de tabla (" + num(c.tableDays) + " días) está fuera de rango");
    }
    if (!(c.maxSeasonDays >= 1 && c.maxSeasonDays <= kMaxSeasonDays) ||
        !(c.minSeasonDays >= 0 && c.minSeasonDays <= c.maxSeasonDays)) {
        bad("la temporada (" + num(c.minSeasonDays) + " a " + num(c.maxSeasonDays) +
            " días) está fuera de 1 a " + num(kMaxSeasonDays) + " días");
    }
    if (c.kc.empty() || c.stages.empty()) {
        bad("faltan la curva de Kc o las etapas fenológicas");
    }
    for (std::size_t i = 0; i < c.kc.size(); ++i) {
        if (!(c.kc[i].kc >= 0 && c.kc[i].kc <= 2) || (i > 0 && !(c.kc[i].x > c.kc[i - 1].x))) {
            bad("la curva de Kc no es válida");
        }
    }
}

double kcAt(const std::vector<KcPoint>& points, double x) {
    if (points.empty()) {
        return 0.0;
    }
    if (x <= points.front().x) {
        return points.front().kc;
    }
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (x <= points[i].x) {
            const auto& a = points[i - 1];
            const auto& b = points[i];
            return a.kc + (b.kc - a.kc) * (x - a.x) / (b.x - a.x);
        }
    }
    return points.back().kc;
}

double rootDepth(const CropParams& c, double x) {
    // FAO-56 (Allen et al. 1998) p. 279, as pyfao56 applies it: the initial depth through the
    // initial stage, then in proportion to the crop's development up to the start of mid-season.
    if (x <= c.xRootStart) {
        return c.zr0;
    }
    // From mid-season on the fraction below is 1 (x - s >= xRoot - s when x >= xRoot, rounded
    // alike), so the deepest roots are taken without the division, to the same bits.
    const double f =
        x >= c.xRoot ? 1.0 : std::clamp((x - c.xRootStart) / (c.xRoot - c.xRootStart), 0.0, 1.0);
    return c.zr0 + (c.prmax - c.zr0) * f;
}

double degreeDays(double tmax, double tmin, double tumin, double tumax) {
    const double tx = std::min(tmax, tumax);
    const double tn = std::max(tmin, tumin);
    return std::max(0.0, (tx + tn) / 2.0 - tumin);
}

double pDays(double tmax, double tmin, double tumin, double tumax) {
    constexpr double topt = 21.0;
    auto p = [&](double t) {
        if (t <= tumin || t >= tumax) {
            return 0.0;
        }
        const double span = t < topt ? topt - tumin : tumax - topt;
        const double r = (t - topt) / span;
        return 10.0 * (1.0 - r * r);
    };
    return (5.0 * p(tmin) + 8.0 * p((2.0 * tmin + tmax) / 3.0) +
            8.0 * p((tmin + 2.0 * tmax) / 3.0) + 3.0 * p(tmax)) /
           24.0;
}

double thermalTime(const CropParams& c, double tmax, double tmin) {
    // Calendar-day crops still show degree-days; their development counts days (dayTerms).
    return c.thermal == ThermalTime::PDays ? pDays(tmax, tmin, c.tumin, c.tumax)
                                           : degreeDays(tmax, tmin, c.tumin, c.tumax);
}

std::size_t stageIndex(const std::vector<Stage>& stages, double gdd) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < stages.size(); ++i) {
        if (gdd >= stages[i].gddStart) {
            at = i;
        }
    }
    return at;
}

const std::string& stageAt(const std::vector<Stage>& stages, double gdd) {
    static const std::string none;
    return stages.empty() ? none : stages[stageIndex(stages, gdd)].name;
}

namespace {

// Ra depends only on latitude and day of year: each station's 366 values are computed once and
// shared by every later season (a season would otherwise repeat the same trigonometry daily).
class RadiationTables {
public:
    const std::array<double, 366>& forLatitude(double latitudeDeg) {
        {
            std::shared_lock lock(m_mutex);
            const auto it = m_tables.find(latitudeDeg);
            if (it != m_tables.end()) {
                return *it->second;
            }
        }
        auto table = std::make_unique<std::array<double, 366>>();
        for (int j = 1; j <= 366; ++j) {
            (*table)[static_cast<std::size_t>(j - 1)] = extraterrestrialRadiation(latitudeDeg, j);
        }
        std::unique_lock lock(m_mutex);
        if (m_tables.size() >= kMaxLatitudes) {
            m_tables.clear();  // only edited or imported stations add latitudes; keep it bounded
        }
        const auto [it, inserted] = m_tables.try_emplace(latitudeDeg, std::move(table));
        return *it->second;
    }

private:
    static constexpr std::size_t kMaxLatitudes = 4096;
    std::shared_mutex m_mutex;
    // unique_ptr: a table stays where it is while others are added.
    std::unordered_map<double, std::unique_ptr<std::array<double, 366>>> m_tables;
};

RadiationTables& radiationTables() {
    static RadiationTables tables;
    return tables;
}

// The day of the year of consecutive days, counted on rather than worked out from the date each
// day (the date arithmetic was a good part of a season's cost).
class DaysOfYear {
public:
    explicit DaysOfYear(int first)
        : m_doy(dayOfYear(first) - 1),
          m_year(civilFromSerial(first).year),
          m_nextYear(serialFromCivil(m_year + 1, 1, 1)),
          m_day(first - 1) {}
    // The day after the last one asked for (the first day, on the first call).
    int next() {
        if (++m_day == m_nextYear) {
            ++m_year;
            m_nextYear = serialFromCivil(m_year + 1, 1, 1);
            m_doy = 0;
        }
        return ++m_doy;
    }

private:
    int m_doy;
    int m_year;
    int m_nextYear;
    int m_day;
};

// kcAt over one season: development never goes back, so the segment of a day is looked for from
// the previous day's on. The same segment and the same arithmetic as kcAt, so the same value.
class KcCurve {
public:
    explicit KcCurve(const std::vector<KcPoint>& points) : m_points(points) {}
    double at(double x) {
        const auto& p = m_points;
        if (x <= p.front().x) {
            return p.front().kc;
        }
        while (m_next < p.size() && !(x <= p[m_next].x)) {
            ++m_next;
        }
        if (m_next == p.size()) {
            return p.back().kc;
        }
        const auto& a = p[m_next - 1];
        const auto& b = p[m_next];
        return a.kc + (b.kc - a.kc) * (x - a.x) / (b.x - a.x);
    }

private:
    const std::vector<KcPoint>& m_points;  // validated: not empty
    std::size_t m_next = 1;
};

// Light showers wet the surface and evaporate before reaching the roots (FAO-56 ch. 8).
inline double effectiveRain(double rain, double et0) {
    return rain < 0.2 * et0 ? 0.0 : rain;
}

// The day's ET0: the source's, or Hargreaves' from the day's temperatures.
inline double dayEt0(const std::array<double, 366>& ra, int doy, const DayWeather& w) {
    return w.et0 >= 0 ? w.et0
                      : hargreavesEt0(w.tmax, w.tmin, ra[static_cast<std::size_t>(doy - 1)]);
}

// The day's crop and soil terms that do not depend on the water in the soil.
inline void dayTerms(const CropParams& c, const FieldInput& in, const std::array<double, 366>& ra,
                     int doy, const DayWeather& w, KcCurve& kc, DayState& d) {
    const double day = d.day - in.sowingDay + 1.0;
    d.x = c.thermal == ThermalTime::CalendarDays ? day / c.gddTotal : d.g / c.gddTotal;
    if (c.minSeasonDays > 0) {
        d.x = std::min(d.x, day / c.minSeasonDays);
    }
    d.kc = kc.at(d.x);
    d.et0 = dayEt0(ra, doy, w);
    d.etc = d.kc * d.et0;
    d.zr = rootDepth(c, d.x);
    d.taw = 1000.0 * in.ha * in.wettedFraction * d.zr;            // eq. 82, the wetted volume
    d.p = std::clamp(c.pTable + 0.04 * (5.0 - d.etc), 0.1, 0.8);  // FAO-56 Table 22 note
    d.raw = d.p * d.taw;                                          // eq. 83
    d.trigger = d.raw;
    if (in.dripIntervalDays > 0) {
        // Drip irrigates every dripIntervalDays, returning what the crop used since the last
        // irrigation (Keller and Bliesner 1990), never letting the wetted volume dry beyond RAW:
        // the irrigation day's own use is refilled with it, hence one day less of depletion.
        d.trigger = std::min(d.raw, (in.dripIntervalDays - 1) * d.etc);
    }
    d.rain = std::max(0.0, w.precip);
    d.effectiveRain = w.effectivePrecip >= 0 ? w.effectivePrecip : effectiveRain(d.rain, d.et0);
}

// Water balance of one day from the depletion at the end of the day before (eq. 85). The day's
// irrigation is applied at its start; the stress coefficient follows the depletion after it.
inline void balance(DayState& d, double previous) {
    const double start = std::max(0.0, previous - d.irrigation);
    double ks = 1.0;
    if (start > d.raw && d.taw > 0) {
        ks = std::clamp((d.taw - start) / ((1.0 - d.p) * d.taw), 0.0, 1.0);  // eq. 84
    }
    const double wet = previous - d.irrigation - d.effectiveRain;
    // The crop cannot draw the root zone below the wilting point within one day.
    double eta = ks * d.etc;
    if (eta > d.taw - wet && d.etc > 0) {
        eta = std::max(0.0, d.taw - wet);
        ks = eta / d.etc;
    }
    d.ks = ks;
    const double dr = wet + eta;
    d.deepPercolation = dr < 0 ? -dr : 0.0;  // water beyond field capacity drains below the roots
    d.depletion = std::max(0.0, dr);
}

inline bool reached(const DayState& d) {
    return d.depletion > 0 && d.depletion >= d.trigger;
}

// FAO-56 ch. 8 irrigates "before or at the moment when" RAW is depleted. Waiting for the day after
// RAW is reached lets a shallow root zone, whose TAW is a few days' use, run well past RAW on that
// day; so the irrigation also comes a day early when, at the day's rate, the next day would end
// more than a tenth of TAW beyond the trigger (the tenth is our tolerance, modelled).
inline bool wouldOvershoot(const DayState& d) {
    return d.etc > 0 && d.depletion + d.etc > d.trigger + 0.1 * d.taw;
}

// The season, each day's state kept or not: compiled for each, so that a day not kept stays a
// local the compiler holds in registers rather than a record written to memory.
template <bool kKeepDays>
void season(const CropParams& crop, const FieldInput& in, std::span<const DayWeather> weather,
            PlanResult& out) {
    const auto& ra = radiationTables().forLatitude(in.latitudeDeg);
    const double dryFraction = 1.0 - in.humedad / 100.0;
    const double tawPerMetre = 1000.0 * in.ha * in.wettedFraction;
    double depletion = 0;  // end of the day before
    double g = 0;
    // Irrigation called for the coming day: why (the depletion and the trigger it reached).
    struct Call {
        bool atSowing = false;
        bool ahead = false;
        double depletionMm = 0;
        double rawMm = 0;
    };
    // The irrigation called for the next morning, if `called`: a plain value rather than an
    // optional, which gcc's flow analysis takes for uninitialised at -O1 (mingw build).
    Call scheduled;
    bool called = false;
    DaysOfYear doy(in.sowingDay);
    KcCurve kc(crop.kc);
    if constexpr (kKeepDays) {
        // Every day simulated is kept: built in place, in room made once.
        out.days.reserve(static_cast<std::size_t>(std::max(0, crop.maxSeasonDays)));
    }
    // Room for the irrigations of any usual season, so that they are not moved as they come.
    out.irrigations.reserve(32);
    // The days the weather has, checked once: a season that goes beyond them raises below.
    const int days = static_cast<int>(
        std::min(weather.size(), static_cast<std::size_t>(std::max(0, crop.maxSeasonDays))));
    for (int i = 0; i < days; ++i) {
        // The day is worked out in a local, which the compiler keeps in registers, and kept (for a
        // balance) in one copy at its end: built in the vector, every term went through memory.
        DayState d;
        d.day = in.sowingDay + i;
        const DayWeather& w = weather[static_cast<std::size_t>(i)];
        d.gd = thermalTime(crop, w.tmax, w.tmin);
        d.g = g + d.gd;
        g = d.g;
        dayTerms(crop, in, ra, doy.next(), w, kc, d);
        if (i == 0) {
            // Eq. 87 over the whole profile: the root zone and the soil the roots will reach.
            depletion = dryFraction * d.taw;
            const double below = dryFraction * tawPerMetre * std::max(0.0, crop.prmax - d.zr);
            if (depletion + below > 0) {
                // A profile sown below field capacity gets a sowing irrigation that brings it to
                // field capacity down to prmax (the pre-sowing irrigation of irrigated fields),
                // so its deficit is settled at once: the season after it is the one sown at
                // field capacity, and a drier sowing can only add water. The soil below the
                // roots is therefore at field capacity whenever the roots reach it.
                d.lowerDeficit = below;
                depletion += below;
                scheduled = Call{true, false, depletion, d.trigger};
                called = true;
            }
        }
        if (called) {
            // Refill (eq. 85 with Dr = 0 at the end of the day): what the root zone lacked, plus
            // what the crop uses this day, less the rain that reaches the roots. A system that
            // cannot apply less applies its minimum, and the excess drains.
            // The sowing irrigation comes before the day: the profile's deficit alone.
            const double refill =
                scheduled.atSowing ? depletion : depletion + d.etc - d.effectiveRain;
            const double depthCm = round2(std::max(refill, in.minNetDepthMm) / 10.0);
            // Rain that covers the need cancels it; so does maturity reached overnight.
            if (round2(refill / 10.0) > 0 && (scheduled.atSowing || d.x < crop.xNoIrrigation)) {
                Irrigation& r = out.irrigations.emplace_back();
                r.number = static_cast<int>(out.irrigations.size());
                r.day = d.day;
                r.depthCm = depthCm;
                r.gdd = round2(d.g);
                r.stage = stageIndex(crop.stages, d.x * crop.gddTotal);
                r.atSowing = scheduled.atSowing;
                r.depletionMm = scheduled.depletionMm;
                r.rawMm = scheduled.rawMm;
                r.ahead = scheduled.ahead;
                d.irrigation = depthCm * 10.0;
            }
            called = false;
        }
        if (i == 0 && d.irrigation > 0) {
            // The sowing irrigation is applied before the sowing: what it brings beyond the
            // profile's deficit drains before the day starts, which starts at field capacity
            // like a sowing at field capacity.
            const double applied = d.irrigation;
            d.irrigation = 0;
            balance(d, std::max(0.0, depletion - applied));
            d.rainPercolation = std::min(d.effectiveRain, d.deepPercolation);
            d.irrigation = applied;
            d.deepPercolation += std::max(0.0, applied - depletion);
        } else {
            balance(d, depletion);
            // The irrigation's excess over the deficit drains first, so the rest is the rain's.
            d.rainPercolation =
                std::min(d.effectiveRain, std::max(0.0, d.deepPercolation - d.irrigation));
        }
        depletion = d.depletion;
        if constexpr (kKeepDays) {
            // Member by member, so that the day itself is never an object in memory (a copy of
            // the whole record has the compiler zero it on the stack and work every term there).
            out.days.push_back(DayState{d.day,
                                        d.gd,
                                        d.g,
                                        d.x,
                                        d.et0,
                                        d.kc,
                                        d.etc,
                                        d.ks,
                                        d.zr,
                                        d.taw,
                                        d.p,
                                        d.raw,
                                        d.trigger,
                                        d.rain,
                                        d.effectiveRain,
                                        d.irrigation,
                                        d.deepPercolation,
                                        d.rainPercolation,
                                        d.lowerDeficit,
                                        d.depletion});
        }
        if (d.x >= 1.0) {
            out.seasonDays = i + 1;
            out.reachedMaturity = true;
            return;
        }
        if ((reached(d) || wouldOvershoot(d)) && d.x < crop.xNoIrrigation) {
            scheduled = Call{false, !reached(d), depletion, d.trigger};
            called = true;
        }
    }
    if (days < crop.maxSeasonDays) {
        throw MissingWeather(in.sowingDay + days);
    }
    out.seasonDays = days;
}

}  // namespace

void deriveWeatherTerms(double latitudeDeg, int firstDay, std::span<DayWeather> days) {
    const auto& ra = radiationTables().forLatitude(latitudeDeg);
    DaysOfYear doy(firstDay);
    for (DayWeather& w : days) {
        w.et0 = dayEt0(ra, doy.next(), w);
        if (w.effectivePrecip < 0) {
            w.effectivePrecip = effectiveRain(std::max(0.0, w.precip), w.et0);
        }
    }
}

PlanResult simulate(const PlanInput& in, std::span<const DayWeather> weather, Keep keep) {
    validate(in.crop);
    return simulate(in.crop, in, weather, keep);
}

PlanResult simulate(const CropParams& crop, const FieldInput& in,
                    std::span<const DayWeather> weather, Keep keep) {
    if (!(in.ha > 0 && in.ha <= 0.6) || !(in.humedad >= 0 && in.humedad <= 100) ||
        !(in.minNetDepthMm >= 0) || !(in.wettedFraction > 0 && in.wettedFraction <= 1) ||
        !(in.dripIntervalDays >= 0 && in.dripIntervalDays <= 30)) {
        bad("humedad, agua disponible o parámetros del sistema de riego fuera de rango");
    }
    PlanResult out;
    if (keep == Keep::Days) {
        season<true>(crop, in, weather, out);
    } else {
        season<false>(crop, in, weather, out);
    }
    return out;
}

PlanResult simulate(const PlanInput& in, const WeatherSource& weather, Keep keep) {
    // No further than any season may go: a crop that asks for more is refused by the model.
    const int n = std::clamp(in.crop.maxSeasonDays, 0, kMaxSeasonDays);
    std::vector<DayWeather> days;
    days.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const auto w = weather(in.sowingDay + i);
        if (!w) {
            break;
        }
        days.push_back(*w);
    }
    return simulate(in, days, keep);
}

}  // namespace server::model
