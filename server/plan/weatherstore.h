#pragma once
// The stations' daily weather in the database: series by date, complete years, and the mean of
// each calendar day over a set of years.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "server/plan/model.h"
#include "server/store/database.h"

namespace server {

struct StationInfo {
    int id = 0;
    std::string name;  // UTF-8
    std::optional<double> latitude;
};

std::optional<StationInfo> findStation(Connection& db, int id);

struct Series {
    int first = 0;                                       // serial day of days[0]
    std::vector<std::optional<model::DayWeather>> days;  // nothing where a value is missing
    int modelledDays = 0;
    int observedDays = 0;
};

// The days [from, to] of a station.
Series loadSeries(Connection& db, int station, int from, int to);

// The days [from, to] of a station for a season that may stop early, as the model reads them:
// days[i] is the day from + i, up to the first day the station lacks, held where the cache keeps
// the station (or, for a connection without a cache, in a copy read from the table); `holder`
// keeps them. The counts are of all the days present in [from, to].
struct SeasonWeather {
    std::span<const model::DayWeather> days;
    std::shared_ptr<const void> holder;
    int modelledDays = 0;
    int observedDays = 0;
};
SeasonWeather seasonWeather(Connection& db, int station, int from, int to);

// The last n years before `beforeYear` in which the station has every day, newest first (fewer
// when the record has fewer).
std::vector<int> lastCompleteYears(Connection& db, int station, int beforeYear, int n);

// Mean weather of each calendar day over the years, indexed by calendarIndex(month, day). 29
// February takes the years that have it, or 28 February's mean when none does.
struct CalendarMeans {
    std::array<model::DayWeather, 366> byDay{};
    std::array<double, 12> monthPrecip{};  // mean monthly rain over the years, mm
    bool modelled = false;
    bool observed = false;
};
// Shared, not copied: the cache's own means (read-only) for a pooled connection.
std::shared_ptr<const CalendarMeans> calendarMeans(Connection& db, int station,
                                                   const std::vector<int>& years);

// 0..365 in the layout of a leap year.
int calendarIndex(int month, int day);

// Monthly effective rain by the USDA Soil Conservation Service method as FAO CROPWAT applies it
// (Smith 1992, CROPWAT, FAO Irrigation and Drainage Paper 46): P (125 - 0.2 P) / 125 up to 250 mm
// a month, 125 + 0.1 P beyond.
double usdaScsEffectiveRain(double monthMm);

// A day of an averaged climate, as averaged-climate tools take it: the calendar day's mean
// temperatures, and the month's mean rain (times rainFactor) spread evenly over its days, with its
// USDA-SCS effective part as the rain that reaches the roots. Averaging each calendar day's rain
// instead would turn it into a daily drizzle and hide every dry spell.
model::DayWeather averagedDay(const CalendarMeans& means, int month, int day,
                              double rainFactor = 1.0);

// An averaged climate laid out as consecutive dates: averagedDay of every date of the four
// calendar years from 1 January of firstYear on, the terms the model derives from a day's weather
// filled in at the station's latitude (model::deriveWeatherTerms), so that any season sown in
// firstYear is a span of it. Made once per station, years and first year, as the means are.
struct AveragedYears {
    static constexpr int kYears = 4;  // a season of kMaxSeasonDays sown on 31 December fits
    int first = 0;                    // serial day of days[0]
    std::vector<model::DayWeather> days;
    std::shared_ptr<const CalendarMeans> means;
    // The n days from `sowingDay` on (n no more than the layout holds after it).
    std::span<const model::DayWeather> season(int sowingDay, int n) const {
        return std::span(days).subspan(static_cast<std::size_t>(sowingDay - first),
                                       static_cast<std::size_t>(n));
    }
};
static_assert(model::kMaxSeasonDays + 366 <= AveragedYears::kYears * 365);
std::shared_ptr<const AveragedYears> averagedYears(Connection& db, int station,
                                                   std::optional<double> latitude,
                                                   const std::vector<int>& years, int firstYear);

}  // namespace server
