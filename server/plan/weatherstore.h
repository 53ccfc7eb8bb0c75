#pragma once
// The stations' daily weather in the database: series by date, complete years, and the mean of
// each calendar day over a set of years.

#include <array>
#include <memory>
#include <optional>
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

struct StationWeather;

// The days [from, to] of a station for a season that may stop early: read from the cache
// without a copy, or (without one) from the table. The counts are of the days present.
struct SeasonWeather {
    std::shared_ptr<const StationWeather> station;
    std::shared_ptr<const Series> series;
    int from = 0;
    int to = -1;
    int modelledDays = 0;
    int observedDays = 0;
    std::optional<model::DayWeather> day(int serialDay) const;
};
SeasonWeather seasonWeather(Connection& db, int station, int from, int to);

// The last n years before `beforeYear` in which the station has every day, newest first (fewer
// when the record has fewer).
std::vector<int> lastCompleteYears(Connection& db, int station, int beforeYear, int n);

// Mean weather of each calendar day over the years, indexed by calendarIndex(month, day). 29
// February takes the years that have it, or 28 February's mean when none does.
struct CalendarMeans {
    std::array<model::DayWeather, 366> byDay{};
    bool modelled = false;
    bool observed = false;
};
CalendarMeans calendarMeans(Connection& db, int station, const std::vector<int>& years);

// 0..365 in the layout of a leap year.
int calendarIndex(int month, int day);

}  // namespace server
