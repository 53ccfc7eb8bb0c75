#include "server/plan/planner.h"

#include <cmath>
#include <memory>
#include <span>

#include "formats/formats.h"
#include "server/plan/errors.h"
#include "server/plan/plancache.h"
#include "server/plan/scenarios.h"
#include "server/plan/season.h"
#include "server/plan/tablefields.h"
#include "server/plan/weatherstore.h"
#include "server/store/catalog.h"
#include "wire/codec.h"

namespace server {

namespace {

// Outside input shown in a message: cut and stripped of control characters.
std::string quoted(const std::string& s) {
    std::string out;
    for (const char c : s.substr(0, 60)) {
        out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
    return "'" + out + (s.size() > 60 ? "...'" : "'");
}

Parsed parse(const PlanParams& p) {
    Parsed out;
    if (p.idTipo.empty()) {
        throw BadRequest("Falta el tipo de cultivo (idTipo vacío): elija un tipo de cultivo");
    }
    if (!isGuidText(p.idTipo)) {
        throw BadRequest("El tipo de cultivo " + quoted(p.idTipo) + " no es una clave válida");
    }
    out.idTipo = p.idTipo;
    if (p.idEstacion.empty()) {
        throw BadRequest("Falta la estación (idEstacion vacío): elija una estación");
    }
    try {
        out.idEstacion = wire::parseInt(p.idEstacion);
    } catch (const wire::Error&) {
        throw BadRequest("La estación " + quoted(p.idEstacion) + " no es una clave numérica");
    }
    formats::DateTime when = 0;
    try {
        when = wire::parseDateTime(p.fechaSiembra);
    } catch (const wire::Error&) {
        throw BadRequest("La fecha de siembra " + quoted(p.fechaSiembra) +
                         " no es una fecha yyyy-MM-dd HH:mm:ss.SSS");
    }
    // Negative date-times count the day toward zero and the time away from it.
    out.sowing = civilFromSerial(static_cast<int>(std::trunc(when)));
    try {
        out.ha = wire::parseDouble(p.ha);
    } catch (const wire::Error&) {
        throw BadRequest("El agua disponible (ha) " + quoted(p.ha) + " no es un número");
    }
    try {
        out.humedad = wire::parseDouble(p.humedad);
    } catch (const wire::Error&) {
        throw BadRequest("La humedad " + quoted(p.humedad) + " no es un número");
    }
    // The values are quoted in their shortest exact form: "%g" would round 0.6000001 to the
    // very limit it passes. A subnormal ha (1e-320) is above 0 but its reciprocal is infinite.
    if (!(out.ha > 0 && out.ha <= 0.6)) {
        throw MethodError("El agua disponible del suelo (ha = " + wire::formatDouble(out.ha) +
                          ") debe ser mayor que 0 y a lo sumo 0.6");
    }
    if (!std::isnormal(out.ha)) {
        throw MethodError("El agua disponible del suelo (ha = " + wire::formatDouble(out.ha) +
                          ") es demasiado pequeña para calcular con ella: debe ser mayor que 0 y "
                          "a lo sumo 0.6");
    }
    if (!(out.humedad >= 0 && out.humedad <= 100)) {
        throw MethodError("La humedad de siembra (" + wire::formatDouble(out.humedad) +
                          " %) debe estar entre 0 y 100");
    }
    return out;
}

// A thermal-time season far shorter than the FAO-56 season the crop was calibrated on, or cut at
// its longest season before maturity, means the station's climate is not the crop's: say so.
// The lower bound (0.8 of the table's days) mirrors the 1.2 cap of the seeds (modelled).
std::string calibrationNotice(const model::CropParams& c, const model::PlanResult& plan) {
    if (c.tableDays <= 0 || c.thermal == model::ThermalTime::CalendarDays || plan.seasonDays == 0) {
        return {};
    }
    const int days = plan.seasonDays;
    const std::string table = std::to_string(c.tableDays);
    if (!plan.reachedMaturity) {
        return "Fuera del clima de calibración: sin madurar a " + std::to_string(days) +
               " d (FAO-56: " + table + ").";
    }
    if (days * 10 < c.tableDays * 8) {
        return "Fuera del clima de calibración: madura en " + std::to_string(days) +
               " d (FAO-56: " + table + ").";
    }
    return {};
}

// Where the season's weather comes from, and how the calendar describes it.
struct WeatherPlan {
    int sowingDay = 0;
    std::span<const model::DayWeather> days;  // from sowingDay on, up to the first day lacking
    std::shared_ptr<const void> holder;       // where the days are kept
    std::string notice;
};

std::string originText(bool modelled, bool observed) {
    if (modelled && observed) {
        return "observado y modelado";
    }
    return modelled ? "modelado a partir de las normales 1991-2020 de la OMM, no observado"
                    : "observado";
}

WeatherPlan yearWeather(Connection& db, const StationInfo& st, const CivilDate& sowing,
                        int seasonDays) {
    WeatherPlan w;
    w.sowingDay = serialFromCivil(sowing.year, sowing.month, sowing.day);
    // The crop's longest season; the notice describes that span.
    SeasonWeather season = seasonWeather(db, st.id, w.sowingDay, w.sowingDay + seasonDays - 1);
    w.days = season.days;
    w.holder = std::move(season.holder);
    w.notice = "Clima diario " + originText(season.modelledDays > 0, season.observedDays > 0) + ".";
    return w;
}

WeatherPlan averageWeather(Connection& db, const StationInfo& st, const CivilDate& sowing,
                           CivilDate today, int seasonDays) {
    const int n = sowing.year;
    const auto years = lastCompleteYears(db, st.id, today.year, n);
    if (static_cast<int>(years.size()) < n) {
        throw MethodError("La estación " + st.name + " (" + std::to_string(st.id) + ") tiene " +
                          std::to_string(years.size()) + " años completos de clima antes de " +
                          std::to_string(today.year) + "; el promedio pide " + std::to_string(n));
    }
    if (sowing.month == 2 && sowing.day == 29 && !isLeap(today.year)) {
        throw MethodError("El 29 de febrero no existe en " + std::to_string(today.year) +
                          ", el año en que se fecha el calendario promedio");
    }
    // The averaged days of this year and the next ones, made once for the station and years.
    const auto averaged = averagedYears(db, st.id, st.latitude, years, today.year);
    const CalendarMeans* m = averaged->means.get();
    WeatherPlan w;
    w.sowingDay = serialFromCivil(today.year, sowing.month, sowing.day);
    w.days = averaged->season(w.sowingDay, seasonDays);
    w.holder = averaged;
    w.notice = "Clima: promedio " + std::to_string(years.back()) + "-" +
               std::to_string(years.front()) + ", lluvia efectiva mensual USDA-SCS, " +
               (m->observed ? (m->modelled ? "observado y modelado" : "observado")
                            : "modelado de normales OMM, no observado") +
               ".";
    return w;
}

}  // namespace

std::vector<values::FieldDef> planFields() {
    using FT = values::FieldType;
    return {requiredField("NUMERO_RIEGO", FT::Integer), requiredField("FECHA_RIEGO", FT::DateTime),
            requiredField("LAMINA", FT::Double), requiredField("DGCA", FT::Double),
            requiredField("ETAPA", FT::String, 51), requiredField("MENSAJE", FT::String, 256),
            // The weather the plan was computed with, the notice MENSAJE ends with, in a column
            // of its own for clients to read as it is; a client that does not know it ignores it.
            requiredField("FUENTE_CLIMA", FT::String, 256)};
}

namespace {

// The type's own refusals, checked once when it was read, in the words of a plan.
void refuseUnplannable(const CropType& t, const std::string& idTipo, const std::string& edition) {
    if (t.edition != edition) {
        throw MethodError("El tipo de cultivo " + t.name + " (" + idTipo +
                          ") no pertenece a la edición " + edition);
    }
    if (!t.complete) {
        throw MethodError("El tipo de cultivo " + t.name +
                          " no tiene los parámetros del modelo de riego (PRMAX, TUMAX, TUMIN y "
                          "su modelo de cultivo)");
    }
    if (!t.invalid.empty()) {
        throw MethodError("El tipo de cultivo " + t.name + " no se puede planear: " + t.invalid);
    }
}

}  // namespace

std::shared_ptr<const CropType> loadCropType(Connection& db, const std::string& idTipo,
                                             const std::string& edition) {
    if (PlanCache* cache = planCache(db)) {
        const PlanCache::Generation* g = cache->current(db);
        const auto it = g->types.find(idTipo);
        if (it == g->types.end()) {
            throw MethodError("No existe el tipo de cultivo " + idTipo);
        }
        refuseUnplannable(it->second, idTipo, edition);
        // The cache's own record, nothing copied: the lease holds its generation, so the pointer
        // owns nothing and moves no count.
        return std::shared_ptr<const CropType>(std::shared_ptr<const void>(), &it->second);
    }
    auto s = db.cached(kCropTypeSql);
    s->bind(1, idTipo);
    if (!s->step()) {
        throw MethodError("No existe el tipo de cultivo " + idTipo);
    }
    auto r = std::make_shared<CropType>(cropType(*s));
    if (r->complete) {
        const std::string modelId = s->text(5);
        auto kc = db.cached("SELECT X, KC FROM MODELO_KC WHERE ID_MODELO = ? ORDER BY X");
        kc->bind(1, modelId);
        while (kc->step()) {
            r->params.kc.push_back({kc->real(0), kc->real(1)});
        }
        auto st = db.cached(
            "SELECT GDD_INICIO, NOMBRE FROM MODELO_ETAPA WHERE ID_MODELO = ? ORDER BY GDD_INICIO");
        st->bind(1, modelId);
        while (st->step()) {
            r->params.stages.push_back({st->real(0), st->text(1)});
        }
    }
    checkCropType(*r);
    refuseUnplannable(*r, idTipo, edition);
    return r;
}

namespace {

Season runSeason(Connection& db, const PlanParams& params, const std::string& edition,
                 CivilDate today, const std::string* scenarioKey, model::Keep keep) {
    Parsed p = parse(params);
    const std::shared_ptr<const CropType> type = loadCropType(db, p.idTipo, edition);
    const CropType& crop = *type;
    const auto st = findStation(db, p.idEstacion);
    if (!st) {
        throw MethodError("No existe la estación " + std::to_string(p.idEstacion));
    }
    if (!st->latitude) {
        throw MethodError("La estación " + st->name + " no tiene latitud");
    }
    WeatherPlan w;
    const int seasonDays = crop.params.maxSeasonDays;
    if (scenarioKey != nullptr) {
        ScenarioWeather scenario = scenarioWeather(db, *st, p.sowing, *scenarioKey);
        auto days =
            std::make_shared<const std::vector<model::DayWeather>>(scenario.season(seasonDays));
        w = WeatherPlan{scenario.sowingDay, *days, days, std::move(scenario.notice)};
    } else if (p.sowing.year >= 1900) {
        w = yearWeather(db, *st, p.sowing, seasonDays);
    } else if (p.sowing.year >= 2 && p.sowing.year <= 10) {
        w = averageWeather(db, *st, p.sowing, today, seasonDays);
    } else {
        throw MethodError("El año " + std::to_string(p.sowing.year) +
                          " de la fecha de siembra no es un año de clima (1900 o posterior) ni un "
                          "promedio de 2 a 10 años");
    }
    model::FieldInput field = crop.field();
    field.latitudeDeg = *st->latitude;
    field.sowingDay = w.sowingDay;
    field.ha = p.ha;
    field.humedad = p.humedad;
    // The inputs move into the season: nothing below reads them but through it.
    Season out{std::move(p),       std::move(w.notice),  {}, type,
               crop.params.stages, crop.params.gddTotal, {}};
    try {
        // The type's parameters were checked when the catalogue was read (loadCropType).
        out.plan = model::simulate(crop.params, field, w.days, keep);
    } catch (const model::MissingWeather& e) {
        throw MethodError("La estación " + st->name + " (" + std::to_string(st->id) +
                          ") no tiene datos de clima para el " + isoDate(e.day()) +
                          ", que la temporada necesita");
    }
    out.calibration = calibrationNotice(crop.params, out.plan);
    return out;
}

}  // namespace

values::Packet getPlan(Connection& db, const PlanParams& params, const std::string& edition,
                       CivilDate today, const std::string* scenarioKey) {
    return planPacket(runSeason(db, params, edition, today, scenarioKey, model::Keep::Irrigations));
}

std::string planAnswer(Connection& db, const PlanParams& params, const std::string& edition,
                       CivilDate today, const std::string* scenarioKey) {
    return planText(runSeason(db, params, edition, today, scenarioKey, model::Keep::Irrigations));
}

std::string balanceAnswer(Connection& db, const PlanParams& params, const std::string& edition,
                          CivilDate today, const std::string* scenarioKey) {
    return balanceText(runSeason(db, params, edition, today, scenarioKey, model::Keep::Days));
}

std::vector<values::FieldDef> balanceFields() {
    using FT = values::FieldType;
    return {requiredField("FECHA", FT::DateTime),
            requiredField("DDS", FT::Integer),
            requiredField("GD", FT::Double),
            requiredField("DGCA", FT::Double),
            requiredField("ET0", FT::Double),
            requiredField("KC", FT::Double),
            requiredField("ETC", FT::Double),
            requiredField("LLUVIA", FT::Double),
            requiredField("LLUVIA_EFECTIVA", FT::Double),
            requiredField("RAIZ", FT::Double),
            requiredField("ADT", FT::Double),
            requiredField("AFA", FT::Double),
            requiredField("AGOTAMIENTO", FT::Double),
            requiredField("RIEGO", FT::Double),
            requiredField("ETAPA", FT::String, 51),
            requiredField("PERCOLACION_RIEGO", FT::Double)};
}

values::Packet getBalance(Connection& db, const PlanParams& params, const std::string& edition,
                          CivilDate today, const std::string* scenarioKey) {
    return balancePacket(runSeason(db, params, edition, today, scenarioKey, model::Keep::Days));
}

}  // namespace server
