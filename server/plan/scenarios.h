#pragma once
// Climate scenarios: the catalogue the client lists under "Cambio climático", and the weather of a
// scenario plan. A scenario plan takes the station's baseline (the mean of each calendar day over
// the station's complete years of 1991-2020, the period of the normals its weather is modelled
// from), shifts the temperatures and scales the rain by the scenario's change for the station's
// region and the day's month (the delta-change method), and runs the same model on it.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "server/base/calendar.h"
#include "server/plan/model.h"
#include "server/plan/weatherstore.h"
#include "server/store/database.h"
#include "values/value.h"

namespace server {

struct Scenario {
    std::string key;   // CLAVE, what a request carries
    std::string name;  // UTF-8
    int firstYear = 0;
    int lastYear = 0;
    int year = 0;  // the year the client dates a scenario's sowing in
    double globalWarming = 0;
};

// Every scenario, in the catalogue's order.
std::vector<Scenario> listScenarios(Connection& db);

// The catalogue as the client reads it: CLAVE, NOMBRE, ANIO, PERIODO.
std::vector<values::FieldDef> scenarioFields();
values::Packet scenarioCatalogue(Connection& db);

// One month's change: degrees added to Tmax and Tmin, percent added to the rain.
struct MonthlyChange {
    double tmax = 0;
    double tmin = 0;
    double precipPercent = 0;
};

// The day with a month's change applied; rain never goes below zero.
model::DayWeather applyChange(const model::DayWeather& day, const MonthlyChange& change);

// The reference region (its code, e.g. "NCA") that holds a point, or empty when none does.
std::string regionOf(Connection& db, double latitude, double longitude);

// Years of the baseline period.
constexpr int kBaselineFirst = 1991;
constexpr int kBaselineLast = 2020;

// The season's weather of a scenario plan at a station, the sowing date's year inside the
// scenario's period. Raises MethodError naming the key, the station or the year when the key is
// unknown, the station lies outside every region or lacks a complete baseline year, or the year
// falls outside the period.
struct ScenarioWeather {
    int sowingDay = 0;
    std::string notice;  // UTF-8, for the calendar's messages
    Scenario scenario;
    std::string region;
    std::array<MonthlyChange, 12> changes{};
    std::shared_ptr<const CalendarMeans> baseline;
    // The days of a common year and of a leap year (index 1) in the order of the year, as day()
    // gives them with the terms the model derives from a day's weather filled in at the station's
    // latitude (model::deriveWeatherTerms): made once with the scenario's setup, so that a season
    // is copied from them rather than worked out day by day. None: season() works out each day.
    using YearDays = std::array<std::vector<model::DayWeather>, 2>;
    std::shared_ptr<const YearDays> yearDays;
    // The weather of a day: the baseline's calendar day with its month's change.
    model::DayWeather day(CivilDate date) const;
    // The n days from the sowing day on.
    std::vector<model::DayWeather> season(int n) const;
};
ScenarioWeather scenarioWeather(Connection& db, const StationInfo& station, const CivilDate& sowing,
                                const std::string& key);

// Reads escenarios.csv, escenario_deltas.csv and regiones_ar6.csv of a seed folder into the
// database the builder is filling. Raises std::runtime_error naming the file and value at fault.
void loadScenarioSeeds(Connection& db, const std::string& seedDir);

}  // namespace server
